// The client's session as a host sees it, against the test service: the
// SignIn exchange sent by the connect dialog without showing it (given and
// stored credentials), and what the client keeps.
#include "check.h"
#include "signin.h"

#include <string>

#include "base/com.h"
#include "base/wininet.h"
#include "base/xml.h"
#include "recorder.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using signin::B;
using signin::Description;
using signin::Session;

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



using th::Contains;

} // namespace

// Sign-ins that need no dialog: given credentials (escaped on the wire),
// stored ones, and a given name with the stored password. Each sends one
// SignIn to the secure endpoint, shows nothing and leaves the settings as
// they were: an automatic sign-in stores nothing.
TEST_CASE(signin_is_silent)
{
    static const struct {
        const char* name;
        bool stored;              // "stored@example.com" / "kept-1" in the settings
        const wchar_t* machine;   // nullptr: not set
        const wchar_t* user;      // nullptr: none given
        const wchar_t* password;  // nullptr: none given
        const char* session;
        const char* body;         // part of the SignIn request
    } rows[] = {
        {"given credentials", false, L"M>1&", L"a&b<c>", L"p&<>w", "S-42",
         "<SignIn xmlns=\"http://www.corvane.com/schema/altivo/\"><Username>a&amp;b&lt;c></Username>"
         "<Password>p&amp;&lt;>w</Password><MachineID>M>1&amp;</MachineID></SignIn>"},
        {"stored credentials", true, nullptr, nullptr, nullptr, "S-stored",
         "<Username>stored@example.com</Username><Password>kept-1</Password><MachineID></MachineID>"},
        {"given name, stored password", true, nullptr, L"given@example.com", L"", "S-mixed",
         "<Username>given@example.com</Username><Password>kept-1</Password>"},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        signin::SettingsKey settings;
        if (row.stored) settings.StoreLegacy("stored@example.com", "kept-1");
        com_ptr<IAltivoClient2> client;
        CHECK_HR(S_OK, signin::CreateClient(client.put()));
        if (!client) return;
        if (row.machine) client->put_MachineID(B(row.machine).get());
        svc::Reset();
        svc::Script(signin::SignInReply(row.session));
        ShowWatch watch;
        CHECK_HR(S_OK, client->SignIn(row.user ? B(row.user).get() : nullptr,
                                      row.password ? B(row.password).get() : nullptr));
        CHECK(Session(client.get()) == svc::Wide(row.session));
        CHECK_EQ(0, ShowWatch::shown());
        CHECK_EQ(1, svc::Count());
        CHECK(svc::Listener(0) == "https");
        const std::string body = svc::Body(0);
        th::check(Contains(body, row.body), "SignIn body", __FILE__, __LINE__, body);
        CHECK(Contains(svc::HeadLines(0).empty() ? "" : svc::HeadLines(0)[0], signin::kServicePath));
        DWORD type = 0;
        std::string value;
        if (row.stored) {
            // The stored values stay as they were.
            CHECK(settings.Read("Password", type, value) && type == REG_SZ && value == std::string("kept-1", 7));
            CHECK(settings.Read("Username", type, value) && type == REG_SZ &&
                  value == std::string("stored@example.com", 19));
        } else {
            CHECK(!settings.Read("Username", type, value));
            CHECK(!settings.Read("Password", type, value));
        }
    }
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

// Against a SOAP stack written elsewhere: SOAP::Lite reads the escaped
// values and its reply gives the session.
TEST_CASE(signin_against_soaplite_peer)
{
    if (!svc::PeerRuns()) return;
    signin::SettingsKey settings;
    settings.SetString("AltivoURLSecure", svc::Url("soaplite", "/"));
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    client->put_MachineID(B(L"M-1").get());
    CHECK_HR(S_OK, client->SignIn(B(L"a&b<c").get(), B(L"p<&w").get()));
    const std::wstring session = Session(client.get());
    th::check(session == L"peer:MachineID=M-1|Password=p<&w|Username=a&b<c", "peer session", __FILE__, __LINE__,
              th::narrow(session.c_str()));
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
        TEST_ROW("%s", c.response);
        CHECK(client->SignIn(B(L"u").get(), B(L"p").get()) == S_OK);
        CHECK_MSG(Session(client.get()) == c.session, th::narrow(Session(client.get()).c_str()));
    }
}

