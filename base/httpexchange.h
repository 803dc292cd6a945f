// One HTTP POST exchange over WinInet, used synchronously, for both routes:
// the direct route's CWinInet and the toolkit stand-in's connector. What
// differs between them (user agent, proxy, HTTP version, request flags, how
// the entity goes out, which statuses are a reply) is a route's data; the
// steps, the time-outs, the reply's pace, the reading into one bounded block
// and the cause of a failure are the same for both.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "gzip.h"
#include "handles.h"

namespace lintrop {

// The largest reply either route takes in, far above any real one; a 32-bit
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
// The description of a reply that ended after `received` of its `declared`
// bytes, and of one whose block of `declared` bytes cannot be had.
std::wstring ReplyCutText(unsigned long long received, unsigned long long declared);
std::wstring NoRoomText(unsigned long long declared);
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

// Send and receive time-out of an exchange, in milliseconds, set on the
// handles that carry it (a time-out on the Internet handle alone does not
// reach the request under Wine, and Wine has no default): a silent server
// ends the call with the platform's error. A receive time-out restarts with
// every byte, so a slow but live upload or download is not cut.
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

// A route's wire behaviour, given to every exchange it makes.
struct HttpRoute {
    const wchar_t* userAgent;
    const wchar_t* version;  // of the request line
    DWORD flags;             // request flags; INTERNET_FLAG_SECURE is added for an https target
    bool connectTimeout;     // the time-out bounds connecting too (else the platform's default does)
    // The entity is written in the caller's pieces after the send has started
    // (its length declared first); else it goes out inside the one send call.
    bool streamed;
    bool bounded;  // the thread's ExchangeDeadline holds
    // The statuses that are a reply; none listed: any status is. Another
    // status ends the exchange with `refusedStatus`.
    const DWORD* accepted;
    size_t acceptedCount;
    HRESULT refusedStatus;
};

// Where an exchange goes.
struct HttpTarget {
    const wchar_t* host;
    INTERNET_PORT port;  // 0: the scheme's default
    const wchar_t* path;
    bool secure;
};

// The step of an exchange that failed, named in its description.
enum class ExchangeStep { None, Url, Session, Connect, Request, Send, Write, End, Status, Read, Decode };

// One exchange: created (its Internet handle opened), opened (connected, the
// request started), its entity sent, ended, its reply read; destroyed. Each
// step answers S_OK or why it failed: the Win32 error of the failing WinInet
// call as an HRESULT, kept from the moment it happened (Cause(), Step(),
// Why()); kExchangeTimedOut for a server that fell silent (the time-out ended
// the exchange, or its overall bound passed).
class HttpExchange {
public:
    // `access` and `proxy` as InternetOpen takes them.
    HttpExchange(const HttpRoute& route, DWORD timeout, DWORD access = INTERNET_OPEN_TYPE_PRECONFIG,
                 const wchar_t* proxy = nullptr);
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Connects and opens the POST with `headers` (CR LF ended lines, none:
    // null). On a streamed route the send starts here with `contentLength`
    // declared, and the entity follows through Write; otherwise Send carries it.
    HRESULT Open(const HttpTarget& target, const wchar_t* headers, DWORD headersLength, DWORD contentLength);
    // The whole entity in the send call; the reply headers are then there.
    HRESULT Send(const void* entity, DWORD length);
    // S_OK when the whole count was accepted (ERROR_WRITE_FAULT when fewer were).
    HRESULT Write(const void* data, DWORD count);
    // Ends a streamed request; the reply headers are available afterwards.
    HRESULT EndRequest();
    // The route's status rule on the reply's status.
    HRESULT CheckStatus();
    // The reply's HTTP status, 0 when there is none.
    DWORD Status();
    // The reply's declared entity length, -1 when it declares none.
    long long ContentLength();
    // Whether the reply is framed by chunks (its declared length then means nothing).
    bool Chunked();
    // At most `capacity` bytes of what has arrived; a count of 0 read means
    // the entity is finished.
    HRESULT Read(void* buffer, DWORD capacity, DWORD* countRead);
    // The reply's Content-Encoding.
    ContentCoding ReplyCoding();

    // The last failure: its step, its cause and a description naming both
    // (empty while nothing failed).
    ExchangeStep Step() const { return step_; }
    HRESULT Cause() const { return cause_; }
    const std::wstring& Why() const { return why_; }
    // Records a failure of the caller's own around the exchange (a cut or
    // undecodable reply) in the same way; answers `hr`.
    HRESULT Fail(ExchangeStep step, HRESULT hr, const std::wstring& why = std::wstring());

    HINTERNET request() const { return request_.get(); }

private:
    HRESULT Failed(ExchangeStep step, DWORD error);
    HRESULT WithinDeadline();
    bool PastDeadline() const;
    HRESULT SecureOrRefused();

    const HttpRoute& route_;
    DWORD timeout_;
    ULONGLONG deadline_ = 0;  // tick count; 0: none
    PaceWatch pace_;
    HttpTarget target_{};
    wchar_t hostText_[256] = {};
    const wchar_t* headers_ = nullptr;  // a non-streamed route's, for the send call
    DWORD headersLength_ = 0;
    unsigned long long written_ = 0;
    unsigned long long received_ = 0;
    DWORD declared_ = 0;
    DWORD sessionError_ = 0;  // why the Internet handle could not be opened
    ExchangeStep step_ = ExchangeStep::None;
    HRESULT cause_ = S_OK;
    std::wstring why_;
    // Declared parent first: the request closes first, the session last.
    unique_hinternet session_;
    unique_hinternet connection_;
    unique_hinternet request_;
};

// Smallest room a reply without a declared length grows by.
constexpr size_t kReplyGrowth = 65536;

// Reads a reply entity into `block`: `declared` bytes (-1: until the
// connection ends, at most kMaxReplySize), asking for at most `most` bytes a
// read, with `read(into, capacity, &count)` (an exchange's Read, or a
// wrapper around it). `onRead(received)` follows every read: anything but
// S_OK ends the reading with that answer. A declared block that cannot be
// had is E_OUTOFMEMORY; an entity that ends short of its declared length is
// kReplyCutShort; one that goes past the ceiling kReplyTooLarge; a failed
// read ends with its code.
template <class ReadFn, class OnRead>
HRESULT ReadEntity(ReadFn&& read, GrowingBlock& block, long long declared, uint64_t most, OnRead&& onRead)
{
    if (declared >= 0 && !block.Reserve(static_cast<size_t>(declared))) return E_OUTOFMEMORY;
    for (;;) {
        size_t room = 0;
        if (declared >= 0) {
            room = static_cast<size_t>(declared) - block.size();
            if (room == 0) break;
        } else {
            // At the ceiling, one more byte decides: a reply that goes on is
            // refused rather than held.
            if (block.size() >= kMaxReplySize) {
                BYTE probe = 0;
                DWORD more = 0;
                const HRESULT hr = read(&probe, 1, &more);
                if (FAILED(hr)) return hr;
                if (more) return kReplyTooLarge;
                break;
            }
            if (!block.Make(kReplyGrowth)) return E_OUTOFMEMORY;
            room = std::min<size_t>(block.capacity(), static_cast<size_t>(kMaxReplySize)) - block.size();
        }
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(room, most));
        DWORD got = 0;
        const HRESULT hr = read(block.data() + block.size(), want, &got);
        if (FAILED(hr)) return hr;
        block.Grow(got);
        const HRESULT next = onRead(block.size());
        if (next != S_OK) return next;
        if (got == 0) break;
    }
    return declared >= 0 && block.size() != static_cast<size_t>(declared) ? kReplyCutShort : S_OK;
}

// A received entity in its content coding made plain, in place: gzip is
// decoded whole, a coding nobody asked for is kDecodingFailed.
HRESULT DecodeEntity(ContentCoding coding, GrowingBlock& block);

} // namespace lintrop
