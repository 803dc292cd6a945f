// Registration pieces every server DLL shares: its own path, the path as a
// registry-script value, and its embedded type library.
#pragma once

#include <windows.h>

#include <string>

namespace atl {

// The module file name (ANSI, converted in the thread's code page);
// ERROR_INSUFFICIENT_BUFFER as an HRESULT when it fills the path buffer.
HRESULT ModuleFileName(std::wstring& path);

// The text with every single quote doubled, as registry scripts quote values.
std::wstring QuoteForScript(const std::wstring& text);

// Loads the type library from the module file (or the same path ending in
// ".tlb") and registers it from there; unregistration uses its own attributes.
HRESULT RegisterModuleTypeLib();
HRESULT UnregisterModuleTypeLib();

} // namespace atl
