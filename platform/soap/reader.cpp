#include "reader.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "core/xml.h"

namespace soaptk {

namespace {

// The toolchain's msxml2.h declares these without defining them.
const CLSID kClsidDOMDocument40 = {0x88d969c0, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
const IID kIidXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

constexpr const wchar_t* kEnvelopeNamespace = L"http://schemas.xmlsoap.org/soap/envelope/";

bool SameText(BSTR a, const wchar_t* b)
{
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

// The first child element of `parent` with this local name and namespace URI,
// whatever its prefix; none with S_OK when there is no such child.
HRESULT FindChildElement(IXMLDOMNode* parent, const wchar_t* localName, const wchar_t* ns,
                         com_ptr<IXMLDOMElement>& out)
{
    out = nullptr;
    com_ptr<IXMLDOMNode> child;
    RETURN_IF_FAILED(parent->get_firstChild(child.put()));
    while (child) {
        DOMNodeType type = NODE_INVALID;
        RETURN_IF_FAILED(child->get_nodeType(&type));
        if (type == NODE_ELEMENT) {
            unique_bstr name, uri;
            RETURN_IF_FAILED(child->get_baseName(name.put()));
            RETURN_IF_FAILED(child->get_namespaceURI(uri.put()));
            if (SameText(name.get(), localName) && SameText(uri.get(), ns))
                return child.query(IID_IXMLDOMElement, out);
        }
        com_ptr<IXMLDOMNode> next;
        RETURN_IF_FAILED(child->get_nextSibling(next.put()));
        child = std::move(next);
    }
    return S_OK;
}

HRESULT CreateGuardedDocument(com_ptr<IXMLDOMDocument>& out)
{
    com_ptr<IXMLDOMDocument2> document;
    RETURN_IF_FAILED(lintrop::create_instance(kClsidDOMDocument40, kIidXMLDOMDocument2, document));
    RETURN_IF_FAILED(document->put_async(VARIANT_FALSE));
    // A reply is untrusted: no external entity or DTD may be fetched (a local
    // file or a URL), and no DTD at all where the parser can refuse it.
    RETURN_IF_FAILED(document->put_resolveExternals(VARIANT_FALSE));
    unique_bstr property = unique_bstr::copy(L"ProhibitDTD");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, property.get());
    document->setProperty(property.get(), *lintrop::variant_of(true).get());
    return document.query(IID_IXMLDOMDocument, out);
}

} // namespace

HRESULT CSoapReader::LoadDocument(IStream* stream, VARIANT_BOOL* loaded)
{
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateGuardedDocument(document));
    std::vector<BYTE> bytes;
    RETURN_IF_FAILED(ReadAll(stream, bytes));
    if (lintrop::CheckProlog(bytes.data(), bytes.size()) != lintrop::PrologVerdict::Allowed) {
        dom_ = std::move(document); // left empty, as after a failed parse
        return S_OK;
    }
    com_ptr<IStream> copy;
    RETURN_IF_FAILED(StreamOnBytes(bytes.data(), bytes.size(), copy));
    bytes = std::vector<BYTE>();
    unique_variant source;
    V_VT(source.get()) = VT_UNKNOWN;
    V_UNKNOWN(source.get()) = copy.detach();
    VARIANT_BOOL parsed = VARIANT_FALSE;
    HRESULT hr = document->load(*source.get(), &parsed);
    if (FAILED(hr)) {
        // A reply that is not well-formed is a result, not a failure: the caller's
        // lookups then find nothing. Only a failure without a parse error stops here.
        com_ptr<IXMLDOMParseError> error;
        long code = 0;
        if (FAILED(document->get_parseError(error.put())) || !error || FAILED(error->get_errorCode(&code)) ||
            code == 0)
            return hr;
    }
    dom_ = std::move(document);
    com_ptr<IXMLDOMElement> body;
    if (parsed == VARIANT_TRUE) RETURN_IF_FAILED(FindBody(body));
    *loaded = body ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CSoapReader::Load(IStream* pStream, BSTR, VARIANT_BOOL* pbLoaded)
{
    if (!pbLoaded) return E_POINTER;
    *pbLoaded = VARIANT_FALSE;
    RETURN_HR_IF_NULL(E_POINTER, pStream);
    return NoThrow([&]() -> HRESULT {
        dom_ = nullptr;
        attachments_ = nullptr;
        return LoadDocument(pStream, pbLoaded);
    });
}

STDMETHODIMP CSoapReader::LoadWithParser(IStream* pStream, IUnknown* pParser, BSTR, VARIANT_BOOL* pbLoaded)
{
    if (!pbLoaded) return E_POINTER;
    *pbLoaded = VARIANT_FALSE;
    RETURN_HR_IF_NULL(E_POINTER, pStream);
    RETURN_HR_IF_NULL(E_POINTER, pParser);
    return NoThrow([&]() -> HRESULT {
        dom_ = nullptr;
        attachments_ = nullptr;
        com_ptr<IDimeParser> parser;
        RETURN_IF_FAILED(pParser->QueryInterface(IID_IDimeParser, parser.put_void()));
        com_ptr<IStream> envelope;
        com_ptr<IReceivedAttachments> attachments;
        // E_INVALIDARG (not a DIME message) goes back unchanged: the caller then
        // rewinds and loads the stream as a plain envelope.
        RETURN_IF_FAILED(parser->Parse(pStream, envelope.put(), attachments.put()));
        RETURN_IF_FAILED(LoadDocument(envelope.get(), pbLoaded));
        attachments_ = std::move(attachments);
        return S_OK;
    });
}

STDMETHODIMP CSoapReader::get_Dom(IXMLDOMDocument** ppDom)
{
    RETURN_IF_FAILED(ClearOut(ppDom));
    return dom_.copy_to(ppDom);
}

HRESULT CSoapReader::FindEnvelope(com_ptr<IXMLDOMElement>& out)
{
    out = nullptr;
    if (!dom_) return S_OK;
    com_ptr<IXMLDOMNode> root;
    RETURN_IF_FAILED(dom_.query(IID_IXMLDOMNode, root));
    return FindChildElement(root.get(), L"Envelope", kEnvelopeNamespace, out);
}

HRESULT CSoapReader::FindBody(com_ptr<IXMLDOMElement>& out)
{
    out = nullptr;
    com_ptr<IXMLDOMElement> envelope;
    RETURN_IF_FAILED(FindEnvelope(envelope));
    if (!envelope) return S_OK;
    return FindChildElement(envelope.get(), L"Body", kEnvelopeNamespace, out);
}

STDMETHODIMP CSoapReader::get_Envelope(IXMLDOMElement** ppElement)
{
    RETURN_IF_FAILED(ClearOut(ppElement));
    com_ptr<IXMLDOMElement> envelope;
    RETURN_IF_FAILED(FindEnvelope(envelope));
    *ppElement = envelope.detach();
    return S_OK;
}

STDMETHODIMP CSoapReader::get_Body(IXMLDOMElement** ppElement)
{
    RETURN_IF_FAILED(ClearOut(ppElement));
    com_ptr<IXMLDOMElement> body;
    RETURN_IF_FAILED(FindBody(body));
    *ppElement = body.detach();
    return S_OK;
}

HRESULT CSoapReader::FindBodyEntry(const wchar_t* localName, const wchar_t* ns, IXMLDOMElement** out)
{
    RETURN_IF_FAILED(ClearOut(out));
    com_ptr<IXMLDOMElement> body;
    RETURN_IF_FAILED(FindBody(body));
    if (!body) return S_OK;
    com_ptr<IXMLDOMElement> entry;
    RETURN_IF_FAILED(FindChildElement(body.get(), localName, ns, entry));
    *out = entry.detach();
    return S_OK;
}

STDMETHODIMP CSoapReader::get_Fault(IXMLDOMElement** ppElement)
{
    return FindBodyEntry(L"Fault", kEnvelopeNamespace, ppElement);
}

STDMETHODIMP CSoapReader::get_BodyEntry(BSTR bsLocalName, BSTR bsNamespace, IXMLDOMElement** ppElement)
{
    return FindBodyEntry(bsLocalName, bsNamespace, ppElement);
}

STDMETHODIMP CSoapReader::get_Attachments(IReceivedAttachments** ppAttachments)
{
    RETURN_IF_FAILED(ClearOut(ppAttachments));
    return attachments_.copy_to(ppAttachments);
}

} // namespace soaptk