namespace {

const char* const kServiceNs = "xmlns=\"http://www.corvane.com/schema/altivo/\"";

// A client signed in as "S-1" with the given credentials ("tester@example.com", "secret").
com_ptr<IAltivoClient2> SignedIn(const char* session = "S-1")
{
    com_ptr<IAltivoClient2> client;
    signin::CreateClient(client.put());
    svc::Reset();
    if (client) th::check(signin::SignIn(client.get(), session) == S_OK, "sign in", __FILE__, __LINE__);
    return client;
}


HRESULT CreateAccount(IAltivoClient2* client, const wchar_t* country = L"Trinidad & Tobago", LONG referrer = -5,
                      LONG marketing = 0)
{
    return client->CreateAccount(B(L"new@example.com").get(), B(L"pw<&>").get(), nullptr, B(L"Ann").get(),
                                 B(L"O'Neil").get(), B(country).get(), referrer, marketing);
}

} // namespace

TEST_CASE(signout_exchange)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client = SignedIn("S&amp;&lt;1");
    if (!client) return;
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    svc::Script(signin::EmptyReply("SignOut"));
    CHECK_HR(S_OK, client->SignOut());
    CHECK(Session(client.get()).empty());
    CHECK_EQ(2, svc::Count());
    CHECK(svc::Listener(1) == "http");
    const std::string body = svc::Body(1);
    th::check(Contains(body, std::string("<SignOut ") + kServiceNs + "><SessionID>S&amp;&lt;1</SessionID></SignOut>"),
              "SignOut body", __FILE__, __LINE__, body);
    CHECK(!progress.operations.empty() && progress.operations[0] == L"SignOut");
    client->putref_ProgressHandler(nullptr);
    // Signed out: nothing more is sent.
    CHECK_HR(S_OK, client->SignOut());
    CHECK_EQ(2, svc::Count());
}

TEST_CASE(signout_without_session_sends_nothing)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    svc::Reset();
    CHECK_HR(S_OK, client->SignOut());
    CHECK_EQ(0, svc::Count());
}

// Faults of the SignOut reply: an expired session counts as signed out, any
// other fault keeps the session for another try.
TEST_CASE(signout_faults)
{
    static const struct {
        const char* code;
        HRESULT result;
        bool signedOut;
    } cases[] = {
        {"q0:SessionNotFound", S_OK, true},
        {"q0:Busy", DISP_E_EXCEPTION, false},
        {"q0:ResourceNotFound", static_cast<HRESULT>(0x80041001), false},
    };
    for (const auto& c : cases) {
        signin::SettingsKey settings;
        com_ptr<IAltivoClient2> client = SignedIn();
        if (!client) return;
        svc::Script(signin::FaultReply(c.code, "try later"));
        TEST_ROW("%s", c.code);
        CHECK(client->SignOut() == c.result);
        CHECK(Session(client.get()).empty() == c.signedOut);
    }
}

// A failed SignOut keeps session and password: a later renewal signs in with the password.
TEST_CASE(signout_failure_keeps_session_and_password)
{
    signin::SettingsKey settings;
    settings.SetString("AltivoURL", "http://127.0.0.1:" + std::to_string(svc::ClosedPort()) + "/");
    com_ptr<IAltivoClient2> client = SignedIn();
    if (!client) return;
    // No one listens: the exchange fails (E_FAIL).
    CHECK_HR(E_FAIL, client->SignOut());
    CHECK(Session(client.get()) == L"S-1");

    // The account method goes to the closed port too; the renewal to the secure endpoint.
    settings.SetString("AltivoURL", svc::Url("http", signin::kServicePath));
    com_ptr<IAltivoClient2> other = SignedIn();
    if (!other) return;
    svc::Reset();
    svc::Script({signin::FaultReply("q0:SessionNotFound", "gone"), signin::SignInReply("S-2"),
                 signin::EmptyReply("CreateAccount")});
    CHECK_HR(S_OK, CreateAccount(other.get()));
    CHECK_EQ(3, svc::Count());
    CHECK(Contains(svc::Body(1), "<Username>tester@example.com</Username><Password>secret</Password>"));
    CHECK(Session(other.get()) == L"S-2");
}

