// The SOAP call engine: one request and one reply per service operation,
// either written here and posted through CWinInet (direct route, SoapCall) or
// written through the SOAP toolkit's serializer into a caller's connector
// (connector route, SoapBegin ... SoapFinish).
#pragma once

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "Lintrop.h"
#include "Soap30.h"
#include "base/com.h"
#include "base/errors.h"
#include "base/handles.h"
#include "base/wininet.h"

namespace lintrop {

// Result of a direct-route call that the progress handler stopped with a
// success code other than S_OK (a failure code is returned unchanged).
constexpr HRESULT kProgressStopped = E_ABORT;

// A reply that is no SOAP message (no Envelope with a Body: a proxy's error
// page, an empty 502, a 404) is no answer on either route: it fails with this
// code, and the error description names the HTTP status. A real envelope
// without the operation's result is left to the operation.
constexpr HRESULT kNoSoapReply = static_cast<HRESULT>(0x80072F78);  // ERROR_HTTP_INVALID_SERVER_RESPONSE

// Bytes per body write while sending; progress can be reported between them.
constexpr DWORD kWriteSize = 2000;
// Smallest block asked for per read while receiving.
constexpr DWORD kMinReadBlock = 1024;

// The whole text of a BSTR value, embedded NULs included (none: empty), as
// request bodies and AppendEscaped take it: AppendEscaped(body, BstrView(bs)).
inline std::wstring_view BstrView(BSTR value)
{
    return value ? std::wstring_view(value, SysStringLen(value)) : std::wstring_view();
}

// A request body produced while it is sent: its exact length in UTF-8 bytes
// is known before the first byte goes out (it is the Content-Length), and its
// bytes are asked for in order, one write's worth at a time. A body too large
// to be held as one text (a module's whole file) goes out this way.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual uint64_t Length() const = 0;
    // Fills exactly `count` bytes with the next of the body. A failure ends
    // the exchange with that code, the request left short of its length (so
    // no service takes it for whole).
    virtual HRESULT Read(char* out, size_t count) = 0;
};

// One direct-route exchange, in one of two forms by what the caller reads
// the reply with: the whole reply as a document (the caller binds the query
// prefixes), or a SOAP reader on it (offered to the DIME parser first when
// `withAttachments`). `sendShare` (1-99) is the part of the progress scale
// that sending takes. A SOAP fault is a successful call. The body goes out
// whole, embedded NULs included: pass the std::wstring itself.
HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                 IQelProgress* progress, int sendShare, IXMLDOMDocument** documentOut);
HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                 IQelProgress* progress, int sendShare, bool withAttachments, ISoapReader** readerOut);
// A body given as a C string ends at its first NUL; none is an empty body.
inline std::wstring_view BodyText(const wchar_t* body)
{
    return body ? std::wstring_view(body) : std::wstring_view();
}
inline HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const wchar_t* body,
                        IQelProgress* progress, int sendShare, IXMLDOMDocument** documentOut)
{
    return SoapCall(url, operation, ns, BodyText(body), progress, sendShare, documentOut);
}
inline HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const wchar_t* body,
                        IQelProgress* progress, int sendShare, bool withAttachments, ISoapReader** readerOut)
{
    return SoapCall(url, operation, ns, BodyText(body), progress, sendShare, withAttachments, readerOut);
}

// The reader form with a body that is written as it is sent.
HRESULT SoapCall(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& body,
                 IQelProgress* progress, int sendShare, ISoapReader** readerOut);

// Opens a connector-route message on the caller's connector and gives out the
// serializer positioned inside the operation element; the caller writes the
// body with WriteXml, then calls SoapFinish.
HRESULT SoapBegin(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns, IQelProgress* progress,
                  ISoapSerializer** serializerOut);
// Closes the message, sends it and gives out the loaded reply.
HRESULT SoapFinish(ISoapConnector* connector, ISoapSerializer* serializer, IQelProgress* progress,
                   const wchar_t* operation, ISoapReader** readerOut);

// Appends a request value with "&" and "<" escaped, and the ">" of a "]]>"
// (which character data may not hold), nothing else changed: the whole value
// (embedded NULs included; a BSTR through BstrView).
void AppendEscaped(std::wstring& body, std::wstring_view value);
// A C string value ends at its first NUL; a missing one appends nothing.
inline void AppendEscaped(std::wstring& body, const wchar_t* value)
{
    if (value) AppendEscaped(body, std::wstring_view(value));
}

namespace detail {

// The request of one direct-route call. The entity is read out as it is
// written; it refers to the caller's body text.
struct DirectRequest {
    std::string url;  // ANSI
    bool hasUrl = false;
    std::string headers;  // ANSI, three CR LF ended lines
    std::wstring open;    // the operation element's start tag
    std::wstring close;   // and its end tag
    Utf8Pieces entity;    // everything when the body is a text; else up to the body
    BodySource* source = nullptr;
    Utf8Pieces tail;      // after a source's body

