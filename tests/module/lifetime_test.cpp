// A host that lets go of the component from inside a progress report (what
// a VB-style host does when it sets its variable to Nothing in an event): the
// call under way still ends with its own result on a live object, and the
// object goes afterwards, the component then holding no object at all
// (DllCanUnloadNow). Run again under WINEDEBUG=warn+heap, where a use of the
// freed object shows as a crash.
#include <atomic>
#include <functional>

#include "tests/dialogs/host.h"
#include "fixture.h"
#include "helpers.h"

using namespace fx;
using namespace support;

namespace {

// Whether the component holds no object (nor lock): DllCanUnloadNow of the
// loaded Lintrop.DLL.
HRESULT CanUnload()
{
    HMODULE dll = GetModuleHandleW(L"Lintrop.DLL");
    auto canUnload = th::Export<HRESULT(WINAPI*)()>(dll, "DllCanUnloadNow");
    return canUnload ? canUnload() : E_UNEXPECTED;
}

// When the host lets go: the first report of `operation` with `value`, or,
// for the value kMidWay, the first one strictly between 0 and 98.
constexpr long kMidWay = -1;

struct When {
    const char* operation;
    long value;
};

// A progress handler on the test's stack (refs() counts what the component
// holds of it) that runs `drop` once, at `when`, and then answers `after`
// (S_OK, or a stop code).
struct Dropper : rec::ProgressRecorder {
    Dropper(When when, std::function<void()> drop, HRESULT after = S_OK)
    {
        answer = [this, when, drop, after](long value) -> HRESULT {
            if (dropped) return S_OK;
            const bool mid = when.value == kMidWay && value > 0 && value < 98;
            if (th::narrow(operations.back().c_str()) != when.operation || !(mid || value == when.value)) return S_OK;
            dropped = true;
            drop();
            // The call under way holds the object still.
            aliveAfterDrop = CanUnload() == S_FALSE;
            return after;
        };
    }
    bool dropped = false;
    bool aliveAfterDrop = false;
};

std::string Chunk(const std::string& id, const std::string& data)
{
    return "<m:Chunk ID=\"" + id + "\"><m:DataCRC>" + id + id + "</m:DataCRC><m:Data>" + data + "</m:Data></m:Chunk>";
}

// A list large enough for SetModuleData to report on its way (writes of
// 2000 bytes).
std::string BigList()
{
    return "<m:ChunkList xmlns:m=\"" + kModNs + "\">" + Chunk("a", std::string(20000, 'Q')) +
           Chunk("b", std::string(20000, 'R')) + "</m:ChunkList>";
}

const std::string kCreated = "<Module><ModuleId>M9</ModuleId></Module>";
const std::string kExisting = "<GetModuleResult><ModuleId>M1</ModuleId></GetModuleResult>";

std::string ModuleIdOf(IXMLDOMNode* module) { return module ? SelectText(module, L"s:ModuleId") : "(none)"; }

// The host's reference that DropperProc lets go of, and whether it did.
com_ptr<IAltivoClient2>*& Held()
{
    static com_ptr<IAltivoClient2>* held = nullptr;
    return held;
}

bool& AliveAfterDrop()
{
    static bool alive = false;
    return alive;
}

std::atomic<bool>& Dropped()
{
    static std::atomic<bool> dropped{false};
    return dropped;
}

LRESULT CALLBACK DropperProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m != WM_APP + 7) return DefWindowProcA(w, m, wp, lp);
    *Held() = nullptr;
    // The call under way holds the object still.
    AliveAfterDrop() = CanUnload() == S_FALSE;
    Dropped() = true;
    return 0;
}

} // namespace

