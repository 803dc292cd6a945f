// What the benchmark programs share: the clock, the process's peak working
// set, and one bare WinInet exchange (what the product's request path is
// measured against: the same flags, the same 2000-byte writes).
#pragma once

#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <cstdio>
#include <string>

#include "base/wininet.h"

namespace bench {

inline double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

inline size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// A process argument as a wide text (the ANSI code page's).
inline std::wstring Wide(const char* text)
{
    std::wstring out(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], static_cast<int>(out.size()));
    out.resize(out.size() ? out.size() - 1 : 0);
    return out;
}

inline bool ReadFileBytes(const char* path, std::string& out)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    fclose(f);
    return true;
}

// The failure line the bench scripts read.
inline int Fail(const char* what, HRESULT hr)
{
    printf("error=%s:0x%08lX\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// One POST of `length` bytes in 2000-byte writes with `headers` (CR LF ended
// lines) added, the reply read to its end. `next(sent, want, at)` points `at`
// at up to `want` further bytes of the entity and answers how many (0: none).
// The reply's bytes are kept in `reply` when one is given.
template <class Next>
inline bool BareExchangeWith(const lintrop::UrlParts& parts, const std::string& headers, DWORD length, DWORD flags,
                             Next next, std::string* reply = nullptr)
{
    // Declared parent first: the request closes first.
    lintrop::unique_hinternet internet(InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    lintrop::unique_hinternet connection(
        InternetConnectA(internet.get(), parts.host, parts.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    lintrop::unique_hinternet request(
        HttpOpenRequestA(connection.get(), "POST", parts.path, "HTTP/1.0", nullptr, nullptr, flags, 0));
    HINTERNET req = request.get();
    HttpAddRequestHeadersA(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    INTERNET_BUFFERSA buffers = {};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = length;
    bool ok = HttpSendRequestExA(req, &buffers, nullptr, 0, 0);
    for (DWORD sent = 0; ok && sent < length;) {
        const char* at = nullptr;
        DWORD n = next(sent, length - sent < 2000 ? length - sent : 2000, at), written = 0;
        ok = n > 0 && InternetWriteFile(req, at, n, &written) && written == n;
        sent += n;
    }
    HttpEndRequestA(req, nullptr, 0, 0);
    if (reply) reply->clear();
    char block[4096];
    DWORD got = 0;
    while (ok && InternetReadFile(req, block, sizeof block, &got) && got) {
        if (reply) reply->append(block, got);
    }
    return ok;
}

inline bool BareExchange(const lintrop::UrlParts& parts, const std::string& headers, const char* bytes, DWORD length,
                         DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                         std::string* reply = nullptr)
{
    return BareExchangeWith(
        parts, headers, length, flags,
        [bytes](DWORD sent, DWORD want, const char*& at) {
            at = bytes + sent;
            return want;
        },
        reply);
}

// The same exchange with the entity read from `file` in 1 MB blocks (of
// whole writes) while it is written in 2000-byte writes.
inline bool BareExchangeFromFile(const lintrop::UrlParts& parts, const std::string& headers, HANDLE file,
                                 DWORD length, DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE)
{
    std::string block(2000 * 512, '\0');  // whole writes only
    DWORD have = 0, used = 0;
    return BareExchangeWith(parts, headers, length, flags, [&](DWORD, DWORD want, const char*& at) -> DWORD {
        if (used == have) {
            have = used = 0;
            if (!ReadFile(file, &block[0], static_cast<DWORD>(block.size()), &have, nullptr)) return 0;
        }
        DWORD n = want < have - used ? want : have - used;
        at = block.data() + used;
        used += n;
        return n;
    });
}

} // namespace bench