    uint64_t length() const { return entity.length() + (source ? source->Length() : 0) + tail.length(); }
    // The next `count` bytes of the entity, in order.
    HRESULT Read(char* out, size_t count);

private:
    uint64_t read_ = 0;
};

HRESULT BuildDirectRequest(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                           DirectRequest& request);
// With the body from `source`, which must outlive the request.
HRESULT BuildDirectRequest(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& source,
                           DirectRequest& request);

// Reports to an optional progress handler and keeps the last value reported.
// It holds the handler for the call: a host may drop its own last reference
// from inside SetProgress (clearing the client's handler property).
class ProgressReporter {
public:
    ProgressReporter(IQelProgress* progress, const wchar_t* operation);
    // Reports `value`; the answer is ignored.
    void Announce(long value);
    // Reports `value` when it is above the last one. S_OK to go on; otherwise
    // the code that ends the call.
    HRESULT Advance(long value);

private:
    com_ptr<IQelProgress> progress_;
    unique_bstr operation_;
    long last_ = 0;
};

// The reply's bytes in one block sized from its declared length; becomes the
// stream that the reply is parsed from.
class ReplyBuffer {
public:
    ReplyBuffer() = default;
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;
    // Takes over the bytes read into `block`, which is left empty.
    HRESULT Adopt(GrowingBlock& block);
    char* data() const { return data_; }
    // A stream over the first `received` bytes, at its start; the stream
    // takes the block over.
    HRESULT DetachToStream(size_t received, IStream** streamOut);

private:
    unique_locked_hglobal block_;
    char* data_ = nullptr;
};

// The received bytes as a document: its prolog judged, then parsed; a SOAP
// Envelope with a Body (RequireEnvelope) or no answer.
HRESULT LoadDocumentReply(ReplyBuffer& reply, size_t received, DWORD status, com_ptr<IXMLDOMDocument>& document);
// The received bytes in a SOAP reader, offered to the DIME parser first when
// `withAttachments`; the same rule.
HRESULT LoadReaderReply(ReplyBuffer& reply, size_t received, bool withAttachments, DWORD status,
                        com_ptr<ISoapReader>& reader);

// `hr`, with `why` as the error description when there is one (else the
// words of `cause`, when there is one), `cause` kept beneath it (ErrorCause).
HRESULT ReportTransport(const std::wstring& why, HRESULT hr, HRESULT cause = S_OK);
// The description of a request that got no reply: `ended` is how ending
// it went.
std::wstring NoReplyText(HRESULT ended);
// The description of a request entity longer than one exchange can declare.
std::wstring RequestTooLargeText(uint64_t length);

// S_OK when the loaded reply's document is a SOAP Envelope with a Body.
// Otherwise kNoSoapReply with error information naming `status` (0: none
// known); the caller gives nothing out.
HRESULT RequireEnvelope(IXMLDOMDocument* document, DWORD status);

} // namespace detail

// SoapCall over any transport with CWinInet's operations; SoapCall uses
// CWinInet itself, tests a recording wrapper around it.
namespace detail {

// The exchange once its request is prepared; `load(reply, received, status)`
// makes the caller's form of the reply. A failure answers the code of the
// step that failed, its cause (the Win32 error) in the description and kept
// beneath the code (ErrorCause).
template <class Transport, class Load>
HRESULT RunDirect(DirectRequest& request, ProgressReporter& progress, int sendShare, Load&& load)
{
    const uint64_t share = static_cast<uint64_t>(sendShare);
    const uint64_t length = request.length();
    if (length > MAXDWORD) return ReportTransport(RequestTooLargeText(length), E_FAIL);

    Transport transport;
    // An https request that would have gone out in the clear says so with
    // its own code, as does a failed allocation; whatever else stopped the
    // opening answers E_FAIL.
    const HRESULT opened = transport.Open(request.hasUrl ? request.url.c_str() : nullptr,
                                          static_cast<DWORD>(length), request.headers.c_str());
    if (opened == kInsecureChannel || opened == E_OUTOFMEMORY) return ReportTransport(transport.Why(), opened);
    if (FAILED(opened)) return ReportTransport(transport.Why(), E_FAIL, opened);

    // After a failed write nothing more goes out: the write's own cause.
    char bytes[kWriteSize];
    for (uint64_t sent = 0; sent < length;) {
        const DWORD n = static_cast<DWORD>(std::min<uint64_t>(kWriteSize, length - sent));
        RETURN_IF_FAILED(request.Read(bytes, n));
        const HRESULT written = transport.Write(bytes, n);
        if (FAILED(written)) return ReportTransport(transport.Why(), written);
        // Each whole write moves the sending part of the scale to where it
        // began; the short last one does not.
        if (n == kWriteSize) {
            HRESULT hr = progress.Advance(static_cast<long>(sent * share / length));
            if (hr != S_OK) return hr;
        }
        sent += n;
    }
    // A server that stayed silent: the time-out's code, not a missing length.
    // Any other failure shows up as a reply without a declared length.
    const HRESULT ended = transport.EndRequest();
    if (ended == kExchangeTimedOut) return ReportTransport(transport.Why(), ended, ended);
    HRESULT hr = progress.Advance(sendShare);
    if (hr != S_OK) return hr;

    const long long declared = transport.GetContentLength();
    if (declared < 0) {
        // No reply at all: why the request ended, or, when it seemed to end
        // well, an answer that was no HTTP at all (a TLS server spoken to in
        // plain HTTP). A reply without a length is as it is.
        if (FAILED(ended)) return ReportTransport(NoReplyText(ended), E_POINTER, ended);
        if (transport.GetStatusCode() == 0)
            return ReportTransport(NoReplyText(ended), E_POINTER, HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE));
        return E_POINTER;
    }
    const uint64_t total = static_cast<uint64_t>(declared);
    if (total > kMaxReplySize) return ReportTransport(ReplyTooLargeText(total), kReplyTooLarge);

