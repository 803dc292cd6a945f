// Module and folder operations of the client object, all on the connector
// route: each is its row (name, route, result) and its parameters.
#include "base/namespaces.h"
#include "base/xml.h"
#include "altivoclient.h"

namespace lintrop {

namespace {

const CLSID& kClass = CLSID_AltivoClient_1_0_2;

constexpr Operation kCreateModule = OnConnector(L"CreateModule", kServiceNamespace, L"s:Module");
constexpr Operation kDeleteModule = OnConnector(L"DeleteModule", kServiceNamespace);
constexpr Operation kGetModule = OnConnector(L"GetModule", kServiceNamespace, L"s:GetModuleResult");
// A reply without the URL is no answer: E_FAIL, and no text.
constexpr Operation kCreateModuleInteractive =
    OnConnector(L"CreateModuleInteractive", kServiceNamespace, L"s:CreateModuleInteractiveResult", Absence::Fails);
constexpr Operation kRenameFolder = OnConnector(L"RenameFolder", kServiceNamespace);
constexpr Operation kTriggerProcess = OnConnector(L"TriggerProcess", kServiceNamespace);
constexpr Operation kDeleteFolder = OnConnector(L"DeleteFolder", kServiceNamespace);
constexpr Operation kSetModule = OnConnector(L"SetModule", kServiceNamespace);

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
    return CallForNode(*this, kCreateModule, ppModule,
                       {{L"ModuleType", L"bsModuleType", bsModuleType},
                        {L"ModuleName", L"bsModuleName", bsModuleName},
                        {L"Folder", L"bsFolder", bsFolder}});
}

STDMETHODIMP CAltivoClient::DeleteModule(VARIANT vModuleId)
{
    // A script passes its variables by reference: the reference is
    // followed, or `DeleteModule id` would delete nothing and still succeed.
    unique_variant copy;
    const VARIANT* moduleId = nullptr;
    RETURN_IF_FAILED(ResolveReference(vModuleId, copy, moduleId));
    if (V_VT(moduleId) == VT_BSTR) RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"vModuleId", V_BSTR(moduleId)}}));
    unique_bstr list;
    return CallService(
        *this, kDeleteModule, {Parameter::Xml(list)}, NoResult,
        [&] { return ModuleIdList(*moduleId, list); });
}

STDMETHODIMP CAltivoClient::GetModule(BSTR bsFullModulePath, IXMLDOMNode** ppModule)
{
    return CallForNode(*this, kGetModule, ppModule, {{L"PathOrID", L"bsFullModulePath", bsFullModulePath}});
}

STDMETHODIMP CAltivoClient::CreateModuleInteractive(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder,
                                                    BSTR bsReturnURL, BSTR* pbsURL)
{
    return CallForText(*this, kCreateModuleInteractive, pbsURL,
                       {{L"ModuleType", L"bsModuleType", bsModuleType},
                        {L"ModuleName", L"bsModuleName", bsModuleName},
                        {L"Folder", L"bsFolder", bsFolder},
                        {L"ReturnURL", L"bsReturnURL", bsReturnURL}});
}

STDMETHODIMP CAltivoClient::RenameFolder(BSTR bsFolderPath, BSTR bsNewName)
{
    return CallForNothing(*this, kRenameFolder,
                          {{L"FolderPath", L"bsFolderPath", bsFolderPath}, {L"NewName", L"bsNewName", bsNewName}});
}

STDMETHODIMP CAltivoClient::TriggerProcess(BSTR bsModuleId)
{
    return CallForNothing(*this, kTriggerProcess, {{L"ModuleID", L"bsModuleId", bsModuleId}});
}

STDMETHODIMP CAltivoClient::DeleteFolder(BSTR bsFolderPath)
{
    return CallForNothing(*this, kDeleteFolder, {{L"FolderPath", L"bsFolderPath", bsFolderPath}});
}

STDMETHODIMP CAltivoClient::SetModule(BSTR bsModuleId, IXMLDOMNode* pNode)
{
    // Without a node there is no request to send.
    RETURN_HR_IF_NULL(E_POINTER, pNode);
    return CallForNothing(*this, kSetModule, {{L"ModuleID", L"bsModuleId", bsModuleId}, Parameter::XmlOf(pNode)});
}

} // namespace lintrop
