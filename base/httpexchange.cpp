#include "httpexchange.h"

#include "errors.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace lintrop {

namespace {

// HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE.
constexpr DWORD kHeaderFlags = 0xA0000000;

thread_local DWORD currentDeadline = 0;

// A Win32 error of the platform as a code: a time-out (Windows' WinInet says
// ERROR_INTERNET_TIMEOUT, Wine's reads the socket's WSAETIMEDOUT) is
// kExchangeTimedOut.
HRESULT InternetFailure(DWORD error)
{
    if (error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT) return kExchangeTimedOut;
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Reads at most `capacity` bytes of what has arrived of the reply (waiting
// for some when none has), no longer than the watch's window allows: a
// stalled reply gives kExchangeTimedOut; a count of 0 read is the end.
// `timeout`: the longest silence, milliseconds (0: none but the window).
HRESULT ReadPaced(HINTERNET request, void* buffer, DWORD capacity, DWORD* countRead, PaceWatch& pace, DWORD timeout)
{
    *countRead = 0;
    if (pace.Stalled()) return kExchangeTimedOut;
    // A read waits until its whole block has come, however slowly: ask only
    // for what has arrived, waiting no longer than the window leaves (a
    // time-out of 0 is none).
    DWORD ms = timeout ? std::min(timeout, pace.Left()) : pace.Left();
    if (!InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms))
        return InternetFailure(GetLastError());
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
        const DWORD error = GetLastError();
        return pace.Stalled() ? kExchangeTimedOut : InternetFailure(error);
    }
    if (available == 0) return S_OK;
    if (!InternetReadFile(request, buffer, std::min(capacity, available), countRead))
        return InternetFailure(GetLastError());
    pace.Count(*countRead);
    return S_OK;
}

const wchar_t* StepText(ExchangeStep step)
{
    switch (step) {
    case ExchangeStep::Url: return L"Reading the endpoint URL";
    case ExchangeStep::Session: return L"Opening the Internet session";
    case ExchangeStep::Connect: return L"Connecting";
    case ExchangeStep::Request: return L"Opening the request";
    case ExchangeStep::Send: return L"Sending the request";
    case ExchangeStep::Write: return L"Writing the request";
    case ExchangeStep::End: return L"Ending the request";
    case ExchangeStep::Status: return L"Reading the reply's status";
    case ExchangeStep::Read: return L"Reading the reply";
    case ExchangeStep::Decode: return L"Decoding the reply";
    case ExchangeStep::None: break;
    }
    return L"The exchange";
}

} // namespace

std::wstring CauseText(HRESULT hr)
{
    const wchar_t* what = nullptr;
    switch (static_cast<unsigned long>(hr)) {
    case 0x80072EFFUL: what = L"the connection was reset"; break;        // ERROR_INTERNET_CONNECTION_RESET
    case 0x80072EFEUL: what = L"the connection was aborted"; break;      // ERROR_INTERNET_CONNECTION_ABORTED
    case 0x80072746UL: what = L"the service reset the connection"; break;  // WSAECONNRESET
    case 0x80072745UL: what = L"the connection was aborted"; break;      // WSAECONNABORTED
    case 0x800700E8UL: what = L"the connection is closed"; break;        // ERROR_NO_DATA (a broken pipe)
    case 0x8007001DUL: what = L"fewer bytes were accepted than given"; break;  // ERROR_WRITE_FAULT
    case 0x80072EE2UL: what = L"no answer in time"; break;
    case 0x80072EFDUL: what = L"the connection is refused or nothing answers there"; break;  // ERROR_INTERNET_CANNOT_CONNECT
    case 0x80072EE7UL: what = L"the host name does not resolve"; break;  // ERROR_INTERNET_NAME_NOT_RESOLVED
    case 0x80072EE5UL: what = L"the URL is missing or malformed"; break;  // ERROR_INTERNET_INVALID_URL
    case 0x80072F78UL: what = L"the answer was no HTTP"; break;          // ERROR_HTTP_INVALID_SERVER_RESPONSE
    case 0x8007000EUL: what = L"there is not enough memory"; break;      // E_OUTOFMEMORY
    default: break;
    }
    std::wstring text;
    if (what) {
        text = what;
    } else {
        // WinInet's own codes have their texts in its message table.
        if (HRESULT_FACILITY(hr) == FACILITY_WIN32) text = SystemMessage(hr, GetModuleHandleW(L"wininet.dll"));
        if (text.empty()) text = SystemMessage(hr);
        if (text.empty()) text = L"the platform reported a failure";
    }
    return text + L" (" + Hex(hr) + L")";
}

