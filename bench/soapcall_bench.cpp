// One 32 MB SetModuleData-sized request, timed, in one of two ways:
//   soapcall  through SoapCall (direct route, send share 98, reply reader)
//   bare      a bare WinInet loop making the same 2000-byte writes of the same
//             bytes (the fastest this request can go over WinInet here)
//   build     only prepares the request (the entity is encoded as it is written), timed
//   dump      writes the request's entity and header lines for curl
//   small     COUNT small calls through SoapCall, one after another, each as an
//             operation makes it: the reply as a document, its query prefixes
//             bound, the fault check, the result selected by XPath
//   smalldom  COUNT small exchanges of the same bytes through a bare WinInet
//             loop with the direct route's request flags, each reply loaded
//             into a document of CreateDocumentObject with the query prefixes
//             bound and the result selected by XPath (the least a call needs)
//   smallbare the same exchanges without the document; "smallcache" with
//             INTERNET_FLAG_RELOAD alone (replies written to the cache)
//   Small modes joined by "+" ("small+smalldom") run COUNT calls each, taking
//   turns of one call each.
// usage: soapcall_bench MODE URL [OUT_DIR | COUNT]. Prints "seconds=... peak_ws=... bytes=..."
// ("calls=... small=... smalldom=..." seconds of each small mode).
#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "core/faults.h"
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
// What each small call selects from its reply (run.sh scripts the reply).
const wchar_t kSmallResult[] = L"/soap:Envelope/soap:Body/s:SignInResponse/s:SignInResult";

HRESULT SelectResult(IXMLDOMDocument* document)
{
    com_ptr<IXMLDOMNode> result;
    RETURN_IF_FAILED(SelectNode(document, kSmallResult, result));
    return result ? S_OK : E_FAIL;
}

HRESULT SmallCall(const std::wstring& url, const std::wstring& body)
{
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(SoapCall(url.c_str(), L"SignIn", kServiceNamespace, body, nullptr, 1, document.put()));
    RETURN_IF_FAILED(SetSelectionNamespaces(document.get()));
    RETURN_IF_FAILED(CheckDocumentFault(document.get()));
    return SelectResult(document.get());
}

// The least a call asks of the platform once the reply's bytes are in.
HRESULT LoadAndSelect(const std::string& reply)
{
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateDocumentObject(false, document.put()));
    RETURN_IF_FAILED(document->put_async(VARIANT_FALSE));
    unique_variant source;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(reply.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, array);
    V_VT(source.get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(source.get()) = array;
    memcpy(array->pvData, reply.data(), reply.size());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    RETURN_IF_FAILED(document->load(*source.get(), &loaded));
    if (!loaded) return E_FAIL;
    RETURN_IF_FAILED(SetSelectionNamespaces(document.get()));
    return SelectResult(document.get());
}

// The small exchange's request, as the bare loops send it.
struct SmallRequest {
    UrlParts parts;
    std::string headers;
    std::string bytes;
    bool Prepare(const std::wstring& url)
    {
        detail::DirectRequest request;
        if (FAILED(detail::BuildDirectRequest(url.c_str(), L"SignIn", kServiceNamespace, kSmallBody, request)) ||
            !CWinInet::SplitUrl(request.url.c_str(), parts))
            return false;
        headers = request.headers;
        bytes.assign(request.entity.length(), '\0');
        request.entity.Read(&bytes[0], bytes.size());
        return true;
    }
};

enum SmallKind { kDirect, kDom, kBare, kCache, kSmallKinds };
const char* const kSmallNames[kSmallKinds] = {"small", "smalldom", "smallbare", "smallcache"};

HRESULT SmallOnce(SmallKind kind, const std::wstring& url, const SmallRequest& request, std::string& reply)
{
    static const std::wstring body = kSmallBody;
    if (kind == kDirect) return SmallCall(url, body);
    const DWORD flags = INTERNET_FLAG_RELOAD | (kind == kCache ? 0 : INTERNET_FLAG_NO_CACHE_WRITE);
    if (!BareExchange(request.parts, request.headers, request.bytes.data(), static_cast<DWORD>(request.bytes.size()),
                      flags, kind == kDom ? &reply : nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    return kind == kDom ? LoadAndSelect(reply) : S_OK;
}

// COUNT calls of each kind given, one call of each in turn, so that a
// machine's changing load falls on all of them alike; each kind's time is
// printed on its own ("small=SECONDS smalldom=SECONDS ...").
int RunSmall(const std::wstring& url, int count, const std::vector<SmallKind>& kinds)
{
    SmallRequest request;
    if (!request.Prepare(url)) return 1;
    std::string reply;
    double seconds[kSmallKinds] = {};
    for (SmallKind kind : kinds) SmallOnce(kind, url, request, reply);  // one-time loading
    for (int i = 0; i < count; ++i) {
        for (SmallKind kind : kinds) {
            const double start = Now();
            const HRESULT hr = SmallOnce(kind, url, request, reply);
            seconds[kind] += Now() - start;
            if (FAILED(hr)) {
                printf("error=%s:0x%08lX\n", kSmallNames[kind], static_cast<unsigned long>(hr));
                return 1;
            }
        }
    }
    printf("calls=%d", count);
    for (SmallKind kind : kinds) printf(" %s=%.4f", kSmallNames[kind], seconds[kind]);
    printf("\n");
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
        fprintf(stderr, "usage: soapcall_bench soapcall|bare|build|dump|SMALL[+SMALL...] URL [OUT_DIR|COUNT]\n"
                        "(SMALL: small, smalldom, smallbare, smallcache)\n");
        return 2;
    }
    CoInitialize(nullptr);
    std::wstring url(argv[2], argv[2] + strlen(argv[2]));
    int result = 2;
    const int count = argc > 3 ? atoi(argv[3]) : 0;
    std::vector<SmallKind> kinds;
    for (const char* name = argv[1]; *name;) {  // "small", "small+smalldom", ...
        const char* end = strchr(name, '+');
        const size_t length = end ? static_cast<size_t>(end - name) : strlen(name);
        for (int k = 0; k < kSmallKinds; ++k)
            if (strlen(kSmallNames[k]) == length && strncmp(name, kSmallNames[k], length) == 0)
                kinds.push_back(static_cast<SmallKind>(k));
        name += length + (end ? 1 : 0);
    }
    if (!kinds.empty()) result = RunSmall(url, count, kinds);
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
