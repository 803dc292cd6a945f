#include "altivoclient.h"

#include "base/errors.h"
#include "core/faults.h"
#include "core/progress.h"
#include "core/settings.h"
#include "account.h"

namespace lintrop {

namespace {

const CLSID& kClass = CLSID_AltivoClient_1_0_2;

} // namespace

CAltivoClient::~CAltivoClient() = default;

HRESULT CAltivoClient::PutText(unique_bstr& field, BSTR value)
{
    return Guarded(kClass, [&] {
        field.reset();
        field = unique_bstr::copy_or_throw(value);
        return S_OK;
    });
}

// --- session -------------------------------------------------------------

STDMETHODIMP CAltivoClient::SignIn(BSTR bsUsername, BSTR bsPassword)
{
    // Credentials cut at a NUL would sign in as another user, or with a
    // shorter password.
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsUsername", bsUsername}, {L"bsPassword", bsPassword}}));
    return Guarded(kClass, [&]() -> HRESULT {
        userName_ = unique_bstr::copy_or_throw(bsUsername);
        password_ = unique_bstr::copy_or_throw(bsPassword);
        return EnsureSession();
    });
}

STDMETHODIMP CAltivoClient::SignOut()
{
    return Guarded(kClass, [&]() -> HRESULT {
        if (!sessionId_.empty()) {
            EnsureOnline(); // the request itself tells whether the service can be reached
            com_ptr<IXMLDOMDocument> reply;
            // A failure (a reply that is no SOAP message included) keeps the
            // session and the password: the host may sign out again.
            RETURN_IF_FAILED(RequestSignOut(endpoint_.get(), sessionId_.get(), progress_.get(), reply));
            RETURN_IF_FAILED(CheckDocumentFault(reply.get())); // an expired session is signed out too
            sessionId_.reset();
        }
        password_.reset();
        return S_OK;
    });
}

STDMETHODIMP CAltivoClient::get_SessionID(BSTR* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(sessionId_.get(), sessionId_.length());
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// --- account methods -------------------------------------------------------

STDMETHODIMP CAltivoClient::CreateAccount(BSTR bsEmail, BSTR bsPassword, BSTR bsPasswordHint, BSTR bsFirstNames,
                                          BSTR bsLastName, BSTR bsCountry, LONG lReferrerID, LONG lMarketingCode)
{
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsEmail", bsEmail},
                                                {L"bsPassword", bsPassword},
                                                {L"bsPasswordHint", bsPasswordHint},
                                                {L"bsFirstNames", bsFirstNames},
                                                {L"bsLastName", bsLastName},
                                                {L"bsCountry", bsCountry}}));
    return Guarded(kClass, [&]() -> HRESULT {
        // The request carries no session, yet only a signed-in user may create accounts.
        return RunOperation(Route::Direct, [&]() -> HRESULT {
            com_ptr<IXMLDOMDocument> reply;
            // The new password travels where the sign-in's does, never in
            // the clear where the secure endpoint is a separate one.
            RETURN_IF_FAILED(RequestCreateAccount(secureEndpoint_.get(), bsEmail, bsPassword, bsPasswordHint,
                                                  bsFirstNames, bsLastName, bsCountry, lReferrerID, lMarketingCode,
                                                  progress_.get(), reply));
            return CheckDocumentFault(reply.get());
        });
    });
}

STDMETHODIMP CAltivoClient::PasswordHint(BSTR bsUsername)
{
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsUsername", bsUsername}}));
    return Guarded(kClass, [&]() -> HRESULT {
        // Offline, the request fails on its own and the online check's report stays on the thread.
        EnsureOnline();
        com_ptr<IXMLDOMDocument> reply;
        RETURN_IF_FAILED(RequestPasswordHint(endpoint_.get(), bsUsername, progress_.get(), reply));
        RETURN_IF_FAILED(CheckDocumentFault(reply.get()));
        return S_OK;
    });
}

// --- plain properties ----------------------------------------------------

STDMETHODIMP CAltivoClient::get_ProgressHandler(IUnknown** pVal) { return ReadProgressHandler(progress_, pVal); }

STDMETHODIMP CAltivoClient::putref_ProgressHandler(IUnknown* newVal) { return AssignProgressHandler(newVal, progress_); }

STDMETHODIMP CAltivoClient::get_MachineID(BSTR* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(machineId_.get(), machineId_.length());
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CAltivoClient::put_MachineID(BSTR newVal) { return PutText(machineId_, newVal); }

STDMETHODIMP CAltivoClient::get_ParentWindow(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(reinterpret_cast<LONG_PTR>(parentWindow_));
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_ParentWindow(LONG newVal)
{
    // Window handles carry 32 significant bits; sign-extend as the platform does.
    parentWindow_ = reinterpret_cast<HWND>(static_cast<LONG_PTR>(newVal));
    return S_OK;
}

STDMETHODIMP CAltivoClient::get_PopupWindow(VARIANT_BOOL* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = popupWindow_;
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_PopupWindow(VARIANT_BOOL newVal)
{
    popupWindow_ = newVal;
    return S_OK;
}

STDMETHODIMP CAltivoClient::get_FreeThreadedDOM(VARIANT_BOOL* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = freeThreadedDom_;
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_FreeThreadedDOM(VARIANT_BOOL newVal)
{
    freeThreadedDom_ = newVal;
    return S_OK;
}

STDMETHODIMP CAltivoClient::get_Referrer(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = referrer_;
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_Referrer(LONG newVal)
{
    referrer_ = newVal;
    return S_OK;
}

STDMETHODIMP CAltivoClient::get_MarketingCode(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = marketingCode_;
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_MarketingCode(LONG newVal)
{
    marketingCode_ = newVal;
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_ConnectText(BSTR newVal) { return PutText(connectText_, newVal); }
STDMETHODIMP CAltivoClient::put_HintText(BSTR newVal) { return PutText(hintText_, newVal); }
STDMETHODIMP CAltivoClient::put_JoinText(BSTR newVal) { return PutText(joinText_, newVal); }
STDMETHODIMP CAltivoClient::put_JoinTitle(BSTR newVal) { return PutText(joinTitle_, newVal); }
STDMETHODIMP CAltivoClient::put_ConnectTitle(BSTR newVal) { return PutText(connectTitle_, newVal); }
STDMETHODIMP CAltivoClient::put_ConnectButtonText(BSTR newVal) { return PutText(connectButtonText_, newVal); }

STDMETHODIMP CAltivoClient::put_ShowStorePassword(LONG newVal)
{
    showStorePassword_ = static_cast<SHORT>(newVal & 0xFFFF);
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_ShowJoinButton(LONG newVal)
{
    showJoinButton_ = static_cast<SHORT>(newVal & 0xFFFF);
    return S_OK;
}

STDMETHODIMP CAltivoClient::put_RegistryKey(BSTR newVal)
{
    // Always S_OK, even when the key's text cannot be copied: an unusable
    // key simply reads and stores nothing.
    return Boundary(
        [&]() -> HRESULT {
            ParseRegistryKey(newVal, registryRoot_, subKey_);
            return S_OK;
        },
        [](HRESULT) { return S_OK; });
}

// --- members without behaviour --------------------------------------------

STDMETHODIMP CAltivoClient::Join(IXMLDOMNode*) { return E_NOTIMPL; }
STDMETHODIMP CAltivoClient::GetUserDetails(IXMLDOMNode*) { return E_NOTIMPL; }
STDMETHODIMP CAltivoClient::GetTypeMapping(BSTR, BSTR, BSTR, IXMLDOMNode**) { return E_NOTIMPL; }

} // namespace lintrop
