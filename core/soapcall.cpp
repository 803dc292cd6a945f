#include "soapcall.h"

#include <cwchar>
#include <new>
#include <string_view>

#include "base/errors.h"
#include "base/namespaces.h"
#include "settings.h"
#include "base/xml.h"

namespace lintrop {

namespace {

// The direct route's envelope around the operation element.
constexpr wchar_t kEnvelopeHead[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
    L"<SOAP-ENV:Envelope"
    L" xmlns:SOAPSDK1=\"" LINTROP_NS_XML_SCHEMA L"\""
    L" xmlns:SOAPSDK2=\"" LINTROP_NS_XML_SCHEMA_INSTANCE L"\""
    L" xmlns:SOAPSDK3=\"" LINTROP_NS_SOAP_ENCODING L"\""
    L" xmlns:SOAP-ENV=\"" LINTROP_NS_SOAP_ENVELOPE L"\">"
    L"<SOAP-ENV:Body"
    L" xmlns:xsi=\"" LINTROP_NS_XML_SCHEMA_INSTANCE L"\""
    L" xmlns:wexo=\"" LINTROP_NS_BODY_SCHEMA L"\">";
constexpr wchar_t kEnvelopeTail[] = L"</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::wstring_view View(const wchar_t* text)
{
    return text ? std::wstring_view(text) : std::wstring_view();
}

HRESULT StopCode(HRESULT answer)
{
    return FAILED(answer) ? answer : kProgressStopped;
}

// Wide texts as BSTR arguments of the toolkit's calls.
HRESULT MakeBstr(std::wstring_view text, unique_bstr& out)
{
    out = unique_bstr::copy(text.data() ? text.data() : L"", static_cast<UINT>(text.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

HRESULT SoapActionOf(const wchar_t* operation, const wchar_t* ns, unique_bstr& out)
{
    try {
        std::wstring action(View(ns));
        action += View(operation);
        return MakeBstr(action, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateReader(com_ptr<ISoapReader>& reader)
{
    return create_instance(CLSID_SoapReader30, IID_ISoapReader, reader);
}

// The reader's document takes the query prefixes before it is given out.
HRESULT BindReaderPrefixes(ISoapReader* reader)
{
    com_ptr<IXMLDOMDocument> dom;
    RETURN_IF_FAILED(reader->get_Dom(dom.put()));
    return SetSelectionNamespaces(dom.get());
}

// The reply document's class, looked up once per process: the ProgID's
// registry reads cost more than parsing a small reply. A failed lookup is
// not kept; the next call asks again.
CLSID documentClass;

BOOL CALLBACK ResolveDocumentClass(PINIT_ONCE, void* result, void**)
{
    HRESULT& hr = *static_cast<HRESULT*>(result);
    hr = CLSIDFromProgID(L"MSXML.DOMDocument", &documentClass);
    return SUCCEEDED(hr);
}

HRESULT DocumentClass(CLSID& clsid)
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    HRESULT hr = S_OK;
    if (!InitOnceExecuteOnce(&once, ResolveDocumentClass, &hr, nullptr)) return FAILED(hr) ? hr : E_FAIL;
    clsid = documentClass;
    return S_OK;
}

// The document form. A reply whose prolog is refused gives the empty
// document a reply that is not well-formed gives.
HRESULT LoadDocument(IStream* stream, bool refused, com_ptr<IXMLDOMDocument>& out)
{
    CLSID clsid;
    RETURN_IF_FAILED(DocumentClass(clsid));
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(create_instance(clsid, IID_IXMLDOMDocument, document));
    RETURN_IF_FAILED(document->put_validateOnParse(VARIANT_TRUE));
    RETURN_IF_FAILED(document->put_async(VARIANT_FALSE));
    RETURN_IF_FAILED(GuardAgainstHostileInput(document.get()));
    // Every lookup of the reply costs half as much; a DOM without the
    // property keeps its own language, which reads the same paths.
    IgnoreFailure(SelectInXPath(document.get()));
    if (!refused) RETURN_IF_FAILED(LoadParsed(document.get(), stream));
    out = std::move(document);
    return S_OK;
}

HRESULT LoadReader(IStream* stream, bool withAttachments, com_ptr<ISoapReader>& out)
{
    com_ptr<ISoapReader> reader;
    RETURN_IF_FAILED(CreateReader(reader));
    unique_bstr noAction;
    RETURN_IF_FAILED(MakeBstr(L"", noAction));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (withAttachments) {
        com_ptr<IUnknown> parser;
        RETURN_IF_FAILED(create_instance(CLSID_DimeParser30, IID_IUnknown, parser));
        HRESULT hr = reader->LoadWithParser(stream, parser.get(), noAction.get(), &loaded);
        parser.reset();
        if (hr == E_INVALIDARG) {
            // Not an attachment message: a plain envelope.
            LARGE_INTEGER start = {};
            RETURN_IF_FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr));
            hr = reader->Load(stream, noAction.get(), &loaded);
        }
        RETURN_IF_FAILED(hr);
    } else {
        RETURN_IF_FAILED(reader->Load(stream, noAction.get(), &loaded));
    }
    RETURN_IF_FAILED(BindReaderPrefixes(reader.get()));
    out = std::move(reader);
    return S_OK;
}

// The reader's document judged as a reply (RequireEnvelope).
HRESULT RequireReaderEnvelope(ISoapReader* reader, DWORD status)
{
    com_ptr<IXMLDOMDocument> document;
    if (FAILED(reader->get_Dom(document.put()))) document = nullptr;
    return detail::RequireEnvelope(document.get(), status);
}

// Whether the document is a SOAP Envelope with a Body among its children.
bool HasEnvelopeBody(IXMLDOMDocument* document)
{
    com_ptr<IXMLDOMNode> body;
    return document && SUCCEEDED(SelectChildPath(document, kSoapEnvelopeNamespace, {L"Envelope", L"Body"}, body)) &&
           body;
}

HRESULT ReportNoSoapReply(DWORD status)
{
    wchar_t text[96];
    if (status)
        swprintf(text, 96, L"The service's reply is no SOAP message (HTTP status %lu)", static_cast<unsigned long>(status));
    else
        swprintf(text, 96, L"The service's reply is no SOAP message");
    return ReportError(CLSID_AltivoClient_1_0_2, text, kNoSoapReply, GUID_NULL);
}

// The HTTP status of the connector's last exchange, 0 when it cannot tell.
DWORD ConnectorStatus(ISoapConnector* connector)
{
    unique_bstr name = unique_bstr::copy(L"HTTPStatus");
    unique_variant value;
    if (!name || FAILED(connector->get_Property(name.get(), value.get()))) return 0;
    if (FAILED(VariantChangeType(value.get(), value.get(), 0, VT_I4)) || V_I4(value.get()) < 0) return 0;
    return static_cast<DWORD>(V_I4(value.get()));
}

} // namespace

namespace detail {

HRESULT ReportTransport(const std::wstring& why, HRESULT hr, HRESULT cause)
{
    try {
        const std::wstring text = why.empty() && FAILED(cause) ? CauseText(cause) : why;
        if (text.empty()) return hr;
        return ReportErrorCause(CLSID_AltivoClient_1_0_2, text.c_str(), hr, cause, GUID_NULL);
    } catch (const std::bad_alloc&) {
        // The code still says what failed.
        return hr;
    }
}

std::wstring RequestTooLargeText(uint64_t length)
{
    return L"The request of " + std::to_wstring(length) + L" bytes is longer than one exchange can declare";
}

std::wstring NoReplyText(HRESULT ended)
{
    const std::wstring text = L"The service gave no reply after the request was sent";
    return FAILED(ended) ? text + L": " + CauseText(ended) : text + L" (the connection ended before a status line)";
}

HRESULT RequireEnvelope(IXMLDOMDocument* document, DWORD status)
{
    return HasEnvelopeBody(document) ? S_OK : ReportNoSoapReply(status);
}

namespace {

// URL, headers and the operation element's tags of a direct request.
HRESULT PrepareDirectRequest(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, DirectRequest& request)
{
    try {
        request.hasUrl = url != nullptr;
        if (url) request.url = ToAnsi(url, wcslen(url));
        std::wstring headers = L"soapaction: ";
        headers += View(ns);
        headers += View(operation);
        headers += L"\r\ncontent-type: text/xml; charset=\"UTF-8\"\r\ncache-control: no-cache\r\n";
        request.headers = ToAnsi(headers.data(), headers.size());

        request.open = L"<";
        request.open += View(operation);
        request.open += L" xmlns=\"";
        request.open += View(ns);
        request.open += L"\">";
        request.close = L"</";
        request.close += View(operation);
        request.close += L">";
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

HRESULT BuildDirectRequest(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                           DirectRequest& request)
{
    RETURN_IF_FAILED(PrepareDirectRequest(url, operation, ns, request));
    // The body stays where it lies and is encoded as it is written.
    if (!request.entity.Prepare({kEnvelopeHead, request.open, body, request.close, kEnvelopeTail}))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT BuildDirectRequest(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& source,
                           DirectRequest& request)
{
    RETURN_IF_FAILED(PrepareDirectRequest(url, operation, ns, request));
    request.source = &source;
    if (!request.entity.Prepare({kEnvelopeHead, request.open}) || !request.tail.Prepare({request.close, kEnvelopeTail}))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT DirectRequest::Read(char* out, size_t count)
{
    const uint64_t head = entity.length();
    const uint64_t body = source ? source->Length() : 0;
    while (count > 0) {
        size_t n = 0;
        if (read_ < head) {
            n = entity.Read(out, count);
        } else if (read_ < head + body) {
            n = static_cast<size_t>(std::min<uint64_t>(count, head + body - read_));
            RETURN_IF_FAILED(source->Read(out, n));
        } else {
            n = tail.Read(out, count);
        }
        if (n == 0) return E_UNEXPECTED;  // asked beyond the measured length
        read_ += n;
        out += n;
        count -= n;
    }
    return S_OK;
}

ProgressReporter::ProgressReporter(IQelProgress* progress, const wchar_t* operation)
    : progress_(progress), operation_(unique_bstr::copy(operation ? operation : L""))
{
}

void ProgressReporter::Announce(long value)
{
    // A host's progress handler cannot stop the call.
    if (progress_) IgnoreFailure(progress_->SetProgress(operation_.get(), value));
}

HRESULT ProgressReporter::Advance(long value)
{
    if (value <= last_) return S_OK;
    last_ = value;
    if (!progress_) return S_OK;
    HRESULT answer = progress_->SetProgress(operation_.get(), value);
    return answer == S_OK ? S_OK : StopCode(answer);
}

HRESULT ReplyBuffer::Adopt(GrowingBlock& block)
{
    data_ = nullptr;
    block_.reset(block.Release());
    if (block_) data_ = static_cast<char*>(GlobalLock(block_.get()));
    return block_ && !data_ ? E_OUTOFMEMORY : S_OK;
}

HRESULT ReplyBuffer::DetachToStream(size_t received, IStream** streamOut)
{
    *streamOut = nullptr;
    if (block_) GlobalUnlock(block_.get());
    data_ = nullptr;
    com_ptr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(block_.get(), TRUE, stream.put());
    if (FAILED(hr)) {
        if (block_) GlobalLock(block_.get());  // held locked, as the holder frees it
        return hr;
    }
    block_.release();  // the stream frees it
    // Only the bytes that arrived are parsed.
    ULARGE_INTEGER size;
    size.QuadPart = received;
    RETURN_IF_FAILED(stream->SetSize(size));
    *streamOut = stream.detach();
    return S_OK;
}

HRESULT LoadDocumentReply(ReplyBuffer& reply, size_t received, DWORD status, com_ptr<IXMLDOMDocument>& document)
{
    document = nullptr;
    // The prolog is judged on the bytes before they become a stream; the
    // reader judges it itself.
    const bool refused =
        CheckProlog(reinterpret_cast<const BYTE*>(reply.data()), received) != PrologVerdict::Allowed;
    com_ptr<IStream> stream;
    RETURN_IF_FAILED(reply.DetachToStream(received, stream.put()));
    com_ptr<IXMLDOMDocument> loaded;
    RETURN_IF_FAILED(LoadDocument(stream.get(), refused, loaded));
    RETURN_IF_FAILED(RequireEnvelope(loaded.get(), status));
    document = std::move(loaded);
    return S_OK;
}

HRESULT LoadReaderReply(ReplyBuffer& reply, size_t received, bool withAttachments, DWORD status,
                        com_ptr<ISoapReader>& reader)
{
    reader = nullptr;
    com_ptr<IStream> stream;
    RETURN_IF_FAILED(reply.DetachToStream(received, stream.put()));
    com_ptr<ISoapReader> loaded;
    RETURN_IF_FAILED(LoadReader(stream.get(), withAttachments, loaded));
    RETURN_IF_FAILED(RequireReaderEnvelope(loaded.get(), status));
    reader = std::move(loaded);
    return S_OK;
}

} // namespace detail

HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                 IQelProgress* progress, int sendShare, IXMLDOMDocument** documentOut)
{
    return SoapCallWith<CWinInet>(url, operation, ns, body, progress, sendShare, documentOut);
}

HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                 IQelProgress* progress, int sendShare, bool withAttachments, ISoapReader** readerOut)
{
    return SoapCallWith<CWinInet>(url, operation, ns, body, progress, sendShare, withAttachments, readerOut);
}

HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& body,
                 IQelProgress* progress, int sendShare, ISoapReader** readerOut)
{
    return SoapCallWith<CWinInet>(url, operation, ns, body, progress, sendShare, readerOut);
}

HRESULT SoapBegin(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns, IQelProgress* progress,
                  ISoapSerializer** serializerOut)
{
    RETURN_HR_IF_NULL(E_POINTER, serializerOut);
    *serializerOut = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, connector);
    detail::ProgressReporter(progress, operation).Announce(0);

    unique_bstr property, action, name, space, xsiPrefix, xsiNamespace;
    RETURN_IF_FAILED(MakeBstr(L"SoapAction", property));
    RETURN_IF_FAILED(SoapActionOf(operation, ns, action));
    RETURN_IF_FAILED(MakeBstr(View(operation), name));
    RETURN_IF_FAILED(MakeBstr(View(ns), space));
    RETURN_IF_FAILED(MakeBstr(L"xsi", xsiPrefix));
    RETURN_IF_FAILED(MakeBstr(kXmlSchemaInstanceNamespace, xsiNamespace));

    unique_variant actionValue;
    V_VT(actionValue.get()) = VT_BSTR;
    V_BSTR(actionValue.get()) = action.release();
    RETURN_IF_FAILED(connector->put_Property(property.get(), *actionValue.get()));
    RETURN_IF_FAILED(connector->BeginMessage());

    com_ptr<ISoapSerializer> serializer;
    RETURN_IF_FAILED(create_instance(CLSID_SoapSerializer30, IID_ISoapSerializer, serializer));
    com_ptr<IStream> input;
    RETURN_IF_FAILED(connector->get_InputStream(input.put()));
    RETURN_IF_FAILED(serializer->Init(input.get()));
    RETURN_IF_FAILED(serializer->StartEnvelope(nullptr, nullptr, nullptr));
    RETURN_IF_FAILED(serializer->StartBody(nullptr));
    RETURN_IF_FAILED(serializer->SoapNamespace(xsiPrefix.get(), xsiNamespace.get()));
    RETURN_IF_FAILED(serializer->StartElement(name.get(), nullptr, nullptr, nullptr));
    RETURN_IF_FAILED(serializer->SoapDefaultNamespace(space.get()));
    *serializerOut = serializer.detach();
    return S_OK;
}

HRESULT SoapFinish(ISoapConnector* connector, ISoapSerializer* serializer, IQelProgress* progress,
                   const wchar_t* operation, ISoapReader** readerOut)
{
    RETURN_HR_IF_NULL(E_POINTER, readerOut);
    *readerOut = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, connector);
    RETURN_HR_IF_NULL(E_POINTER, serializer);
    // A close that fails shows up as a reply the service rejects.
    IgnoreFailure(serializer->EndElement());
    IgnoreFailure(serializer->EndBody());
    IgnoreFailure(serializer->EndEnvelope());
    // A status other than a reply's or a fault's (a 404, a proxy's 502) is no
    // answer either: the same failure as a reply that is no SOAP message.
    const HRESULT sent = connector->EndMessage();
    if (sent == SOAPTK_E_HTTP_STATUS) return ReportNoSoapReply(ConnectorStatus(connector));
    RETURN_IF_FAILED(sent);

    com_ptr<ISoapReader> reader;
    RETURN_IF_FAILED(CreateReader(reader));
    com_ptr<IStream> output;
    RETURN_IF_FAILED(connector->get_OutputStream(output.put()));
    unique_bstr noAction;
    RETURN_IF_FAILED(MakeBstr(L"", noAction));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    RETURN_IF_FAILED(reader->Load(output.get(), noAction.get(), &loaded));
    RETURN_IF_FAILED(BindReaderPrefixes(reader.get()));
    RETURN_IF_FAILED(RequireReaderEnvelope(reader.get(), ConnectorStatus(connector)));
    *readerOut = reader.detach();
    detail::ProgressReporter(progress, operation).Announce(100);
    return S_OK;
}

void AppendEscaped(std::wstring& body, std::wstring_view value)
{
    // "]]>" may not stand in character data: the ">" that would close it is
    // written "&gt;", every other ">" stays as typed. The "]]" may end the
    // body already written ("]" is never rewritten, so its text shows them).
    const wchar_t last = body.empty() ? L'\0' : body.back();
    const wchar_t beforeLast = body.size() < 2 ? L'\0' : body[body.size() - 2];
    auto closesSection = [&](size_t i) {
        const wchar_t one = i >= 1 ? value[i - 1] : last;
        const wchar_t two = i >= 2 ? value[i - 2] : i == 1 ? last : beforeLast;
        return one == L']' && two == L']';
    };
    auto replacement = [&](size_t i) -> const wchar_t* {
        switch (value[i]) {
        case L'&': return L"&amp;";
        case L'<': return L"&lt;";
        case L'>': return closesSection(i) ? L"&gt;" : nullptr;
        default: return nullptr;
        }
    };
    size_t extra = 0;
    for (size_t i = 0; i < value.size(); ++i)
        if (const wchar_t* r = replacement(i)) extra += wcslen(r) - 1;
    if (extra == 0) {
        body.append(value);
        return;
    }
    // One allocation at most: room for the escaped value, then its pieces.
    body.reserve(body.size() + value.size() + extra);
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const wchar_t* r = replacement(i);
        if (!r) continue;
        body.append(value.substr(run, i - run));
        body.append(r);
        run = i + 1;
    }
    body.append(value.substr(run));
}

} // namespace lintrop
