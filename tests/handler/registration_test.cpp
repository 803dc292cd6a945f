// The handler's registration beside the component's: its own class, ProgIDs
// and type library, none of LINTROPLib's entries touched when it registers
// or unregisters, and the module lock. Every case leaves the handler
// registered from C:\lintrop as the prefix set it up.
#include "QuandixHandler.h"
#include "handler.h"

using namespace handler;

namespace {

const wchar_t kDllPath[] = L"C:\\lintrop\\QuandixHandler.dll";

std::wstring GuidText(const GUID& g)
{
    wchar_t t[40];
    StringFromGUID2(g, t, 40);
    return t;
}

// The unnamed or named value of a key under HKCR; "(none)" when missing.
std::wstring Value(const std::wstring& key, const wchar_t* name = nullptr)
{
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"(none)";
    return buf;
}

bool KeyExists(const std::wstring& key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

struct Dll {
    HMODULE module = LoadLibraryW(kDllPath);
    HRESULT(WINAPI* reg)() = module ? reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer"))) : nullptr;
    HRESULT(WINAPI* unreg)() = module ? reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer"))) : nullptr;
    HRESULT(WINAPI* canUnload)() = module ? reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow"))) : nullptr;
    ~Dll()
    {
        if (module) FreeLibrary(module);
    }
    explicit operator bool() const { return reg && unreg && canUnload; }
};

const std::wstring kClsid = GuidText(CLSID_FileTypeHandler);
const std::wstring kLibid = GuidText(LIBID_QUANDIXLib);
const std::wstring kLintropLibid = GuidText(LIBID_LINTROPLib);
const std::wstring kInterfaceKey = L"Interface\\" + GuidText(IID_IVekFileTypeHandler);

// LINTROPLib's entries that the handler must leave as they are.
struct LintropEntries {
    std::wstring typeLib = Value(L"TypeLib\\" + kLintropLibid + L"\\1.0");
    std::wstring interfaceName = Value(kInterfaceKey);
    std::wstring interfaceTypeLib = Value(kInterfaceKey + L"\\TypeLib");
    bool operator==(const LintropEntries& o) const
    {
        return typeLib == o.typeLib && interfaceName == o.interfaceName && interfaceTypeLib == o.interfaceTypeLib;
    }
};

void CheckValue(const std::wstring& expected, const std::wstring& key, const wchar_t* name = nullptr)
{
    std::wstring got = Value(key, name);
    TEST_ROW("%s", th::narrow(key.c_str()).c_str());
    CHECK_MSG(got == expected,
              "expected \"" + th::narrow(expected.c_str()) + "\", got \"" + th::narrow(got.c_str()) + "\"");
}

void CheckRegistered()
{
    CheckValue(kClsid, L"Quandix.FileTypeHandler.1\\CLSID");
    CheckValue(kClsid, L"Quandix.FileTypeHandler\\CLSID");
    CheckValue(L"Quandix.FileTypeHandler.1", L"Quandix.FileTypeHandler\\CurVer");
    std::wstring cls = L"CLSID\\" + kClsid;
    CheckValue(L"Quandix.FileTypeHandler.1", cls + L"\\ProgID");
    CheckValue(L"Quandix.FileTypeHandler", cls + L"\\VersionIndependentProgID");
    CheckValue(kDllPath, cls + L"\\InprocServer32");
    CheckValue(L"Apartment", cls + L"\\InprocServer32", L"ThreadingModel");
    CheckValue(kLibid, cls + L"\\TypeLib");
    CHECK(KeyExists(L"TypeLib\\" + kLibid + L"\\1.0"));
}

TEST_CASE(registered_beside_the_component)
{
    CheckRegistered();
    LintropEntries lintrop;
    CHECK(lintrop.typeLib != L"(none)");
    CHECK(lintrop.interfaceTypeLib == kLintropLibid);
}

TEST_CASE(unregistration_leaves_lintroplib)
{
    Dll dll;
    if (!CHECK(dll)) return;
    LintropEntries before;
    CHECK_HR(S_OK, dll.unreg());
    CHECK(!KeyExists(L"Quandix.FileTypeHandler.1"));
    CHECK(!KeyExists(L"Quandix.FileTypeHandler"));
    CHECK(!KeyExists(L"CLSID\\" + kClsid));
    CHECK(!KeyExists(L"TypeLib\\" + kLibid));
    CHECK(LintropEntries() == before);
    com_ptr<IVekFileTypeHandler> h;
    CHECK(FAILED(CreateHandler(h)));
    // The component itself is untouched.
    com_ptr<IUnknown> client;
    CHECK_HR(S_OK, CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                    client.put_void()));

    CHECK_HR(S_OK, dll.reg());
    CheckRegistered();
    CHECK(LintropEntries() == before);
    CHECK_HR(S_OK, CreateHandler(h));
    // Registering twice changes nothing.
    CHECK_HR(S_OK, dll.reg());
    CheckRegistered();
    CHECK(LintropEntries() == before);
}

TEST_CASE(objects_hold_the_module)
{
    Dll dll;
    if (!CHECK(dll)) return;
    CoFreeUnusedLibraries();
    {
        com_ptr<IVekFileTypeHandler> h;
        CHECK_HR(S_OK, CreateHandler(h));
        CHECK_HR(S_FALSE, dll.canUnload());
    }
    CHECK_HR(S_OK, dll.canUnload());
}

} // namespace

TEST_MAIN()
