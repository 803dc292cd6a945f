// Resource, product and metrics operations of the client object: six on the
// connector route, GetLatestResourceList and GetResources on the direct route;
// each is its row (name, route, result, send share) and its parameters.
#include "base/namespaces.h"
#include "core/soapcall.h"
#include "altivoclient.h"

namespace lintrop {

namespace {

const CLSID& kClass = CLSID_AltivoClient_1_0_2;

constexpr Operation kGetSystemMetrics = OnConnector(L"GetSystemMetrics", kServiceNamespace, L"s:GetSystemMetricsResult");
constexpr Operation kGetLatestResourceList = OnDirectRoute(L"GetLatestResourceList", kServiceNamespace, 5,
                                                           L"s:GetLatestResourceListResult", Absence::EntryFails);
constexpr Operation kCheckProductUpgrade =
    OnConnector(L"CheckProductUpgrade", kServiceNamespace, L"s:CheckProductUpgradeResult");
constexpr Operation kGetResource = OnConnector(L"GetResource", kServiceNamespace, L"s:GetResourceResult");
// A purchase reply without its response or text element is no answer: E_FAIL,
// and no text.
constexpr Operation kGetPurchaseHtml = OnConnector(L"GetPurchaseHtml", kServiceNamespace, L"s:Html", Absence::Fails);
constexpr Operation kGetPurchaseURL = OnConnector(L"GetPurchaseURL", kServiceNamespace, L"s:URL", Absence::Fails);
// The result is the response element itself: the names directly under it.
constexpr Operation kGetActiveResourceList = OnConnector(L"GetActiveResourceList", kServiceNamespace);
constexpr Operation kGetResources = OnDirectRoute(L"GetResources", kServiceNamespace, 10, L"s:GetResourcesResult",
                                                  Absence::Fails, true);

// The "ResourceNames" element of GetResources. The names (references
// followed, ResolveReference) are a string, or the elements of a
// one-dimensional array (ForEachElement): of strings, those that are not
// null; of variants, the strings among them that are not null. Any other
// variant, and an array of other elements, gives no names. An array of more
// or fewer dimensions, or a name that holds a NUL, is refused before
// anything is sent.
HRESULT ResourceNameList(const VARIANT& argument, std::wstring& list)
{
    unique_variant copy;
    const VARIANT* resolved = nullptr;
    RETURN_IF_FAILED(ResolveReference(argument, copy, resolved));
    const VARIANT& names = *resolved;
    std::wstring text = L"<ResourceNames>";
    bool nul = false;
    auto add = [&](BSTR name) {
        nul = nul || HoldsNul(name);
        text += L"<ResourceName>";
        AppendEscaped(text, BstrView(name));
        text += L"</ResourceName>";
    };
    const VARTYPE type = V_VT(&names);
    if (type == VT_BSTR) {
        add(V_BSTR(&names));
    } else if (type & VT_ARRAY) {
        RETURN_IF_FAILED(ForEachElement(names, [&](const VARIANT& item) {
            if (V_VT(&item) == VT_BSTR && V_BSTR(&item)) add(V_BSTR(&item));
        }));
    }
    if (nul) return ReportError(kClass, L"The argument pvResourceNames holds a NUL character", E_INVALIDARG, GUID_NULL);
    text += L"</ResourceNames>";
    list = std::move(text);
    return S_OK;
}

// The reply's attachments as an object variant; none leaves it empty.
HRESULT HandOutAttachments(ISoapReader* reply, VARIANT* out)
{
    com_ptr<IReceivedAttachments> attachments;
    RETURN_IF_FAILED(reply->get_Attachments(attachments.put()));
    if (!attachments) return S_OK;
    com_ptr<IDispatch> dispatch;
    RETURN_IF_FAILED(attachments.query(IID_IDispatch, dispatch));
    V_VT(out) = VT_DISPATCH;
    V_DISPATCH(out) = dispatch.detach();
    return S_OK;
}

} // namespace

STDMETHODIMP CAltivoClient::GetSystemMetrics(IXMLDOMNode** ppSystemMetrics)
{
    return Member([&] {
        return CallForNode(*this, kGetSystemMetrics, ppSystemMetrics, {});
    });
}

STDMETHODIMP CAltivoClient::GetLatestResourceList(BSTR bsClientResourceVersion, BSTR bsProductCode,
                                                  IXMLDOMNode** ppResourceList)
{
    return Member([&] {
        return CallForNode(*this, kGetLatestResourceList, ppResourceList,
                           {{L"ClientResourceVersion", L"bsClientResourceVersion", bsClientResourceVersion},
                            {L"ProductCode", L"bsProductCode", bsProductCode}});
    });
}

STDMETHODIMP CAltivoClient::CheckProductUpgrade(BSTR bsProductName, BSTR bsProductVersion,
                                                IXMLDOMNode** ppClientUpgradeDescription)
{
    return Member([&] {
        return CallForNode(*this, kCheckProductUpgrade, ppClientUpgradeDescription,
                           {{L"ProductName", L"bsProductName", bsProductName},
                            {L"ProductVersion", L"bsProductVersion", bsProductVersion}});
    });
}

STDMETHODIMP CAltivoClient::GetResource(BSTR bsResourceName, IXMLDOMNode** ppResource)
{
    return Member([&] {
        return CallForNode(*this, kGetResource, ppResource, {{L"ResourceName", L"bsResourceName", bsResourceName}});
    });
}

STDMETHODIMP CAltivoClient::GetPurchaseHtml(BSTR bsResourceName, BSTR* pbsHtml)
{
    return Member([&] {
        return CallForText(*this, kGetPurchaseHtml, pbsHtml, {{L"ResourceName", L"bsResourceName", bsResourceName}});
    });
}

STDMETHODIMP CAltivoClient::GetPurchaseURL(BSTR bsResourceName, BSTR* pbsURL)
{
    return Member([&] {
        return CallForText(*this, kGetPurchaseURL, pbsURL, {{L"ResourceName", L"bsResourceName", bsResourceName}});
    });
}

STDMETHODIMP CAltivoClient::GetActiveResourceList(BSTR bsClientResourceVersion, BSTR bsProductCode,
                                                  IXMLDOMNodeList** ppResourceList)
{
    return Member([&] {
        // The names directly under the response element (of its copy when free-threaded).
        return CallForSelection(*this, kGetActiveResourceList, L"s:Name", ppResourceList,
                                {{L"ClientResourceVersion", L"bsClientResourceVersion", bsClientResourceVersion},
                                 {L"ProductCode", L"bsProductCode", bsProductCode}});
    });
}

STDMETHODIMP CAltivoClient::GetResources(VARIANT* pvResourceNames, VARIANT_BOOL bCompressed, VARIANT* pVarAttachments,
                                         IXMLDOMNodeList** ppNodeList)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(ClearOut(ppNodeList));
        RETURN_HR_IF_NULL(E_POINTER, pVarAttachments);
        // Whatever the caller put there goes, even when the call then fails;
        // without names the call ends there, the attachments already cleared.
        RETURN_IF_FAILED(VariantClear(pVarAttachments));
        RETURN_HR_IF_NULL(E_POINTER, pvResourceNames);
        // Built before anything is sent (a refused list sends nothing, not even a
        // sign-in); a repeated exchange sends the same list.
        std::wstring names;
        return CallService(
            *this, kGetResources,
            {Parameter::Xml(names),
             Parameter::Xml(bCompressed == VARIANT_TRUE ? L"<Compressed>true</Compressed>"
                                                        : L"<Compressed>false</Compressed>"),
             Parameter::Xml(L"<UseAttachments>true</UseAttachments>")},
            [&](ISoapReader* reply) -> HRESULT {
                com_ptr<IXMLDOMNode> result;
                RETURN_IF_FAILED(FindResult(reply, kGetResources, result));
                // Both outputs are made before either is handed out: a failure
                // leaves the host holding neither.
                com_ptr<IXMLDOMNodeList> list;
                RETURN_IF_FAILED(DeliveredChildren(result.get(), FreeThreaded(), list.put()));
                RETURN_IF_FAILED(HandOutAttachments(reply, pVarAttachments));
                *ppNodeList = list.detach();
                return S_OK;
            },
            [&] { return ResourceNameList(*pvResourceNames, names); });
    });
}

} // namespace lintrop
