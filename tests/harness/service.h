// C++ side of the scriptable test service (tests/service/README.md): finds
// its ports, queues scripted replies, reads back the raw requests it got.
// Talks to the service over plain Winsock, apart from the WinInet under test.
// Link ws2_32.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "check.h"

namespace svc {

// One DIME record of a scripted reply; the first record of a message is the
// envelope (type: SOAP envelope URI), the others attachments.
struct DimeRecord {
    std::string data;
    std::string type;  // empty: the service's default for the position
    std::string tnf;   // "uri", "media", "unknown", "none"; empty: default
    std::string id;
    size_t chunk = 0;  // payload bytes per chunk record; 0: one record
};

struct Reply {
    int status = 200;
    std::string reason;                                        // empty: standard phrase
    std::vector<std::pair<std::string, std::string>> headers;  // empty: text/xml
    std::string body;                                          // bytes
    std::vector<DimeRecord> dime;                              // body becomes this DIME message
    std::string contentLength = "auto";                        // "auto", "none" or a number
    size_t chunk = 0;                                          // trickle the body in pieces
    int pauseMs = -1;                                          // between pieces (service default)
    long long closeAfter = -1;                                 // reset after this many body bytes
    long long truncate = -1;                                   // cut the body (before its length is taken)
    // Before the reply goes out, the service overwrites bytes of a file
    // (a Unix path): a change no Windows sharing rule can keep out.
    std::string alterPath;
    long long alterOffset = 0;
    std::string alterBytes;
};

// A plain XML reply.
inline Reply Xml(const std::string& body, int status = 200)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// Paces of a reply's body against the shortened bound on slow replies
// (LINTROP_REPLY_PACE = kShortPace: at least 1024 bytes in every 2 s): one
// that trickles, one that keeps up.
constexpr const wchar_t kShortPace[] = L"2000:1024";
constexpr const char kShortPaceText[] = "fewer than 1024 bytes in 2.0 s";
struct Pace {
    const char* what;
    size_t chunk;
    int pauseMs;
    bool tooSlow;
};
inline const Pace (&Paces())[2]
{
    static const Pace paces[2] = {{"one byte a second", 1, 1000, true}, {"600 bytes every 0.4 s", 600, 400, false}};
    return paces;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

namespace detail {

inline std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

using lintrop::Base64;

inline std::string ReplyJson(const Reply& r)
{
    std::string j = "{\"status\":" + std::to_string(r.status);
    if (!r.reason.empty()) j += ",\"reason\":" + JsonString(r.reason);
    if (!r.headers.empty()) {
        j += ",\"headers\":[";
        for (size_t i = 0; i < r.headers.size(); ++i)
            j += (i ? "," : "") + std::string("[") + JsonString(r.headers[i].first) + "," +
                 JsonString(r.headers[i].second) + "]";
        j += "]";
    }
    if (!r.dime.empty()) {
        j += ",\"dime\":[";
        for (size_t i = 0; i < r.dime.size(); ++i) {
            const DimeRecord& d = r.dime[i];
            j += std::string(i ? "," : "") + "{\"data_b64\":\"" + Base64(d.data) + "\"";
            if (!d.type.empty()) j += ",\"type\":" + JsonString(d.type);
            if (!d.tnf.empty()) j += ",\"tnf\":" + JsonString(d.tnf);
            if (!d.id.empty()) j += ",\"id\":" + JsonString(d.id);
            if (d.chunk) j += ",\"chunk\":" + std::to_string(d.chunk);
            j += "}";
        }
        j += "]";
    } else {
        j += ",\"body_b64\":\"" + Base64(r.body) + "\"";
    }
    if (r.contentLength == "auto" || r.contentLength == "none")
        j += ",\"content_length\":\"" + r.contentLength + "\"";
    else
        j += ",\"content_length\":" + r.contentLength;
    if (r.chunk) j += ",\"chunk\":" + std::to_string(r.chunk);
    if (r.pauseMs >= 0) j += ",\"pause_ms\":" + std::to_string(r.pauseMs);
    if (r.closeAfter >= 0) j += ",\"close_after\":" + std::to_string(r.closeAfter);
    if (r.truncate >= 0) j += ",\"truncate\":" + std::to_string(r.truncate);
    if (!r.alterPath.empty())
        j += ",\"alter_file\":{\"path\":" + JsonString(r.alterPath) + ",\"offset\":" + std::to_string(r.alterOffset) +
             ",\"data_b64\":\"" + Base64(r.alterBytes) + "\"}";
    return j + "}";
}

inline std::string ReadFileText(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
        fclose(f);
    }
    return text;
}

} // namespace detail

// The build directory as a Windows path (LINTROP_BUILD is the host path).
inline std::string BuildDir()
{
    const char* build = getenv("LINTROP_BUILD");
    return build ? std::string("Z:") + build : std::string();
}

// Port of a listener: "http", "https" (trusted certificate for localhost),
// "https_untrusted", "soaplite" (the SOAP::Lite peer); 0 when unknown.
inline int Port(const char* listener)
{
    std::string text = detail::ReadFileText(BuildDir() + "/service/ports.json");
    std::string key = std::string("\"") + listener + "\":";
    size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    return atoi(text.c_str() + at + key.size());
}

// The SOAP::Lite peer is part of the suite (tools/install-deps.sh installs
// it): a case that needs it fails where it does not run, saying how to get it.
inline bool PeerRuns()
{
    return th::check(Port("soaplite") != 0, "the SOAP::Lite peer runs", __FILE__, __LINE__,
                     "install libsoap-lite-perl (make deps), then run the tests again");
}

// URL of `path` on a listener: http://127.0.0.1:P for plain listeners,
// https://localhost:P for TLS ones (the certificates name localhost).
inline std::string Url(const char* listener, const std::string& path = "/")
{
    std::string l = listener;
    bool tls = l.compare(0, 5, "https") == 0;
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port(listener)) + path;
}