std::wstring ReplyTooLargeText(unsigned long long declared)
{
    std::wstring text = L"The service's reply ";
    text += declared ? L"declares " + std::to_wstring(declared) + L" bytes" : std::wstring(L"grows");
    return text + L", more than the limit of " + std::to_wstring(kMaxReplySize) + L" bytes (" +
           std::to_wstring(kMaxReplySize >> 20) + L" MiB)";
}

std::wstring ReplyCutText(unsigned long long received, unsigned long long declared)
{
    return L"The service's reply ended after " + std::to_wstring(received) + L" of its " +
           std::to_wstring(declared) + L" bytes (the connection closed)";
}

std::wstring NoRoomText(unsigned long long declared)
{
    return L"No room for the service's reply of " + std::to_wstring(declared) + L" bytes";
}

bool IsSecureChannel(HINTERNET request)
{
    DWORD flags = 0;
    DWORD size = sizeof flags;
    return request && InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size) &&
           (flags & SECURITY_FLAG_SECURE) != 0;
}

std::wstring ProxyOf(HINTERNET internet)
{
    DWORD size = 0;
    if (!internet) return std::wstring();
    // Asked without a buffer, it fails and gives the size needed.
    IgnoreFailure(InternetQueryOptionW(internet, INTERNET_OPTION_PROXY, nullptr, &size));
    if (size < sizeof(INTERNET_PROXY_INFO)) return std::wstring();
    std::vector<BYTE> buffer(size);
    if (!InternetQueryOptionW(internet, INTERNET_OPTION_PROXY, buffer.data(), &size)) return std::wstring();
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
    if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || !info->lpszProxy) return std::wstring();
    // The record's texts are wide when asked for with the wide call.
    return std::wstring(reinterpret_cast<const wchar_t*>(info->lpszProxy));
}

std::wstring InsecureChannelText(std::wstring_view host, INTERNET_PORT port, std::wstring_view proxy)
{
    std::wstring text = L"The connection to ";
    text.append(host);
    text += L":" + std::to_wstring(port);
    if (!proxy.empty()) {
        text += L" through the proxy ";
        text.append(proxy);
    }
    text += L" is not secure (no TLS was set up); the request was not sent";
    return text;
}

ReplyPace ReplyPace::Current()
{
    ReplyPace pace;
    wchar_t text[64];
    const DWORD n = GetEnvironmentVariableW(L"LINTROP_REPLY_PACE", text, 64);
    if (n == 0 || n >= 64) return pace;
    wchar_t* end = nullptr;
    const unsigned long ms = wcstoul(text, &end, 10);
    if (end == text || *end != L':') return pace;
    const wchar_t* bytesText = end + 1;
    const unsigned long bytes = wcstoul(bytesText, &end, 10);
    if (end == bytesText || *end != L'\0' || ms == 0) return pace;
    pace.windowMs = ms;
    pace.minBytes = bytes;
    return pace;
}

void PaceWatch::Start()
{
    windowStart_ = GetTickCount64();
    windowBytes_ = 0;
}

void PaceWatch::Count(DWORD bytes)
{
    windowBytes_ += bytes;
    if (windowBytes_ >= pace_.minBytes) Start();
}

bool PaceWatch::Stalled() const
{
    return windowStart_ && GetTickCount64() - windowStart_ >= pace_.windowMs && windowBytes_ < pace_.minBytes;
}

DWORD PaceWatch::Left() const
{
    if (!windowStart_) return pace_.windowMs;
    const ULONGLONG spent = GetTickCount64() - windowStart_;
    return spent >= pace_.windowMs ? 1 : static_cast<DWORD>(pace_.windowMs - spent);
}

std::wstring PaceWatch::StallText() const
{
    return L"The service's reply came too slowly: fewer than " + std::to_wstring(pace_.minBytes) + L" bytes in " +
           std::to_wstring(pace_.windowMs / 1000) + L"." + std::to_wstring(pace_.windowMs % 1000 / 100) + L" s";
}

ExchangeDeadline::ExchangeDeadline(DWORD limit) : previous_(currentDeadline) { currentDeadline = limit; }
ExchangeDeadline::~ExchangeDeadline() { currentDeadline = previous_; }
DWORD ExchangeDeadline::Current() { return currentDeadline; }


HttpExchange::HttpExchange(const HttpRoute& route, DWORD timeout, DWORD access, const wchar_t* proxy)
    : route_(route), timeout_(timeout)
{
    if (route_.bounded)
        if (const DWORD limit = ExchangeDeadline::Current()) deadline_ = GetTickCount64() + limit;
    session_.reset(InternetOpenW(route_.userAgent, access, proxy, nullptr, 0));
    if (!session_) sessionError_ = GetLastError();
}

bool HttpExchange::PastDeadline() const
{
    return deadline_ && GetTickCount64() >= deadline_;
}

