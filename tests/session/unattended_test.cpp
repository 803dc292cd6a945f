// Sign-ins where no one can answer a dialog: the settings key's Interactive
// = 0, or a window station no person sees. The silent sign-in alone runs; a
// failure comes back at once with its own code and cause, and no window is
// made. Also: a password goes out over TLS, or in the clear to this machine
// only.
#include "check.h"
#include "signin.h"

#include <string>
#include <vector>

#include "base/com.h"
#include "client/accountrequests.h"
#include "client/accountexchanges.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using signin::B;
using th::Contains;

namespace {

// Counts the top-level windows this thread creates while it lives, and their classes.
struct WindowWatch {
    static WindowWatch*& self()
    {
        static WindowWatch* w = nullptr;
        return w;
    }
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        if (code == HCBT_CREATEWND && self()) {
            const CBT_CREATEWNDA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
            if (!(create->lpcs->style & WS_CHILD) && create->lpcs->hwndParent != HWND_MESSAGE) {
                char cls[64] = {};
                GetClassNameA(reinterpret_cast<HWND>(wParam), cls, sizeof cls);
                self()->classes += std::string(self()->classes.empty() ? "" : ", ") + cls;
                ++self()->created;
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    int created = 0;
    std::string classes;
    HHOOK hook;
    WindowWatch() : hook(SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId())) { self() = this; }
    ~WindowWatch()
    {
        UnhookWindowsHookEx(hook);
        self() = nullptr;
    }
};

// The port of a listener of tlspeers.py ("wronghost", "expired"); 0 when unknown.
int PeerPort(const char* name)
{
    const char* file = getenv("LINTROP_TLSPEERS");
    if (!file) return 0;
    const std::string text = svc::detail::ReadFileText(file);
    const std::string key = std::string("\"") + name + "\": ";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + key.size());
}

void SetInteractive(signin::SettingsKey& settings, DWORD value)
{
    RegSetValueExA(settings.key, "Interactive", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    std::string description;
    ULONGLONG ms = 0;
    int windows = 0;
    std::string classes;
    std::wstring session;
};

// A new client of `settings` signs in with `user` and `password`, watched.
Outcome SignIn(const wchar_t* user = L"tester@example.com", const wchar_t* password = L"secret")
{
    Outcome o;
    com_ptr<IAltivoClient2> client;
    if (FAILED(signin::CreateClient(client.put()))) return o;
    WindowWatch watch;
    const ULONGLONG start = GetTickCount64();
    o.hr = client->SignIn(B(user).get(), B(password).get());
    o.ms = GetTickCount64() - start;
    o.description = signin::Description();
    o.windows = watch.created;
    o.classes = watch.classes;
    o.session = signin::Session(client.get());
    return o;
}

std::string Port(int port) { return std::to_string(port); }

} // namespace

// Interactive = 0: each failure the silent sign-in meets is the member's
// answer, at once, with its code and its cause, and no window is made.
TEST_CASE(failures_without_dialog)
{
    const int closed = svc::ClosedPort();
    const std::string path = signin::kServicePath;
    const struct {
        const char* name;
        std::string secure;  // AltivoURLSecure; empty: the test service's trusted listener
        bool fault;          // the service refuses the password (else, on the service, a proxy's 502)
        HRESULT code;
        std::string says;
    } rows[] = {
        {"wrong password", "", true, DISP_E_EXCEPTION, "Wrong user name or password"},
        {"no SOAP reply", "", false, static_cast<HRESULT>(0x80072F78), "no SOAP message (HTTP status 502)"},
        {"stopped service", "https://localhost:" + Port(closed) + path, false, static_cast<HRESULT>(0x80072EFD),
         "cannot reach localhost:" + Port(closed) + " (the connection is refused"},
        {"untrusted issuer", svc::Url("https_untrusted", path), false, static_cast<HRESULT>(0x80072F0D),
         "The service's certificate at localhost:" + Port(svc::Port("https_untrusted")) +
             " is not trusted: its issuer is no trusted certification authority"},
        {"wrong host name", "https://localhost:" + Port(PeerPort("wronghost")) + path, false,
         static_cast<HRESULT>(0x80072F06),
         "The service's certificate at localhost:" + Port(PeerPort("wronghost")) + " names another host"},
        {"expired", "https://localhost:" + Port(PeerPort("expired")) + path, false, static_cast<HRESULT>(0x80072F05),
         "The service's certificate at localhost:" + Port(PeerPort("expired")) + " has expired"},
        {"http on the HTTPS port", "http://localhost:" + Port(svc::Port("https")) + path, false,
         static_cast<HRESULT>(0x80072F78), "localhost:" + Port(svc::Port("https")) + " gave no HTTP answer"},
    };
    CHECK(PeerPort("wronghost") != 0 && PeerPort("expired") != 0);
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        signin::SettingsKey settings;
        SetInteractive(settings, 0);
        if (!row.secure.empty()) settings.SetString("AltivoURLSecure", row.secure);
        svc::Reset();
        if (row.fault) svc::Script(signin::FaultReply("q0:InvalidCredentials", "Wrong user name or password"));
        else if (row.secure.empty()) svc::Script(svc::Xml("<html>Bad gateway</html>", 502));
        const Outcome o = SignIn();
        CHECK_HR(row.code, o.hr);
        th::check(Contains(o.description, row.says), "cause", __FILE__, __LINE__, o.description);
        th::check(o.ms < 10000, "at once", __FILE__, __LINE__, std::to_string(o.ms) + " ms");
        th::check(o.windows == 0, "no window", __FILE__, __LINE__, o.classes);
        CHECK(o.session.empty());
    }
}

