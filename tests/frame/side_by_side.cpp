// The x64 and the x86 component registered side by side in one WoW64 prefix:
// each host architecture creates its own build by ProgID and by class id;
// unregistering one build leaves the other's class key and library entry (the
// ProgID keys are shared by the two registry views, so they go with either).
// Run as "side_by_side create" it is the host of its own architecture that
// creates the class by class id and binds late (exit code 0 on success).
#include "component.h"

using namespace frame;

namespace {

const std::wstring kScript = L"C:\\lintrop-side-by-side.vbs";

bool WriteScript()
{
    static const char text[] =
        "On Error Resume Next\r\n"
        "Set o = CreateObject(WScript.Arguments(0))\r\n"
        "If Err.Number <> 0 Then WScript.Quit 1\r\n"
        "o.MachineID = \"side by side\"\r\n"
        "If Err.Number <> 0 Or o.MachineID <> \"side by side\" Then WScript.Quit 2\r\n"
        "WScript.Quit 0\r\n";
    HANDLE h = CreateFileW(kScript.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(h, text, sizeof text - 1, &n, nullptr) && n == sizeof text - 1;
    CloseHandle(h);
    return ok;
}

// The cscript of `arch` creating the class by ProgID and using it late bound.
long ByProgId(const std::wstring& arch)
{
    return th::RunProgram(L"\"" + th::HostProgram(arch, L"cscript.exe") + L"\" //nologo " + kScript + L" " + kProgId);
}

// This test program of `arch` creating the class by class id.
long ByClassId(const std::wstring& arch)
{
    const char* build = getenv(arch == th::kArch ? "LINTROP_BUILD" : "LINTROP_PEER_BUILD");
    if (!build) return -1;
    return th::RunProgram(L"\"" + FromUnixPath((std::string(build) + "/tests/frame/frame_side_by_side.exe").c_str()) +
                          L"\" create");
}

long Regsvr32(const std::wstring& arch, bool unregister)
{
    return th::RunProgram(L"\"" + th::HostProgram(arch, L"regsvr32.exe") + L"\" /s " + (unregister ? L"/u " : L"") +
                          th::InstallDir(arch) + L"\\Lintrop.DLL");
}

std::wstring LibraryPath(const std::wstring& arch)
{
    wchar_t data[MAX_PATH] = {};
    DWORD size = sizeof data;
    std::wstring key = L"TypeLib\\" + GuidText(LIBID_LINTROPLib) + L"\\1.0\\409\\" + th::TypeLibSystem(arch);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"(absent)";
    return data;
}

// The class key of an architecture's registry view.
std::wstring ServerPath(const std::wstring& arch)
{
    HKEY k = nullptr;
    std::wstring key = L"CLSID\\" + GuidText(CLSID_AltivoClient_1_0_2) + L"\\InprocServer32";
    REGSAM view = arch == L"x64" ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return L"(absent)";
    wchar_t data[MAX_PATH] = {};
    DWORD size = sizeof data;
    LONG err = RegGetValueW(k, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, data, &size);
    RegCloseKey(k);
    return err == ERROR_SUCCESS ? data : L"(absent)";
}

void CheckRegistered(const std::wstring& arch, bool registered)
{
    std::string what = th::narrow(arch.c_str());
    const std::wstring dll = th::InstallDir(arch) + L"\\Lintrop.DLL";
    TEST_ROW("%s", what.c_str());
    CHECK_MSG(_wcsicmp(ServerPath(arch).c_str(), registered ? dll.c_str() : L"(absent)") == 0,
              "class key names " + th::narrow(ServerPath(arch).c_str()));
    CHECK_MSG(_wcsicmp(LibraryPath(arch).c_str(), registered ? dll.c_str() : L"(absent)") == 0,
              "library entry names " + th::narrow(LibraryPath(arch).c_str()));
    CHECK_MSG(ByClassId(arch) == (registered ? 0 : 1), "by class id");
}

} // namespace

TEST_CASE(both_builds_side_by_side)
{
    const std::wstring own = th::kArch, peer = th::PeerArch();
    if (peer.empty()) {
        printf("the other architecture's build is not registered in this run\n");
        return;
    }
    if (!CHECK(WriteScript())) return;
    for (const std::wstring& arch : {own, peer}) {
        CheckRegistered(arch, true);
        TEST_ROW("%s", th::narrow(arch.c_str()).c_str());
        CHECK_MSG(ByProgId(arch) == 0, "by ProgID");
    }

    // Unregistering this build leaves the other's class key and library
    // entry; the shared ProgID keys go, until the other registers anew.
    CHECK_EQ(0L, Regsvr32(own, true));
    CheckRegistered(own, false);
    CheckRegistered(peer, true);
    CHECK(ByProgId(peer) != 0);
    CHECK_EQ(0L, Regsvr32(peer, false));
    CHECK_EQ(0L, ByProgId(peer));

    // And this build back beside it.
    CHECK_EQ(0L, Regsvr32(own, false));
    for (const std::wstring& arch : {own, peer}) {
        CheckRegistered(arch, true);
        TEST_ROW("%s", th::narrow(arch.c_str()).c_str());
        CHECK_MSG(ByProgId(arch) == 0, "by ProgID at the end");
    }
    DeleteFileW(kScript.c_str());
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "create") == 0) {
        // The host of this architecture: by class id, then late bound.
        if (FAILED(CoInitialize(nullptr))) return 3;
        int code = 1;
        {
            com_ptr<IDispatch> client;
            if (SUCCEEDED(CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                           client.put_void()))) {
                LPOLESTR names[] = {const_cast<LPOLESTR>(L"MachineID")};
                DISPID id = 0;
                code = client->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id) == S_OK && id == 22 ? 0 : 2;
            }
        }
        CoUninitialize();
        return code;
    }
    CoInitialize(nullptr);
    int r = th::run(argc, argv);
    CoUninitialize();
    return r;
}
