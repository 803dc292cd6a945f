// The download benchmark's Windows side (not a test). Each mode signs in
// silently (untimed) as a host of the registered component: RegistryKey KEY,
// USER and the first line of PASSWORD_FILE.
//   file KEY USER PASSWORD_FILE MODULE FILE
//             lintrop.exe's download (the same code, linked from the CLI):
//             the list without data, then the data a few megabytes a
//             request, two requests in flight (the second through a client
//             of its own, on a thread of its own), into FILE. Prints
//             "seconds=... before_ws=... peak_ws=... bytes=... exchanges=...
//             ways=...".
//   whole KEY USER PASSWORD_FILE MODULE
//             one GetModuleData of the whole module through the module
//             client (connector route; the reply compressed when the service
//             compresses). Prints "seconds=... chunks=... peak_ws=...".
//   direct KEY USER PASSWORD_FILE MODULE URL
//             the same request on the direct route (SoapCall, a SOAP reader on the reply)
//             to the module service URL, with the client's session. Prints
//             "seconds=... chunks=...".
//   parse FILE
//             the platform DOM's parse of FILE's bytes from memory (a byte
//             array; the bytes read in before). Prints "seconds=... bytes=...".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Lintrop.h"
#include "bare.h"
#include "cli/dataways.h"
#include "cli/download.h"
#include "cli/settings.h"
#include "base/com.h"
#include "base/namespaces.h"
#include "core/soapcall.h"
#include "base/xml.h"

using namespace lintrop;
using bench::Fail;
using bench::ReadFileBytes;
using bench::Wide;

namespace {

HRESULT SignedIn(char** argv, com_ptr<IAltivoClient2>& client)
{
    std::string secret;
    if (!ReadFileBytes(argv[4], secret)) return E_FAIL;
    secret = secret.substr(0, secret.find_first_of("\r\n"));
    CLSID clsid;
    RETURN_IF_FAILED(CLSIDFromProgID(L"Lintrop.AltivoClient_1_0_2.1", &clsid));
    RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAltivoClient2),
                                      client.put_void()));
    RETURN_IF_FAILED(client->put_RegistryKey(unique_bstr::copy(Wide(argv[2]).c_str()).get()));
    unique_bstr user = unique_bstr::copy(Wide(argv[3]).c_str());
    unique_bstr password = unique_bstr::copy(Wide(secret.c_str()).c_str());
    SecureZeroMemory(&secret[0], secret.size());
    return client->SignIn(user.get(), password.get());
}

// Signed in, with the module client of the upload's module type; the name of
// the call that failed, if one did.
const char* ModuleClient(char** argv, com_ptr<IAltivoClient2>& client, com_ptr<IModuleClient>& modules, HRESULT& hr)
{
    if (FAILED(hr = SignedIn(argv, client))) return "SignIn";
    if (FAILED(hr = client->GetModuleAPI(unique_bstr::copy(L"QuandixFile").get(), modules.put())))
        return "GetModuleAPI";
    return nullptr;
}

long CountChunks(IXMLDOMNode* list)
{
    if (!list) return -1;
    com_ptr<IXMLDOMNodeList> chunks;
    long n = 0;
    if (FAILED(list->selectNodes(unique_bstr::copy(L"*[local-name()='Chunk']").get(), chunks.put())) || !chunks ||
        FAILED(chunks->get_length(&n)))
        return -1;
    return n;
}

int File(char** argv)
{
    // A run of lintrop's download command as its command line makes it, so
    // that the second way signs in as lintrop's does.
    std::string secret;
    if (!ReadFileBytes(argv[4], secret)) return Fail("password", E_FAIL);
    secret = secret.substr(0, secret.find_first_of("\r\n"));
    std::wstring key;
    if (!cli::NormalizeRegistryKey(Wide(argv[2]), key)) return Fail("RegistryKey", E_INVALIDARG);
    cli::ParseResult parsed = cli::ParseCommandLine({L"download", L"--registry-key", key, L"--user", Wide(argv[3]),
                                                     L"--password", Wide(secret.c_str()), L"--no-dialog", L"--quiet",
                                                     Wide(argv[5]), Wide(argv[6])});
    SecureZeroMemory(&secret[0], secret.size());
    if (!parsed.ok) return Fail("command line", E_INVALIDARG);
    cli::Run r(std::move(parsed.line));
    r.settings = cli::ReadSettings(key);
    HRESULT hr = cli::NewClient(r, key);
    if (SUCCEEDED(hr)) hr = cli::SignIn(r);
    if (FAILED(hr)) return Fail("SignIn", hr);
    com_ptr<IModuleClient> modules;
    if (FAILED(hr = r.client->GetModuleAPI(unique_bstr::copy(L"QuandixFile").get(), modules.put())))
        return Fail("GetModuleAPI", hr);
    const std::wstring id = Wide(argv[5]);
    const size_t before = bench::PeakWorkingSet();
    const double start = bench::Now();
    com_ptr<IXMLDOMNode> details;
    if (FAILED(hr = modules->GetModuleDetails(unique_bstr::copy(id.c_str()).get(), details.put())))
        return Fail("GetModuleDetails", hr);
    cli::ChunkPlan plan;
    std::wstring problem;
    if (FAILED(hr = cli::PlanChunks(details.get(), plan, problem))) return Fail("plan", hr);
    details.reset();
    cli::Rebuilt done;
    cli::SecondClient second(r, L"QuandixFile", id);
    const cli::SecondWay way = second.Way();
    hr = cli::DownloadFile(plan, cli::DataFetch(r, modules, id), second.Possible() ? &way : nullptr, Wide(argv[6]),
                           true, done, problem);
    const double seconds = bench::Now() - start;
    cli::EndSession(r);
    if (FAILED(hr)) {
        fprintf(stderr, "%ls %ls\n", r.description.c_str(), problem.c_str());
        return Fail("download", hr);
    }
    printf("seconds=%.4f before_ws=%zu peak_ws=%zu bytes=%llu exchanges=%zu ways=%zu\n", seconds, before,
           bench::PeakWorkingSet(), done.bytes, done.exchanges, done.ways);
    return 0;
}

