// Registry script interpreter (the registrar's ".rgs" form):
//     HKCR { Name = s 'text' { val Other = s 'x'  NoRemove Key { ForceRemove Sub } } }
// Keys marked NoRemove are never deleted, ForceRemove keys are replaced whole on
// registration, `Delete` keys are removed on registration. Placeholders %NAME%
// are replaced (name matched without letter case, %% stands for %); an unknown
// name fails the run.
#pragma once

#include <windows.h>

namespace atl {

struct Replacement {
    const wchar_t* name;
    const wchar_t* value;
};

// Runs a script text. A failing registration is undone by an unregistration run.
HRESULT RunRegistryScript(const wchar_t* script, bool registering, const Replacement* replacements,
                          size_t count);

// Runs the script stored as resource `id` of type "REGISTRY" in `module`.
HRESULT RunRegistryScriptResource(HINSTANCE module, UINT id, bool registering,
                                  const Replacement* replacements, size_t count);

} // namespace atl
