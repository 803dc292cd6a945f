// UploadFile: stores a local file as a module, sending only the chunks whose
// check values the service does not already hold.
//
// What the upload does with a list that lacks something it reads:
// - chunk list text that does not parse, or has no root element: E_FAIL,
//   before anything is sent;
// - a local chunk without "ID": E_FAIL, before anything is sent (it cannot be
//   matched, and a service could not place it);
// - a module node without "s:ModuleId" (or an empty one), or a CreateModule
//   that succeeds without a node: E_FAIL;
// - GetModuleDetails without a stored list: an empty list for a module just
//   created; E_FAIL for an existing one, whose stored state is then unknown;
// - a stored chunk without "m:DataCRC": like an empty value, the chunk is sent;
// - a local chunk without "m:DataCRC": it cannot be shown unchanged, it is sent.
//
// When no chunk is left to send, the request is still made unless the stored
// chunks are the local ones, same IDs in the same order: an edit that only
// removed or reordered chunks changes nothing but the list's order, and a
// service that never heard of it would keep the old content.
#include <string>
#include <vector>

#include "../client/altivoclient.h"
#include "../core/errors.h"
#include "../core/faults.h"
#include "../core/xml.h"
#include "chunkmatch.h"

namespace lintrop {

namespace {

constexpr wchar_t kHandlerProgId[] = L"Quandix.FileTypeHandler.1";
constexpr wchar_t kUploadOperation[] = L"UploadFile";

void Report(IQelProgress* progress, long value)
{
    if (!progress) return;
    unique_bstr operation = unique_bstr::copy(kUploadOperation);
    if (operation) progress->SetProgress(operation.get(), value);
}

HRESULT CreateHandler(com_ptr<IVekFileTypeHandler>& handler)
{
    CLSID clsid;
    RETURN_IF_FAILED(CLSIDFromProgID(kHandlerProgId, &clsid));
    return CoCreateInstance(clsid, nullptr,
                            CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                            IID_IVekFileTypeHandler, handler.put_void());
}

// The handler's chunk list parsed into a plain document (from a stream: the
// list of a file of a few megabytes is beyond what Wine's loadXML takes).
HRESULT ParseChunkList(unique_bstr text, com_ptr<IXMLDOMDocument>& document, com_ptr<IXMLDOMElement>& root)
{
    RETURN_IF_FAILED(CreateResultDocument(false, document.put()));
    RETURN_IF_FAILED(GuardAgainstHostileInput(document.get()));
    RETURN_IF_FAILED(LoadText(document.get(), std::move(text)));
    RETURN_IF_FAILED(document->get_documentElement(root.put()));
    RETURN_HR_IF_NULL(E_FAIL, root.get());
    return SetSelectionNamespaces(document.get());
}

// The part of the path after its last backslash, extension included.
unique_bstr ModuleName(BSTR filename)
{
    const UINT length = SysStringLen(filename);
    UINT start = length;
    while (start > 0 && filename[start - 1] != L'\\') --start;
    return unique_bstr::copy(filename ? filename + start : L"", length - start);
}

} // namespace

STDMETHODIMP CAltivoClient::UploadFile(BSTR bsFilename, BSTR bsModuleId, BSTR bsFolderPath, TriState tsEdits,
                                       IXMLDOMNode** ppModule)
{
    RETURN_IF_FAILED(ClearOut(ppModule));
    RETURN_IF_FAILED(RefuseEmbeddedNul(CLSID_AltivoClient_1_0_2, {{L"bsFilename", bsFilename},
                                                                  {L"bsModuleId", bsModuleId},
                                                                  {L"bsFolderPath", bsFolderPath}}));
    return Guarded(CLSID_AltivoClient_1_0_2, [&]() -> HRESULT {
        // Held for the whole call: the host may replace its handler meanwhile.
        com_ptr<IQelProgress> progress = progress_;
        Report(progress.get(), 0);

        com_ptr<IVekFileTypeHandler> handler;
        RETURN_IF_FAILED(CreateHandler(handler));
        unique_bstr listText;
        RETURN_IF_FAILED(handler->BuildChunkList(bsFilename, tsEdits, listText.put()));
        com_ptr<IXMLDOMDocument> localDocument;
        com_ptr<IXMLDOMElement> localList;
        RETURN_IF_FAILED(ParseChunkList(std::move(listText), localDocument, localList));
        std::vector<com_ptr<IXMLDOMElement>> localChunks;
        RETURN_IF_FAILED(CollectChunks(localList.get(), localChunks));
        unique_bstr moduleType;
        RETURN_IF_FAILED(handler->get_ModuleType(moduleType.put()));
        handler = nullptr;

        com_ptr<IXMLDOMNode> module;
        bool created = false;
        if (SysStringLen(bsModuleId) > 0) {
            HRESULT hr = GetModule(bsModuleId, module.put());
            if (hr == LINTROP_E_CONNECT_CANCELLED) return hr;
            if (FAILED(hr)) module = nullptr;  // an unknown module is made anew
        }
        if (!module) {
            unique_bstr name = ModuleName(bsFilename);
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
            RETURN_IF_FAILED(CreateModule(moduleType.get(), name.get(), bsFolderPath, module.put()));
            RETURN_HR_IF_NULL(E_FAIL, module.get());
            created = true;
        }

        bool found = false;
        unique_bstr moduleId;
        RETURN_IF_FAILED(SelectNodeText(module.get(), L"s:ModuleId", found, moduleId));
        if (!found || moduleId.empty()) return E_FAIL;

        com_ptr<IModuleClient> moduleClient;
        RETURN_IF_FAILED(GetModuleAPI(moduleType.get(), moduleClient.put()));
        com_ptr<IXMLDOMNode> storedList;
        RETURN_IF_FAILED(moduleClient->GetModuleDetails(moduleId.get(), storedList.put()));
        if (!storedList && !created) return E_FAIL;

        ChunkComparison comparison;
        RETURN_IF_FAILED(DropUnchangedChunks(localList.get(), localChunks, storedList.get(), comparison));
        localChunks.clear();
        storedList = nullptr;
        // Nothing is sent only when the service holds exactly these chunks:
        // a list left without chunks still carries the file's new order.
        if (comparison.MustSend()) {
            com_ptr<IXMLDOMNode> list;
            RETURN_IF_FAILED(localList.query(IID_IXMLDOMNode, list));
            RETURN_IF_FAILED(moduleClient->SetModuleData(moduleId.get(), list.get()));
        }

        *ppModule = module.detach();
        Report(progress.get(), 100);
        return S_OK;
    });
}

} // namespace lintrop
