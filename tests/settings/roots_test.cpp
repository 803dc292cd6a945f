// The one table of registry root names (base/registryroots.h): the settings
// key takes the long names exactly, the command line and the registration
// scripts take either form in any letter case.
#include <windows.h>

#include <cwchar>

#include "base/registryroots.h"
#include "check.h"

namespace {

TEST_CASE(root_names_in_either_form)
{
    using lintrop::RootNames;
    const struct {
        const char* name;
        const wchar_t* text;
        size_t length;  // of `text`, or all of it
        RootNames form;
        HKEY expected;
    } rows[] = {
        {"long name, exact", L"HKEY_CURRENT_USER", 0, RootNames::Exact, HKEY_CURRENT_USER},
        {"every long name: classes", L"HKEY_CLASSES_ROOT", 0, RootNames::Exact, HKEY_CLASSES_ROOT},
        {"every long name: config", L"HKEY_CURRENT_CONFIG", 0, RootNames::Exact, HKEY_CURRENT_CONFIG},
        {"every long name: machine", L"HKEY_LOCAL_MACHINE", 0, RootNames::Exact, HKEY_LOCAL_MACHINE},
        {"every long name: users", L"HKEY_USERS", 0, RootNames::Exact, HKEY_USERS},
        {"exact: other letter case", L"hkey_current_user", 0, RootNames::Exact, nullptr},
        {"exact: no short name", L"HKCU", 0, RootNames::Exact, nullptr},
        {"any form: short name", L"HKLM", 0, RootNames::AnyForm, HKEY_LOCAL_MACHINE},
        {"any form: short name, lower case", L"hku", 0, RootNames::AnyForm, HKEY_USERS},
        {"any form: long name, mixed case", L"Hkey_Classes_Root", 0, RootNames::AnyForm, HKEY_CLASSES_ROOT},
        {"a prefix of a name", L"HKEY_USER", 0, RootNames::AnyForm, nullptr},
        {"a name and more", L"HKEY_USERS2", 0, RootNames::AnyForm, nullptr},
        {"only the given length counts", L"HKCC\\Software", 4, RootNames::AnyForm, HKEY_CURRENT_CONFIG},
        {"empty", L"", 0, RootNames::AnyForm, nullptr},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        const lintrop::RegistryRoot* root =
            lintrop::FindRegistryRoot(row.text, row.length ? row.length : wcslen(row.text), row.form);
        CHECK((root ? root->key : nullptr) == row.expected);
    }
}

} // namespace

TEST_MAIN()
