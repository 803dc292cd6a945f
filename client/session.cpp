// Session logic of the client object: online check, sign-in through the
// connect dialog, and the re-sign-in rule for expired sessions.
#include <windows.h>
#include <wininet.h>

#include "base/errors.h"
#include "core/messages.h"
#include "core/settings.h"
#include "dialogs/logondlg.h"
#include "resources/resource.h"
#include "altivoclient.h"
#include "accountexchanges.h"

namespace lintrop {

namespace {

// Sign-ins one call may repeat when the service keeps reporting the new session lost.
constexpr int kMaxSessionRenewals = 3;

} // namespace

HRESULT CAltivoClient::EnsureOnline()
{
    if (endpoint_.empty()) LoadEndpoints(registryRoot_, subKey_, endpoint_, secureEndpoint_);
    DWORD flags = 0;
    if (!InternetGetConnectedState(&flags, 0)) {
        // The state asked again below is the answer.
        IgnoreFailure(InternetAutodial(INTERNET_AUTODIAL_FORCE_ONLINE, parentWindow_));
        if (!InternetGetConnectedState(&flags, 0))
            return ReportError(CLSID_AltivoClient_1_0_2, L"Failed to connect to the internet", LINTROP_E_OFFLINE,
                               GUID_NULL);
    }
    return S_OK;
}

HRESULT CAltivoClient::EnsureSession()
{
    RETURN_IF_FAILED(EnsureOnline());
    if (!sessionId_.empty()) return S_OK;
    // The sign-in request carries the machine identifier whole.
    RETURN_IF_FAILED(RefuseEmbeddedNul(CLSID_AltivoClient_1_0_2, {{L"MachineID", machineId_.get()}}));
    if (!DialogsAllowed(registryRoot_, subKey_)) return SignInSilently();
    unique_bstr dialogSession;
    bool cancelled = false;
    RETURN_IF_FAILED(MemberBoundary(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        LogonOptions options;
        options.secureEndpoint = secureEndpoint_.get();
        options.userName = userName_.get();
        options.password = password_.get();
        options.machineId = machineId_.get();
        options.connectText = connectText_.get();
        options.hintText = hintText_.get();
        options.connectTitle = connectTitle_.get();
        options.connectButtonText = connectButtonText_.get();
        options.joinText = joinText_.get();
        options.joinTitle = joinTitle_.get();
        options.referrer = referrer_;
        options.marketingCode = marketingCode_;
        options.showStorePassword = showStorePassword_;
        options.showJoinButton = showJoinButton_;
        CAccountExchanges exchanges;
        CLogonDlg dialog(options, SettingsKey{registryRoot_, subKey_}, exchanges);
        cancelled = dialog.Run(parentWindow_, Popup()) == kLogonCancelled;
        if (!cancelled) dialogSession = unique_bstr::copy_or_throw(dialog.SessionId().get());
        return S_OK;
    }));
    if (cancelled)
        return ReportErrorId(CLSID_AltivoClient_1_0_2, IDS_CONNECT_CANCELLED, LINTROP_E_CONNECT_CANCELLED,
                             IID_IAltivoClient2);
    // A dialog that ended without a sign-in must not pass for one: requests
    // would go out with an empty session identifier.
    if (dialogSession.empty()) return ReportErrorId(CLSID_AltivoClient_1_0_2, IDS_CONNECT_FAILED, E_FAIL, GUID_NULL);
    sessionId_ = std::move(dialogSession);
    return S_OK;
}

HRESULT CAltivoClient::SignInSilently()
{
    return MemberBoundary(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        // The credentials the connect dialog would try: the given ones, else the stored ones.
        StoredCredentials stored = ReadStoredCredentials(registryRoot_, subKey_);
        const auto either = [](const unique_bstr& given, bool fromStore, const std::wstring& kept) {
            if (!given.empty() || !fromStore) return unique_bstr::copy_or_throw(given.get());
            unique_bstr copy = unique_bstr::copy(kept.c_str(), static_cast<UINT>(kept.size()));
            if (!copy) throw alloc_failure();
            return copy;
        };
        unique_bstr user = either(userName_, stored.userNameStored, stored.userName);
        unique_bstr password = either(password_, stored.passwordStored, stored.password);
        SecureZeroMemory(&stored.password[0], stored.password.size() * sizeof(wchar_t));
        if (password.empty())
            return ReportError(CLSID_AltivoClient_1_0_2,
                               L"There is no password to sign in with, and no connect dialog is shown here (the "
                               L"settings key's Interactive is 0, or no one sees this process's windows)",
                               LINTROP_E_CONNECT_CANCELLED, IID_IAltivoClient2);
        CAccountExchanges exchanges;
        unique_bstr session;
        const HRESULT hr =
            exchanges.SignIn(secureEndpoint_.get(), user.get(), password.get(), machineId_.get(), session);
        SecureZeroMemory(password.get(), password.length() * sizeof(wchar_t));
        RETURN_IF_FAILED(hr);
        if (session.empty()) return ReportErrorId(CLSID_AltivoClient_1_0_2, IDS_CONNECT_FAILED, E_FAIL, GUID_NULL);
        sessionId_ = std::move(session);
        return S_OK;
    });
}

HRESULT CAltivoClient::PrepareExchange(Route route)
{
    RETURN_IF_FAILED(EnsureSession());
    if (route == Route::Connector) RETURN_IF_FAILED(EnsureConnector(connector_, endpoint_.get()));
    return S_OK;
}

HRESULT CAltivoClient::SessionLost(int& renewals)
{
    sessionId_.reset();
    // Every sign-in succeeded, so the connect failure's text (which reads as a
    // wrong password) would mislead: the text says what happened.
    if (++renewals > kMaxSessionRenewals)
        return ReportError(CLSID_AltivoClient_1_0_2,
                           L"The service kept reporting the session as lost, each time after a new sign-in", E_FAIL,
                           GUID_NULL);
    return S_OK;
}

} // namespace lintrop
