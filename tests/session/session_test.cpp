// The client's session as a host sees it, against the test service: the
// SignIn exchange sent by the connect dialog without showing it (given and
// stored credentials), and what the client keeps.
#include "check.h"
#include "signin.h"

#include <string>

#include "core/com.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace {

// Counts dialog windows of this thread that were shown.
struct ShowWatch {
    static int& shown()
    {
        static int n = 0;
        return n;
    }
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && m->message == WM_SHOWWINDOW && m->wParam) {
            char cls[32] = {};
            GetClassNameA(m->hwnd, cls, sizeof cls);
            if (strcmp(cls, "#32770") == 0) ++shown();
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook;
    ShowWatch() : hook(SetWindowsHookExA(WH_CALLWNDPROC, Hook, nullptr, GetCurrentThreadId())) { shown() = 0; }
    ~ShowWatch() { UnhookWindowsHookEx(hook); }
};

unique_bstr B(const wchar_t* s) { return unique_bstr(s ? SysAllocString(s) : nullptr); }

std::wstring Session(IAltivoClient2* client)
{
    unique_bstr id;
    if (FAILED(client->get_SessionID(id.put()))) return L"(failed)";
    return id ? std::wstring(id.get(), id.length()) : std::wstring();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST_CASE(signin_with_given_credentials_is_silent)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    client->put_MachineID(B(L"M>1&").get());
    svc::Reset();
    svc::Script(signin::SignInReply("S-42"));
    ShowWatch watch;
    CHECK_HR(S_OK, client->SignIn(B(L"a&b<c>").get(), B(L"p&<>w").get()));
    CHECK(Session(client.get()) == L"S-42");
    CHECK_EQ(0, ShowWatch::shown());
    CHECK_EQ(1, svc::Count());
    CHECK(svc::Listener(0) == "https");
    const std::string body = svc::Body(0);
    th::check(Contains(body, "<SignIn xmlns=\"http://www.corvane.com/schema/altivo/\"><Username>a&amp;b&lt;c></Username>"
                             "<Password>p&amp;&lt;>w</Password><MachineID>M>1&</MachineID></SignIn>"),
              "SignIn body", __FILE__, __LINE__, body);
    CHECK(Contains(svc::HeadLines(0).empty() ? "" : svc::HeadLines(0)[0], signin::kServicePath));
    // An automatic sign-in stores nothing.
    DWORD type = 0;
    std::string value;
    CHECK(!settings.Read("Username", type, value));
    CHECK(!settings.Read("Password", type, value));
}

TEST_CASE(signin_with_stored_credentials_is_silent)
{
    signin::SettingsKey settings;
    settings.StoreLegacy("stored@example.com", "kept-1");
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    svc::Reset();
    svc::Script(signin::SignInReply("S-stored"));
    ShowWatch watch;
    CHECK_HR(S_OK, client->SignIn(nullptr, nullptr));
    CHECK(Session(client.get()) == L"S-stored");
    CHECK_EQ(0, ShowWatch::shown());
    const std::string body = svc::Body(0);
    th::check(Contains(body, "<Username>stored@example.com</Username><Password>kept-1</Password><MachineID></MachineID>"),
              "SignIn body", __FILE__, __LINE__, body);
    // The stored values stay as they were.
    DWORD type = 0;
    std::string value;
    CHECK(settings.Read("Password", type, value) && type == REG_SZ && value == std::string("kept-1", 7));
}

TEST_CASE(signin_while_signed_in_sends_nothing)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    svc::Reset();
    CHECK_HR(S_OK, signin::SignIn(client.get(), "S-first"));
    CHECK_HR(S_OK, client->SignIn(B(L"other").get(), B(L"other-pw").get()));
    CHECK(Session(client.get()) == L"S-first");
    CHECK_EQ(1, svc::Count());
}

// The reply's elements are found by local name, in the service namespace or in none.
TEST_CASE(signin_reply_namespaces)
{
    static const struct {
        const char* response;
        const wchar_t* session;
    } cases[] = {
        {"<SignInResponse><SessionID>plain</SessionID></SignInResponse>", L"plain"},
        {"<s:SignInResponse xmlns:s=\"http://www.corvane.com/schema/altivo/\"><s:SessionID>prefixed</s:SessionID>"
         "</s:SignInResponse>",
         L"prefixed"},
        {"<SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"><Other/><SessionID> spaced </SessionID>"
         "</SignInResponse>",
         L"spaced"},
    };
    for (const auto& c : cases) {
        signin::SettingsKey settings;
        com_ptr<IAltivoClient2> client;
        CHECK_HR(S_OK, signin::CreateClient(client.put()));
        if (!client) return;
        svc::Reset();
        svc::Script(svc::Xml(signin::Envelope(c.response)));
        th::check(client->SignIn(B(L"u").get(), B(L"p").get()) == S_OK, c.response, __FILE__, __LINE__);
        th::check(Session(client.get()) == c.session, c.response, __FILE__, __LINE__,
                  th::narrow(Session(client.get()).c_str()));
    }
}

TEST_MAIN()
