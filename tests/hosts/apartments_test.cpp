// Hosts in every apartment. The client class is an apartment class: a host
// thread in the multithreaded apartment gets it through a proxy, and a host
// that hands a pointer to another thread marshals it (by stream or through
// the global interface table). Both rest on the type library's marshaling
// (the universal marshaler), for the component's interfaces and the host's
// own progress handler alike; the library's locale-neutral entry is what
// that marshaler reads.
#include <algorithm>
#include <functional>
#include <string>

#include "arch.h"
#include "helpers.h"
#include "fixture.h"

using namespace ops;

namespace {

enum class Apartment { STA, MTA };
const char* Name(Apartment a) { return a == Apartment::STA ? "STA" : "MTA"; }

struct Job {
    Apartment apartment;
    const std::function<void()>* body;
};

DWORD WINAPI RunJob(void* p)
{
    Job* job = static_cast<Job*>(p);
    HRESULT hr = CoInitializeEx(nullptr, job->apartment == Apartment::STA ? COINIT_APARTMENTTHREADED
                                                                           : COINIT_MULTITHREADED);
    if (FAILED(hr)) return 1;
    (*job->body)();
    CoUninitialize();
    return 0;
}

// Runs `body` on a new thread of the given apartment while this (STA)
// thread keeps dispatching the calls that come back to its objects.
void OnThread(Apartment apartment, const std::function<void()>& body)
{
    Job job{apartment, &body};
    HANDLE thread = CreateThread(nullptr, 0, &RunJob, &job, 0, nullptr);
    if (!CHECK(thread)) return;
    DWORD index = 0;
    CHECK_HR(S_OK, CoWaitForMultipleHandles(0, 60000, 1, &thread, &index));
    DWORD code = 99;
    GetExitCodeThread(thread, &code);
    CHECK_EQ(0UL, code);
    CloseHandle(thread);
}

// Whether `object` is a proxy to an object of another apartment.
bool IsProxy(IUnknown* object)
{
    com_ptr<IUnknown> security;
    return SUCCEEDED(object->QueryInterface(IID_IClientSecurity, security.put_void()));
}

unique_bstr B(const wchar_t* text) { return unique_bstr::copy(text); }

const std::string kModuleNs = "http://www.corvane.com/schema/module/";

svc::Reply ModuleResponse(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kModuleNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

svc::Reply ModuleApi()
{
    return Response("GetModuleAPI", "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>");
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The default value of a key under HKEY_CLASSES_ROOT; "(none)" when missing.
std::wstring Path(const std::wstring& key)
{
    wchar_t value[MAX_PATH] = {};
    LONG size = sizeof value;
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) return L"(none)";
    return value;
}

std::wstring LibraryEntry(const wchar_t* locale, const std::wstring& arch)
{
    return L"TypeLib\\" + GuidText(LIBID_LINTROPLib) + L"\\1.0\\" + locale + L"\\" + th::TypeLibSystem(arch);
}

} // namespace

// Created from a thread of either apartment: the object itself in an STA, a
// proxy to one in the MTA, and either way bound early and late.
TEST_CASE(created_from_every_apartment)
{
    for (Apartment apartment : {Apartment::STA, Apartment::MTA}) {
        TEST_ROW("%s", Name(apartment));
        OnThread(apartment, [&] {
            com_ptr<IAltivoClient2> client;
            CHECK_HR(S_OK, CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IAltivoClient2, client.put_void()));
            if (!client) return;
            CHECK(IsProxy(client.get()) == (apartment == Apartment::MTA));
            CHECK_HR(S_OK, client->put_Referrer(7));
            long referrer = 0;
            CHECK_HR(S_OK, client->get_Referrer(&referrer));
            CHECK_EQ(7L, referrer);
            CHECK_HR(E_NOTIMPL, client->Join(nullptr));
            LPOLESTR names[] = {const_cast<LPOLESTR>(L"Referrer")};
            DISPID id = 0;
            CHECK_HR(S_OK, client->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id));
            CHECK_EQ(33L, id);
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            unique_variant result;
            CHECK_HR(S_OK, client->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr,
                                          nullptr));
            CHECK(V_VT(result.get()) == VT_I4 && V_I4(result.get()) == 7);
        });
    }
}

