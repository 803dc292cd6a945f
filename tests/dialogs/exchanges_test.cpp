// The sign-in exchange the client gives the dialogs, against the test
// service: what it sends, and what each kind of reply answers (the session,
// a fault's text as error information, or E_FAIL without any).
#include "check.h"
#include "signin.h"

#include "client/accountexchanges.h"

using namespace lintrop;

namespace {

unique_bstr Text(const wchar_t* text) { return unique_bstr::copy(text); }

} // namespace

TEST_CASE(sign_in_replies)
{
    static const struct {
        const char* name;
        const char* body;  // of the reply envelope
        int status;
        HRESULT expected;
        const wchar_t* session;
        const char* description;  // of the error information left
    } rows[] = {
        {"session", "<SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"><SessionID>S-1</SessionID>"
                    "</SignInResponse>",
         200, S_OK, L"S-1", "(none)"},
        {"session, no namespace", "<SignInResponse><SessionID>S-2</SessionID></SignInResponse>", 200, S_OK, L"S-2",
         "(none)"},
        {"empty session", "<SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"><SessionID/>"
                          "</SignInResponse>",
         200, S_OK, L"", "(none)"},
        {"fault string", "<soap:Fault><faultcode>q0:BadPassword</faultcode><faultstring>Wrong</faultstring>"
                         "</soap:Fault>",
         500, DISP_E_EXCEPTION, nullptr, "Wrong"},
        {"fault detail", "<soap:Fault><faultcode>q0:BadPassword</faultcode><faultstring>Wrong</faultstring><detail>"
                         "<e:message xmlns:e=\"http://www.corvane.com/Errors/\">From detail</e:message></detail>"
                         "</soap:Fault>",
         500, DISP_E_EXCEPTION, nullptr, "From detail"},
        {"fault without text", "<soap:Fault><faultcode>q0:BadPassword</faultcode></soap:Fault>", 500,
         DISP_E_EXCEPTION, nullptr, "No faultstring returned"},
        {"another response", "<SignOutResponse xmlns=\"http://www.corvane.com/schema/altivo/\"/>", 200, E_FAIL,
         nullptr, "(none)"},
        {"other namespace", "<SignInResponse xmlns=\"urn:other\"><SessionID>S-3</SessionID></SignInResponse>", 200,
         E_FAIL, nullptr, "(none)"},
        {"no session", "<SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"/>", 200, E_FAIL, nullptr,
         "(none)"},
    };
    const std::wstring url = svc::WUrl("https", signin::kServicePath);
    for (const auto& row : rows) {
        svc::Reset();
        svc::Script(svc::Xml(signin::Envelope(row.body), row.status));
        SetErrorInfo(0, nullptr);
        CAccountExchanges exchanges;
        unique_bstr session = Text(L"stale");
        const HRESULT hr = exchanges.SignIn(url.c_str(), Text(L"a&b<c").get(), Text(L"p&<>").get(),
                                            Text(L"M&1").get(), session);
        TEST_ROW("%s", row.name);
        CHECK_MSG(hr == row.expected, th::hex(hr));
        const bool sessionRight = row.session ? session && std::wstring(session.get(), session.length()) == row.session
                                              : !session;
        CHECK_MSG(sessionRight, "session");
        const std::string description = signin::Description();
        CHECK_MSG(description == row.description, description);
        // The values go out whole and escaped, to the endpoint given.
        CHECK_MSG(svc::Count() == 1 && svc::Listener(0) == "https", "one request");
        const std::string body = svc::Body(0);
        CHECK_MSG(body.find("<Username>a&amp;b&lt;c</Username><Password>p&amp;&lt;></Password>"
                            "<MachineID>M&amp;1</MachineID>") != std::string::npos,
                  body);
    }
}

// No answer at all: the exchange's own failure, no session.
TEST_CASE(sign_in_unanswered)
{
    svc::Reset();
    svc::Reply reply = signin::SignInReply("S-never");
    reply.contentLength = "none";
    svc::Script(reply);
    CAccountExchanges exchanges;
    unique_bstr session = Text(L"stale");
    const std::wstring url = svc::WUrl("https", signin::kServicePath);
    const HRESULT hr = exchanges.SignIn(url.c_str(), Text(L"u").get(), Text(L"p").get(), Text(L"").get(), session);
    th::check(FAILED(hr) && hr != E_FAIL && hr != DISP_E_EXCEPTION, "unanswered", __FILE__, __LINE__, th::hex(hr));
    CHECK(!session);
}

TEST_MAIN()
