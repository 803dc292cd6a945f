// The module client (ModuleClient_1_0_2): reads and stores one module's
// chunk data at the module service that GetModuleAPI named. Made only by the
// client object; keeps it alive and signs in again through it.
#pragma once

#include <windows.h>

#include <functional>

#include "base/com.h"
#include "core/operation.h"
#include "core/soapcall.h"
#include "Lintrop.h"
#include "Soap30.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/object.h"

namespace lintrop {

// What a module client needs of the client object that made it: the session
// the client holds now, and the client's re-sign-in rule around an exchange
// (which answers LINTROP_S_SESSION_EXPIRED for a lost session).
class ModuleClientOwner {
public:
    virtual BSTR Session() const = 0;
    virtual HRESULT RunSignedIn(const std::function<HRESULT()>& exchange) = 0;

protected:
    ~ModuleClientOwner() = default;
};

class CModuleClient;

// A module client as its maker holds it: the counted interface that keeps it
// alive, and the object itself for the internal calls.
struct ModuleClientRef {
    com_ptr<IModuleClient> counted;
    CModuleClient* object = nullptr;
};

// A chunk list's text written as it is sent; Restart goes back to its first
// byte for a request that is repeated (after a lost session).
class ChunkListSource : public BodySource {
public:
    virtual HRESULT Restart() = 0;
};

class CModuleClient
    : public atl::Implements<CModuleClient, atl::SupportErrorInfo<IModuleClient>,
                             atl::Dispatch<IModuleClient, LIBID_LINTROPLib>> {
public:
    CModuleClient() = default;
    ~CModuleClient() override;

    // A new module client for the module service `url`, signing in through
    // `owner`; `client` is the same object's interface (kept, and handed out
    // as AltivoClient); `progress` its first progress handler, or none.
    static HRESULT Create(ModuleClientOwner& owner, IAltivoClient2* client, BSTR url, IQelProgress* progress,
                          ModuleClientRef& out);

    // IModuleClient
    STDMETHODIMP SetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList) override;
    STDMETHODIMP GetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP GetModuleDetails(BSTR bsModuleId, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP get_AltivoClient(IDispatch** pVal) override;
    STDMETHODIMP get_ProgressHandler(IUnknown** pVal) override;
    STDMETHODIMP putref_ProgressHandler(IUnknown* newVal) override;

    // GetModuleDetails without the member's boundary: the stored list, or
    // none when the reply holds none.
    HRESULT ReadDetails(BSTR moduleId, com_ptr<IXMLDOMNode>& list);
    // SetModuleData with the list written from `list` as it is sent, never
    // held whole: the upload's way of sending a file of any size.
    HRESULT SetModuleDataFrom(BSTR moduleId, ChunkListSource& list);

    // What the module operations carry and where they go (the issuer of
    // core/operation.h's CallService). The list a read hands out belongs
    // to the reply's document: FreeThreadedDOM plays no part.
    // The class has no registered ProgID, so its reports carry no source.
    static REFCLSID ErrorClass() { return CLSID_ModuleClient_1_0_2; }
    BSTR Session() const { return session_.get(); }
    Endpoint Target() const { return {connector_.get(), url_.get()}; }
    IQelProgress* Progress() const { return progress_.get(); }
    static bool FreeThreaded() { return false; }
    // Runs one exchange under the client's re-sign-in rule, with the session
    // copy renewed from the client before a repeat. Every exchange goes to
    // the module service, on either route: there is no route to prepare.
    template <class Exchange>
    HRESULT RunOperation(Exchange&& exchange);

private:
    HRESULT Initialize(ModuleClientOwner& owner, IAltivoClient2* client, BSTR url, IQelProgress* progress);
    // The client's session identifier, as it holds it now.
    HRESULT CopySession();

    unique_bstr session_;
    unique_bstr url_;
    ModuleClientOwner* owner_ = nullptr;  // not counted: clientInterface_ keeps it alive
    com_ptr<IAltivoClient2> clientInterface_;
    com_ptr<ISoapConnector> connector_;
    com_ptr<IQelProgress> progress_;
};

} // namespace lintrop
