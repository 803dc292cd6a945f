// One 32 MB SetModuleData-sized request, timed, in one of two ways:
//   soapcall  through SoapCall (direct route, send share 98, reply reader)
//   bare      a bare WinInet loop making the same 2000-byte writes of the same
//             bytes (the fastest this request can go over WinInet here)
//   build     only prepares the request (the entity is encoded as it is written), timed
//   dump      writes the request's entity and header lines for curl
//   small     COUNT small calls through SoapCall (reply as a document), one after another
//   smallbare COUNT small exchanges of the same bytes through a bare WinInet
//             loop with the direct route's request flags; "smallcache" the
//             same with INTERNET_FLAG_RELOAD alone (replies written to the cache)
// usage: soapcall_bench MODE URL [OUT_DIR | COUNT]. Prints "seconds=... peak_ws=... bytes=..."
// ("calls=... seconds=..." for the small modes).
#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/namespaces.h"
#include "core/soapcall.h"
#include "bare.h"

using namespace lintrop;
using bench::BareExchange;
using bench::Now;
using bench::PeakWorkingSet;

namespace {

constexpr size_t kEntityBytes = 32u << 20;

// A SetModuleData body whose envelope is exactly kEntityBytes long: chunk
// data as base64-like text in a chunk list.
std::wstring Body()
{
    const std::wstring head = L"<SessionID>bench-session</SessionID><ModuleID>bench-module</ModuleID>"
                              L"<ChunkList><Chunk ID=\"1\"><DataCRC>12345</DataCRC><Data>";
    const std::wstring tail = L"</Data></Chunk></ChunkList>";
    detail::DirectRequest probe;
    if (FAILED(detail::BuildDirectRequest(L"http://x/", L"SetModuleData", kModuleNamespace, (head + tail).c_str(),
                                          probe)))
        return {};
    std::wstring body = head;
    const size_t fill = kEntityBytes - probe.entity.length();
    body.reserve(head.size() + fill + tail.size());
    for (size_t i = 0; i < fill; ++i) body += static_cast<wchar_t>(kBase64Alphabet[(i * 7) % 64]);
    body += tail;
    return body;
}

int RunSoapCall(const std::wstring& url, const std::wstring& body)
{
    // A small call first: loading the DOM, the toolkit and WinInet is the
    // process's one-time cost, not the request's.
    com_ptr<ISoapReader> reader;
    SoapCall(url.c_str(), L"SetModuleData", kModuleNamespace, L"<SessionID/>", nullptr, 98, false, reader.put());
    reader.reset();
    double start = Now();
    HRESULT hr =
        SoapCall(url.c_str(), L"SetModuleData", kModuleNamespace, body.c_str(), nullptr, 98, false, reader.put());
    double seconds = Now() - start;
    if (FAILED(hr)) {
        printf("error=0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    printf("seconds=%.4f peak_ws=%zu bytes=%zu\n", seconds, PeakWorkingSet(), kEntityBytes);
    return 0;
}

int RunBuild(const std::wstring& url, const std::wstring& body)
{
    double start = Now();
    detail::DirectRequest request;
    if (FAILED(detail::BuildDirectRequest(url.c_str(), L"SetModuleData", kModuleNamespace, body.c_str(), request)))
        return 1;
    printf("seconds=%.4f bytes=%zu\n", Now() - start, request.entity.length());
    return 0;
}

int RunBare(const std::wstring& url, const std::wstring& body)
{
    detail::DirectRequest request;
    if (FAILED(detail::BuildDirectRequest(url.c_str(), L"SetModuleData", kModuleNamespace, body.c_str(), request)))
        return 1;
    UrlParts parts;
    if (!CWinInet::SplitUrl(request.url.c_str(), parts)) return 1;
    Utf8Text bytes;
    bytes.length = request.entity.length();
    bytes.bytes.reset(new char[bytes.length]);
    request.entity.Read(bytes.bytes.get(), bytes.length);
    BareExchange(parts, request.headers, "x", 1);  // one-time loading, as for SoapCall
    double start = Now();
    bool ok = BareExchange(parts, request.headers, bytes.bytes.get(), static_cast<DWORD>(bytes.length));
    double seconds = Now() - start;
    if (!ok) {
        printf("error=bare exchange failed (%lu)\n", GetLastError());
        return 1;
    }
    printf("seconds=%.4f peak_ws=%zu bytes=%zu\n", seconds, PeakWorkingSet(), kEntityBytes);
    return 0;
}

const wchar_t kSmallBody[] = L"<UserName>bench</UserName><Password>bench</Password>";

int RunSmall(const std::wstring& url, int count)
{
    const std::wstring body = kSmallBody;
    com_ptr<IXMLDOMDocument> doc;
    SoapCall(url.c_str(), L"SignIn", kServiceNamespace, body, nullptr, 1, doc.put());
    double start = Now();
    for (int i = 0; i < count; ++i) {
        doc.reset();
        HRESULT hr = SoapCall(url.c_str(), L"SignIn", kServiceNamespace, body, nullptr, 1, doc.put());
        if (FAILED(hr)) {
            printf("error=0x%08lX\n", static_cast<unsigned long>(hr));
            return 1;
        }
    }
    printf("calls=%d seconds=%.4f\n", count, Now() - start);
    return 0;
}

int RunSmallBare(const std::wstring& url, int count, DWORD flags)
{
    detail::DirectRequest request;
    if (FAILED(detail::BuildDirectRequest(url.c_str(), L"SignIn", kServiceNamespace, kSmallBody, request))) return 1;
    UrlParts parts;
    if (!CWinInet::SplitUrl(request.url.c_str(), parts)) return 1;
    std::string bytes(request.entity.length(), '\0');
    request.entity.Read(&bytes[0], bytes.size());
    BareExchange(parts, request.headers, bytes.data(), static_cast<DWORD>(bytes.size()), flags);
    double start = Now();
    for (int i = 0; i < count; ++i) {
        if (!BareExchange(parts, request.headers, bytes.data(), static_cast<DWORD>(bytes.size()), flags)) {
            printf("error=bare exchange failed (%lu)\n", GetLastError());
            return 1;
        }
    }
    printf("calls=%d seconds=%.4f\n", count, Now() - start);
    return 0;
}

int Dump(const std::wstring& url, const std::wstring& body, const char* dir)
{
    detail::DirectRequest request;
    if (FAILED(detail::BuildDirectRequest(url.c_str(), L"SetModuleData", kModuleNamespace, body.c_str(), request)))
        return 1;
    std::string entity = std::string(dir) + "\\entity.bin", headers = std::string(dir) + "\\headers.txt";
    FILE* f = fopen(entity.c_str(), "wb");
    if (!f) return 1;
    char buffer[65536];
    for (size_t n; (n = request.entity.Read(buffer, sizeof buffer)) > 0;) fwrite(buffer, 1, n, f);
    fclose(f);
    f = fopen(headers.c_str(), "wb");
    if (!f) return 1;
    fwrite(request.headers.data(), 1, request.headers.size(), f);
    fclose(f);
    printf("bytes=%zu\n", request.entity.length());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: soapcall_bench soapcall|bare|build|dump|small|smallbare|smallcache URL [OUT_DIR|COUNT]\n");
        return 2;
    }
    CoInitialize(nullptr);
    std::wstring url(argv[2], argv[2] + strlen(argv[2]));
    int result = 2;
    const int count = argc > 3 ? atoi(argv[3]) : 0;
    if (strcmp(argv[1], "small") == 0) result = RunSmall(url, count);
    else if (strcmp(argv[1], "smallbare") == 0)
        result = RunSmallBare(url, count, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
    else if (strcmp(argv[1], "smallcache") == 0) result = RunSmallBare(url, count, INTERNET_FLAG_RELOAD);
    else {
        const std::wstring body = Body();
        // What the process holds before the request: the caller's body text.
        printf("before_ws=%zu ", PeakWorkingSet());
        if (strcmp(argv[1], "soapcall") == 0) result = RunSoapCall(url, body);
        else if (strcmp(argv[1], "bare") == 0) result = RunBare(url, body);
        else if (strcmp(argv[1], "build") == 0) result = RunBuild(url, body);
        else if (strcmp(argv[1], "dump") == 0 && argc > 3) result = Dump(url, body, argv[3]);
    }
    CoUninitialize();
    return result;
}
