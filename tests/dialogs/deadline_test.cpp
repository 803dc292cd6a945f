// The overall bound of the exchanges the dialogs run (sign-in, sign-up,
// password hint), through the client's exchanges the dialogs are given, with
// a bound of a few seconds: a reply that trickles in for minutes ends with
// the time-out's code; one that arrives within the bound, in pieces or
// whole, is read as usual.
#include "check.h"
#include "signin.h"

#include "base/wininet.h"
#include "client/accountexchanges.h"

using namespace lintrop;

namespace {

constexpr DWORD kBound = 3000;

// The requests take their texts as BSTRs (they carry a length).
unique_bstr Text(const wchar_t* text) { return unique_bstr::copy(text); }

// What one of the dialogs' exchanges to the test service's secure listener
// brought: the session of a sign-in, the whole reply of the others.
HRESULT Send(int request, std::wstring& brought)
{
    const std::wstring url = svc::WUrl("https", signin::kServicePath);
    CAccountExchanges exchanges;
    brought.clear();
    com_ptr<IXMLDOMDocument> reply;
    HRESULT hr;
    switch (request) {
    case 0: {
        unique_bstr session;
        hr = exchanges.SignIn(url.c_str(), Text(L"u").get(), Text(L"p").get(), Text(L"m").get(), session);
        if (session) brought.assign(session.get(), session.length());
        return hr;
    }
    case 1:
        hr = exchanges.PasswordHint(url.c_str(), Text(L"u@example.com").get(), reply);
        break;
    default: {
        unique_bstr email = Text(L"u@example.com"), password = Text(L"secret"), hint = Text(L""),
                    first = Text(L"Ann"), last = Text(L"Smith"), country = Text(L"Chad");
        const NewAccount account = {email.get(), password.get(), hint.get(), first.get(),
                                    last.get(),  country.get(),  0,          0};
        hr = exchanges.CreateAccount(url.c_str(), account, reply);
        break;
    }
    }
    if (reply) {
        unique_bstr xml;
        if (SUCCEEDED(reply->get_xml(xml.put())) && xml) brought.assign(xml.get(), xml.length());
    }
    return hr;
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
            std::wstring brought;
            HRESULT hr;
            {
                ExchangeDeadline bound(kBound);
                hr = Send(request, brought);
            }
            TEST_ROW("%s", what.c_str());
            CHECK_MSG(hr == r.expected, th::hex(hr));
            // Within the bound the whole reply is read: the session, or the reply that carries it.
            const bool whole = request == 0 ? brought == L"S-bounded"
                                            : brought.find(L"<SessionID>S-bounded</SessionID>") != std::wstring::npos;
            CHECK_MSG(whole == SUCCEEDED(r.expected), "whole reply");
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
    std::wstring session;
    CHECK_HR(S_OK, Send(0, session));
    CHECK(session == L"S-unbounded");
}

TEST_MAIN()