// A silent sign-in that succeeds makes no window either, with the value 0;
// without the value the connect dialog's window is made (and never shown)
// as it always was.
TEST_CASE(success_without_dialog)
{
    const struct {
        const char* name;
        bool value;  // Interactive = 0 written
        bool window;
    } rows[] = {{"Interactive 0", true, false}, {"no value", false, true}};
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        signin::SettingsKey settings;
        if (row.value) SetInteractive(settings, 0);
        svc::Reset();
        svc::Script(signin::SignInReply("S-7"));
        const Outcome o = SignIn();
        CHECK_HR(S_OK, o.hr);
        CHECK(o.session == L"S-7");
        th::check((o.windows > 0) == row.window, "windows", __FILE__, __LINE__, o.classes);
        CHECK_EQ(1, svc::Count());
    }
}

// Stored credentials are used as the dialog would use them; with none, the
// answer says so at once, and nothing is sent.
TEST_CASE(stored_or_no_password)
{
    {
        signin::SettingsKey settings;
        SetInteractive(settings, 0);
        settings.StoreLegacy("stored@example.com", "kept-1");
        svc::Reset();
        svc::Script(signin::SignInReply("S-8"));
        const Outcome o = SignIn(nullptr, nullptr);
        CHECK_HR(S_OK, o.hr);
        th::check(Contains(svc::Body(0), "<Username>stored@example.com</Username><Password>kept-1</Password>"),
                  "stored ones sent", __FILE__, __LINE__, svc::Body(0));
    }
    {
        signin::SettingsKey settings;
        SetInteractive(settings, 0);
        svc::Reset();
        const Outcome o = SignIn(L"someone", nullptr);
        CHECK_HR(static_cast<HRESULT>(0x80041000), o.hr);
        th::check(Contains(o.description, "There is no password to sign in with"), "said", __FILE__, __LINE__,
                  o.description);
        CHECK(o.windows == 0);
        CHECK_EQ(0, svc::Count());
    }
}

