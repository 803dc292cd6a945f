#include "operation.h"

#include <cwchar>

#include "base/errors.h"
#include "core/faults.h"
#include "core/soapcall.h"
#include "base/xml.h"

namespace lintrop {

RequestBody::~RequestBody()
{
    if (secret_ && !text_.empty()) SecureZeroMemory(&text_[0], text_.size() * sizeof(wchar_t));
}

void RequestBody::Open(const wchar_t* element)
{
    text_ += L'<';
    text_ += element;
    text_ += L'>';
}

void RequestBody::Close(const wchar_t* element)
{
    text_ += L"</";
    text_ += element;
    text_ += L'>';
}

RequestBody& RequestBody::Escaped(const wchar_t* element, std::wstring_view value)
{
    Open(element);
    AppendEscaped(text_, value);
    Close(element);
    return *this;
}

RequestBody& RequestBody::Fragment(const wchar_t* xml, size_t length)
{
    if (xml) text_.append(xml, length);
    return *this;
}

RequestBody& RequestBody::Fragment(const wchar_t* xml)
{
    return Fragment(xml, xml ? wcslen(xml) : 0);
}

HRESULT RequestBody::Add(Parameters parameters)
{
    for (const Parameter& parameter : parameters) {
        switch (parameter.kind_) {
        case Parameter::Kind::Value: Escaped(parameter.element_, parameter.text_); break;
        case Parameter::Kind::Xml: Fragment(static_cast<const wchar_t*>(parameter.source_)); break;
        case Parameter::Kind::String: {
            const std::wstring& text = *static_cast<const std::wstring*>(parameter.source_);
            Fragment(text.data(), text.size());
            break;
        }
        case Parameter::Kind::Bstr: {
            const unique_bstr& text = *static_cast<const unique_bstr*>(parameter.source_);
            Fragment(text.get(), text.length());
            break;
        }
        case Parameter::Kind::Node: {
            // With the declarations of the namespaces it uses (a node cut
            // from a reply inherits them); an empty text is the DOM's
            // failure to hold it (Wine's answers so when memory runs out).
            auto* node = static_cast<IXMLDOMNode*>(const_cast<void*>(parameter.source_));
            if (node) RETURN_IF_FAILED(AppendNodeXml(node, text_));
            break;
        }
        }
    }
    return S_OK;
}

bool HoldsNul(BSTR value)
{
    return BstrView(value).find(L'\0') != std::wstring_view::npos;
}

namespace {

HRESULT RefuseNul(REFCLSID cls, const wchar_t* name)
{
    wchar_t text[160];
    swprintf(text, 160, L"The argument %ls holds a NUL character", name);
    return ReportError(cls, text, E_INVALIDARG, GUID_NULL);
}

} // namespace

HRESULT RefuseEmbeddedNul(REFCLSID cls, std::initializer_list<StringArgument> arguments) noexcept
{
    for (const StringArgument& argument : arguments)
        if (HoldsNul(argument.value)) return RefuseNul(cls, argument.name);
    return S_OK;
}

HRESULT RefuseEmbeddedNul(REFCLSID cls, Parameters parameters) noexcept
{
    for (const Parameter& parameter : parameters)
        if (parameter.argument() && parameter.value().find(L'\0') != std::wstring_view::npos)
            return RefuseNul(cls, parameter.argument());
    return S_OK;
}

HRESULT ResolveReference(const VARIANT& argument, unique_variant& copy, const VARIANT*& resolved)
{
    // A variant by reference may itself hold a reference; a few levels are
    // all any host makes.
    const VARIANT* value = &argument;
    for (int depth = 0; depth < 8 && V_VT(value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(value); ++depth)
        value = V_VARIANTREF(value);
    resolved = value;
    if (!(V_VT(value) & VT_BYREF) || (V_VT(value) & VT_ARRAY)) return S_OK;
    if (!V_BYREF(value)) return E_INVALIDARG;
    RETURN_IF_FAILED(VariantCopyInd(copy.get(), const_cast<VARIANT*>(value)));
    resolved = copy.get();
    return S_OK;
}

namespace {

// Access to a safe array's data for the length of a scope.
class ArrayData {
public:
    explicit ArrayData(SAFEARRAY* array) : array_(array) {}
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    ~ArrayData()
    {
        if (data_) IgnoreFailure(SafeArrayUnaccessData(array_));  // accessed by Access()
    }
    HRESULT Access() { return SafeArrayAccessData(array_, &data_); }
    template <class T>
    const T* as() const
    {
        return static_cast<const T*>(data_);
    }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

} // namespace

HRESULT ForEachElement(const VARIANT& value, const std::function<void(const VARIANT&)>& each)
{
    const VARTYPE type = V_VT(&value);
    if (!(type & VT_ARRAY)) return E_INVALIDARG;
    SAFEARRAY* array = nullptr;
    if (!(type & VT_BYREF)) array = V_ARRAY(&value);
    else if (V_ARRAYREF(&value)) array = *V_ARRAYREF(&value);
    if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = 0;
    RETURN_IF_FAILED(SafeArrayGetLBound(array, 1, &lower));
    RETURN_IF_FAILED(SafeArrayGetUBound(array, 1, &upper));
    VARTYPE elements = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &elements))) elements = VT_EMPTY;
    const bool strings = elements == VT_BSTR && SafeArrayGetElemsize(array) == sizeof(BSTR);
    const bool variants = elements == VT_VARIANT && SafeArrayGetElemsize(array) == sizeof(VARIANT);
    ArrayData data(array);
    RETURN_IF_FAILED(data.Access());
    const LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
    for (LONGLONG i = 0; i < count; ++i) {
        if (variants) {
            each(data.as<VARIANT>()[i]);
            continue;
        }
        VARIANT item;
        VariantInit(&item);  // a view: nothing of it is owned
        if (strings) {
            V_VT(&item) = VT_BSTR;
            V_BSTR(&item) = data.as<BSTR>()[i];
        }
        each(item);
    }
    return S_OK;
}

