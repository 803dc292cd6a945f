#include "server.h"

#include <ole2.h>
#include <oleauto.h>

#include <vector>

#include "atlmodule.h"
#include "base/errors.h"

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

HRESULT LoadModuleTypeLib(ITypeLib** lib, std::wstring& from)
{
    HRESULT hr = ModuleFileName(from);
    if (FAILED(hr)) return hr;
    hr = LoadTypeLibEx(from.c_str(), REGKIND_NONE, lib);
    if (SUCCEEDED(hr)) return hr;
    size_t dot = from.find_last_of(L'.');
    size_t slash = from.find_last_of(L'\\');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) from.erase(dot);
    from += L".tlb";
    return LoadTypeLibEx(from.c_str(), REGKIND_NONE, lib);
}

} // namespace

HRESULT RegisterModuleTypeLib()
{
    ITypeLib* lib = nullptr;
    std::wstring from;
    HRESULT hr = LoadModuleTypeLib(&lib, from);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(lib, const_cast<LPOLESTR>(from.c_str()), nullptr);
    lib->Release();
    return hr;
}

HRESULT UnregisterModuleTypeLib()
{
    ITypeLib* lib = nullptr;
    std::wstring from;
    HRESULT hr = LoadModuleTypeLib(&lib, from);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return hr;
}

BOOL ServerMain(const Server& server, HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Module::get().Start(instance);
        if (server.attach) server.attach(instance);
        DisableThreadLibraryCalls(instance);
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
    return lintrop::Boundary([&]() -> HRESULT {
        RETURN_IF_FAILED(server.runScripts(registering));
        return registering ? RegisterModuleTypeLib() : UnregisterModuleTypeLib();
    });
}

} // namespace

HRESULT ServerRegister(const Server& server) { return Registration(server, true); }

HRESULT ServerUnregister(const Server& server) { return Registration(server, false); }

} // namespace atl