HRESULT HttpExchange::Fail(ExchangeStep step, HRESULT hr, const std::wstring& why)
{
    step_ = step;
    cause_ = hr;
    try {
        if (!why.empty()) {
            why_ = why;
        } else {
            why_ = StepText(step);
            if (target_.host && step >= ExchangeStep::Connect && step <= ExchangeStep::Send) {
                why_ += L" to ";
                why_ += target_.host;
                why_ += L":" + std::to_wstring(target_.port);
            }
            why_ += L" failed: " + CauseText(hr);
        }
    } catch (...) {
        // The code still says what failed.
        why_.clear();
    }
    return hr;
}

HRESULT HttpExchange::Failed(ExchangeStep step, DWORD error)
{
    // Past the overall bound, whatever a call then reports is the time-out.
    return Fail(step, PastDeadline() ? kExchangeTimedOut : InternetFailure(error));
}

// The time-outs of the route on one handle.
static bool SetTimeouts(HINTERNET h, DWORD ms, bool connect)
{
    if (connect && !InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms)) return false;
    for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        if (!InternetSetOptionW(h, option, &ms, sizeof ms)) return false;
    return true;
}

HRESULT HttpExchange::WithinDeadline()
{
    if (!deadline_) return S_OK;
    if (PastDeadline()) return Fail(step_ == ExchangeStep::None ? ExchangeStep::Send : step_, kExchangeTimedOut);
    const ULONGLONG left = deadline_ - GetTickCount64();
    const DWORD ms = static_cast<DWORD>(std::min<ULONGLONG>(timeout_, left > 0 ? left : 1));
    for (HINTERNET h : {connection_.get(), request_.get()})
        if (h && !SetTimeouts(h, ms, route_.connectTimeout)) return Failed(ExchangeStep::Request, GetLastError());
    return S_OK;
}

HRESULT HttpExchange::SecureOrRefused()
{
    // The entity of an https request goes out only over TLS. Wine, sending
    // through a proxy, starts the tunnel and would write the entity into it
    // in the clear: a streamed request ends before it, unwritten; a reply
    // that did not come over TLS is not taken.
    if (!target_.secure || IsSecureChannel(request_.get())) return S_OK;
    std::wstring why;
    try {
        why = InsecureChannelText(target_.host, target_.port, ProxyOf(session_.get()));
    } catch (...) {
        why.clear();
    }
    request_.reset();
    return Fail(ExchangeStep::Send, kInsecureChannel, why);
}

HRESULT HttpExchange::Open(const HttpTarget& target, const wchar_t* headers, DWORD headersLength, DWORD contentLength)
{
    // The texts are the caller's for this call only; the host is kept for
    // the descriptions of later steps.
    hostText_[0] = L'\0';
    if (target.host) wcsncpy(hostText_, target.host, _countof(hostText_) - 1);
    hostText_[_countof(hostText_) - 1] = L'\0';
    target_ = target;
    target_.host = hostText_;
    target_.path = nullptr;
    if (target_.port == 0) target_.port = target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    headers_ = headers;
    headersLength_ = headersLength;

    if (!session_) return Failed(ExchangeStep::Session, sessionError_);
    if (!SetTimeouts(session_.get(), timeout_, route_.connectTimeout))
        return Failed(ExchangeStep::Session, GetLastError());
    connection_.reset(
        InternetConnectW(session_.get(), target.host, target.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection_ || !SetTimeouts(connection_.get(), timeout_, route_.connectTimeout))
        return Failed(ExchangeStep::Connect, GetLastError());
    const DWORD flags = route_.flags | (target.secure ? INTERNET_FLAG_SECURE : 0);
    request_.reset(HttpOpenRequestW(connection_.get(), L"POST", target.path, route_.version, nullptr, nullptr, flags, 0));
    if (!request_ || !SetTimeouts(request_.get(), timeout_, route_.connectTimeout))
        return Failed(ExchangeStep::Request, GetLastError());
    RETURN_IF_FAILED(WithinDeadline());
    if (!route_.streamed) return S_OK;

    // A header text the platform refuses shows up in the reply, as it
    // always has; nothing else depends on it.
    if (headers && !HttpAddRequestHeadersW(request_.get(), headers, headersLength, kHeaderFlags))
        IgnoreFailure(HRESULT_FROM_WIN32(GetLastError()));
    INTERNET_BUFFERSW buffers;
    memset(&buffers, 0, sizeof buffers);
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = contentLength;
    if (!HttpSendRequestExW(request_.get(), &buffers, nullptr, 0, 0)) return Failed(ExchangeStep::Send, GetLastError());
    declared_ = contentLength;
    return SecureOrRefused();
}

HRESULT HttpExchange::Send(const void* entity, DWORD length)
{
    RETURN_IF_FAILED(WithinDeadline());
    if (!HttpSendRequestW(request_.get(), headers_, headers_ ? headersLength_ : 0, length ? const_cast<void*>(entity) : nullptr,
                          length))
        return Failed(ExchangeStep::Send, GetLastError());
    if (PastDeadline()) return Fail(ExchangeStep::Send, kExchangeTimedOut);
    RETURN_IF_FAILED(SecureOrRefused());
    pace_.Start();
    return S_OK;
}

HRESULT HttpExchange::Write(const void* data, DWORD count)
{
    HRESULT hr = WithinDeadline();
    DWORD written = 0;
    if (SUCCEEDED(hr) && !InternetWriteFile(request_.get(), data, count, &written))
        hr = Failed(ExchangeStep::Write, GetLastError());
    if (SUCCEEDED(hr) && written != count) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    if (FAILED(hr)) {
        std::wstring why;
        try {
            why = L"Sending the request failed after " + std::to_wstring(written_) + L" of " +
                  std::to_wstring(declared_) + L" bytes: " + CauseText(hr);
        } catch (...) {
            why.clear();
        }
        return Fail(ExchangeStep::Write, hr, why);
    }
    written_ += written;
    return S_OK;
}

HRESULT HttpExchange::EndRequest()
{
    RETURN_IF_FAILED(WithinDeadline());
    if (!HttpEndRequestW(request_.get(), nullptr, 0, 0)) return Failed(ExchangeStep::End, GetLastError());
    if (PastDeadline()) return Fail(ExchangeStep::End, kExchangeTimedOut);
    // Wine's WinInet ends the request of a server that stayed silent before
    // its headers as a success with no status line, the socket's "would
    // block" left behind (a server that closed leaves no error).
    const DWORD error = GetLastError();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
        status == 0 && error == WSAEWOULDBLOCK)
        return Fail(ExchangeStep::End, kExchangeTimedOut);
    pace_.Start();
    return S_OK;
}

