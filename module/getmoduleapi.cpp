// GetModuleAPI: asks the service for the module service of a module type and
// hands out a module client bound to it.
#include "../client/altivoclient.h"
#include "../core/errors.h"
#include "../core/namespaces.h"
#include "exchange.h"
#include "moduleclient.h"

namespace lintrop {

STDMETHODIMP CAltivoClient::GetModuleAPI(BSTR bsModuleType, IModuleClient** ppModuleClient)
{
    RETURN_IF_FAILED(ClearOut(ppModuleClient));
    return Guarded(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        com_ptr<ISoapReader> reply;
        RETURN_IF_FAILED(RunOperation(Route::Connector, [&]() -> HRESULT {
            std::wstring body = L"<SessionID>";
            body.append(sessionId_.get() ? sessionId_.get() : L"", sessionId_.length());
            body += L"</SessionID><ModuleType>";
            body.append(bsModuleType ? bsModuleType : L"", SysStringLen(bsModuleType));
            body += L"</ModuleType>";
            return ConnectorExchange(connector_.get(), L"GetModuleAPI", kServiceNamespace, body, progress_.get(),
                                     reply);
        }));
        com_ptr<IXMLDOMNode> urlNode;
        RETURN_IF_FAILED(ReadResultNode(reply.get(), L"GetModuleAPIResponse", kServiceNamespace,
                                        L"s:ServiceApi/s:URL", urlNode));
        // A reply that names no module service gives no module client.
        RETURN_HR_IF_NULL(E_FAIL, urlNode.get());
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