inline std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

inline std::wstring WUrl(const char* listener, const std::string& path = "/")
{
    return Wide(Url(listener, path));
}

// Winsock for the helper (and for tests that open sockets of their own).
inline bool StartWinsock()
{
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// One HTTP/1.0 exchange with the service's plain listener.
inline HttpAnswer Control(const char* method, const std::string& path, const std::string& body = {})
{
    HttpAnswer answer;
    if (!StartWinsock()) return answer;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return answer;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(Port("http")));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::string request = std::string(method) + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        size_t sent = 0;
        while (sent < request.size()) {
            int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char b[65536];
        int n;
        while ((n = recv(s, b, sizeof b, 0)) > 0) reply.append(b, static_cast<size_t>(n));
    }
    closesocket(s);
    size_t space = reply.find(' ');
    size_t end = reply.find("\r\n\r\n");
    if (space == std::string::npos || end == std::string::npos) return answer;
    answer.status = atoi(reply.c_str() + space + 1);
    answer.body = reply.substr(end + 4);
    return answer;
}

// A loopback port that nothing listens on (just released by the system).
inline int ClosedPort()
{
    if (!StartWinsock()) return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
    closesocket(s);
    return ntohs(at.sin_port);
}

// A loopback listener that takes connections (the system completes them)
// and never says a word: a server silent before its reply headers.
class SilentListener {
public:
    SilentListener()
    {
        if (!StartWinsock()) return;
        s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        if (bind(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s_, 4) != 0 ||
            getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        port_ = ntohs(at.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener()
    {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    std::wstring Url(const char* path) const
    {
        return Wide("http://127.0.0.1:" + std::to_string(port_) + path);
    }
    explicit operator bool() const { return port_ != 0; }

private:
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
};

// Forgets queued replies and recorded requests.
inline bool Reset()
{
    return Control("POST", "/_control/reset").status == 200;
}

// Replaces the queue of scripted replies; each later request takes the next.
inline bool Script(const std::vector<Reply>& replies)
{
    std::string json = "{\"replies\":[";
    for (size_t i = 0; i < replies.size(); ++i) json += (i ? "," : "") + detail::ReplyJson(replies[i]);
    json += "]}";
    return Control("POST", "/_control/script", json).status == 200;
}

inline bool Script(const Reply& reply)
{
    return Script(std::vector<Reply>{reply});
}

inline int Count()
{
    return atoi(Control("GET", "/_control/count").body.c_str());
}

// Raw bytes of recorded request `index` (-1: the last): request line and
// headers as received, the blank line, then the body.
inline std::string Raw(int index = -1)
{
    return Control("GET", "/_control/request/" + std::to_string(index)).body;
}

inline std::string Head(int index = -1)
{
    std::string raw = Raw(index);
    size_t end = raw.find("\r\n\r\n");
    return end == std::string::npos ? raw : raw.substr(0, end + 4);
}

inline std::string Body(int index = -1)
{
    return Control("GET", "/_control/body/" + std::to_string(index)).body;
}

// Stops keeping request bodies (a bulk transfer): their lengths stay.
inline bool RecordBodies(bool keep)
{
    return Control("POST", "/_control/record", keep ? "{\"bodies\": true}" : "{\"bodies\": false}").status == 200;
}

// The length of the body of recorded request `index` as it arrived, kept or not.
inline long long BodyLength(int index)
{
    const std::string json = Control("GET", "/_control/requests").body;
    size_t at = 0;
    for (int i = 0; i <= index; ++i) {
        at = json.find("\"body_length\":", at);
        if (at == std::string::npos) return -1;
        at += 14;
    }
    return atoll(json.c_str() + at);
}

// The request's lines before the blank line, without their CR LF.
inline std::vector<std::string> HeadLines(int index = -1)
{
    std::vector<std::string> lines;
    std::string head = Head(index);
    size_t at = 0;
    for (size_t end; (end = head.find("\r\n", at)) != std::string::npos && end != at; at = end + 2)
        lines.push_back(head.substr(at, end - at));
    return lines;
}

// The value of header `name` (any letter case) in recorded request `index`,
// or "(missing)".
inline std::string HeaderValue(const std::string& name, int index = -1)
{
    for (const std::string& line : HeadLines(index)) {
        if (line.size() > name.size() && _strnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            size_t start = line.find_first_not_of(' ', name.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return "(missing)";
}

// Which listener took recorded request `index`: "http", "https", ...
inline std::string Listener(int index = -1)
{
    std::string all = Control("GET", "/_control/requests").body;
    std::vector<std::string> names;
    const std::string key = "\"listener\": \"";
    for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
        size_t start = at + key.size();
        names.push_back(all.substr(start, all.find('"', start) - start));
    }
    if (names.empty()) return {};
    if (index < 0) index += static_cast<int>(names.size());
    return index >= 0 && index < static_cast<int>(names.size()) ? names[static_cast<size_t>(index)] : std::string();
}

} // namespace svc