TEST_CASE(create_account_request)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client = SignedIn();
    if (!client) return;
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    static const struct {
        LONG referrer, marketing;
        const char* numbers;
    } cases[] = {
        {-5, 0, "<ReferrerID>-5</ReferrerID><MarketingCode>0</MarketingCode>"},
        {2147483647, -2147483647 - 1, "<ReferrerID>2147483647</ReferrerID><MarketingCode>-2147483648</MarketingCode>"},
        {12345, 7, "<ReferrerID>12345</ReferrerID><MarketingCode>7</MarketingCode>"},
    };
    for (const auto& c : cases) {
        svc::Reset();
        svc::Script(signin::EmptyReply("CreateAccount"));
        CHECK_HR(S_OK, CreateAccount(client.get(), L"Trinidad & Tobago", c.referrer, c.marketing));
        CHECK_EQ(1, svc::Count());
        // The new password goes where the sign-in's does, never in the clear.
        CHECK(svc::Listener(0) == "https");
        const std::string body = svc::Body(0);
        th::check(Contains(body, std::string("<CreateAccount ") + kServiceNs +
                                     "><Email>new@example.com</Email><Password>pw&lt;&amp;></Password>"
                                     "<PasswordHint></PasswordHint><FirstNames>Ann</FirstNames>"
                                     "<LastName>O'Neil</LastName><Country>Trinidad &amp; Tobago</Country>" +
                                     c.numbers + "</CreateAccount>"),
                  "CreateAccount body", __FILE__, __LINE__, body);
    }
    CHECK(!progress.operations.empty() && progress.operations[0] == L"CreateAccount");
    client->putref_ProgressHandler(nullptr);
}

// "]]>" may not stand in XML character data: a password holding it would make
// every request that carries it malformed. Its ">" travels as "&gt;", and the
// service reads the password back as typed.
TEST_CASE(password_with_cdata_end_travels_well_formed)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    svc::Reset();
    svc::Script({signin::SignInReply("S-1"), signin::EmptyReply("CreateAccount")});
    CHECK_HR(S_OK, client->SignIn(B(L"u@example.com").get(), B(L"a]]>b>c").get()));
    CHECK_HR(S_OK, client->CreateAccount(B(L"n@example.com").get(), B(L"x]]]>y").get(), nullptr, nullptr, nullptr,
                                         nullptr, 0, 0));
    CHECK_EQ(2, svc::Count());
    const struct {
        const char* sent;
        const wchar_t* read;
    } expected[] = {{"<Password>a]]&gt;b>c</Password>", L"a]]>b>c"}, {"<Password>x]]]&gt;y</Password>", L"x]]]>y"}};
    for (int i = 0; i < 2; ++i) {
        const std::string body = svc::Body(i);
        TEST_ROW("%s", expected[i].sent);
        CHECK_MSG(Contains(body, expected[i].sent), body);
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, lintrop::CreateResultDocument(false, doc.put()));
        if (!doc) continue;
        // ASCII bodies; the prolog, which names UTF-8, is left out of the wide text.
        const std::wstring wide(body.begin(), body.end());
        unique_bstr xml(SysAllocString(wide.substr(wide.find(L"?>") + 2).c_str()));
        VARIANT_BOOL parsed = VARIANT_FALSE;
        doc->loadXML(xml.get(), &parsed);
        CHECK(parsed == VARIANT_TRUE);
        com_ptr<IXMLDOMNode> password;
        unique_bstr query(SysAllocString(L"//*[local-name()='Password']"));
        if (parsed == VARIANT_TRUE) doc->selectSingleNode(query.get(), password.put());
        unique_bstr value;
        if (password) password->get_text(value.put());
        CHECK_WSTR(expected[i].read, value.get() ? value.get() : L"(none)");
    }
}