namespace {

// The fault check that follows every exchange: S_OK, its session-expired
// signal or a failure. A reply that is not a result is released at once.
HRESULT CheckReply(com_ptr<ISoapReader>& reply)
{
    const HRESULT hr = CheckReaderFault(reply.get());
    if (hr != S_OK) reply = nullptr;
    return hr;
}

} // namespace

HRESULT ExchangeOnConnector(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns,
                            const std::wstring& body, IQelProgress* progress, com_ptr<ISoapReader>& reply)
{
    reply = nullptr;
    // Held until the 100 is reported: a host may drop the handler, and with
    // it the last reference, from inside the report of 0.
    const com_ptr<IQelProgress> handler(progress);
    progress = handler.get();
    com_ptr<ISoapSerializer> serializer;
    RETURN_IF_FAILED(SoapBegin(connector, operation, ns, progress, serializer.put()));
    unique_bstr text = unique_bstr::copy(body.data(), static_cast<UINT>(body.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.get());
    RETURN_IF_FAILED(serializer->WriteXml(text.get()));
    RETURN_IF_FAILED(SoapFinish(connector, serializer.get(), progress, operation, reply.put()));
    return CheckReply(reply);
}

HRESULT ExchangeDirect(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const std::wstring& body,
                       IQelProgress* progress, int sendShare, bool withAttachments, com_ptr<ISoapReader>& reply)
{
    reply = nullptr;
    RETURN_IF_FAILED(SoapCall(url, operation, ns, body, progress, sendShare, withAttachments, reply.put()));
    return CheckReply(reply);
}

HRESULT ExchangeDirect(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& body,
                       IQelProgress* progress, int sendShare, com_ptr<ISoapReader>& reply)
{
    reply = nullptr;
    RETURN_IF_FAILED(SoapCall(url, operation, ns, body, progress, sendShare, reply.put()));
    return CheckReply(reply);
}

HRESULT Exchange(const Operation& operation, const Endpoint& endpoint, const std::wstring& body,
                 IQelProgress* progress, com_ptr<ISoapReader>& reply)
{
    if (operation.route == Route::Connector)
        return ExchangeOnConnector(endpoint.connector, operation.name, operation.ns, body, progress, reply);
    return ExchangeDirect(endpoint.url, operation.name, operation.ns, body, progress, operation.sendShare,
                          operation.withAttachments, reply);
}

HRESULT FindResult(ISoapReader* reply, const Operation& operation, com_ptr<IXMLDOMNode>& result)
{
    result = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, reply);
    const size_t length = wcslen(operation.name);
    constexpr wchar_t kResponse[] = L"Response";
    unique_bstr name(SysAllocStringLen(nullptr, static_cast<UINT>(length + wcslen(kResponse))));
    unique_bstr ns = unique_bstr::copy(operation.ns);
    if (!name || !ns) return E_OUTOFMEMORY;
    wmemcpy(name.get(), operation.name, length);
    wcscpy(name.get() + length, kResponse);
    com_ptr<IXMLDOMElement> entry;
    RETURN_IF_FAILED(reply->get_BodyEntry(name.get(), ns.get(), entry.put()));
    if (!entry) return operation.absence == Absence::Allowed ? S_OK : E_FAIL;
    if (!operation.result) {
        RETURN_IF_FAILED(entry->QueryInterface(IID_IXMLDOMNode, result.put_void()));
        return S_OK;
    }
    unique_bstr path = unique_bstr::copy(operation.result);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, path.get());
    RETURN_IF_FAILED(entry->selectSingleNode(path.get(), result.put()));
    if (!result && operation.absence == Absence::Fails) return E_FAIL;
    return S_OK;
}

