// GetModuleAPI: asks the service for the module service of a module type and
// hands out a module client bound to it.
#include "client/altivoclient.h"
#include "base/errors.h"
#include "base/namespaces.h"
#include "core/operation.h"
#include "moduleclient.h"

namespace lintrop {

namespace {

// A reply that names no module service gives no module client.
constexpr Operation kGetModuleAPI =
    OnConnector(L"GetModuleAPI", kServiceNamespace, L"s:ServiceApi/s:URL", Absence::Fails);

} // namespace

STDMETHODIMP CAltivoClient::GetModuleAPI(BSTR bsModuleType, IModuleClient** ppModuleClient)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(ClearOut(ppModuleClient));
        return CallService(*this, kGetModuleAPI, {{L"ModuleType", L"bsModuleType", bsModuleType}},
                           [&](ISoapReader* reply) -> HRESULT {
                               com_ptr<IXMLDOMNode> urlNode;
                               RETURN_IF_FAILED(FindResult(reply, kGetModuleAPI, urlNode));
                               unique_bstr url;
                               RETURN_IF_FAILED(urlNode->get_text(url.put()));
                               com_ptr<IModuleClient> moduleClient;
                               RETURN_IF_FAILED(CModuleClient::Create(this, url.get(), moduleClient));
                               if (progress_) RETURN_IF_FAILED(moduleClient->putref_ProgressHandler(progress_.get()));
                               *ppModuleClient = moduleClient.detach();
                               return S_OK;
                           });
    });
}

} // namespace lintrop
