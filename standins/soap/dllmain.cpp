// DLL entry, class-object table, registration and the four exports of
// SoapToolkit30.dll.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "SoapToolkit30.h"
#include "connector.h"
#include "dime.h"
#include "standins/atl/classfactory.h"
#include "standins/atl/atlmodule.h"
#include "standins/atl/server.h"
#include "reader.h"
#include "resource.h"
#include "serializer.h"

using namespace soaptk;

namespace {

atl::ClassEntry g_classes[] = {
    {&CLSID_HttpConnector30, &atl::CreateClassFactory<CHttpConnector>, nullptr},
    {&CLSID_SoapSerializer30, &atl::CreateClassFactory<CSoapSerializer>, nullptr},
    {&CLSID_SoapReader30, &atl::CreateClassFactory<CSoapReader>, nullptr},
    {&CLSID_DimeParser30, &atl::CreateClassFactory<CDimeParser>, nullptr},
};
constexpr size_t kClassCount = sizeof(g_classes) / sizeof(g_classes[0]);

// Registry names of each class, in the order of g_classes: names of our own,
// not the toolkit's MSSOAP.* ones, which another toolkit on the machine may
// hold and which registering or removing this DLL must leave as they are.
const struct {
    const wchar_t* progId;
    const wchar_t* description;
} kClassNames[kClassCount] = {
    {L"Lintrop.HttpConnector30", L"HttpConnector30 Class"},
    {L"Lintrop.SoapSerializer30", L"SoapSerializer30 Class"},
    {L"Lintrop.SoapReader30", L"SoapReader30 Class"},
    {L"Lintrop.DimeParser30", L"DimeParser30 Class"},
};

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT RunScripts(bool registering)
{
    std::wstring typeLib = GuidText(LIBID_SoapToolkit30);
    for (size_t i = 0; i < kClassCount; ++i) {
        std::wstring clsid = GuidText(*g_classes[i].clsid);
        RETURN_IF_FAILED(atl::RunModuleScript(IDR_SOAPCLASS, registering,
                                              {{L"CLSID", clsid.c_str()},
                                               {L"PROGID", kClassNames[i].progId},
                                               {L"DESCRIPTION", kClassNames[i].description},
                                               {L"TYPELIB", typeLib.c_str()}}));
    }
    return S_OK;
}

const atl::Server kServer = {g_classes, kClassCount, &RunScripts, nullptr};

} // namespace

ATL_SERVER_EXPORTS(kServer)
