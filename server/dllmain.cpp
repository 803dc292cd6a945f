// DLL entry, the class-object table and the four exports.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "../client/altivoclient.h"
#include "../platform/atl/classfactory.h"
#include "../platform/atl/module.h"
#include "../platform/atl/registrar.h"
#include "../platform/atl/server.h"
#include "../resources/resource.h"
#include "reslib.h"

using namespace lintrop;

namespace {

atl::ClassEntry g_classes[] = {
    {&CLSID_AltivoClient_1_0_2, &atl::CreateClassFactory<CAltivoClient>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

HRESULT RunScripts(bool registering)
{
    try {
        std::wstring path;
        RETURN_IF_FAILED(atl::ModuleFileName(path));
        std::wstring quoted = atl::QuoteForScript(path);
        const atl::Replacement reps[] = {{L"Module", quoted.c_str()}, {L"Module_Raw", path.c_str()}, {L"APPID", L""}};
        for (size_t i = 0; i < kClassCount; ++i)
            RETURN_IF_FAILED(atl::RunRegistryScriptResource(atl::Module::get().Instance(), IDR_ALTIVOCLIENT,
                                                            registering, reps, 3));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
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
    return atl::RegisterModuleTypeLib();
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    RETURN_IF_FAILED(RunScripts(false));
    return atl::UnregisterModuleTypeLib();
}