    // One block of the declared length, in reads sized so that each advances
    // the receiving part of the scale by about four points.
    GrowingBlock block;
    HRESULT readFailure = S_OK, stop = S_OK;
    const HRESULT read = ReadEntity(
        [&](void* into, DWORD capacity, DWORD* count) {
            const HRESULT r = transport.Read(into, capacity, count);
            if (FAILED(r)) readFailure = r;
            return r;
        },
        block, declared, std::max<uint64_t>(kMinReadBlock, 4 * total / (100 - share)), [&](size_t received) -> HRESULT {
            const uint64_t value = share + (100 - share) * received / total;
            if (value < 100) stop = progress.Advance(static_cast<long>(value));
            return stop;
        });
    if (stop != S_OK) return stop;
    // Silent, or too slow, in the middle of the reply: the time-out. Another
    // failed read, or the connection ending (or reset) before the declared
    // length, is a cut reply, never a result (a reply cut before its body
    // would otherwise pass for an empty document, and an operation without a
    // result for a success).
    if (readFailure == kExchangeTimedOut) return ReportTransport(transport.Why(), readFailure, readFailure);
    if (FAILED(readFailure)) return ReportTransport(transport.Why(), kReplyCutShort, readFailure);
    if (read == kReplyCutShort) return ReportTransport(ReplyCutText(block.size(), total), read, read);
    if (read == E_OUTOFMEMORY) return ReportTransport(NoRoomText(total), read);
    if (read != S_OK) return read;
    // A compressed reply is decoded whole or fails as the connector's does.
    const HRESULT decoded = DecodeEntity(transport.ReplyCoding(), block);
    if (decoded == kReplyTooLarge) return ReportTransport(ReplyTooLargeText(0), decoded);
    RETURN_IF_FAILED(decoded);

    const size_t received = block.size();
    detail::ReplyBuffer reply;
    RETURN_IF_FAILED(reply.Adopt(block));
    RETURN_IF_FAILED(load(reply, received, transport.GetStatusCode()));
    progress.Announce(100);
    return S_OK;
}

// One exchange with the body as a text or from a source.
template <class Transport, class Body, class Load>
HRESULT CallDirect(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, Body& body,
                   IQelProgress* progressHandler, int sendShare, Load&& load)
{
    if (sendShare < 1 || sendShare > 99) return E_INVALIDARG;
    ProgressReporter progress(progressHandler, operation);
    progress.Announce(0);
    DirectRequest request;
    RETURN_IF_FAILED(BuildDirectRequest(url, operation, ns, body, request));
    return RunDirect<Transport>(request, progress, sendShare, load);
}

// The reader form with a body as a text or from a source.
template <class Transport, class Body>
HRESULT CallDirectForReader(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, Body& body,
                            IQelProgress* progressHandler, int sendShare, bool withAttachments,
                            ISoapReader** readerOut)
{
    RETURN_IF_FAILED(ClearOut(readerOut));
    com_ptr<ISoapReader> reader;
    RETURN_IF_FAILED(CallDirect<Transport>(url, operation, ns, body, progressHandler, sendShare,
                                           [&](ReplyBuffer& reply, size_t received, DWORD status) {
                                               return LoadReaderReply(reply, received, withAttachments, status,
                                                                      reader);
                                           }));
    *readerOut = reader.detach();
    return S_OK;
}

} // namespace detail

template <class Transport>
HRESULT SoapCallWith(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                     IQelProgress* progressHandler, int sendShare, IXMLDOMDocument** documentOut)
{
    RETURN_IF_FAILED(ClearOut(documentOut));
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(detail::CallDirect<Transport>(
        url, operation, ns, body, progressHandler, sendShare, [&](detail::ReplyBuffer& reply, size_t received, DWORD status) {
            return detail::LoadDocumentReply(reply, received, status, document);
        }));
    *documentOut = document.detach();
    return S_OK;
}

template <class Transport>
HRESULT SoapCallWith(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, std::wstring_view body,
                     IQelProgress* progressHandler, int sendShare, bool withAttachments, ISoapReader** readerOut)
{
    return detail::CallDirectForReader<Transport>(url, operation, ns, body, progressHandler, sendShare,
                                                  withAttachments, readerOut);
}

template <class Transport>
HRESULT SoapCallWith(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, BodySource& body,
                     IQelProgress* progressHandler, int sendShare, ISoapReader** readerOut)
{
    return detail::CallDirectForReader<Transport>(url, operation, ns, body, progressHandler, sendShare, false,
                                                  readerOut);
}

} // namespace lintrop