int Whole(char** argv)
{
    com_ptr<IAltivoClient2> client;
    com_ptr<IModuleClient> modules;
    HRESULT hr = S_OK;
    if (const char* failed = ModuleClient(argv, client, modules, hr)) return Fail(failed, hr);
    unique_bstr id = unique_bstr::copy(Wide(argv[5]).c_str());
    const double start = bench::Now();
    com_ptr<IXMLDOMNode> list;
    hr = modules->GetModuleData(id.get(), nullptr, list.put());
    const double seconds = bench::Now() - start;
    if (FAILED(hr)) return Fail("GetModuleData", hr);
    printf("seconds=%.4f chunks=%ld peak_ws=%zu\n", seconds, CountChunks(list.get()), bench::PeakWorkingSet());
    return 0;
}

int Direct(char** argv)
{
    com_ptr<IAltivoClient2> client;
    HRESULT hr = SignedIn(argv, client);
    if (FAILED(hr)) return Fail("SignIn", hr);
    unique_bstr session;
    if (FAILED(hr = client->get_SessionID(session.put()))) return Fail("SessionID", hr);
    std::wstring body = L"<SessionID>" + std::wstring(session.get()) + L"</SessionID><ModuleID>" + Wide(argv[5]) +
                        L"</ModuleID>";
    const std::wstring url = Wide(argv[6]);
    const double start = bench::Now();
    com_ptr<ISoapReader> reader;
    hr = SoapCall(url.c_str(), L"GetModuleData", kModuleNamespace, std::wstring_view(body), nullptr, 1, false,
                  reader.put());
    if (FAILED(hr)) return Fail("SoapCall", hr);
    com_ptr<IXMLDOMElement> entry;
    hr = reader->get_BodyEntry(unique_bstr::copy(L"GetModuleDataResponse").get(),
                               unique_bstr::copy(kModuleNamespace).get(), entry.put());
    const double seconds = bench::Now() - start;
    if (FAILED(hr) || !entry) return Fail("BodyEntry", FAILED(hr) ? hr : E_FAIL);
    com_ptr<IXMLDOMNode> list;
    entry->selectSingleNode(unique_bstr::copy(L"*[local-name()='ChunkList']").get(), list.put());
    printf("seconds=%.4f chunks=%ld\n", seconds, CountChunks(list.get()));
    return 0;
}

int Parse(char** argv)
{
    std::string bytes;
    if (!ReadFileBytes(argv[2], bytes)) return Fail("read", E_FAIL);
    com_ptr<IXMLDOMDocument> document;
    HRESULT hr = CreateResultDocument(false, document.put());
    if (FAILED(hr)) return Fail("document", hr);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return Fail("array", E_OUTOFMEMORY);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    const size_t size = bytes.size();
    bytes = std::string();
    unique_variant source;
    V_VT(source.get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(source.get()) = array;
    VARIANT_BOOL parsed = VARIANT_FALSE;
    const double start = bench::Now();
    hr = document->load(*source.get(), &parsed);
    const double seconds = bench::Now() - start;
    if (FAILED(hr) || parsed != VARIANT_TRUE) return Fail("load", FAILED(hr) ? hr : E_FAIL);
    printf("seconds=%.4f bytes=%zu\n", seconds, size);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    int (*run)(char**) = nullptr;
    if (strcmp(mode, "file") == 0 && argc == 7) run = File;
    if (strcmp(mode, "whole") == 0 && argc == 6) run = Whole;
    if (strcmp(mode, "direct") == 0 && argc == 7) run = Direct;
    if (strcmp(mode, "parse") == 0 && argc == 3) run = Parse;
    if (!run) {
        fprintf(stderr, "usage: download_bench file KEY USER PASSWORD_FILE MODULE FILE\n"
                        "       download_bench whole KEY USER PASSWORD_FILE MODULE\n"
                        "       download_bench direct KEY USER PASSWORD_FILE MODULE URL\n"
                        "       download_bench parse FILE\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = run(argv);
    CoUninitialize();
    return result;
}
