// Module and folder operations of the client object, all on the connector
// route: each is its row (name, route, result) and its parameters.
#include <vector>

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

// The identifier list of DeleteModule: "<ModuleIDList>" with one "string"
// element per identifier (the document escapes its text).
HRESULT ModuleIdList(const std::vector<BSTR>& ids, unique_bstr& xml)
{
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateResultDocument(false, document.put()));
    unique_bstr name = unique_bstr::copy(L"string");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
    // The list's text around the elements' own: some DOMs (Wine's) indent
    // element-only content when they serialise it.
    std::wstring text = L"<ModuleIDList>";
    for (BSTR id : ids) {
        com_ptr<IXMLDOMElement> element;
        RETURN_IF_FAILED(document->createElement(name.get(), element.put()));
        if (SysStringLen(id) > 0) RETURN_IF_FAILED(element->put_text(id));
        unique_bstr item;
        RETURN_IF_FAILED(element->get_xml(item.put()));
        text.append(item.get(), item.length());
    }
    text += L"</ModuleIDList>";
    xml = unique_bstr::copy(text.c_str(), static_cast<UINT>(text.size()));
    return xml ? S_OK : E_OUTOFMEMORY;
}

// The module identifiers a DeleteModule argument names (its references
// followed, ResolveReference): a string, or every element of a
// one-dimensional array of strings or of variants that hold strings. A
// variant that names none (a number, Null, Empty, an empty array, an array
// holding anything but strings) would delete nothing while the host is told
// it succeeded: it is refused, as is an identifier that holds a NUL. The
// identifiers point into `argument` (or `copy`).
HRESULT ModuleIds(const VARIANT& argument, unique_variant& copy, std::vector<BSTR>& ids)
{
    const VARIANT* resolved = nullptr;
    RETURN_IF_FAILED(ResolveReference(argument, copy, resolved));
    bool onlyText = true;
    if (V_VT(resolved) == VT_BSTR) {
        ids.push_back(V_BSTR(resolved));
    } else if (V_VT(resolved) & VT_ARRAY) {
        HRESULT hr = ForEachElement(*resolved, [&](const VARIANT& item) {
            if (V_VT(&item) == VT_BSTR) ids.push_back(V_BSTR(&item));
            else onlyText = false;
        });
        if (hr == E_INVALIDARG) onlyText = false;
        else RETURN_IF_FAILED(hr);
    } else {
        onlyText = false;
    }
    if (!onlyText || ids.empty())
        return ReportError(kClass, L"The argument vModuleId names no module: give a module identifier or an array of them",
                           E_INVALIDARG, GUID_NULL);
    for (BSTR id : ids)
        if (HoldsNul(id)) return RefuseEmbeddedNul(kClass, {{L"vModuleId", id}});
    return S_OK;
}

} // namespace

STDMETHODIMP CAltivoClient::CreateModule(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder, IXMLDOMNode** ppModule)
{
    return Member([&] {
        return CallForNode(*this, kCreateModule, ppModule,
                           {{L"ModuleType", L"bsModuleType", bsModuleType},
                            {L"ModuleName", L"bsModuleName", bsModuleName},
                            {L"Folder", L"bsFolder", bsFolder}});
    });
}

HRESULT CAltivoClient::MakeModule(BSTR moduleType, BSTR name, BSTR folder, com_ptr<IXMLDOMNode>& module)
{
    module = nullptr;
    return CallForNode(*this, kCreateModule, module.put(),
                       {{L"ModuleType", L"bsModuleType", moduleType},
                        {L"ModuleName", L"bsModuleName", name},
                        {L"Folder", L"bsFolder", folder}});
}

STDMETHODIMP CAltivoClient::DeleteModule(VARIANT vModuleId)
{
    return Member([&] {
        // A script passes its variables by reference: the reference is
        // followed, or `DeleteModule id` would delete nothing.
        unique_variant copy;
        std::vector<BSTR> ids;
        unique_bstr list;
        return CallService(
            *this, kDeleteModule, {Parameter::Xml(list)}, NoResult, [&]() -> HRESULT {
                RETURN_IF_FAILED(ModuleIds(vModuleId, copy, ids));
                return ModuleIdList(ids, list);
            });
    });
}

HRESULT CAltivoClient::DeleteModuleOnce(BSTR moduleId)
{
    // Without the session or the connector that made the module, nothing
    // could be sent without a sign-in.
    if (sessionId_.empty() || !connector_) return E_FAIL;
    unique_bstr list;
    RETURN_IF_FAILED(ModuleIdList({moduleId}, list));
    RequestBody body;
    body.Escaped(L"SessionID", BstrView(sessionId_.get())).Fragment(list.get(), list.length());
    com_ptr<ISoapReader> reply;
    return Exchange(kDeleteModule, Target(), body.text(), progress_.get(), reply);
}

STDMETHODIMP CAltivoClient::GetModule(BSTR bsFullModulePath, IXMLDOMNode** ppModule)
{
    return Member([&] {
        return CallForNode(*this, kGetModule, ppModule, {{L"PathOrID", L"bsFullModulePath", bsFullModulePath}});
    });
}

HRESULT CAltivoClient::FindModule(BSTR pathOrId, com_ptr<IXMLDOMNode>& module)
{
    module = nullptr;
    return CallForNode(*this, kGetModule, module.put(), {{L"PathOrID", L"bsFullModulePath", pathOrId}});
}

STDMETHODIMP CAltivoClient::CreateModuleInteractive(BSTR bsModuleType, BSTR bsModuleName, BSTR bsFolder,
                                                    BSTR bsReturnURL, BSTR* pbsURL)
{
    return Member([&] {
        return CallForText(*this, kCreateModuleInteractive, pbsURL,
                           {{L"ModuleType", L"bsModuleType", bsModuleType},
                            {L"ModuleName", L"bsModuleName", bsModuleName},
                            {L"Folder", L"bsFolder", bsFolder},
                            {L"ReturnURL", L"bsReturnURL", bsReturnURL}});
    });
}

STDMETHODIMP CAltivoClient::RenameFolder(BSTR bsFolderPath, BSTR bsNewName)
{
    return Member([&] {
        return CallForNothing(*this, kRenameFolder,
                              {{L"FolderPath", L"bsFolderPath", bsFolderPath}, {L"NewName", L"bsNewName", bsNewName}});
    });
}

STDMETHODIMP CAltivoClient::TriggerProcess(BSTR bsModuleId)
{
    return Member([&] { return CallForNothing(*this, kTriggerProcess, {{L"ModuleID", L"bsModuleId", bsModuleId}}); });
}

STDMETHODIMP CAltivoClient::DeleteFolder(BSTR bsFolderPath)
{
    return Member([&] { return CallForNothing(*this, kDeleteFolder, {{L"FolderPath", L"bsFolderPath", bsFolderPath}}); });
}

STDMETHODIMP CAltivoClient::SetModule(BSTR bsModuleId, IXMLDOMNode* pNode)
{
    return Member([&]() -> HRESULT {
        // Without a node there is no request to send.
        RETURN_HR_IF_NULL(E_POINTER, pNode);
        return CallForNothing(*this, kSetModule, {{L"ModuleID", L"bsModuleId", bsModuleId}, Parameter::XmlOf(pNode)});
    });
}

} // namespace lintrop
