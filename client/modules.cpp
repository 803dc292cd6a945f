// Module and folder operations of the client object, all on the connector
// route: each is its name, its body and where its result lies.
#include "base/namespaces.h"
#include "base/xml.h"
#include "altivoclient.h"

namespace lintrop {

namespace {

const CLSID& kClass = CLSID_AltivoClient_1_0_2;

constexpr ResultQuery ModuleResult(const wchar_t* entry, const wchar_t* path, Absence absence = Absence::Allowed)
{
    return {entry, kServiceNamespace, path, absence};
}

// The identifier list of DeleteModule: "<ModuleIDList/>" with one "string"
// element when the variant (its references followed, ResolveReference) holds
// text (the document escapes it); any other variant gives the empty list.
HRESULT ModuleIdList(const VARIANT& moduleId, unique_bstr& xml)
{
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
    RETURN_IF_FAILED(RefuseEmbeddedNul(
        kClass, {{L"bsModuleType", bsModuleType}, {L"bsModuleName", bsModuleName}, {L"bsFolder", bsFolder}}));
    return CallService(
        {Route::Connector, L"CreateModule"},
        [&](RequestBody& body) {
            body.Escaped(L"ModuleType", BstrView(bsModuleType))
                .Escaped(L"ModuleName", BstrView(bsModuleName))
                .Escaped(L"Folder", BstrView(bsFolder));
        },
        [&](ISoapReader* reply) {
            return ReadNode(reply, ModuleResult(L"CreateModuleResponse", L"s:Module"), FreeThreaded(), ppModule);
        });
}

STDMETHODIMP CAltivoClient::DeleteModule(VARIANT vModuleId)
{
    // A script passes its variables by reference: the reference is
    // followed, or `DeleteModule id` would delete nothing and still succeed.
    unique_variant copy;
    const VARIANT* moduleId = nullptr;
    RETURN_IF_FAILED(ResolveReference(vModuleId, copy, moduleId));
    if (V_VT(moduleId) == VT_BSTR) RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"vModuleId", V_BSTR(moduleId)}}));
    // Built before the first exchange; a repeated exchange sends the same list.
    unique_bstr list;
    return CallService(
        {Route::Connector, L"DeleteModule"},
        [&](RequestBody& body) -> HRESULT {
            if (!list) RETURN_IF_FAILED(ModuleIdList(*moduleId, list));
            body.Fragment(list.get(), list.length());
            return S_OK;
        },
        NoResult);
}

STDMETHODIMP CAltivoClient::GetModule(BSTR bsFullModulePath, IXMLDOMNode** ppModule)
{
    RETURN_IF_FAILED(ClearOut(ppModule));
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsFullModulePath", bsFullModulePath}}));
    return CallService(
        {Route::Connector, L"GetModule"},
        [&](RequestBody& body) { body.Escaped(L"PathOrID", BstrView(bsFullModulePath)); },
        [&](ISoapReader* reply) {
            return ReadNode(reply, ModuleResult(L"GetModuleResponse", L"s:GetModuleResult"), FreeThreaded(), ppModule);
        });
}

STDMETHODIMP CAltivoClient::CreateModuleInteractive(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder,
                                                    BSTR bsReturnURL, BSTR* pbsURL)
{
    RETURN_IF_FAILED(ClearOut(pbsURL));
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleType", bsModuleType},
                                                {L"bsModuleName", bsModuleName},
                                                {L"bsFolder", bsFolder},
                                                {L"bsReturnURL", bsReturnURL}}));
    return CallService(
        {Route::Connector, L"CreateModuleInteractive"},
        [&](RequestBody& body) {
            body.Escaped(L"ModuleType", BstrView(bsModuleType))
                .Escaped(L"ModuleName", BstrView(bsModuleName))
                .Escaped(L"Folder", BstrView(bsFolder))
                .Escaped(L"ReturnURL", BstrView(bsReturnURL));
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
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsFolderPath", bsFolderPath}, {L"bsNewName", bsNewName}}));
    return CallService(
        {Route::Connector, L"RenameFolder"},
        [&](RequestBody& body) {
            body.Escaped(L"FolderPath", BstrView(bsFolderPath)).Escaped(L"NewName", BstrView(bsNewName));
        },
        NoResult);
}

STDMETHODIMP CAltivoClient::TriggerProcess(BSTR bsModuleId)
{
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleId", bsModuleId}}));
    return CallService(
        {Route::Connector, L"TriggerProcess"},
        [&](RequestBody& body) { body.Escaped(L"ModuleID", BstrView(bsModuleId)); },
        NoResult);
}

STDMETHODIMP CAltivoClient::DeleteFolder(BSTR bsFolderPath)
{
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsFolderPath", bsFolderPath}}));
    return CallService(
        {Route::Connector, L"DeleteFolder"},
        [&](RequestBody& body) { body.Escaped(L"FolderPath", BstrView(bsFolderPath)); },
        NoResult);
}

STDMETHODIMP CAltivoClient::SetModule(BSTR bsModuleId, IXMLDOMNode* pNode)
{
    // Without a node there is no request to send.
    RETURN_HR_IF_NULL(E_POINTER, pNode);
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleId", bsModuleId}}));
    unique_bstr node;
    return CallService(
        {Route::Connector, L"SetModule"},
        [&](RequestBody& body) -> HRESULT {
            if (!node) RETURN_IF_FAILED(NodeXml(pNode, node));
            body.Escaped(L"ModuleID", BstrView(bsModuleId)).Fragment(node.get(), node.length());
            return S_OK;
        },
        NoResult);
}

} // namespace lintrop
