// The service client object (AltivoClient_1_0_2): session, endpoints,
// credentials, dialog texts and switches, progress handler, connector.
#pragma once

#include <windows.h>

#include <string>

#include "base/com.h"
#include "base/errors.h"
#include "Lintrop.h"
#include "core/operation.h"
#include "module/moduleclient.h"
#include "module/upload.h"
#include "Soap30.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/object.h"

namespace lintrop {

class CAltivoClient
    : public atl::Implements<CAltivoClient, atl::SupportErrorInfo<IAltivoClient2>,
                             atl::Dispatch<IAltivoClient2, LIBID_LINTROPLib>>,
      public ModuleClientOwner,
      public UploadClient {
public:
    CAltivoClient() = default;
    ~CAltivoClient() override;

    // IAltivoClient2
    STDMETHODIMP SignIn(BSTR bsUsername, BSTR bsPassword) override;
    STDMETHODIMP SignOut() override;
    STDMETHODIMP GetModuleAPI(BSTR bsModuleType, IModuleClient** ppModuleClient) override;
    STDMETHODIMP CreateModule(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder, IXMLDOMNode** ppModule) override;
    STDMETHODIMP DeleteModule(VARIANT vModuleId) override;
    STDMETHODIMP GetSystemMetrics(IXMLDOMNode** ppSystemMetrics) override;
    STDMETHODIMP GetModule(BSTR bsFullModulePath, IXMLDOMNode** ppModule) override;
    STDMETHODIMP GetLatestResourceList(BSTR bsClientResourceVersion, BSTR bsProductCode,
                                       IXMLDOMNode** ppResourceList) override;
    STDMETHODIMP CheckProductUpgrade(BSTR bsProductName, BSTR bsProductVersion,
                                     IXMLDOMNode** ppClientUpgradeDescription) override;
    STDMETHODIMP get_SessionID(BSTR* pVal) override;
    STDMETHODIMP get_ProgressHandler(IUnknown** pVal) override;
    STDMETHODIMP putref_ProgressHandler(IUnknown* newVal) override;
    STDMETHODIMP Join(IXMLDOMNode* pUserInfo) override;
    STDMETHODIMP GetUserDetails(IXMLDOMNode* pUserInfo) override;
    STDMETHODIMP CreateModuleInteractive(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder, BSTR bsReturnURL,
                                         BSTR* pbsURL) override;
    STDMETHODIMP RenameFolder(BSTR bsFolderPath, BSTR bsNewName) override;
    STDMETHODIMP GetTypeMapping(BSTR bsFilename, BSTR bsMIMEType, BSTR bsFileSize, IXMLDOMNode** ppMapping) override;
    STDMETHODIMP GetResource(BSTR bsResourceName, IXMLDOMNode** ppResource) override;
    STDMETHODIMP GetPurchaseHtml(BSTR bsResourceName, BSTR* pbsHtml) override;
    STDMETHODIMP GetPurchaseURL(BSTR bsResourceName, BSTR* pbsURL) override;
    STDMETHODIMP UploadFile(BSTR bsFilename, BSTR bsModuleId, BSTR bsFolderPath, TriState tsEdits,
                            IXMLDOMNode** ppModule) override;
    STDMETHODIMP GetActiveResourceList(BSTR bsClientResourceVersion, BSTR bsProductCode,
                                       IXMLDOMNodeList** ppResourceList) override;
    STDMETHODIMP get_MachineID(BSTR* pVal) override;
    STDMETHODIMP put_MachineID(BSTR newVal) override;
    STDMETHODIMP TriggerProcess(BSTR bsModuleId) override;
    STDMETHODIMP DeleteFolder(BSTR bsFolderPath) override;
    STDMETHODIMP SetModule(BSTR bsModuleId, IXMLDOMNode* pNode) override;
    STDMETHODIMP get_ParentWindow(LONG* pVal) override;
    STDMETHODIMP put_ParentWindow(LONG newVal) override;
    STDMETHODIMP get_PopupWindow(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_PopupWindow(VARIANT_BOOL newVal) override;
    STDMETHODIMP CreateAccount(BSTR bsEmail, BSTR bsPassword, BSTR bsPasswordHint, BSTR bsFirstNames,
                               BSTR bsLastName, BSTR bsCountry, LONG lReferrerID, LONG lMarketingCode) override;
    STDMETHODIMP PasswordHint(BSTR bsUsername) override;
    STDMETHODIMP get_FreeThreadedDOM(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_FreeThreadedDOM(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_Referrer(LONG* pVal) override;
    STDMETHODIMP put_Referrer(LONG newVal) override;
    STDMETHODIMP get_MarketingCode(LONG* pVal) override;
    STDMETHODIMP put_MarketingCode(LONG newVal) override;
    STDMETHODIMP GetResources(VARIANT* pvResourceNames, VARIANT_BOOL bCompressed, VARIANT* pVarAttachments,
                              IXMLDOMNodeList** ppNodeList) override;
    STDMETHODIMP put_ConnectText(BSTR newVal) override;
    STDMETHODIMP put_ShowStorePassword(LONG newVal) override;
    STDMETHODIMP put_HintText(BSTR newVal) override;
    STDMETHODIMP put_JoinText(BSTR newVal) override;
    STDMETHODIMP put_JoinTitle(BSTR newVal) override;
    STDMETHODIMP put_ConnectTitle(BSTR newVal) override;
    STDMETHODIMP put_ShowJoinButton(LONG newVal) override;
    STDMETHODIMP put_RegistryKey(BSTR newVal) override;
    STDMETHODIMP put_ConnectButtonText(BSTR newVal) override;

    // Flags count as true only when they hold exactly VARIANT_TRUE.
    bool FreeThreaded() const { return freeThreadedDom_ == VARIANT_TRUE; }
    bool Popup() const { return popupWindow_ == VARIANT_TRUE; }
    HKEY RegistryRoot() const { return registryRoot_; }
    const std::string& SubKey() const { return subKey_; }

    // Session logic shared by every operation.
    HRESULT EnsureOnline();
    HRESULT EnsureSession();
    // Runs `exchange` (which answers LINTROP_S_SESSION_EXPIRED when the service
    // reports the session lost) under the re-sign-in rule.
    template <class Exchange>
    HRESULT RunOperation(Route route, Exchange&& exchange);

    // What the client's service operations carry and where they go (the
    // issuer of core/operation.h's CallService).
    static REFCLSID ErrorClass() { return CLSID_AltivoClient_1_0_2; }
    BSTR Session() const override { return sessionId_.get(); }
    Endpoint Target() const { return {connector_.get(), endpoint_.get()}; }
    IQelProgress* Progress() const override { return progress_.get(); }

    // One DeleteModule request for a module of the call under way, with the
    // session held now: no sign-in, no dialog, no repeat (a clean-up).
    HRESULT DeleteModuleOnce(BSTR moduleId) override;

    // What the module client and the upload ask of the client that runs
    // them: the members' operations without the members' boundaries.
    HRESULT RunSignedIn(const std::function<HRESULT()>& exchange) override;
    HRESULT FindModule(BSTR pathOrId, com_ptr<IXMLDOMNode>& module) override;
    HRESULT MakeModule(BSTR moduleType, BSTR name, BSTR folder, com_ptr<IXMLDOMNode>& module) override;
    HRESULT OpenModuleClient(BSTR moduleType, ModuleClientRef& client) override;

private:
    HRESULT PutText(unique_bstr& field, BSTR value);
    HRESULT PrepareExchange(Route route);
    // The sign-in where no dialog may be shown: the silent one alone, which
    // answers its own failure and cause.
    HRESULT SignInSilently();
    HRESULT SessionLost(int& renewals);

    unique_bstr sessionId_;
    unique_bstr endpoint_;
    unique_bstr secureEndpoint_;
    unique_bstr userName_;
    unique_bstr password_;
    unique_bstr machineId_;
    VARIANT_BOOL popupWindow_ = VARIANT_TRUE;
    VARIANT_BOOL freeThreadedDom_ = VARIANT_FALSE;
    HWND parentWindow_ = nullptr;
    LONG marketingCode_ = 0;
    LONG referrer_ = 0;
    com_ptr<ISoapConnector> connector_;
    com_ptr<IQelProgress> progress_;
    unique_bstr connectText_;
    unique_bstr hintText_;
    unique_bstr joinText_;
    unique_bstr joinTitle_;
    unique_bstr connectTitle_;
    unique_bstr connectButtonText_;
    SHORT showJoinButton_ = -1;
    SHORT showStorePassword_ = -1;
    HKEY registryRoot_ = HKEY_CURRENT_USER;
    std::string subKey_ = "SOFTWARE\\Corvane\\Lintrop";
};

template <class Exchange>
HRESULT CAltivoClient::RunOperation(Route route, Exchange&& exchange)
{
    int renewals = 0;
    for (;;) {
        RETURN_IF_FAILED(PrepareExchange(route));
        HRESULT hr = exchange();
        if (hr != LINTROP_S_SESSION_EXPIRED) return hr;
        RETURN_IF_FAILED(SessionLost(renewals));
    }
}

} // namespace lintrop
