// DLL entry, class-object table, registration and the four exports of
// QuandixHandler.dll.
#include <windows.h>
#include <ole2.h>

#include "filetypehandler.h"
#include "standins/atl/classfactory.h"
#include "standins/atl/atlmodule.h"
#include "standins/atl/server.h"
#include "resource.h"

using namespace quandix;

namespace {

// The single row pairs the class ID with the factory for CFileTypeHandler. kClassCount follows the
// array's size, so another row needs no second edit.
atl::ClassEntry g_classes[] = {
    {&CLSID_FileTypeHandler, &atl::CreateClassFactory<CFileTypeHandler>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

HRESULT RunScripts(bool registering)
{
    // The flag is handed on unchanged, so both directions run the same script resource.
    return atl::RunModuleScript(IDR_FILETYPEHANDLER, registering);
}

const atl::Server kServer = {g_classes, kClassCount, &RunScripts, nullptr};

} // namespace

ATL_SERVER_EXPORTS(kServer)