// A process on a window station no person sees (a service's) gets no dialog
// without any setting.
TEST_CASE(invisible_window_station)
{
    HWINSTA original = GetProcessWindowStation();
    HWINSTA hidden = CreateWindowStationW(L"LintropUnattended", 0, WINSTA_ALL_ACCESS, nullptr);
    CHECK(hidden != nullptr);
    USEROBJECTFLAGS flags{};
    GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, nullptr);
    if (flags.dwFlags & WSF_VISIBLE) {
        CloseWindowStation(hidden);
        SKIP("the platform makes every window station visible");
    }
    CHECK(SetProcessWindowStation(hidden));
    signin::SettingsKey settings;
    svc::Reset();
    svc::Script(signin::FaultReply("q0:InvalidCredentials", "Wrong user name or password"));
    const Outcome o = SignIn();
    SetProcessWindowStation(original);
    CloseWindowStation(hidden);
    CHECK_HR(DISP_E_EXCEPTION, o.hr);
    th::check(Contains(o.description, "Wrong user name or password"), "cause", __FILE__, __LINE__, o.description);
    th::check(o.windows == 0, "no window", __FILE__, __LINE__, o.classes);
}

// The secure endpoint's scheme and host decide whether a password may go
// out: https anywhere; plain http only to this machine, written as
// localhost, ::1 or 127.x.y.z in full. A refusal sends nothing.
TEST_CASE(password_only_over_tls)
{
    const std::string port = Port(svc::Port("http"));
    const std::string path = signin::kServicePath;
    const struct {
        const char* name;
        std::string secure;
        bool refused;
        bool sent;  // the test service got the request
    } rows[] = {
        {"http elsewhere", "http://example.invalid" + path, true, false},
        {"loopback as one number", "http://2130706433:" + port + path, true, false},
        {"loopback shortened", "http://127.1:" + port + path, true, false},
        {"loopback-looking name", "http://127.0.0.1.example.invalid:" + port + path, true, false},
        {"127.0.0.1", "http://127.0.0.1:" + port + path, false, true},
        {"localhost", "http://localhost:" + port + path, false, true},
        {"letter case", "HTTP://LocalHost:" + port + path, false, true},
        {"::1", "http://[::1]:" + port + path, false, false},
        {"https", svc::Url("https", path), false, true},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        signin::SettingsKey settings;
        SetInteractive(settings, 0);
        settings.SetString("AltivoURLSecure", row.secure);
        svc::Reset();
        svc::Script(signin::SignInReply("S-9"));
        const Outcome o = SignIn();
        if (row.refused) {
            CHECK_HR(E_INVALIDARG, o.hr);
            th::check(Contains(o.description, "setting AltivoURLSecure"), "names the setting", __FILE__, __LINE__,
                      o.description);
        } else {
            th::check(o.hr != E_INVALIDARG, "not refused", __FILE__, __LINE__, th::hex(o.hr) + " " + o.description);
        }
        CHECK_EQ(row.sent ? 1 : 0, svc::Count());
    }
}

// The sign-up dialog's account creation follows the sign-in's rule; the
// password hint carries no secret and goes out over plain HTTP as before.
TEST_CASE(account_requests_over_plain_http)
{
    const std::string port = Port(svc::Port("http"));
    const std::wstring elsewhere = svc::Wide("http://2130706433:" + port + signin::kServicePath);
    const std::wstring loopback = svc::Wide("http://127.0.0.1:" + port + signin::kServicePath);
    lintrop::CAccountExchanges exchanges;
    unique_bstr text = B(L"x");
    const lintrop::NewAccount account = {text.get(), text.get(), text.get(), text.get(),
                                         text.get(), text.get(), 0,          0};
    for (const auto* url : {&elsewhere, &loopback}) {
        TEST_ROW("%s", url == &elsewhere ? "elsewhere" : "loopback");
        svc::Reset();
        svc::Script(signin::EmptyReply("CreateAccount"));
        com_ptr<IXMLDOMDocument> reply;
        const HRESULT hr = exchanges.CreateAccount(url->c_str(), account, reply);
        CHECK_HR(url == &elsewhere ? E_INVALIDARG : S_OK, hr);
        CHECK_EQ(url == &elsewhere ? 0 : 1, svc::Count());
    }
    svc::Reset();
    svc::Script(signin::EmptyReply("PasswordHint"));
    com_ptr<IXMLDOMDocument> reply;
    CHECK_HR(S_OK, exchanges.PasswordHint(elsewhere.c_str(), text.get(), reply));
    CHECK_EQ(1, svc::Count());
}

TEST_MAIN()
