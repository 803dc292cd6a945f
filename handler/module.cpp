// DLL entry, class-object table, registration and the four exports of
// QuandixHandler.dll.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "core/com.h"
#include "filetypehandler.h"
#include "platform/atl/classfactory.h"
#include "platform/atl/module.h"
#include "platform/atl/registrar.h"
#include "platform/atl/server.h"
#include "resource.h"

using namespace quandix;

namespace {

atl::ClassEntry g_classes[] = {
    {&CLSID_FileTypeHandler, &atl::CreateClassFactory<CFileTypeHandler>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

HRESULT RunScripts(bool registering)
{
    std::wstring path;
    // Without the module's path there is nothing to put in the script, so the call ends before any
    // of it runs.
    RETURN_IF_FAILED(atl::ModuleFileName(path));
    std::wstring quoted = atl::QuoteForScript(path);
    // The entry holds a bare pointer into `quoted`, which must stay alive and unchanged until the
    // script has run. The path goes in quoted because it becomes part of the script's text.
    const atl::Replacement reps[] = {{L"MODULE", quoted.c_str()}};
    return atl::RunRegistryScriptResource(atl::Module::get().Instance(), IDR_FILETYPEHANDLER, registering, reps,
                                          sizeof reps / sizeof reps[0]);
}

const atl::Server kServer = {g_classes, kClassCount, &RunScripts, nullptr};

} // namespace

ATL_SERVER_EXPORTS(kServer)