TEST_CASE(create_account_faults)
{
    static const struct {
        const char* code;
        HRESULT result;
        const char* description;
    } cases[] = {
        {"q0:AccountExists", DISP_E_EXCEPTION, "That address has an account"},
        {"q0:ResourceNotFound", static_cast<HRESULT>(0x80041001), nullptr},
    };
    for (const auto& c : cases) {
        signin::SettingsKey settings;
        com_ptr<IAltivoClient2> client = SignedIn();
        if (!client) return;
        svc::Script(signin::FaultReply(c.code, "That address has an account"));
        TEST_ROW("%s", c.code);
        CHECK(CreateAccount(client.get()) == c.result);
        const std::string description = Description();
        if (c.description) CHECK_MSG(description == c.description, description);
        CHECK_EQ(2, svc::Count());
    }
}

// The service keeps answering the fresh session as expired: the call ends
// after three renewals instead of looping.
TEST_CASE(create_account_renewal_is_bounded)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client = SignedIn();
    if (!client) return;
    const svc::Reply expired = signin::FaultReply("q0:SessionNotFound", "gone");
    svc::Script({expired, signin::SignInReply("S-2"), expired, signin::SignInReply("S-3"), expired,
                 signin::SignInReply("S-4"), expired, signin::SignInReply("S-5")});
    SetErrorInfo(0, nullptr);
    CHECK_HR(E_FAIL, CreateAccount(client.get()));
    com_ptr<IErrorInfo> info;
    GUID iid = IID_IAltivoClient2;
    if (GetErrorInfo(0, info.put()) == S_OK && info) info->GetGUID(&iid);
    CHECK(iid == GUID_NULL);
    SetErrorInfo(0, info.get());
    CHECK(Description() == "The service kept reporting the session as lost, each time after a new sign-in");
    CHECK_EQ(1 + 4 + 3, svc::Count());
    CHECK(Session(client.get()).empty());
}

TEST_CASE(create_account_signs_in_with_stored_credentials_first)
{
    signin::SettingsKey settings;
    settings.StoreLegacy("stored@example.com", "kept-1");
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return;
    svc::Reset();
    svc::Script({signin::SignInReply("S-7"), signin::EmptyReply("CreateAccount")});
    CHECK_HR(S_OK, CreateAccount(client.get()));
    CHECK_EQ(2, svc::Count());
    CHECK(Contains(svc::Body(0), "<SignIn "));
    CHECK(Contains(svc::Body(1), "<CreateAccount "));
}

// A reply whose connection is reset right after its headers.
svc::Reply CutAfterHeaders(const char* operation)
{
    svc::Reply reply = signin::EmptyReply(operation);
    reply.closeAfter = 0;
    return reply;
}

TEST_CASE(password_hint_method)
{
    static const struct {
        const wchar_t* user;
        svc::Reply reply;
        HRESULT result;
        const char* element;
    } cases[] = {
        {L"a&b<c", signin::EmptyReply("PasswordHint"), S_OK, "<UserIdentity>a&amp;b&lt;c</UserIdentity>"},
        {nullptr, signin::EmptyReply("PasswordHint"), S_OK, "<UserIdentity></UserIdentity>"},
        {L"x", signin::FaultReply("q0:SessionNotFound", "gone"), S_OK, "<UserIdentity>x</UserIdentity>"},
        {L"x", signin::FaultReply("q0:NoSuchUser", "Unknown user"), DISP_E_EXCEPTION,
         "<UserIdentity>x</UserIdentity>"},
        // No reply body at all: the hint was not confirmed.
        {L"x", CutAfterHeaders("PasswordHint"), lintrop::kReplyCutShort, "<UserIdentity>x</UserIdentity>"},
    };
    for (const auto& c : cases) {
        signin::SettingsKey settings;
        com_ptr<IAltivoClient2> client;
        CHECK_HR(S_OK, signin::CreateClient(client.put()));
        if (!client) return;
        svc::Reset();
        svc::Script(c.reply);
        // No session is needed: the hint goes out without a sign-in.
        TEST_ROW("%s", c.element);
        CHECK(client->PasswordHint(B(c.user).get()) == c.result);
        CHECK_EQ(1, svc::Count());
        CHECK(svc::Listener(0) == "http");
        const std::string body = svc::Body(0);
        CHECK_MSG(Contains(body, std::string("<PasswordHint ") + kServiceNs + ">" + c.element + "</PasswordHint>"),
                  body);
        CHECK(Session(client.get()).empty());
    }
}

TEST_MAIN()
