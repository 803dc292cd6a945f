#include "server.h"

#include <ole2.h>
#include <oleauto.h>

#include <cwchar>
#include <vector>

#include "atlmodule.h"
#include "base/errors.h"
#include "base/handles.h"

namespace atl {

HRESULT ModuleFileName(std::wstring& path)
{
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(Module::get().Instance(), buffer, MAX_PATH);
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    wchar_t wide[MAX_PATH];
    int w = MultiByteToWideChar(CP_THREAD_ACP, 0, buffer, static_cast<int>(n), wide, MAX_PATH);
    if (w <= 0) return HRESULT_FROM_WIN32(GetLastError());
    path.assign(wide, w);
    return S_OK;
}

std::wstring QuoteForScript(const std::wstring& text)
{
    std::wstring quoted;
    for (wchar_t c : text) {
        quoted += c;
        if (c == L'\'') quoted += L'\'';
    }
    return quoted;
}

HRESULT RunModuleScript(UINT id, bool registering, std::initializer_list<Replacement> more)
{
    std::wstring path;
    HRESULT hr = ModuleFileName(path);
    if (FAILED(hr)) return hr;
    const std::wstring quoted = QuoteForScript(path);
    std::vector<Replacement> reps = {{L"MODULE", quoted.c_str()}, {L"MODULE_RAW", path.c_str()}};
    reps.insert(reps.end(), more.begin(), more.end());
    return RunRegistryScriptResource(Module::get().Instance(), id, registering, reps.data(), reps.size());
}

namespace {

// MSXML's type library: one id for 3.0, 4.0 and 6.0, told apart by version.
const GUID kMsxmlLibrary = {0xf5078f18, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};

// Whether MSXML 4.0's type library is registered and loads.
bool Msxml4LibraryLoads()
{
    ITypeLib* lib = nullptr;
    if (FAILED(LoadRegTypeLib(kMsxmlLibrary, 4, 0, 0, &lib))) return false;
    lib->Release();
    return true;
}

// The module's type library and the path it was loaded from. Resource 1
// imports MSXML 4.0's DOM types; where MSXML 4.0's library is not there (as
// on Windows 10 and 11, which ship MSXML 3.0 and 6.0 only), resource 2, the
// same library importing MSXML 6.0's, when the module has one: a library
// whose import cannot be resolved binds no member late, and marshals none.
HRESULT LoadModuleTypeLib(ITypeLib** lib, std::wstring& from)
{
    HRESULT hr = ModuleFileName(from);
    if (FAILED(hr)) return hr;
    if (!Msxml4LibraryLoads()) {
        std::wstring variant = from + L"\\" + std::to_wstring(kTypeLibWithMsxml6);
        if (SUCCEEDED(LoadTypeLibEx(variant.c_str(), REGKIND_NONE, lib))) {
            from = std::move(variant);
            return S_OK;
        }
    }
    hr = LoadTypeLibEx(from.c_str(), REGKIND_NONE, lib);
    if (SUCCEEDED(hr)) return hr;
    size_t dot = from.find_last_of(L'.');
    size_t slash = from.find_last_of(L'\\');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) from.erase(dot);
    from += L".tlb";
    return LoadTypeLibEx(from.c_str(), REGKIND_NONE, lib);
}

// RegisterTypeLib writes a library's path under the library's own locale
// only (0x409), and the universal marshaler looks under locale 0: without
// an entry there no interface of the library crosses apartments (an MTA
// caller of an apartment object, the global interface table). This is the
// key of that entry beside the one RegisterTypeLib wrote, "" for a library
// that is locale-neutral already.
std::wstring NeutralLibraryKey(const TLIBATTR& attr)
{
    if (attr.lcid == 0) return std::wstring();
    wchar_t guid[40];
    if (!StringFromGUID2(attr.guid, guid, 40)) return std::wstring();
    const wchar_t* system = attr.syskind == SYS_WIN64 ? L"win64" : attr.syskind == SYS_WIN16 ? L"win16" : L"win32";
    wchar_t key[128];
    swprintf(key, 128, L"TypeLib\\%ls\\%x.%x\\0\\%ls", guid, attr.wMajorVerNum, attr.wMinorVerNum, system);
    return key;
}

HRESULT LibraryAttributes(ITypeLib* lib, TLIBATTR& out)
{
    TLIBATTR* attr = nullptr;
    RETURN_IF_FAILED(lib->GetLibAttr(&attr));
    out = *attr;
    lib->ReleaseTLibAttr(attr);
    return S_OK;
}

HRESULT RegisterNeutralLibraryEntry(const TLIBATTR& attr, const std::wstring& path)
{
    const std::wstring key = NeutralLibraryKey(attr);
    if (key.empty()) return S_OK;
    lintrop::unique_hkey entry;
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, entry.put(),
                               nullptr);
    if (err == ERROR_SUCCESS)
        err = RegSetValueExW(entry.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

// Removes the entry, and its locale key once that holds no other
// architecture's entry; a missing one is no error.
HRESULT UnregisterNeutralLibraryEntry(const TLIBATTR& attr)
{
    std::wstring key = NeutralLibraryKey(attr);
    if (key.empty()) return S_OK;
    LONG err = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    key.erase(key.find_last_of(L'\\'));
    DWORD subKeys = 0;
    {
        lintrop::unique_hkey locale;
        err = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, locale.put());
        if (err == ERROR_FILE_NOT_FOUND) return S_OK;
        if (err == ERROR_SUCCESS)
            err = RegQueryInfoKeyW(locale.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
        if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(err));
    }
    if (subKeys) return S_OK;
    err = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(err));
}

} // namespace

