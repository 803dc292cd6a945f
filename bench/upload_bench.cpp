// The upload benchmark's Windows side (not a test):
//   upload KEY USER PASSWORD_FILE FILE [MODULE_ID]
//             a host of the registered component, as any host is: RegistryKey
//             KEY, a silent SignIn with USER and the first line of
//             PASSWORD_FILE (untimed), then one UploadFile of FILE into folder
//             "Demo" (a new module) or into MODULE_ID, timed; the session is
//             left open. Prints
//             "seconds=... before_ws=... peak_ws=... module=ID".
//   bare URL HEADERS_FILE ENTITY_FILE
//             the bytes of ENTITY_FILE posted to URL with the header lines of
//             HEADERS_FILE in a bare WinInet loop of 2000-byte writes, the
//             reply read to its end, timed (the entity is read in before).
//             Prints "seconds=... bytes=...".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "bare.h"
#include "base/com.h"

using namespace lintrop;
using bench::Fail;
using bench::ReadFileBytes;
using bench::Wide;

namespace {

int Upload(char** argv, int argc)
{
    std::string secret;
    if (!ReadFileBytes(argv[4], secret)) return Fail("password-file", E_FAIL);
    secret = secret.substr(0, secret.find_first_of("\r\n"));

    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"Lintrop.AltivoClient_1_0_2.1", &clsid);
    if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
    com_ptr<IAltivoClient2> client;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAltivoClient2), client.put_void());
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    if (FAILED(hr = client->put_RegistryKey(unique_bstr::copy(Wide(argv[2]).c_str()).get())))
        return Fail("RegistryKey", hr);
    unique_bstr user = unique_bstr::copy(Wide(argv[3]).c_str());
    unique_bstr password = unique_bstr::copy(Wide(secret.c_str()).c_str());
    SecureZeroMemory(&secret[0], secret.size());
    if (FAILED(hr = client->SignIn(user.get(), password.get()))) return Fail("SignIn", hr);
    password.reset();

    const size_t before = bench::PeakWorkingSet();
    unique_bstr file = unique_bstr::copy(Wide(argv[5]).c_str());
    unique_bstr moduleId = unique_bstr::copy(argc > 6 ? Wide(argv[6]).c_str() : L"");
    unique_bstr folder = unique_bstr::copy(L"Demo");
    com_ptr<IXMLDOMNode> module;
    const double start = bench::Now();
    hr = client->UploadFile(file.get(), moduleId.get(), folder.get(), TS_DEFAULT, module.put());
    const double seconds = bench::Now() - start;
    if (FAILED(hr)) return Fail("UploadFile", hr);
    const size_t peak = bench::PeakWorkingSet();

    std::wstring id;
    com_ptr<IXMLDOMNode> idNode;
    if (module && SUCCEEDED(module->selectSingleNode(unique_bstr::copy(L"*[local-name()='ModuleId']").get(),
                                                     idNode.put())) && idNode) {
        unique_bstr text;
        if (SUCCEEDED(idNode->get_text(text.put())) && text) id = text.get();
    }
    // The session stays: the bare replay of the captured request right after
    // must find it, so that the service does the same work for both.
    printf("seconds=%.4f before_ws=%zu peak_ws=%zu module=%ls\n", seconds, before, peak, id.c_str());
    return 0;
}

// The entity is read from its file in 1 MB blocks as it is sent, not held
// whole: a 1 GB upload's request does not fit a 32-bit process, and the
// upload reads its file as it sends too.
int Bare(char** argv)
{
    std::string headers;
    if (!ReadFileBytes(argv[3], headers)) return Fail("read", E_FAIL);
    unique_file file(CreateFileA(argv[4], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Fail("open", HRESULT_FROM_WIN32(GetLastError()));
    LARGE_INTEGER size = {};
    GetFileSizeEx(file.get(), &size);
    UrlParts parts;
    if (!CWinInet::SplitUrl(argv[2], parts)) return Fail("url", E_INVALIDARG);
    bench::BareExchange(parts, headers, "x", 1);  // one-time loading of WinInet, not the request's
    const double start = bench::Now();
    const bool ok = bench::BareExchangeFromFile(parts, headers, file.get(), static_cast<DWORD>(size.QuadPart));
    const double seconds = bench::Now() - start;
    if (!ok) return Fail("bare-exchange", HRESULT_FROM_WIN32(GetLastError()));
    printf("seconds=%.4f bytes=%lld\n", seconds, static_cast<long long>(size.QuadPart));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool upload = argc >= 6 && strcmp(argv[1], "upload") == 0;
    const bool bare = argc == 5 && strcmp(argv[1], "bare") == 0;
    if (!upload && !bare) {
        fprintf(stderr, "usage: upload_bench upload KEY USER PASSWORD_FILE FILE [MODULE_ID]\n"
                        "       upload_bench bare URL HEADERS_FILE ENTITY_FILE\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = upload ? Upload(argv, argc) : Bare(argv);
    CoUninitialize();
    return result;
}