namespace {

enum class Way { Stream, GlobalTable };
const char* Name(Way w) { return w == Way::Stream ? "stream" : "global interface table"; }

// Hands `object` (as `iid`) to a thread of `apartment` the given way and runs
// `use` there on what arrives.
void HandOver(IUnknown* object, REFIID iid, Way way, Apartment apartment, const std::function<void(IUnknown*)>& use)
{
    com_ptr<IStream> stream;
    com_ptr<IGlobalInterfaceTable> table;
    DWORD cookie = 0;
    if (way == Way::Stream) {
        CHECK_HR(S_OK, CoMarshalInterThreadInterfaceInStream(iid, object, stream.put()));
        if (!stream) return;
    } else {
        CHECK_HR(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IGlobalInterfaceTable, table.put_void()));
        if (!table) return;
        HRESULT hr = table->RegisterInterfaceInGlobal(object, iid, &cookie);
        CHECK_HR(S_OK, hr);
        if (FAILED(hr)) return;
    }
    OnThread(apartment, [&] {
        com_ptr<IUnknown> arrived;
        if (way == Way::Stream)
            CHECK_HR(S_OK, CoGetInterfaceAndReleaseStream(stream.detach(), iid, arrived.put_void()));
        else
            CHECK_HR(S_OK, table->GetInterfaceFromGlobal(cookie, iid, arrived.put_void()));
        if (!arrived) return;
        CHECK(IsProxy(arrived.get()));
        use(arrived.get());
    });
    if (table) CHECK_HR(S_OK, table->RevokeInterfaceFromGlobal(cookie));
}

} // namespace

// Every interface the component hands out or takes, the host's progress
// handler included, marshalled to threads of both apartments by stream and
// through the global interface table, and called there.
TEST_CASE(marshalled_to_every_apartment)
{
    com_ptr<IAltivoClient2> client = SignedIn({ModuleApi()});
    if (!client) return;
    CHECK_HR(S_OK, client->put_Referrer(11));
    com_ptr<IModuleClient> module;
    CHECK_HR(S_OK, client->GetModuleAPI(B(L"T").get(), module.put()));
    if (!CHECK(module)) return;
    rec::ProgressRecorder progress;
    rec::Log().clear();
    const DWORD home = GetCurrentThreadId();
    DWORD calledOn = 0;
    progress.answer = [&](long) {
        calledOn = GetCurrentThreadId();
        return S_OK;
    };

    // The file type handler the upload creates, which implements the
    // library's IVekFileTypeHandler.
    CLSID handlerClass = GUID_NULL;
    com_ptr<IVekFileTypeHandler> handler;
    CHECK_HR(S_OK, CLSIDFromProgID(L"Quandix.FileTypeHandler.1", &handlerClass));
    CHECK_HR(S_OK, CoCreateInstance(handlerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IVekFileTypeHandler,
                                    handler.put_void()));
    if (!handler) return;

    struct Target {
        const char* name;
        IUnknown* object;
        const IID* iid;
        std::function<void(IUnknown*)> use;
    } targets[] = {
        {"IAltivoClient2", client.get(), &IID_IAltivoClient2,
         [](IUnknown* p) {
             long referrer = 0;
             CHECK_HR(S_OK, static_cast<IAltivoClient2*>(p)->get_Referrer(&referrer));
             CHECK_EQ(11L, referrer);
             unique_bstr session;
             CHECK_HR(S_OK, static_cast<IAltivoClient2*>(p)->get_SessionID(session.put()));
             CHECK(session.get() && std::wstring(session.get()) == L"s-1");
         }},
        {"IModuleClient", module.get(), &IID_IModuleClient,
         [](IUnknown* p) {
             com_ptr<IDispatch> owner;
             CHECK_HR(S_OK, static_cast<IModuleClient*>(p)->get_AltivoClient(owner.put()));
             CHECK(owner);
         }},
        {"IVekFileTypeHandler", handler.get(), &IID_IVekFileTypeHandler,
         [](IUnknown* p) {
             unique_bstr type;
             CHECK_HR(S_OK, static_cast<IVekFileTypeHandler*>(p)->get_ModuleType(type.put()));
             CHECK(type.length() > 0);
         }},
        {"IQelProgress", static_cast<IQelProgress*>(&progress), &IID_IQelProgress,
         [](IUnknown* p) {
             unique_bstr operation = unique_bstr::copy(L"Marshalled");
             CHECK_HR(S_OK, static_cast<IQelProgress*>(p)->SetProgress(operation.get(), 42));
         }},
    };
    for (const Target& target : targets) {
        for (Way way : {Way::Stream, Way::GlobalTable}) {
            for (Apartment apartment : {Apartment::STA, Apartment::MTA}) {
                TEST_ROW("%s by %s to %s", target.name, Name(way), Name(apartment));
                calledOn = 0;
                HandOver(target.object, *target.iid, way, apartment, target.use);
                if (target.object == static_cast<IQelProgress*>(&progress)) CHECK(calledOn == home);
            }
        }
    }
    CHECK_EQ(4u, progress.operations.size());
}

