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

// The direct route's wire behaviour: HTTP/1.0 through the user's proxy
// settings, never answered from the cache and no reply written into the
// user's URL cache (a sign-in reply carries the session identifier, and the
// cache would grow by a file a call); the entity streamed after its length;
// any status a reply.
const HttpRoute kDirectRoute = {L"Wexo_WinInet", L"HTTP/1.0", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                                false, true, true, nullptr, 0, S_OK};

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

// Narrow text of the thread's ANSI code page as the wide text the platform's
// narrow calls would make of it, into `out` (room for `room` characters and
// the NUL); false when it does not fit.
bool Widen(const char* text, size_t length, wchar_t* out, size_t room)
{
    if (length == 0) {
        out[0] = L'\0';
        return true;
    }
    if (length > room) return false;
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out, static_cast<int>(room));
    if (n <= 0) return false;
    out[n] = L'\0';
    return true;
}

} // namespace

CWinInet::CWinInet(DWORD timeout) : exchange_(kDirectRoute, timeout) {}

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
    if (!SplitUrl(url, parts)) return exchange_.Fail(ExchangeStep::Url, HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL));
    // Host and path fit the buffers SplitUrl filled; the header text (three
    // short lines) a buffer of the stack, a longer one a block of its own.
    wchar_t host[sizeof parts.host];
    wchar_t path[sizeof parts.path];
    wchar_t shortHeaders[512];
    std::unique_ptr<wchar_t[]> longHeaders;
    wchar_t* headerText = shortHeaders;
    const size_t headerLength = headers ? strlen(headers) : 0;
    if (headerLength >= _countof(shortHeaders)) {
        longHeaders.reset(new (std::nothrow) wchar_t[headerLength + 1]);
        if (!longHeaders) return exchange_.Fail(ExchangeStep::Request, E_OUTOFMEMORY);
        headerText = longHeaders.get();
    }
    if (!Widen(parts.host, strlen(parts.host), host, _countof(host) - 1) ||
        !Widen(parts.path, strlen(parts.path), path, _countof(path) - 1) ||
        !Widen(headers ? headers : "", headerLength, headerText,
               longHeaders ? headerLength : _countof(shortHeaders) - 1))
        return exchange_.Fail(ExchangeStep::Url, HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL));
    const HttpTarget target = {host, parts.port, path, parts.secure};
    return exchange_.Open(target, headers ? headerText : nullptr, static_cast<DWORD>(wcslen(headerText)),
                          contentLength);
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
