#include "altivoclient.h"

#include "base/errors.h"
#include "core/faults.h"
#include "core/progress.h"
#include "core/settings.h"
#include "accountrequests.h"

namespace lintrop {

namespace {

const CLSID& kClass = CLSID_AltivoClient_1_0_2;

// A property's value into the host's out place.
template <class T>
HRESULT ValueOut(T value, T* out)
{
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

HRESULT CopyOut(const unique_bstr& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.get(), text.length());
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
HRESULT Keep(T& field, T value)
{
    field = value;
    return S_OK;
}

} // namespace

CAltivoClient::~CAltivoClient() = default;

HRESULT CAltivoClient::PutText(unique_bstr& field, BSTR value)
{
    return Member([&] {
        field.reset();
        field = unique_bstr::copy_or_throw(value);
        return S_OK;
    });
}

// --- session -------------------------------------------------------------

STDMETHODIMP CAltivoClient::SignIn(BSTR bsUsername, BSTR bsPassword)
{
    return Member([&]() -> HRESULT {
        // Credentials cut at a NUL would sign in as another user, or with a
        // shorter password.
        RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsUsername", bsUsername}, {L"bsPassword", bsPassword}}));
        userName_ = unique_bstr::copy_or_throw(bsUsername);
        password_ = unique_bstr::copy_or_throw(bsPassword);
        return EnsureSession();
    });
}

STDMETHODIMP CAltivoClient::SignOut()
{
    return Member([&]() -> HRESULT {
        if (!sessionId_.empty()) {
            IgnoreFailure(EnsureOnline()); // the request itself tells whether the service can be reached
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
    return Member([&] { return CopyOut(sessionId_, pVal); });
}

// --- account methods -------------------------------------------------------

STDMETHODIMP CAltivoClient::CreateAccount(BSTR bsEmail, BSTR bsPassword, BSTR bsPasswordHint, BSTR bsFirstNames,
                                          BSTR bsLastName, BSTR bsCountry, LONG lReferrerID, LONG lMarketingCode)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsEmail", bsEmail},
                                                    {L"bsPassword", bsPassword},
                                                    {L"bsPasswordHint", bsPasswordHint},
                                                    {L"bsFirstNames", bsFirstNames},
                                                    {L"bsLastName", bsLastName},
                                                    {L"bsCountry", bsCountry}}));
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
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsUsername", bsUsername}}));
        // Offline, the request fails on its own and the online check's report stays on the thread.
        IgnoreFailure(EnsureOnline());
        com_ptr<IXMLDOMDocument> reply;
        RETURN_IF_FAILED(RequestPasswordHint(endpoint_.get(), bsUsername, progress_.get(), reply));
        RETURN_IF_FAILED(CheckDocumentFault(reply.get()));
        return S_OK;
    });
}

// --- plain properties ----------------------------------------------------

STDMETHODIMP CAltivoClient::get_ProgressHandler(IUnknown** pVal)
{
    return Member([&] { return ReadProgressHandler(progress_, pVal); });
}

STDMETHODIMP CAltivoClient::putref_ProgressHandler(IUnknown* newVal)
{
    return Member([&] { return AssignProgressHandler(newVal, progress_); });
}

STDMETHODIMP CAltivoClient::get_MachineID(BSTR* pVal)
{
    return Member([&] { return CopyOut(machineId_, pVal); });
}

STDMETHODIMP CAltivoClient::put_MachineID(BSTR newVal) { return PutText(machineId_, newVal); }

STDMETHODIMP CAltivoClient::get_ParentWindow(LONG* pVal)
{
    return Member([&] { return ValueOut(static_cast<LONG>(reinterpret_cast<LONG_PTR>(parentWindow_)), pVal); });
}

STDMETHODIMP CAltivoClient::put_ParentWindow(LONG newVal)
{
    return Member([&] {
        // Window handles carry 32 significant bits; sign-extend as the platform does.
        parentWindow_ = reinterpret_cast<HWND>(static_cast<LONG_PTR>(newVal));
        return S_OK;
    });
}

STDMETHODIMP CAltivoClient::get_PopupWindow(VARIANT_BOOL* pVal) { return Member([&] { return ValueOut(popupWindow_, pVal); }); }
STDMETHODIMP CAltivoClient::put_PopupWindow(VARIANT_BOOL newVal) { return Member([&] { return Keep(popupWindow_, newVal); }); }
STDMETHODIMP CAltivoClient::get_FreeThreadedDOM(VARIANT_BOOL* pVal)
{
    return Member([&] { return ValueOut(freeThreadedDom_, pVal); });
}
STDMETHODIMP CAltivoClient::put_FreeThreadedDOM(VARIANT_BOOL newVal)
{
    return Member([&] { return Keep(freeThreadedDom_, newVal); });
}
STDMETHODIMP CAltivoClient::get_Referrer(LONG* pVal) { return Member([&] { return ValueOut(referrer_, pVal); }); }
STDMETHODIMP CAltivoClient::put_Referrer(LONG newVal) { return Member([&] { return Keep(referrer_, newVal); }); }
STDMETHODIMP CAltivoClient::get_MarketingCode(LONG* pVal) { return Member([&] { return ValueOut(marketingCode_, pVal); }); }
STDMETHODIMP CAltivoClient::put_MarketingCode(LONG newVal) { return Member([&] { return Keep(marketingCode_, newVal); }); }

STDMETHODIMP CAltivoClient::put_ConnectText(BSTR newVal) { return PutText(connectText_, newVal); }
STDMETHODIMP CAltivoClient::put_HintText(BSTR newVal) { return PutText(hintText_, newVal); }
STDMETHODIMP CAltivoClient::put_JoinText(BSTR newVal) { return PutText(joinText_, newVal); }
STDMETHODIMP CAltivoClient::put_JoinTitle(BSTR newVal) { return PutText(joinTitle_, newVal); }
STDMETHODIMP CAltivoClient::put_ConnectTitle(BSTR newVal) { return PutText(connectTitle_, newVal); }
STDMETHODIMP CAltivoClient::put_ConnectButtonText(BSTR newVal) { return PutText(connectButtonText_, newVal); }

// The switches keep the low 16 bits.
STDMETHODIMP CAltivoClient::put_ShowStorePassword(LONG newVal)
{
    return Member([&] { return Keep(showStorePassword_, static_cast<SHORT>(newVal & 0xFFFF)); });
}

STDMETHODIMP CAltivoClient::put_ShowJoinButton(LONG newVal)
{
    return Member([&] { return Keep(showJoinButton_, static_cast<SHORT>(newVal & 0xFFFF)); });
}

STDMETHODIMP CAltivoClient::put_RegistryKey(BSTR newVal)
{
    return Member([&] {
        // Always S_OK, even when the key's text cannot be copied: an unusable
        // key simply reads and stores nothing.
        return ExceptionBoundary(
            [&]() -> HRESULT {
                ParseRegistryKey(newVal, registryRoot_, subKey_);
                return S_OK;
            },
            [](HRESULT) { return S_OK; });
    });
}

// --- members without behaviour --------------------------------------------

STDMETHODIMP CAltivoClient::Join(IXMLDOMNode*) { return Member([] { return E_NOTIMPL; }); }
STDMETHODIMP CAltivoClient::GetUserDetails(IXMLDOMNode*) { return Member([] { return E_NOTIMPL; }); }
STDMETHODIMP CAltivoClient::GetTypeMapping(BSTR, BSTR, BSTR, IXMLDOMNode**) { return Member([] { return E_NOTIMPL; }); }

} // namespace lintrop