// The client object released by the host at each point of GetModule and
// UploadFile; the result is the call's own.
TEST_CASE(release_client_inside_its_call)
{
    TestHandlerRegistration handler;
    const std::wstring file = WriteFile("lifetime.list", BigList());
    const std::vector<svc::Reply> newModule = {Response("CreateModule", kSvcNs, kCreated), ModuleApi(),
                                               Response("GetModuleDetails", kModNs, "<ChunkList/>"),
                                               Response("SetModuleData", kModNs, "")};
    const std::vector<svc::Reply> existing = {Response("GetModule", kSvcNs, kExisting), ModuleApi(),
                                              Response("GetModuleDetails", kModNs, "<ChunkList/>"),
                                              Response("SetModuleData", kModNs, "")};
    struct Row {
        const char* name;
        When when;
        const wchar_t* moduleId;  // none: GetModule alone
        std::vector<svc::Reply> replies;
        HRESULT after;
        HRESULT hr;
        const char* module;
    };
    const Row rows[] = {
        {"GetModule at 0", {"GetModule", 0}, nullptr, {Response("GetModule", kSvcNs, kExisting)}, S_OK, S_OK, "M1"},
        {"GetModule at 100", {"GetModule", 100}, nullptr, {Response("GetModule", kSvcNs, kExisting)}, S_OK, S_OK,
         "M1"},
        {"UploadFile at 0", {"UploadFile", 0}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile, its GetModule at 0", {"GetModule", 0}, L"M1", existing, S_OK, S_OK, "M1"},
        {"UploadFile, its CreateModule at 100", {"CreateModule", 100}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile, its GetModuleAPI at 0", {"GetModuleAPI", 0}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile, its GetModuleDetails at 100", {"GetModuleDetails", 100}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile, its SetModuleData mid-way", {"SetModuleData", kMidWay}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile, its SetModuleData at 100", {"SetModuleData", 100}, L"", newModule, S_OK, S_OK, "M9"},
        {"UploadFile at 100", {"UploadFile", 100}, L"", newModule, S_OK, S_OK, "M9"},
        // Dropped and stopped at once: the stop is the answer, and the module
        // made for the upload goes again before the object does.
        {"UploadFile stopped mid-way", {"SetModuleData", kMidWay}, L"", newModule, E_ABORT, E_ABORT, "(none)"},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        com_ptr<IAltivoClient2> host = SignedInClient();
        if (!CHECK(host)) return;
        CHECK_HR(S_FALSE, CanUnload());
        CHECK(svc::Reset());
        std::vector<svc::Reply> replies = row.replies;
        if (row.after != S_OK) replies.push_back(Response("DeleteModule", kSvcNs, ""));
        CHECK(svc::Script(replies));
        IAltivoClient2* client = host.get();
        Dropper progress(row.when, [&] { host = nullptr; }, row.after);
        CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
        com_ptr<IXMLDOMNode> module;
        HRESULT hr = row.moduleId ? client->UploadFile(B(file).get(), B(row.moduleId).get(), B(L"\\Docs").get(),
                                                       TS_DEFAULT, module.put())
                                  : client->GetModule(B(L"M1").get(), module.put());
        CHECK(progress.dropped);
        CHECK(progress.aliveAfterDrop);
        CHECK_HR(row.hr, hr);
        CHECK_STR(row.module, ModuleIdOf(module.get()));
        if (row.after != S_OK) CHECK(th::Contains(svc::Body(-1), "<ModuleIDList><string>M9</string></ModuleIDList>"));
        // The object went with the call, and the handler with it.
        CHECK_HR(S_OK, CanUnload());
        CHECK_EQ(1u, progress.refs());
        if (!progress.dropped) host = nullptr;
    }
}

// The module client released by the host (who let go of the client object
// already) at each point of its three operations: its own result, then both
// objects go.
TEST_CASE(release_module_client_inside_its_call)
{
    struct Row {
        const char* name;
        When when;
        svc::Reply reply;
        HRESULT after;
        HRESULT hr;
    };
    const svc::Reply details = Response("GetModuleDetails", kModNs, "<ChunkList xmlns=\"" + kModNs + "\"/>");
    const svc::Reply data = Response("GetModuleData", kModNs, "<ChunkList xmlns=\"" + kModNs + "\"/>");
    const svc::Reply set = Response("SetModuleData", kModNs, "");
    const Row rows[] = {
        {"GetModuleDetails at 0", {"GetModuleDetails", 0}, details, S_OK, S_OK},
        {"GetModuleDetails at 100", {"GetModuleDetails", 100}, details, S_OK, S_OK},
        {"GetModuleData at 0", {"GetModuleData", 0}, data, S_OK, S_OK},
        {"GetModuleData at 100", {"GetModuleData", 100}, data, S_OK, S_OK},
        {"SetModuleData at 0", {"SetModuleData", 0}, set, S_OK, S_OK},
        {"SetModuleData mid-way", {"SetModuleData", kMidWay}, set, S_OK, S_OK},
        {"SetModuleData at 100", {"SetModuleData", 100}, set, S_OK, S_OK},
        {"SetModuleData stopped mid-way", {"SetModuleData", kMidWay}, set, E_ABORT, E_ABORT},
    };
    com_ptr<IXMLDOMDocument> document;
    CHECK_HR(S_OK, lintrop::CreateResultDocument(false, document.put()));
    if (!document) return;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CHECK_HR(S_OK, document->loadXML(B(svc::Wide(BigList())).get(), &loaded));
    com_ptr<IXMLDOMElement> root;
    CHECK_HR(S_OK, document->get_documentElement(root.put()));
    com_ptr<IXMLDOMNode> list;
    if (!root || FAILED(root.query(IID_IXMLDOMNode, list))) return;
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        com_ptr<IAltivoClient2> client = SignedInClient();
        if (!CHECK(client)) return;
        CHECK(svc::Script(ModuleApi()));
        com_ptr<IModuleClient> host;
        CHECK_HR(S_OK, client->GetModuleAPI(B(L"T").get(), host.put()));
        client = nullptr;  // the module client keeps it
        if (!CHECK(host)) return;
        CHECK_HR(S_FALSE, CanUnload());
        CHECK(svc::Reset());
        CHECK(svc::Script(row.reply));
        IModuleClient* module = host.get();
        Dropper progress(row.when, [&] { host = nullptr; }, row.after);
        CHECK_HR(S_OK, module->putref_ProgressHandler(&progress));
        com_ptr<IXMLDOMNode> out;
        const std::string operation = row.when.operation;
        HRESULT hr = operation == "GetModuleDetails" ? module->GetModuleDetails(B(L"M1").get(), out.put())
                     : operation == "GetModuleData"  ? module->GetModuleData(B(L"M1").get(), nullptr, out.put())
                                                     : module->SetModuleData(B(L"M1").get(), list.get());
        CHECK(progress.dropped);
        CHECK(progress.aliveAfterDrop);
        CHECK_HR(row.hr, hr);
        if (operation != "SetModuleData") CHECK(out);
        CHECK_HR(S_OK, CanUnload());
        CHECK_EQ(1u, progress.refs());
        if (!progress.dropped) host = nullptr;
    }
}

