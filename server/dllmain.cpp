// DLL entry, the class-object table and the four exports.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "../client/altivoclient.h"
#include "../platform/atl/classfactory.h"
#include "../platform/atl/module.h"
#include "../platform/atl/registrar.h"
#include "../resources/resource.h"
#include "reslib.h"

using namespace lintrop;

namespace {

atl::ClassEntry g_classes[] = {
    {&CLSID_AltivoClient_1_0_2, &atl::CreateClassFactory<CAltivoClient>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

// Full path of this DLL; ERROR_INSUFFICIENT_BUFFER when it fills the buffer.
HRESULT ModulePath(char (&path)[MAX_PATH])
{
    DWORD n = GetModuleFileNameA(atl::Module::get().Instance(), path, MAX_PATH);
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

HRESULT RunScripts(bool registering)
{
    char path[MAX_PATH];
    RETURN_IF_FAILED(ModulePath(path));
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, wide, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError());
    std::wstring quoted;
    for (const wchar_t* p = wide; *p; ++p) {
        quoted += *p;
        if (*p == L'\'') quoted += L'\'';
    }
    const atl::Replacement reps[] = {{L"Module", quoted.c_str()}, {L"Module_Raw", wide}, {L"APPID", L""}};
    for (size_t i = 0; i < kClassCount; ++i)
        RETURN_IF_FAILED(atl::RunRegistryScriptResource(atl::Module::get().Instance(), IDR_ALTIVOCLIENT, registering,
                                                        reps, 3));
    return S_OK;
}

// Loads the type library from this DLL, or from the same path ending in ".tlb".
HRESULT LoadOwnTypeLib(ITypeLib** lib, std::wstring& from)
{
    char path[MAX_PATH];
    RETURN_IF_FAILED(ModulePath(path));
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, wide, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError());
    from = wide;
    HRESULT hr = LoadTypeLib(wide, lib);
    if (SUCCEEDED(hr)) return hr;
    size_t dot = from.find_last_of(L'.');
    size_t slash = from.find_last_of(L'\\');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) from.erase(dot);
    from += L".tlb";
    return LoadTypeLib(from.c_str(), lib);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        atl::Module::get().Start(instance);
        LoadResourceLibrary(instance);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit other DLLs may already be gone: release nothing then.
        if (!reserved) {
            atl::ReleaseClassObjects(g_classes, kClassCount);
            atl::Module::get().End();
        }
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return atl::Module::get().LockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return atl::GetClassObject(g_classes, kClassCount, clsid, iid, out);
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    RETURN_IF_FAILED(RunScripts(true));
    ITypeLib* lib = nullptr;
    std::wstring from;
    RETURN_IF_FAILED(LoadOwnTypeLib(&lib, from));
    HRESULT hr = RegisterTypeLib(lib, const_cast<LPOLESTR>(from.c_str()), nullptr);
    lib->Release();
    return hr;
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    RETURN_IF_FAILED(RunScripts(false));
    ITypeLib* lib = nullptr;
    std::wstring from;
    RETURN_IF_FAILED(LoadOwnTypeLib(&lib, from));
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, 1, 0, 0x409, SYS_WIN32);
        lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
    return hr;
}
