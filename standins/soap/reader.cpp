#include "reader.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/namespaces.h"
#include "base/xml.h"

namespace soaptk {

namespace {

// The first read ahead for the prolog check; each further one is twice the last.
constexpr size_t kPrologReadAhead = 512;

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

} // namespace

HRESULT CSoapReader::LoadDocument(IStream* stream, VARIANT_BOOL* loaded)
{
    // A reply is untrusted: no external entity or DTD may be fetched.
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(lintrop::CreateResultDocument(false, document.put()));
    RETURN_IF_FAILED(lintrop::GuardAgainstHostileInput(document.get()));

    // Only as much is read ahead as the prolog check needs (a reply can be
    // tens of megabytes); the parser then reads the caller's stream itself
    // from where it stood.
    LARGE_INTEGER move = {};
    ULARGE_INTEGER start = {};
    const bool seekable = SUCCEEDED(stream->Seek(move, STREAM_SEEK_CUR, &start));
    std::vector<BYTE> head;
    bool ended = false;
    lintrop::PrologVerdict verdict = lintrop::PrologVerdict::Incomplete;
    for (size_t step = kPrologReadAhead; verdict == lintrop::PrologVerdict::Incomplete && !ended; step *= 2) {
        RETURN_IF_FAILED(ReadUpTo(stream, step, head, ended));
        verdict = lintrop::CheckProlog(head.data(), head.size());
    }
    if (verdict != lintrop::PrologVerdict::Allowed) {
        dom_ = std::move(document); // left empty, as after a failed parse
        return S_OK;
    }
    com_ptr<IStream> source;
    move.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    if (seekable && SUCCEEDED(stream->Seek(move, STREAM_SEEK_SET, nullptr))) {
        source = com_ptr<IStream>(stream);
    } else {
        // A stream that cannot go back: what was read and the rest, in a copy.
        RETURN_IF_FAILED(ReadUpTo(stream, SIZE_MAX, head, ended));
        RETURN_IF_FAILED(StreamOnBytes(head.data(), head.size(), source));
    }
    head = std::vector<BYTE>();

    VARIANT_BOOL parsed = VARIANT_FALSE;
    RETURN_IF_FAILED(lintrop::LoadParsed(document.get(), source.get(), &parsed));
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
    return ExceptionBoundary([&]() -> HRESULT {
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
    return ExceptionBoundary([&]() -> HRESULT {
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
    return FindChildElement(root.get(), L"Envelope", lintrop::kSoapEnvelopeNamespace, out);
}

HRESULT CSoapReader::FindBody(com_ptr<IXMLDOMElement>& out)
{
    out = nullptr;
    com_ptr<IXMLDOMElement> envelope;
    RETURN_IF_FAILED(FindEnvelope(envelope));
    if (!envelope) return S_OK;
    return FindChildElement(envelope.get(), L"Body", lintrop::kSoapEnvelopeNamespace, out);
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
    return FindBodyEntry(L"Fault", lintrop::kSoapEnvelopeNamespace, ppElement);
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
