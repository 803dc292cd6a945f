// The client object's way to the module floor: GetModuleAPI hands out a
// module client bound to the module service of a module type; UploadFile
// runs the upload (module/upload.h). Both sign in again through the client
// (ModuleClientOwner) and call its operations without its members' boundaries
// (UploadClient).
#include "altivoclient.h"
#include "base/errors.h"
#include "base/namespaces.h"

namespace lintrop {

namespace {

// A reply that names no module service gives no module client.
constexpr Operation kGetModuleAPI =
    OnConnector(L"GetModuleAPI", kServiceNamespace, L"s:ServiceApi/s:URL", Absence::Fails);

} // namespace

HRESULT CAltivoClient::RunSignedIn(const std::function<HRESULT()>& exchange)
{
    // The module client's exchanges use its own connector: only the session
    // is prepared.
    return RunOperation(Route::Direct, exchange);
}

HRESULT CAltivoClient::OpenModuleClient(BSTR moduleType, ModuleClientRef& client)
{
    client = ModuleClientRef();
    return CallService(*this, kGetModuleAPI, {{L"ModuleType", L"bsModuleType", moduleType}},
                       [&](ISoapReader* reply) -> HRESULT {
                           com_ptr<IXMLDOMNode> urlNode;
                           RETURN_IF_FAILED(FindResult(reply, kGetModuleAPI, urlNode));
                           unique_bstr url;
                           RETURN_IF_FAILED(urlNode->get_text(url.put()));
                           return CModuleClient::Create(*this, this, url.get(), progress_.get(), client);
                       });
}

STDMETHODIMP CAltivoClient::GetModuleAPI(BSTR bsModuleType, IModuleClient** ppModuleClient)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(ClearOut(ppModuleClient));
        ModuleClientRef client;
        RETURN_IF_FAILED(OpenModuleClient(bsModuleType, client));
        *ppModuleClient = client.counted.detach();
        return S_OK;
    });
}

STDMETHODIMP CAltivoClient::UploadFile(BSTR bsFilename, BSTR bsModuleId, BSTR bsFolderPath, TriState tsEdits,
                                       IXMLDOMNode** ppModule)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(ClearOut(ppModule));
        RETURN_IF_FAILED(RefuseEmbeddedNul(CLSID_AltivoClient_1_0_2, {{L"bsFilename", bsFilename},
                                                                      {L"bsModuleId", bsModuleId},
                                                                      {L"bsFolderPath", bsFolderPath}}));
        com_ptr<IXMLDOMNode> module;
        RETURN_IF_FAILED(Upload(*this, {bsFilename, bsModuleId, bsFolderPath, tsEdits}, module));
        *ppModule = module.detach();
        return S_OK;
    });
}

} // namespace lintrop
