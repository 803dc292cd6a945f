// Registration pieces every server DLL shares: its own path, the path as a
// registry-script value, and its embedded type library.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

#include "classfactory.h"
#include "registrar.h"

namespace atl {

// What a server DLL consists of; its exports hand over to the Server* functions.
struct Server {
    ClassEntry* classes;
    size_t classCount;
    // Runs the DLL's registry scripts in register or unregister mode.
    HRESULT (*runScripts)(bool registering);
    // Further work at process attach, after the module has started (or none).
    void (*attach)(HINSTANCE instance);
};

BOOL ServerMain(const Server& server, HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT ServerCanUnloadNow();
HRESULT ServerGetClassObject(const Server& server, REFCLSID clsid, REFIID iid, void** out);
// Scripts first, then the type library; the first failure is the answer.
HRESULT ServerRegister(const Server& server);
HRESULT ServerUnregister(const Server& server);

// The module file name (ANSI, converted in the thread's code page);
// ERROR_INSUFFICIENT_BUFFER as an HRESULT when it fills the path buffer.
HRESULT ModuleFileName(std::wstring& path);

// The text with every single quote doubled, as registry scripts quote values.
std::wstring QuoteForScript(const std::wstring& text);

// Runs this module's registry script resource `id` with %MODULE% (the
// module's path, quoted for the script) and %MODULE_RAW% (the path as it is)
// besides `more`.
HRESULT RunModuleScript(UINT id, bool registering, std::initializer_list<Replacement> more = {});

constexpr UINT kTypeLibWithMsxml6 = 2;

// Loads the type library from the module file (or the same path ending in
// ".tlb") and registers it from there, under its own locale and locale 0 (the
// one the universal marshaler reads); unregistration uses its own attributes
// and removes both. Where MSXML 4.0's type library is not registered, the
// module's TYPELIB resource kTypeLibWithMsxml6 is the one registered, when
// it has one: the same library importing MSXML 6.0's DOM types.
HRESULT RegisterModuleTypeLib();
HRESULT UnregisterModuleTypeLib();

} // namespace atl

// Defines the DLL entry and the four exports of a server DLL over `server`
// (an atl::Server); the .def file names the exports.
#define ATL_SERVER_EXPORTS(server)                                                                  \
    extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)              \
    {                                                                                              \
        return atl::ServerMain(server, instance, reason, reserved);                                \
    }                                                                                              \
    extern "C" HRESULT WINAPI DllCanUnloadNow() { return atl::ServerCanUnloadNow(); }              \
    extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)            \
    {                                                                                              \
        return atl::ServerGetClassObject(server, clsid, iid, out);                                 \
    }                                                                                              \
    extern "C" HRESULT WINAPI DllRegisterServer() { return atl::ServerRegister(server); }          \
    extern "C" HRESULT WINAPI DllUnregisterServer() { return atl::ServerUnregister(server); }
