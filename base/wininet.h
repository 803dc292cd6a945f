// The component's own HTTP client for the direct route: one object carries
// exactly one HTTP/1.0 POST exchange (HttpExchange with the direct route's
// wire behaviour), its URL and header text given as narrow text.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gzip.h"
#include "handles.h"
#include "httpexchange.h"

namespace lintrop {

// A URL cut into what InternetConnectA and HttpOpenRequestA take. The buffer
// sizes bound what a URL may name; a longer host or path is refused.
struct UrlParts {
    char host[64] = {};
    char path[1024] = {};
    INTERNET_PORT port = 0;
    bool secure = false;
};

// UTF-8 bytes with one spare byte after `length`.
struct Utf8Text {
    std::unique_ptr<char[]> bytes;
    size_t length = 0;
};

// Wide text given as consecutive pieces, read out as UTF-8 in runs of any
// size without first being joined: ASCII pieces (a module's chunk data, tens
// of megabytes) are narrowed as they are read, other pieces are converted
// once when prepared. The pieces must outlive the object. Pieces must not
// split a surrogate pair.
class Utf8Pieces {
public:
    // False when a piece cannot be converted or its bytes cannot be allocated.
    bool Prepare(std::initializer_list<std::wstring_view> pieces);
    size_t length() const { return length_; }
    // Copies the next `count` bytes (at most what is left); answers how many.
    size_t Read(char* out, size_t count);

private:
    struct Piece {
        std::wstring_view wide;
        std::unique_ptr<char[]> converted;  // none for ASCII pieces
        size_t size = 0;
    };
    std::vector<Piece> pieces_;
    size_t length_ = 0;
    size_t current_ = 0;
    size_t offset_ = 0;
};

class CWinInet {
public:
    // `timeout`: send and receive time-out of the exchange, milliseconds.
    explicit CWinInet(DWORD timeout = kExchangeTimeout);
    CWinInet(const CWinInet&) = delete;
    CWinInet& operator=(const CWinInet&) = delete;
    virtual ~CWinInet();

    // Each step answers S_OK or why it failed (HttpExchange: the Win32 error
    // of the failing WinInet call as an HRESULT, kExchangeTimedOut for a
    // server that fell silent); Step() and Why() tell which step and how.

    // Connects and starts a POST whose entity is `contentLength` bytes, with
    // `headers` (CR LF ended lines) added. A missing or malformed URL is
    // ERROR_INTERNET_INVALID_URL; a host that cannot be reached fails here,
    // when sending starts.
    HRESULT Open(const char* url, DWORD contentLength, const char* headers);
    // S_OK when the whole count was accepted (ERROR_WRITE_FAULT when fewer were).
    HRESULT Write(const void* data, DWORD count) { return exchange_.Write(data, count); }
    // The reply headers are available afterwards. A failure also shows up as
    // a reply without a declared length.
    HRESULT EndRequest() { return exchange_.EndRequest(); }
    // The reply's declared entity length, -1 when it declares none.
    long long GetContentLength() { return exchange_.ContentLength(); }
    // The reply's HTTP status, 0 when there is none.
    DWORD GetStatusCode() { return exchange_.Status(); }
    // A count of 0 read means the entity is finished.
    HRESULT Read(void* buffer, DWORD capacity, DWORD* countRead)
    {
        return exchange_.Read(buffer, capacity, countRead);
    }
    // The reply's Content-Encoding (the direct route asks for none; a server
    // or a proxy may use one all the same).
    ContentCoding ReplyCoding() { return exchange_.ReplyCoding(); }

    // The last failure in words, naming its step and its cause (empty when
    // nothing failed).
    const std::wstring& Why() const { return exchange_.Why(); }
    ExchangeStep Step() const { return exchange_.Step(); }

    // The whole text (embedded NULs included) as UTF-8; false when it cannot
    // be converted or the bytes cannot be allocated.
    static bool ToUtf8(const wchar_t* text, size_t length, Utf8Text& out);

    // Scheme, host, port and path of `url` ("scheme://host[:port][/path]").
    static bool SplitUrl(const char* url, UrlParts& parts);

private:
    HttpExchange exchange_;
};

} // namespace lintrop