// The host lets go of the client from its own window procedure while the
// connect dialog's loop runs (a message of the host's, dispatched by that
// loop), in popup and in child mode; the user then cancels: the call ends with
// the cancel and its description, and the client goes afterwards. Runs on a
// display of its own.
TEST_CASE(dialog_released_while_connect_dialog_runs)
{
    for (VARIANT_BOOL popup : {VARIANT_TRUE, VARIANT_FALSE}) {
        TEST_ROW("%s", popup ? "popup" : "child window");
        host::Window window;
        com_ptr<IAltivoClient2> host = NewClient();
        if (!CHECK(host)) return;
        host->put_ParentWindow(window.handle());
        host->put_PopupWindow(popup);
        CHECK(svc::Reset());
        // A window of the host's that drops its reference when told to.
        Held() = &host;
        Dropped() = false;
        AliveAfterDrop() = false;
        WNDCLASSA c{};
        c.lpfnWndProc = DropperProc;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = "LintropTestDropper";
        RegisterClassA(&c);
        HWND dropper = CreateWindowExA(0, c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance,
                                       nullptr);
        if (!CHECK(dropper)) return;
        IAltivoClient2* client = host.get();
        const DWORD thread = GetCurrentThreadId();
        com_ptr<IXMLDOMNode> module;
        const HRESULT hr = drive::WhileDriving(
            [&] {
                HWND d = drive::WaitForDialog(thread, "Connect to Corvane", window.hwnd);
                if (!CHECK(d)) return;
                PostMessageA(dropper, WM_APP + 7, 0, 0);
                CHECK(drive::WaitFor([] { return Dropped().load(); }));
                drive::Press(d, IDCANCEL);
            },
            [&] { return client->GetModule(B(L"M1").get(), module.put()); });
        const th::ErrorRecord<std::string> error = th::TakeErrorInfo<std::string>();
        CHECK(Dropped());
        CHECK(AliveAfterDrop());
        CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
        CHECK_STR("Connect cancelled", error.description);
        CHECK(!module);
        CHECK_EQ(0, svc::Count());
        CHECK_HR(S_OK, CanUnload());
        DestroyWindow(dropper);
        if (!Dropped()) host = nullptr;
    }
}

// Runs the cases argv[1] selects ("dialog_": on a display); without one,
// those that need none ("release_").
int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    svc::StartWinsock();
    const int result = th::run(argc, argv, "release_");
    CoUninitialize();
    return result;
}
