// The registry's root keys by name: one table for the settings key, the
// command line's key names and the registration scripts. Header-only: the
// command line and the ATL subset use it without linking the component.
#pragma once

#include <windows.h>

#include <cwchar>

namespace lintrop {

struct RegistryRoot {
    const wchar_t* name;       // "HKEY_CURRENT_USER"
    const wchar_t* shortName;  // "HKCU"
    HKEY key;
};

// The five roots a name may stand for, long names in alphabetical order.
inline const RegistryRoot (&RegistryRoots())[5]
{
    static const RegistryRoot roots[5] = {
        {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},   {L"HKEY_CURRENT_CONFIG", L"HKCC", HKEY_CURRENT_CONFIG},
        {L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},   {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
        {L"HKEY_USERS", L"HKU", HKEY_USERS},
    };
    return roots;
}

enum class RootNames {
    Exact,    // the long name only, letter case included
    AnyForm,  // the long or the short name, letter case aside
};

// The root that `name` names (`length` characters); none when it names none.
inline const RegistryRoot* FindRegistryRoot(const wchar_t* name, size_t length, RootNames form)
{
    auto same = [&](const wchar_t* candidate) {
        if (wcslen(candidate) != length) return false;
        return form == RootNames::Exact ? wcsncmp(name, candidate, length) == 0
                                        : _wcsnicmp(name, candidate, length) == 0;
    };
    for (const RegistryRoot& root : RegistryRoots())
        if (same(root.name) || (form == RootNames::AnyForm && same(root.shortName))) return &root;
    return nullptr;
}

} // namespace lintrop