// A host thread of the MTA: the client through its proxy signs in and
// uploads a file, reporting to a progress handler of that apartment.
TEST_CASE(mta_host_signs_in_and_uploads)
{
    signin::SettingsKey settings;
    CHECK(svc::Reset());
    CHECK(svc::Script({SignInReply("s-9"), Response("CreateModule", "<Module><ModuleId>M9</ModuleId></Module>"),
                       ModuleApi(), ModuleResponse("GetModuleDetails", "<ChunkList/>"),
                       ModuleResponse("SetModuleData", "")}));
    const std::string path = svc::BuildDir() + "\\tests\\hosts\\mta-upload.bin";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        for (int i = 0; i < 30000; ++i) fputc((i * 7919) >> 3 & 0xFF, f);
        fclose(f);
    }
    OnThread(Apartment::MTA, [&] {
        com_ptr<IAltivoClient2> client;
        CHECK_HR(S_OK, signin::CreateClient(client.put()));
        if (!client) return;
        CHECK(IsProxy(client.get()));
        rec::ProgressRecorder progress;
        rec::Log().clear();
        CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
        CHECK_HR(S_OK, client->SignIn(B(L"tester@example.com").get(), B(L"secret").get()));
        com_ptr<IXMLDOMNode> node;
        const std::wstring file = svc::Wide(path);
        CHECK_HR(S_OK, client->UploadFile(B(file.c_str()).get(), B(L"").get(), B(L"\\Docs").get(), TS_DEFAULT,
                                          node.put()));
        CHECK_HR(S_OK, client->putref_ProgressHandler(nullptr));
        if (CHECK(node)) {
            unique_bstr text;
            CHECK_HR(S_OK, node->get_text(text.put()));
            CHECK(text.get() && std::wstring(text.get()) == L"M9");
        }
        const std::vector<long long> values = rec::Values("progress");
        CHECK(!progress.operations.empty() && progress.operations.back() == L"UploadFile");
        CHECK(!values.empty() && values.back() == 100);
        CHECK(std::find(progress.operations.begin(), progress.operations.end(), L"SetModuleData") !=
              progress.operations.end());
    });
    CHECK_EQ(5, svc::Count());
    CHECK(svc::Body(4).find("<ModuleID>M9</ModuleID>") != std::string::npos);
    DeleteFileA(path.c_str());
}

// Registration writes the library's path under locale 0 beside the one
// under its own locale (the same path), for this architecture; unregistration
// removes both and leaves the other architecture's.
TEST_CASE(library_entries_for_the_marshaler)
{
    const std::wstring own = Path(LibraryEntry(L"409", th::kArch));
    CHECK(own != L"(none)");
    CHECK(Path(LibraryEntry(L"0", th::kArch)) == own);
    const std::wstring peer = th::PeerArch();
    const std::wstring peerPath = peer.empty() ? L"" : Path(LibraryEntry(L"409", peer));
    if (!peer.empty()) CHECK(Path(LibraryEntry(L"0", peer)) == peerPath);

    HMODULE dll = LoadLibraryW((th::InstallDir(th::kArch) + L"\\Lintrop.DLL").c_str());
    if (!CHECK(dll)) return;
    auto unregister = th::Export<HRESULT(WINAPI*)()>(dll, "DllUnregisterServer");
    auto reregister = th::Export<HRESULT(WINAPI*)()>(dll, "DllRegisterServer");
    if (CHECK(unregister && reregister)) {
        CHECK_HR(S_OK, unregister());
        CHECK(Path(LibraryEntry(L"0", th::kArch)) == L"(none)");
        CHECK(Path(LibraryEntry(L"409", th::kArch)) == L"(none)");
        const std::wstring library = L"TypeLib\\" + GuidText(LIBID_LINTROPLib);
        HKEY key = nullptr;
        if (peer.empty()) {
            CHECK(RegOpenKeyExW(HKEY_CLASSES_ROOT, library.c_str(), 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND);
        } else {
            CHECK(Path(LibraryEntry(L"0", peer)) == peerPath);
            CHECK(Path(LibraryEntry(L"409", peer)) == peerPath);
        }
        if (key) RegCloseKey(key);
        CHECK_HR(S_OK, reregister());
        CHECK(Path(LibraryEntry(L"409", th::kArch)) == own);
        CHECK(Path(LibraryEntry(L"0", th::kArch)) == own);
    }
    FreeLibrary(dll);
}

TEST_MAIN()
