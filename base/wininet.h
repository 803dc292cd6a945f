// The component's own HTTP client for the direct route: one object carries
// exactly one HTTP/1.0 POST exchange over WinInet, used synchronously.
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

namespace lintrop {

// The largest reply either route takes in (the direct route's CWinInet
// exchange and the toolkit connector), far above any real one; a 32-bit
// process, which could not hold a block of 1 GiB, takes a quarter of it. A
// reply that declares more is refused before anything is allocated, and one
// that grows past it (chunked or ended by the close) is cut off: both end the
// call with kReplyTooLarge.
#ifdef _WIN64
constexpr unsigned long long kMaxReplySize = 1ull << 30;
#else
constexpr unsigned long long kMaxReplySize = 256ull << 20;
#endif
constexpr HRESULT kReplyTooLarge = static_cast<HRESULT>(0x800710F0);  // ERROR_MESSAGE_EXCEEDS_MAX_SIZE
// The description of kReplyTooLarge: a reply that declares `declared` bytes,
// or (0) one that grew past the limit as it came or was decoded.
std::wstring ReplyTooLargeText(unsigned long long declared);
// A reply that ends before its declared length (the connection closed or
// reset): no half reply passes for a whole one, on either route.
constexpr HRESULT kReplyCutShort = static_cast<HRESULT>(0x80072EFF);  // ERROR_INTERNET_CONNECTION_RESET
// A server that fell silent for the whole time-out, before or inside its
// reply: the code Windows' WinInet gives, whatever error the platform shows.
constexpr HRESULT kExchangeTimedOut = static_cast<HRESULT>(0x80072EE2);  // ERROR_INTERNET_TIMEOUT

// An https request whose connection is not secure when its entity is about to
// go out (a proxy's tunnel that the platform did not secure): nothing of the
// entity is written, and the exchange ends with this code.
constexpr HRESULT kInsecureChannel = static_cast<HRESULT>(0x80072F7D);  // ERROR_INTERNET_SECURITY_CHANNEL_ERROR

// A transport failure's cause in words, its code beside it.
std::wstring CauseText(HRESULT hr);

// Whether the connection under a sent request is a TLS one (its security
// flags say so once the platform has secured it, before any entity byte).
bool IsSecureChannel(HINTERNET request);
// The proxy an Internet handle sends through, empty when it goes direct.
std::wstring ProxyOf(HINTERNET internet);
// Why an https request to `host`:`port` was not sent, for a description.
std::wstring InsecureChannelText(std::wstring_view host, INTERNET_PORT port, std::wstring_view proxy);

// The pace a reply must keep once its headers have arrived: at least
// `minBytes` in every `windowMs`, or the exchange ends with kExchangeTimedOut
// (a receive time-out restarts with every byte, so a service that sends one
// byte a second would otherwise hold the call for as long as it likes). The
// environment variable LINTROP_REPLY_PACE ("milliseconds:bytes") changes it
// for the exchanges that start afterwards; the default is 1 KiB a minute.
struct ReplyPace {
    DWORD windowMs = 60000;
    DWORD minBytes = 1024;
    static ReplyPace Current();
};

// Watches one reply's pace: each window starts when the previous one has seen
// its bytes.
class PaceWatch {
public:
    PaceWatch() : pace_(ReplyPace::Current()) {}
    // The reply headers have arrived: the first window starts.
    void Start();
    void Count(DWORD bytes);
    bool Stalled() const;
    // Milliseconds left in the current window (at least 1), for the next wait.
    DWORD Left() const;
    // What a stalled reply is told, for a description.
    std::wstring StallText() const;

private:
    ReplyPace pace_;
    ULONGLONG windowStart_ = 0;
    unsigned long long windowBytes_ = 0;
};

// Reads at most `capacity` bytes of what has arrived of the reply (waiting
// for some when none has), no longer than the watch's window allows: a
// stalled reply gives kExchangeTimedOut; a count of 0 read is the end.
// `timeout`: the longest silence, milliseconds (0: none but the window).
HRESULT ReadPaced(HINTERNET request, void* buffer, DWORD capacity, DWORD* countRead, PaceWatch& pace,
                  DWORD timeout);

// Send and receive time-out of the direct route, in milliseconds, set on the
// handles that carry the exchange (a time-out on the Internet handle alone
// does not reach the request under Wine, and Wine has no default): a silent
// server ends the call with the platform's error. A receive time-out restarts
// with every byte, so a slow but live upload or download is not cut.
constexpr DWORD kExchangeTimeout = 60000;

// An overall bound on every direct-route exchange the calling thread starts
// while the scope lives: each ends with kExchangeTimedOut at the latest
// `limit` ms after it began, whatever the server sends (the receive time-out
// alone restarts with every byte, so a reply that trickles never ends). For
// exchanges a person waits on; scopes nest, the inner one holding.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(DWORD limit);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
    // The bound in force on this thread, 0 for none.
    static DWORD Current();

private:
    DWORD previous_;
};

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

    // Each step answers S_OK or why it failed: the Win32 error of the failing
    // WinInet call as an HRESULT, kept from the moment it happened;
    // kExchangeTimedOut for a server that fell silent (the time-out ended
    // the exchange, or its overall bound passed).

    // Connects and starts a POST whose entity is `contentLength` bytes, with
    // `headers` (CR LF ended lines) added. A missing or malformed URL is
    // ERROR_INTERNET_INVALID_URL; a host that cannot be reached fails here,
    // when sending starts.
    HRESULT Open(const char* url, DWORD contentLength, const char* headers);
    // S_OK when the whole count was accepted (ERROR_WRITE_FAULT when fewer were).
    HRESULT Write(const void* data, DWORD count);
    // The reply headers are available afterwards. A failure also shows up as
    // a reply without a declared length.
    HRESULT EndRequest();
    // The reply's declared entity length, -1 when it declares none.
    long long GetContentLength();
    // The reply's HTTP status, 0 when there is none.
    DWORD GetStatusCode();
    // A count of 0 read means the entity is finished.
    HRESULT Read(void* buffer, DWORD capacity, DWORD* countRead);
    // The reply's Content-Encoding (the direct route asks for none; a server
    // or a proxy may use one all the same).
    ContentCoding ReplyCoding();

    // What the last failure was, in words (empty when there is nothing to
    // add to its code): the cause of a failed write, an insecure channel, a
    // stalled reply.
    const std::wstring& Why() const { return why_; }

    // The whole text (embedded NULs included) as UTF-8; false when it cannot
    // be converted or the bytes cannot be allocated.
    static bool ToUtf8(const wchar_t* text, size_t length, Utf8Text& out);

    // Scheme, host, port and path of `url` ("scheme://host[:port][/path]").
    static bool SplitUrl(const char* url, UrlParts& parts);

private:
    // The cause of a failed WinInet call from its Win32 error.
    HRESULT Cause(DWORD error) const;
    // Under an overall bound: kExchangeTimedOut once it has passed; otherwise
    // the handles' time-outs shortened to what is left.
    HRESULT WithinDeadline();
    bool PastDeadline() const;

    DWORD timeout_;
    ULONGLONG deadline_ = 0;  // tick count; 0: none
    PaceWatch pace_;
    unsigned long long written_ = 0;
    DWORD declared_ = 0;
    std::wstring why_;
    DWORD internetError_ = 0;  // why the Internet handle could not be opened
    // Declared parent first: the request closes first, the session last.
    unique_hinternet m_hInternet;
    unique_hinternet m_hConnection;
    unique_hinternet m_hRequest;
};

} // namespace lintrop
