// The client on a machine without an Internet connection (run by offline.sh
// in a network namespace of its own, where only loopback works).
#include "check.h"
#include "signin.h"

#include <string>

#include "base/com.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using signin::B;
using signin::Description;
using signin::Session;

namespace {



com_ptr<IAltivoClient2> Client()
{
    com_ptr<IAltivoClient2> client;
    signin::CreateClient(client.put());
    svc::Reset();
    return client;
}

} // namespace

// Sign-in and the account method need the connection: nothing is sent.
TEST_CASE(offline_session_calls_fail)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client = Client();
    if (!CHECK(client)) return;
    svc::Script(signin::SignInReply("S-1"));
    CHECK_HR(static_cast<HRESULT>(0x80041005), client->SignIn(B(L"u").get(), B(L"p").get()));
    CHECK(Description() == "Failed to connect to the internet");
    CHECK_HR(static_cast<HRESULT>(0x80041005),
             client->CreateAccount(B(L"a@b.c").get(), B(L"pw").get(), nullptr, nullptr, nullptr, nullptr, 0, 0));
    unique_bstr id;
    CHECK_HR(S_OK, client->get_SessionID(id.put()));
    CHECK(id.empty());
    CHECK_HR(S_OK, client->SignOut());
    CHECK_EQ(0, svc::Count());
}

// The password hint goes out all the same; the request decides, and a
// failure carries the online check's description.
TEST_CASE(offline_password_hint)
{
    signin::SettingsKey settings;
    com_ptr<IAltivoClient2> client = Client();
    if (!CHECK(client)) return;
    svc::Script(signin::EmptyReply("PasswordHint"));
    CHECK_HR(S_OK, client->PasswordHint(B(L"u@x.com").get()));
    CHECK(Description() == "(none)");  // a success leaves no record, not even the online check's
    CHECK_EQ(1, svc::Count());
    svc::Reply unreadable = signin::EmptyReply("PasswordHint");
    unreadable.contentLength = "none";
    svc::Script(unreadable);
    SetErrorInfo(0, nullptr);
    CHECK_HR(E_POINTER, client->PasswordHint(B(L"u@x.com").get()));
    CHECK(Description() == "Failed to connect to the internet");
}

TEST_MAIN()
