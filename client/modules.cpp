// Module and folder operations of the client object, all on the connector
// route: each is its name, its body and where its result lies.
#include "../core/namespaces.h"
#include "../core/xml.h"
#include "altivoclient.h"

namespace lintrop {

namespace {

constexpr ResultQuery ModuleResult(const wchar_t* entry, const wchar_t* path, Absence absence = Absence::Allowed)
{
    return {entry, kServiceNamespace, path, absence};
}

// The identifier list of DeleteModule: "<ModuleIDList/>" with one "string"
// element when the variant holds text (the document escapes it); any other
// variant gives the empty list. A script passes its variables by reference:
// the reference is followed, or `DeleteModule id` would delete nothing and
// still succeed.
HRESULT ModuleIdList(const VARIANT& argument, unique_bstr& xml)
{
    unique_variant resolved;
    RETURN_IF_FAILED(VariantCopyInd(resolved.get(), const_cast<VARIANT*>(&argument)));
    const VARIANT& moduleId = *resolved.get();
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateResultDocument(false, document.put()));
    unique_bstr empty = unique_bstr::copy(L"<ModuleIDList/>");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, empty.get());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    RETURN_IF_FAILED(document->loadXML(empty.get(), &loaded));
    com_ptr<IXMLDOMElement> root;
    RETURN_IF_FAILED(document->get_documentElement(root.put()));
    RETURN_HR_IF_NULL(E_FAIL, root.get());
    if (V_VT(&moduleId) == VT_BSTR) {
        unique_bstr name = unique_bstr::copy(L"string");
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
        com_ptr<IXMLDOMElement> element;
        RETURN_IF_FAILED(document->createElement(name.get(), element.put()));
        RETURN_IF_FAILED(element->put_text(V_BSTR(&moduleId)));
        com_ptr<IXMLDOMNode> appended;
        RETURN_IF_FAILED(root->appendChild(element.get(), appended.put()));
        // The list's text around the element's own: some DOMs (Wine's)
        // indent element-only content when they serialise it.
        unique_bstr item;
        RETURN_IF_FAILED(element->get_xml(item.put()));
        std::wstring text = L"<ModuleIDList>";
        text.append(item.get(), item.length());
        text += L"</ModuleIDList>";
        xml = unique_bstr::copy(text.c_str(), static_cast<UINT>(text.size()));
        return xml ? S_OK : E_OUTOFMEMORY;
    }
    return root->get_xml(xml.put());
}

} // namespace

STDMETHODIMP CAltivoClient::CreateModule(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder, IXMLDOMNode** ppModule)
{
    RETURN_IF_FAILED(ClearOut(ppModule));
    return CallService(
        {Route::Connector, L"CreateModule"},
        [&](RequestBody& body) {
            body.Plain(L"ModuleType", bsModuleType).Escaped(L"ModuleName", bsModuleName).Escaped(L"Folder", bsFolder);
        },
        [&](ISoapReader* reply) {
            return ReadNode(reply, ModuleResult(L"CreateModuleResponse", L"s:Module"), FreeThreaded(), ppModule);
        });
}

STDMETHODIMP CAltivoClient::DeleteModule(VARIANT vModuleId)
{
    // Built before the first exchange; a repeated exchange sends the same list.
    unique_bstr list;
    return CallService(
        {Route::Connector, L"DeleteModule"},
        [&](RequestBody& body) -> HRESULT {
            if (!list) RETURN_IF_FAILED(ModuleIdList(vModuleId, list));
            body.Fragment(list.get(), list.length());
            return S_OK;
        },
        NoResult);
}

STDMETHODIMP CAltivoClient::GetModule(BSTR bsFullModulePath, IXMLDOMNode** ppModule)
{
    RETURN_IF_FAILED(ClearOut(ppModule));
    return CallService(
        {Route::Connector, L"GetModule"}, [&](RequestBody& body) { body.Escaped(L"PathOrID", bsFullModulePath); },
        [&](ISoapReader* reply) {
            return ReadNode(reply, ModuleResult(L"GetModuleResponse", L"s:GetModuleResult"), FreeThreaded(), ppModule);
        });
}

STDMETHODIMP CAltivoClient::CreateModuleInteractive(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder,
                                                    BSTR bsReturnURL, BSTR* pbsURL)
{
    RETURN_IF_FAILED(ClearOut(pbsURL));
    return CallService(
        {Route::Connector, L"CreateModuleInteractive"},
        [&](RequestBody& body) {
            body.Plain(L"ModuleType", bsModuleType)
                .Escaped(L"ModuleName", bsModuleName)
                .Escaped(L"Folder", bsFolder)
                .Escaped(L"ReturnURL", bsReturnURL);
        },
        [&](ISoapReader* reply) {
            // A reply without the URL is no answer: E_FAIL, and no text.
            return ReadText(reply,
                            ModuleResult(L"CreateModuleInteractiveResponse", L"s:CreateModuleInteractiveResult",
                                         Absence::Fails),
                            pbsURL);
        });
}

STDMETHODIMP CAltivoClient::RenameFolder(BSTR bsFolderPath, BSTR bsNewName)
{
    return CallService(
        {Route::Connector, L"RenameFolder"},
        [&](RequestBody& body) { body.Escaped(L"FolderPath", bsFolderPath).Escaped(L"NewName", bsNewName); },
        NoResult);
}

STDMETHODIMP CAltivoClient::TriggerProcess(BSTR bsModuleId)
{
    return CallService(
        {Route::Connector, L"TriggerProcess"}, [&](RequestBody& body) { body.Plain(L"ModuleID", bsModuleId); },
        NoResult);
}

STDMETHODIMP CAltivoClient::DeleteFolder(BSTR bsFolderPath)
{
    return CallService(
        {Route::Connector, L"DeleteFolder"}, [&](RequestBody& body) { body.Escaped(L"FolderPath", bsFolderPath); },
        NoResult);
}

STDMETHODIMP CAltivoClient::SetModule(BSTR bsModuleId, IXMLDOMNode* pNode)
{
    // Without a node there is no request to send.
    RETURN_HR_IF_NULL(E_POINTER, pNode);
    unique_bstr node;
    return CallService(
        {Route::Connector, L"SetModule"},
        [&](RequestBody& body) -> HRESULT {
            if (!node) RETURN_IF_FAILED(NodeXml(pNode, node));
            body.Plain(L"ModuleID", bsModuleId).Fragment(node.get(), node.length());
            return S_OK;
        },
        NoResult);
}

} // namespace lintrop
