// The overall bound of the exchanges the dialogs run (sign-in, sign-up,
// password hint), through the dialogs' own requests with a bound of a few
// seconds: a reply that trickles in for minutes ends with the time-out's
// code; one that arrives within the bound, in pieces or whole, is read as
// usual.
#include "check.h"
#include "signin.h"

#include "base/wininet.h"
#include "client/account.h"

using namespace lintrop;

namespace {

constexpr DWORD kBound = 3000;

// The requests take their texts as BSTRs (they carry a length).
unique_bstr Text(const wchar_t* text) { return unique_bstr::copy(text); }

// One of the dialogs' requests to the test service's secure listener.
HRESULT Send(int request, com_ptr<IXMLDOMDocument>& reply)
{
    const std::wstring url = svc::WUrl("https", signin::kServicePath);
    switch (request) {
    case 0:
        return RequestDocument(url.c_str(), L"SignIn", L"<Username>u</Username><Password>p</Password>", nullptr,
                               reply);
    case 1:
        return RequestPasswordHint(url.c_str(), Text(L"u@example.com").get(), nullptr, reply);
    default:
        return RequestCreateAccount(url.c_str(), Text(L"u@example.com").get(), Text(L"secret").get(), Text(L"").get(),
                                    Text(L"Ann").get(), Text(L"Smith").get(), Text(L"Chad").get(), 0, 0, nullptr,
                                    reply);
    }
}

} // namespace

TEST_CASE(bounded_exchanges)
{
    static const char* const requests[] = {"SignIn", "PasswordHint", "CreateAccount"};
    static const struct {
        const char* name;
        size_t chunk;
        int pauseMs;
        HRESULT expected;
    } replies[] = {
        {"trickling for minutes", 1, 500, kExchangeTimedOut},
        {"in pieces within the bound", 40, 50, S_OK},
        {"whole", 0, -1, S_OK},
    };
    for (int request = 0; request < 3; ++request) {
        for (const auto& r : replies) {
            const std::string what = std::string(requests[request]) + ", " + r.name;
            svc::Reset();
            svc::Reply reply = signin::SignInReply("S-bounded");
            reply.chunk = r.chunk;
            reply.pauseMs = r.pauseMs;
            svc::Script(reply);
            com_ptr<IXMLDOMDocument> document;
            HRESULT hr;
            {
                ExchangeDeadline bound(kBound);
                hr = Send(request, document);
            }
            th::check(hr == r.expected, what.c_str(), __FILE__, __LINE__, th::hex(hr));
            th::check((document.get() != nullptr) == SUCCEEDED(r.expected), what.c_str(), __FILE__, __LINE__, "reply");
            if (document) {
                unique_bstr xml;
                CHECK_HR(S_OK, document->get_xml(xml.put()));
                th::check(xml && wcsstr(xml.get(), L"<SessionID>S-bounded</SessionID>") != nullptr, what.c_str(),
                          __FILE__, __LINE__, "whole reply");
            }
            CHECK_EQ(1, svc::Count());
        }
    }
    // The bound is the scope's only: without it a reply that takes longer than it is read.
    svc::Reset();
    svc::Reply reply = signin::SignInReply("S-unbounded");
    reply.chunk = 60;
    reply.pauseMs = 1000;  // some 4 s in all
    svc::Script(reply);
    CHECK_EQ(0u, static_cast<unsigned>(ExchangeDeadline::Current()));
    com_ptr<IXMLDOMDocument> document;
    CHECK_HR(S_OK, Send(0, document));
}

TEST_MAIN()
