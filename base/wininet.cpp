/*
 * Runs one POST over WinInet and supplies the UTF-8 bytes for its body. An exchange moves strictly
 * forward: Open cuts the URL and starts the request, Write sends the body, EndRequest closes it,
 * and only then can the status, headers and entity be read. A thread-wide limit is turned into a
 * fixed end time when the client is constructed, and the blocking steps check it and shorten the
 * handles' time-outs to what remains. Wide text is prepared as pieces that are then copied out in
 * runs, so large ASCII text needs no second full copy.
 */
#include "wininet.h"

#include "com.h"

#include <algorithm>
#include <cstring>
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

// ORs all units together, so one unit of 0x80 or more leaves a high bit set in the result. Empty
// text counts as ASCII.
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
    // The length is compared first because the scheme is not terminated here: "https:" arrives as
    // 6, drops to 5 and matches, while "http:" drops to 4 and does not.
    return length == 5 && _strnicmp(scheme, "https", 5) == 0;
}

// The request flags: never answered from the cache, and no reply written into
// the user's URL cache (a sign-in reply carries the session identifier, and
// the cache would grow by a file a call).
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

// Stops at the first option that fails, so the caller can still read that call's error with
// GetLastError.
bool SetTimeouts(HINTERNET h, DWORD ms)
{
    for (DWORD option : {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        if (!InternetSetOptionA(h, option, &ms, sizeof ms)) return false;
    return true;
}

// The limit in milliseconds, 0 for none. Being per thread, it leaves exchanges started on other
// threads unbounded.
thread_local DWORD currentDeadline = 0;

} // namespace

// The previous limit is saved here and put back by the destructor, so scopes must end in reverse
// order on the thread that opened them. An inner limit replaces the outer one even when it is
// longer, and 0 lifts it.
ExchangeDeadline::ExchangeDeadline(DWORD limit) : previous_(currentDeadline) { currentDeadline = limit; }
ExchangeDeadline::~ExchangeDeadline() { currentDeadline = previous_; }
DWORD ExchangeDeadline::Current() { return currentDeadline; }

CWinInet::CWinInet(DWORD timeout) : timeout_(timeout)
{
    // The limit is read once, and the time runs from construction, not from Open. With a tick
    // count of 1,000,000 and a limit of 15,000 the exchange must end by 1,015,000, even if the
    // scope has closed by then.
    if (const DWORD limit = ExchangeDeadline::Current()) deadline_ = GetTickCount64() + limit;
    m_hInternet.reset(InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    // A constructor cannot return the failure, and later calls would overwrite the thread's last
    // error, so it is kept for Open to report.
    if (!m_hInternet) internetError_ = GetLastError();
}

bool CWinInet::PastDeadline() const
{
    return deadline_ && GetTickCount64() >= deadline_;
}

HRESULT CWinInet::Cause(DWORD error) const
{
    // Wine's reads report the socket's time-out, Windows' WinInet its own;
    // past the overall bound, whatever a call then reports is the time-out.
    if (error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT || PastDeadline()) return kExchangeTimedOut;
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code becomes E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT CWinInet::WithinDeadline()
{
    if (!deadline_) return S_OK;
    if (PastDeadline()) return kExchangeTimedOut;
    const ULONGLONG left = deadline_ - GetTickCount64();
    // The shorter of the two waits applies: with a time-out of 60,000 and 2,500 ms left, each wait
    // gets 2,500; with 90,000 left it stays at 60,000. A remainder of exactly 0 is raised to 1.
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
    // No terminator is copied: the zero-filled buffer supplies it, which is why the host must be
    // shorter than its array, 63 characters at most.
    memcpy(parts.host, host, hostLength);
    memcpy(parts.path, pathText, pathLength + 1);

    if (char* colon = strchr(parts.host, ':')) {
        *colon = '\0';
        // Leading digits only; none gives 0, the scheme's default port to WinInet.
        unsigned long port = 0;
        for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p) {
            port = port * 10 + static_cast<unsigned long>(*p - '0');
            // Checked after every digit, so the number cannot overflow however many digits follow:
            // it never exceeds 655,359 before being refused.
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
    // Both conditions fail straight after a WinInet call, so GetLastError still belongs to the
    // call that failed.
    if (!m_hConnection || !SetTimeouts(m_hConnection.get(), timeout_)) return Cause(GetLastError());
    const DWORD flags = kRequestFlags | (parts.secure ? INTERNET_FLAG_SECURE : 0);
    m_hRequest.reset(HttpOpenRequestA(m_hConnection.get(), "POST", parts.path, "HTTP/1.0", nullptr, nullptr, flags, 0));
    if (!m_hRequest || !SetTimeouts(m_hRequest.get(), timeout_)) return Cause(GetLastError());
    // Without an overall bound this changes nothing and the full time-outs set above stay; with
    // one, they are shortened before sending starts.
    RETURN_IF_FAILED(WithinDeadline());
    if (headers) HttpAddRequestHeadersA(m_hRequest.get(), headers, static_cast<DWORD>(strlen(headers)), kHeaderFlags);
    INTERNET_BUFFERSA buffers;
    memset(&buffers, 0, sizeof buffers);
    buffers.dwStructSize = kBuffersRecordSize;
    // Only the total is announced here and no body data is attached. The Write calls that follow
    // must add up to this many bytes.
    buffers.dwBufferTotal = contentLength;
    if (!HttpSendRequestExA(m_hRequest.get(), &buffers, nullptr, 0, 0)) return Cause(GetLastError());
    return S_OK;
}

HRESULT CWinInet::Write(const void* data, DWORD count)
{
    RETURN_IF_FAILED(WithinDeadline());
    DWORD written = 0;
    if (!InternetWriteFile(m_hRequest.get(), data, count, &written)) return Cause(GetLastError());
    return written == count ? S_OK : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

HRESULT CWinInet::EndRequest()
{
    RETURN_IF_FAILED(WithinDeadline());
    if (!HttpEndRequestA(m_hRequest.get(), nullptr, 0, 0)) return Cause(GetLastError());
    // A success that arrives after the bound has passed still counts as timed out.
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
    return S_OK;
}

long long CWinInet::GetContentLength()
{
    DWORD length = 0;
    DWORD size = sizeof length;
    // The number is fetched as a DWORD and returned in a wider type, so -1 cannot be confused with
    // any declared length.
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
    if (deadline_) {
        // A read waits until its whole block has come: under a bound, ask only
        // for what has arrived, so that each wait is one the time-out limits.
        RETURN_IF_FAILED(WithinDeadline());
        DWORD available = 0;
        if (!InternetQueryDataAvailable(m_hRequest.get(), &available, 0, 0)) return Cause(GetLastError());
        if (PastDeadline()) return kExchangeTimedOut;
        // No data available means the entity is finished, which the caller sees as S_OK with a
        // count of 0.
        if (available == 0) return S_OK;
        // A buffer of 65,536 bytes with 1,460 available asks for 1,460. Short counts are therefore
        // normal, and callers must keep reading until they get 0.
        capacity = std::min(capacity, available);
    }
    if (!InternetReadFile(m_hRequest.get(), buffer, capacity, countRead)) return Cause(GetLastError());
    return S_OK;
}

ContentCoding CWinInet::ReplyCoding()
{
    char text[64];
    DWORD size = sizeof text;
    if (!m_hRequest) return ContentCoding::None;
    // A header value too long for the buffer is reported as an unknown coding instead of being
    // taken for an uncoded reply.
    if (!HttpQueryInfoA(m_hRequest.get(), HTTP_QUERY_CONTENT_ENCODING, text, &size, nullptr))
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ContentCoding::Other : ContentCoding::None;
    std::wstring wide;
    // The cast through unsigned char keeps bytes of 0x80 and above from being sign-extended into
    // other wide characters.
    for (DWORD i = 0; i < size && text[i]; ++i) wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return ContentCodingOf(wide);
}

bool CWinInet::ToUtf8(const wchar_t* text, size_t length, Utf8Text& out)
{
    out = Utf8Text();
    if (!text && length) return false;
    Utf8Pieces pieces;
    // The text goes through as a single piece. Null with a length of 0 is accepted and gives an
    // allocated empty string.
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
        // Reserving room for all pieces here keeps the only vector allocation inside the try, so
        // the push_back below does not have to grow it.
        pieces_.reserve(pieces.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::wstring_view wide : pieces) {
        // Empty pieces are dropped because WideCharToMultiByte fails on a length of 0, which would
        // make the whole preparation fail.
        if (wide.empty()) continue;
        // The conversion takes its length as an int, so longer pieces are refused before the cast
        // below.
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

// Continues where the previous call stopped, across piece borders. With pieces "abc" and "é", a
// count of 4 gives "abc" and the first byte of "é", and the next call gives the second; a run may
// thus end inside a character.
size_t Utf8Pieces::Read(char* out, size_t count)
{
    size_t copied = 0;
    while (copied < count && current_ < pieces_.size()) {
        const Piece& piece = pieces_[current_];
        const size_t n = std::min(count - copied, piece.size - offset_);
        if (piece.converted) {
            memcpy(out + copied, piece.converted.get() + offset_, n);
        } else {
            // In an ASCII piece one wide unit is one byte, so the byte offset also serves as the
            // index into the wide text.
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
