#include "wininet.h"

#include "com.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <new>
#include <vector>

namespace lintrop {

namespace {

constexpr char kUserAgent[] = "Wexo_WinInet";
// HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE.
constexpr DWORD kHeaderFlags = 0xA0000000;
// The record's own size: 40 bytes in a 32-bit build, 56 in this 64-bit one.
// A 64-bit WinInet may refuse a record that declares the 32-bit size.
constexpr DWORD kBuffersRecordSize = sizeof(INTERNET_BUFFERSA);

bool IsAscii(std::wstring_view text)
{
    wchar_t any = 0;
    for (wchar_t c : text) any |= c;
    return any < 0x80;
}

bool IsHttpsScheme(const char* scheme, size_t length)
{
    // The scheme is what precedes "//", normally with its ":".
    if (length > 0 && scheme[length - 1] == ':') --length;
    return length == 5 && _strnicmp(scheme, "https", 5) == 0;
}

// The request flags: never answered from the cache, and no reply written into
// the user's URL cache (a sign-in reply carries the session identifier, and
// the cache would grow by a file a call).
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

bool SetTimeouts(HINTERNET h, DWORD ms)
{
    for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        if (!InternetSetOptionA(h, option, &ms, sizeof ms)) return false;
    return true;
}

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

std::wstring Widened(std::string_view text)
{
    std::wstring out;
    for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

} // namespace

std::wstring CauseText(HRESULT hr)
{
    const wchar_t* what = L"the platform reported a failure";
    switch (static_cast<unsigned long>(hr)) {
    case 0x80072EFFUL: what = L"the connection was reset"; break;        // ERROR_INTERNET_CONNECTION_RESET
    case 0x80072EFEUL: what = L"the connection was aborted"; break;      // ERROR_INTERNET_CONNECTION_ABORTED
    case 0x80072746UL: what = L"the service reset the connection"; break;  // WSAECONNRESET
    case 0x80072745UL: what = L"the connection was aborted"; break;      // WSAECONNABORTED
    case 0x800700E8UL: what = L"the connection is closed"; break;        // ERROR_NO_DATA (a broken pipe)
    case 0x8007001DUL: what = L"fewer bytes were accepted than given"; break;  // ERROR_WRITE_FAULT
    case 0x80072EE2UL: what = L"no answer in time"; break;
    default: break;
    }
    return std::wstring(what) + L" (" + Hex(hr) + L")";
}

std::wstring ReplyTooLargeText(unsigned long long declared)
{
    std::wstring text = L"The service's reply ";
    text += declared ? L"declares " + std::to_wstring(declared) + L" bytes" : std::wstring(L"grows");
    return text + L", more than the limit of " + std::to_wstring(kMaxReplySize) + L" bytes (" +
           std::to_wstring(kMaxReplySize >> 20) + L" MiB)";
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

ExchangeDeadline::ExchangeDeadline(DWORD limit) : previous_(currentDeadline) { currentDeadline = limit; }
ExchangeDeadline::~ExchangeDeadline() { currentDeadline = previous_; }
DWORD ExchangeDeadline::Current() { return currentDeadline; }

CWinInet::CWinInet(DWORD timeout) : timeout_(timeout)
{
    if (const DWORD limit = ExchangeDeadline::Current()) deadline_ = GetTickCount64() + limit;
    m_hInternet.reset(InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!m_hInternet) internetError_ = GetLastError();
}

bool CWinInet::PastDeadline() const
{
    return deadline_ && GetTickCount64() >= deadline_;
}

HRESULT CWinInet::Cause(DWORD error) const
{
    // Past the overall bound, whatever a call then reports is the time-out.
    return PastDeadline() ? kExchangeTimedOut : InternetFailure(error);
}

HRESULT CWinInet::WithinDeadline()
{
    if (!deadline_) return S_OK;
    if (PastDeadline()) return kExchangeTimedOut;
    const ULONGLONG left = deadline_ - GetTickCount64();
    const DWORD ms = static_cast<DWORD>(std::min<ULONGLONG>(timeout_, left > 0 ? left : 1));
    for (HINTERNET h : {m_hConnection.get(), m_hRequest.get()})
        if (h && !SetTimeouts(h, ms)) return Cause(GetLastError());
    return S_OK;
}

CWinInet::~CWinInet() = default;

bool CWinInet::SplitUrl(const char* url, UrlParts& parts)
{
    parts = UrlParts();
    if (!url) return false;
    const char* slashes = strstr(url, "//");
    if (!slashes) return false;
    parts.secure = IsHttpsScheme(url, static_cast<size_t>(slashes - url));
    parts.port = parts.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;

    const char* host = slashes + 2;
    const char* path = strchr(host, '/');
    const size_t hostLength = path ? static_cast<size_t>(path - host) : strlen(host);
    const char* pathText = path ? path : "/";
    const size_t pathLength = strlen(pathText);
    if (hostLength >= sizeof parts.host || pathLength >= sizeof parts.path) return false;
    memcpy(parts.host, host, hostLength);
    memcpy(parts.path, pathText, pathLength + 1);

    if (char* colon = strchr(parts.host, ':')) {
        *colon = '\0';
        // Leading digits only; none gives 0, the scheme's default port to WinInet.
        unsigned long port = 0;
        for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p) {
            port = port * 10 + static_cast<unsigned long>(*p - '0');
            if (port > 0xFFFF) return false;
        }
        parts.port = static_cast<INTERNET_PORT>(port);
    }
    return true;
}

HRESULT CWinInet::Open(const char* url, DWORD contentLength, const char* headers)
{
    UrlParts parts;
    if (!SplitUrl(url, parts)) return HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL);
    if (!m_hInternet) return Cause(internetError_);
    m_hConnection.reset(
        InternetConnectA(m_hInternet.get(), parts.host, parts.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!m_hConnection || !SetTimeouts(m_hConnection.get(), timeout_)) return Cause(GetLastError());
    const DWORD flags = kRequestFlags | (parts.secure ? INTERNET_FLAG_SECURE : 0);
    m_hRequest.reset(HttpOpenRequestA(m_hConnection.get(), "POST", parts.path, "HTTP/1.0", nullptr, nullptr, flags, 0));
    if (!m_hRequest || !SetTimeouts(m_hRequest.get(), timeout_)) return Cause(GetLastError());
    RETURN_IF_FAILED(WithinDeadline());
    // A header the service needs and does not get shows in its reply.
    if (headers)
        IgnoreFailure(HttpAddRequestHeadersA(m_hRequest.get(), headers, static_cast<DWORD>(strlen(headers)), kHeaderFlags));
    INTERNET_BUFFERSA buffers;
    memset(&buffers, 0, sizeof buffers);
    buffers.dwStructSize = kBuffersRecordSize;
    buffers.dwBufferTotal = contentLength;
    if (!HttpSendRequestExA(m_hRequest.get(), &buffers, nullptr, 0, 0)) return Cause(GetLastError());
    declared_ = contentLength;
    // The entity of an https request goes out only over TLS. Wine, sending
    // through a proxy, starts the tunnel and would write the entity into it
    // in the clear: the request ends here instead, unwritten.
    if (parts.secure && !IsSecureChannel(m_hRequest.get())) {
        why_ = InsecureChannelText(Widened(parts.host), parts.port, ProxyOf(m_hInternet.get()));
        m_hRequest.reset();
        return kInsecureChannel;
    }
    return S_OK;
}

HRESULT CWinInet::Write(const void* data, DWORD count)
{
    HRESULT hr = WithinDeadline();
    DWORD written = 0;
    if (SUCCEEDED(hr) && !InternetWriteFile(m_hRequest.get(), data, count, &written)) hr = Cause(GetLastError());
    if (SUCCEEDED(hr) && written != count) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    if (FAILED(hr)) {
        why_ = L"Sending the request failed after " + std::to_wstring(written_) + L" of " +
               std::to_wstring(declared_) + L" bytes: " + CauseText(hr);
        return hr;
    }
    written_ += written;
    return S_OK;
}

HRESULT CWinInet::EndRequest()
{
    RETURN_IF_FAILED(WithinDeadline());
    if (!HttpEndRequestA(m_hRequest.get(), nullptr, 0, 0)) return Cause(GetLastError());
    if (PastDeadline()) return kExchangeTimedOut;
    // Wine's WinInet ends the request of a server that stayed silent before
    // its headers as a success with no status line, the socket's "would
    // block" left behind (a server that closed leaves no error).
    const DWORD error = GetLastError();
    DWORD status = 0;
    DWORD size = sizeof status;
    if (HttpQueryInfoA(m_hRequest.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
        status == 0 && error == WSAEWOULDBLOCK)
        return kExchangeTimedOut;
    pace_.Start();
    return S_OK;
}

long long CWinInet::GetContentLength()
{
    DWORD length = 0;
    DWORD size = sizeof length;
    if (!HttpQueryInfoA(m_hRequest.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr))
        return -1;
    return length;
}

DWORD CWinInet::GetStatusCode()
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoA(m_hRequest.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return 0;
    return status;
}

HRESULT CWinInet::Read(void* buffer, DWORD capacity, DWORD* countRead)
{
    *countRead = 0;
    DWORD limit = timeout_;
    if (deadline_) {
        if (PastDeadline()) return kExchangeTimedOut;
        limit = static_cast<DWORD>(std::min<ULONGLONG>(limit, std::max<ULONGLONG>(1, deadline_ - GetTickCount64())));
    }
    const HRESULT hr = ReadPaced(m_hRequest.get(), buffer, capacity, countRead, pace_, limit);
    if (FAILED(hr) && PastDeadline()) return kExchangeTimedOut;
    if (hr == kExchangeTimedOut && pace_.Stalled()) why_ = pace_.StallText();
    return hr;
}

ContentCoding CWinInet::ReplyCoding()
{
    char text[64];
    DWORD size = sizeof text;
    if (!m_hRequest) return ContentCoding::None;
    if (!HttpQueryInfoA(m_hRequest.get(), HTTP_QUERY_CONTENT_ENCODING, text, &size, nullptr))
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ContentCoding::Other : ContentCoding::None;
    std::wstring wide;
    for (DWORD i = 0; i < size && text[i]; ++i) wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return ContentCodingOf(wide);
}

bool CWinInet::ToUtf8(const wchar_t* text, size_t length, Utf8Text& out)
{
    out = Utf8Text();
    if (!text && length) return false;
    Utf8Pieces pieces;
    if (!pieces.Prepare({std::wstring_view(text ? text : L"", length)})) return false;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[pieces.length() + 1]);
    if (!bytes) return false;
    out.length = pieces.Read(bytes.get(), pieces.length());
    bytes[out.length] = '\0';
    out.bytes = std::move(bytes);
    return true;
}

bool Utf8Pieces::Prepare(std::initializer_list<std::wstring_view> pieces)
{
    pieces_.clear();
    length_ = current_ = offset_ = 0;
    try {
        pieces_.reserve(pieces.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::wstring_view wide : pieces) {
        if (wide.empty()) continue;
        if (wide.size() > 0x7FFFFFFF) return false;
        Piece piece;
        piece.wide = wide;
        if (IsAscii(wide)) {
            piece.size = wide.size();
        } else {
            const int size = static_cast<int>(wide.size());
            int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
            if (needed <= 0) return false;
            piece.converted.reset(new (std::nothrow) char[static_cast<size_t>(needed)]);
            if (!piece.converted) return false;
            if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, piece.converted.get(), needed, nullptr, nullptr) !=
                needed)
                return false;
            piece.size = static_cast<size_t>(needed);
        }
        length_ += piece.size;
        pieces_.push_back(std::move(piece));
    }
    return true;
}

size_t Utf8Pieces::Read(char* out, size_t count)
{
    size_t copied = 0;
    while (copied < count && current_ < pieces_.size()) {
        const Piece& piece = pieces_[current_];
        const size_t n = std::min(count - copied, piece.size - offset_);
        if (piece.converted) {
            memcpy(out + copied, piece.converted.get() + offset_, n);
        } else {
            const wchar_t* from = piece.wide.data() + offset_;
            for (size_t i = 0; i < n; ++i) out[copied + i] = static_cast<char>(from[i]);
        }
        copied += n;
        offset_ += n;
        if (offset_ == piece.size) {
            ++current_;
            offset_ = 0;
        }
    }
    return copied;
}

} // namespace lintrop