HRESULT DeliveredNode(IXMLDOMNode* node, bool freeThreaded, com_ptr<IXMLDOMNode>& out)
{
    out = nullptr;
    if (!node) return S_OK;
    if (!freeThreaded) {
        out = com_ptr<IXMLDOMNode>(node);
        return S_OK;
    }
    com_ptr<IXMLDOMElement> root;
    RETURN_IF_FAILED(CopyToFreeThreadedDocument(node, root.put()));
    RETURN_IF_FAILED(root->QueryInterface(IID_IXMLDOMNode, out.put_void()));
    return S_OK;
}

namespace {

HRESULT DeliveredResult(ISoapReader* reply, const Operation& operation, bool freeThreaded, com_ptr<IXMLDOMNode>& out)
{
    com_ptr<IXMLDOMNode> found;
    RETURN_IF_FAILED(FindResult(reply, operation, found));
    return DeliveredNode(found.get(), freeThreaded, out);
}

} // namespace

HRESULT ReadNode(ISoapReader* reply, const Operation& operation, bool freeThreaded, IXMLDOMNode** out)
{
    com_ptr<IXMLDOMNode> delivered;
    RETURN_IF_FAILED(DeliveredResult(reply, operation, freeThreaded, delivered));
    *out = delivered.detach();
    return S_OK;
}

HRESULT ReadText(ISoapReader* reply, const Operation& operation, BSTR* out)
{
    com_ptr<IXMLDOMNode> found;
    RETURN_IF_FAILED(FindResult(reply, operation, found));
    if (!found) return S_OK;
    unique_bstr text;
    RETURN_IF_FAILED(found->get_text(text.put()));
    // A node without text answers an empty string rather than none.
    if (!text) text = unique_bstr::copy(L"");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.get());
    *out = text.release();
    return S_OK;
}

HRESULT DeliveredChildren(IXMLDOMNode* node, bool freeThreaded, IXMLDOMNodeList** out)
{
    com_ptr<IXMLDOMNode> delivered;
    RETURN_IF_FAILED(DeliveredNode(node, freeThreaded, delivered));
    if (!delivered) return S_OK;
    com_ptr<IXMLDOMNodeList> list;
    RETURN_IF_FAILED(delivered->get_childNodes(list.put()));
    *out = list.detach();
    return S_OK;
}

HRESULT ReadSelection(ISoapReader* reply, const Operation& operation, const wchar_t* select, bool freeThreaded,
                      IXMLDOMNodeList** out)
{
    com_ptr<IXMLDOMNode> delivered;
    RETURN_IF_FAILED(DeliveredResult(reply, operation, freeThreaded, delivered));
    if (!delivered) return S_OK;
    unique_bstr xpath = unique_bstr::copy(select);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, xpath.get());
    com_ptr<IXMLDOMNodeList> list;
    RETURN_IF_FAILED(delivered->selectNodes(xpath.get(), list.put()));
    *out = list.detach();
    return S_OK;
}

} // namespace lintrop