HRESULT RegisterModuleTypeLib()
{
    ITypeLib* lib = nullptr;
    std::wstring from;
    HRESULT hr = LoadModuleTypeLib(&lib, from);
    if (FAILED(hr)) return hr;
    TLIBATTR attr = {};
    hr = RegisterTypeLib(lib, const_cast<LPOLESTR>(from.c_str()), nullptr);
    if (SUCCEEDED(hr)) hr = LibraryAttributes(lib, attr);
    if (SUCCEEDED(hr)) hr = RegisterNeutralLibraryEntry(attr, from);
    lib->Release();
    return hr;
}

HRESULT UnregisterModuleTypeLib()
{
    ITypeLib* lib = nullptr;
    std::wstring from;
    HRESULT hr = LoadModuleTypeLib(&lib, from);
    if (FAILED(hr)) return hr;
    TLIBATTR attr = {};
    hr = LibraryAttributes(lib, attr);
    lib->Release();
    if (FAILED(hr)) return hr;
    // First, so that the platform's unregistration finds the version key
    // without it and removes that key when nothing else is left.
    RETURN_IF_FAILED(UnregisterNeutralLibraryEntry(attr));
    return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
}

BOOL ServerMain(const Server& server, HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Module::get().Start(instance);
        if (server.attach) server.attach(instance);
        lintrop::IgnoreFailure(DisableThreadLibraryCalls(instance));  // only saves the thread notifications
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit other DLLs may already be gone: release nothing then.
        if (!reserved) {
            ReleaseClassObjects(server.classes, server.classCount);
            Module::get().End();
        }
    }
    return TRUE;
}

HRESULT ServerCanUnloadNow() { return Module::get().LockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ServerGetClassObject(const Server& server, REFCLSID clsid, REFIID iid, void** out)
{
    return GetClassObject(server.classes, server.classCount, clsid, iid, out);
}

namespace {

// Registration builds texts; running out of memory answers, never throws.
HRESULT Registration(const Server& server, bool registering)
{
    return lintrop::ExceptionBoundary([&]() -> HRESULT {
        RETURN_IF_FAILED(server.runScripts(registering));
        return registering ? RegisterModuleTypeLib() : UnregisterModuleTypeLib();
    });
}

} // namespace

HRESULT ServerRegister(const Server& server) { return Registration(server, true); }

HRESULT ServerUnregister(const Server& server) { return Registration(server, false); }

} // namespace atl