HRESULT HttpExchange::CheckStatus()
{
    if (route_.acceptedCount == 0) return S_OK;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return Failed(ExchangeStep::Status, GetLastError());
    for (size_t i = 0; i < route_.acceptedCount; ++i)
        if (route_.accepted[i] == status) return S_OK;
    std::wstring why;
    try {
        why = L"The service answered with HTTP status " + std::to_wstring(status);
    } catch (...) {
        why.clear();
    }
    return Fail(ExchangeStep::Status, route_.refusedStatus, why);
}

DWORD HttpExchange::Status()
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!request_ ||
        !HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return 0;
    return status;
}

long long HttpExchange::ContentLength()
{
    DWORD length = 0;
    DWORD size = sizeof length;
    if (!request_ ||
        !HttpQueryInfoW(request_.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr))
        return -1;
    return length;
}

bool HttpExchange::Chunked()
{
    wchar_t text[64];
    DWORD size = sizeof text;
    return request_ && HttpQueryInfoW(request_.get(), HTTP_QUERY_TRANSFER_ENCODING, text, &size, nullptr);
}

HRESULT HttpExchange::Read(void* buffer, DWORD capacity, DWORD* countRead)
{
    *countRead = 0;
    DWORD limit = timeout_;
    if (deadline_) {
        if (PastDeadline()) return Fail(ExchangeStep::Read, kExchangeTimedOut);
        limit = static_cast<DWORD>(std::min<ULONGLONG>(limit, std::max<ULONGLONG>(1, deadline_ - GetTickCount64())));
    }
    HRESULT hr = ReadPaced(request_.get(), buffer, capacity, countRead, pace_, limit);
    if (SUCCEEDED(hr)) {
        received_ += *countRead;
        return hr;
    }
    if (PastDeadline()) hr = kExchangeTimedOut;
    std::wstring why;
    try {
        if (hr == kExchangeTimedOut && pace_.Stalled()) why = pace_.StallText();
        else why = L"Reading the reply failed after " + std::to_wstring(received_) + L" bytes: " + CauseText(hr);
    } catch (...) {
        why.clear();
    }
    return Fail(ExchangeStep::Read, hr, why);
}

ContentCoding HttpExchange::ReplyCoding()
{
    wchar_t text[64];
    DWORD size = sizeof text;
    if (!request_) return ContentCoding::None;
    if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_CONTENT_ENCODING, text, &size, nullptr))
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ContentCoding::Other : ContentCoding::None;
    return ContentCodingOf(std::wstring_view(text, size / sizeof(wchar_t)));
}

HRESULT DecodeEntity(ContentCoding coding, GrowingBlock& block)
{
    switch (coding) {
    case ContentCoding::None: return S_OK;
    case ContentCoding::Other: return kDecodingFailed;
    case ContentCoding::Gzip: break;
    }
    GrowingBlock decoded;
    RETURN_IF_FAILED(DecodeGzipReply(block.data(), block.size(), decoded));
    block.Swap(decoded);
    return S_OK;
}

} // namespace lintrop
