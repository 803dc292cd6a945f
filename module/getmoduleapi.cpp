// GetModuleAPI: asks the service for the module service of a module type and
// hands out a module client bound to it.
#include "client/altivoclient.h"
#include "base/errors.h"
#include "base/namespaces.h"
#include "client/operation.h"
#include "moduleclient.h"

namespace lintrop {

STDMETHODIMP CAltivoClient::GetModuleAPI(BSTR bsModuleType, IModuleClient** ppModuleClient)
{
    RETURN_IF_FAILED(ClearOut(ppModuleClient));
    RETURN_IF_FAILED(RefuseEmbeddedNul(CLSID_AltivoClient_1_0_2, {{L"bsModuleType", bsModuleType}}));
    return Guarded(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        com_ptr<ISoapReader> reply;
        RETURN_IF_FAILED(RunOperation(Route::Connector, [&]() -> HRESULT {
            RequestBody body;
            body.Escaped(L"SessionID", BstrView(sessionId_.get())).Escaped(L"ModuleType", BstrView(bsModuleType));
            return ExchangeOnConnector(connector_.get(), L"GetModuleAPI", kServiceNamespace, body.text(),
                                       progress_.get(), reply);
        }));
        // A reply that names no module service gives no module client.
        com_ptr<IXMLDOMNode> urlNode;
        RETURN_IF_FAILED(
            FindResult(reply.get(), {L"GetModuleAPIResponse", kServiceNamespace, L"s:ServiceApi/s:URL", Absence::Fails},
                       urlNode));
        unique_bstr url;
        RETURN_IF_FAILED(urlNode->get_text(url.put()));
        com_ptr<IModuleClient> moduleClient;
        RETURN_IF_FAILED(CModuleClient::Create(this, url.get(), moduleClient));
        if (progress_) RETURN_IF_FAILED(moduleClient->putref_ProgressHandler(progress_.get()));
        *ppModuleClient = moduleClient.detach();
        return S_OK;
    });
}

} // namespace lintrop
