// What the benchmark programs share: the clock, the process's peak working
// set, and one bare WinInet exchange (the floor the product's request path
// is measured against: the same flags, the same 2000-byte writes).
#pragma once

#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <string>

#include "core/wininet.h"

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

// One POST of `length` bytes in 2000-byte writes with `headers` (CR LF ended
// lines) added, the reply read to its end.
inline bool BareExchange(const lintrop::UrlParts& parts, const std::string& headers, const char* bytes, DWORD length,
                         DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE)
{
    HINTERNET internet = InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(internet, parts.host, parts.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestA(connection, "POST", parts.path, "HTTP/1.0", nullptr, nullptr, flags, 0);
    HttpAddRequestHeadersA(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    INTERNET_BUFFERSA buffers = {};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = length;
    bool ok = HttpSendRequestExA(req, &buffers, nullptr, 0, 0);
    for (DWORD sent = 0; ok && sent < length;) {
        DWORD n = length - sent < 2000 ? length - sent : 2000, written = 0;
        ok = InternetWriteFile(req, bytes + sent, n, &written) && written == n;
        sent += n;
    }
    HttpEndRequestA(req, nullptr, 0, 0);
    char reply[4096];
    DWORD got = 0;
    while (ok && InternetReadFile(req, reply, sizeof reply, &got) && got) {
    }
    InternetCloseHandle(req);
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    return ok;
}

// The same exchange with the entity read from `file` in 1 MB blocks (of
// whole writes) while it is written in 2000-byte writes.
inline bool BareExchangeFromFile(const lintrop::UrlParts& parts, const std::string& headers, HANDLE file,
                                 DWORD length, DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE)
{
    HINTERNET internet = InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(internet, parts.host, parts.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestA(connection, "POST", parts.path, "HTTP/1.0", nullptr, nullptr, flags, 0);
    HttpAddRequestHeadersA(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    INTERNET_BUFFERSA buffers = {};
    buffers.dwStructSize = sizeof buffers;
    buffers.dwBufferTotal = length;
    bool ok = HttpSendRequestExA(req, &buffers, nullptr, 0, 0);
    std::string block(2000 * 512, '\0');  // whole writes only
    DWORD have = 0, at = 0;
    for (DWORD sent = 0; ok && sent < length;) {
        if (at == have) {
            have = at = 0;
            ok = ReadFile(file, &block[0], static_cast<DWORD>(block.size()), &have, nullptr) && have > 0;
            if (!ok) break;
        }
        DWORD n = length - sent < 2000 ? length - sent : 2000, written = 0;
        if (n > have - at) n = have - at;
        ok = InternetWriteFile(req, block.data() + at, n, &written) && written == n;
        sent += n;
        at += n;
    }
    HttpEndRequestA(req, nullptr, 0, 0);
    char reply[4096];
    DWORD got = 0;
    while (ok && InternetReadFile(req, reply, sizeof reply, &got) && got) {
    }
    InternetCloseHandle(req);
    InternetCloseHandle(connection);
    InternetCloseHandle(internet);
    return ok;
}

} // namespace bench
