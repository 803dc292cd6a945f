// The module client (ModuleClient_1_0_2): reads and stores one module's
// chunk data at the module service that GetModuleAPI named. Handed out only
// by the client object; keeps it alive and signs in again through it.
#pragma once

#include <windows.h>

#include "base/com.h"
#include "core/operation.h"
#include "core/soapcall.h"
#include "Lintrop.h"
#include "Soap30.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/object.h"

namespace lintrop {

class CAltivoClient;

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

    // A new module client bound to `client` and the module service `url`.
    static HRESULT Create(CAltivoClient* client, BSTR url, com_ptr<IModuleClient>& out);

    // IModuleClient
    STDMETHODIMP SetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList) override;
    STDMETHODIMP GetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP GetModuleDetails(BSTR bsModuleId, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP get_AltivoClient(IDispatch** pVal) override;
    STDMETHODIMP get_ProgressHandler(IUnknown** pVal) override;
    STDMETHODIMP putref_ProgressHandler(IUnknown* newVal) override;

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
    // copy renewed from the client before a repeat. The client's connector
    // plays no part, whatever the route: the exchanges use the module's own.
    template <class Exchange>
    HRESULT RunOperation(Route route, Exchange&& exchange);

private:
    HRESULT Initialize(CAltivoClient* client, BSTR url);

    unique_bstr session_;
    unique_bstr url_;
    CAltivoClient* client_ = nullptr;  // not counted: clientInterface_ keeps it alive
    com_ptr<IAltivoClient2> clientInterface_;
    com_ptr<ISoapConnector> connector_;
    com_ptr<IQelProgress> progress_;
};

// The module client behind an IModuleClient that this component's
// GetModuleAPI handed out.
inline CModuleClient* OwnModuleClient(IModuleClient* client)
{
    return static_cast<CModuleClient*>(static_cast<atl::Dispatch<IModuleClient, LIBID_LINTROPLib>*>(client));
}

} // namespace lintrop
