// DLL entry, the class-object table and the four exports.
#include <windows.h>
#include <ole2.h>

#include "client/altivoclient.h"
#include "standins/atl/classfactory.h"
#include "standins/atl/atlmodule.h"
#include "standins/atl/server.h"
#include "resources/resource.h"
#include "core/messages.h"

using namespace lintrop;

namespace {

atl::ClassEntry g_classes[] = {
    {&CLSID_AltivoClient_1_0_2, &atl::CreateClassFactory<CAltivoClient>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

HRESULT RunScripts(bool registering)
{
    return atl::RunModuleScript(IDR_ALTIVOCLIENT, registering, {{L"APPID", L""}});
}

const atl::Server kServer = {g_classes, kClassCount, &RunScripts, &LoadResourceLibrary};

} // namespace

ATL_SERVER_EXPORTS(kServer)
