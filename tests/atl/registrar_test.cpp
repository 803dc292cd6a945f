// The registry script interpreter against the prefix's real registry:
// placeholders, key marks, value types, undo of a failed registration.
#include "check.h"

#include <string>

#include "standins/atl/registrar.h"

namespace {

const wchar_t* const kRoot = L"Software\\LintropRegistrarTest";

const atl::Replacement kReps[] = {{L"Module", L"C:\\it''s\\x.dll"}, {L"Empty", L""}};

HRESULT Run(const std::wstring& script, bool registering)
{
    return atl::RunRegistryScript(script.c_str(), registering, kReps, 2);
}

bool KeyExists(const std::wstring& path)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

std::wstring Value(const std::wstring& path, const wchar_t* name)
{
    wchar_t buf[512];
    DWORD size = sizeof buf, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS)
        return L"(none)";
    if (type == REG_DWORD) {
        DWORD d = 0;
        memcpy(&d, buf, sizeof d);
        return std::to_wstring(d);
    }
    return buf;
}

struct Clean {
    Clean() { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
    ~Clean() { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
};

std::wstring Script(const std::wstring& body)
{
    return L"HKCU\n{\n NoRemove Software\n {\n  LintropRegistrarTest\n  {\n" + body + L"\n  }\n }\n}\n";
}

} // namespace

TEST_CASE(values_and_placeholders)
{
    Clean clean;
    const std::wstring root = kRoot;
    CHECK_HR(S_OK, Run(Script(L"   Plain = s 'text'\n"
                              L"   'Quoted Key' = s 'it''s'\n"
                              L"   Path = s '%MODULE%'\n"
                              L"   Percent = s '100%% sure%EMPTY%'\n"
                              L"   Numbers { val Count = d '42' val Name = s 'n' }\n"
                              L"   {00000000-0000-0000-0000-000000000001} = s 'braced name'\n"),
                       true));
    CHECK(Value(root + L"\\Plain", nullptr) == L"text");
    CHECK(Value(root + L"\\Quoted Key", nullptr) == L"it's");
    CHECK(Value(root + L"\\Path", nullptr) == L"C:\\it's\\x.dll");
    CHECK(Value(root + L"\\Percent", nullptr) == L"100% sure");
    CHECK(Value(root + L"\\Numbers", L"Count") == L"42");
    CHECK(Value(root + L"\\Numbers", L"Name") == L"n");
    CHECK(Value(root + L"\\{00000000-0000-0000-0000-000000000001}", nullptr) == L"braced name");

    CHECK_HR(S_OK, Run(Script(L"   Plain = s 'text'\n   Numbers { val Count = d '42' }\n"), false));
    CHECK(!KeyExists(root + L"\\Plain"));
    // Numbers keeps its other value but goes: values of its own do not keep a key.
    CHECK(!KeyExists(root + L"\\Numbers"));
    CHECK(KeyExists(root + L"\\Path"));
}

TEST_CASE(script_errors)
{
    Clean clean;
    static const wchar_t* const bad[] = {
        L"HKCU { Software { X = s '%UNKNOWN%' } }",
        L"HKCU { Software { X = s '%MODULE' } }",
        L"HKCU { Software { X = s 'unterminated } }",
        L"HKXX { Software }",
        L"HKCU { Software { X = q 'type' } }",
        L"HKCU { Software { X = s 'a' }",
    };
    for (const wchar_t* script : bad) {
        TEST_ROW("%s", th::narrow(script).c_str());
        CHECK(FAILED(atl::RunRegistryScript(script, true, kReps, 2)));
    }
    CHECK(!KeyExists(L"Software\\X"));
}

TEST_CASE(marks)
{
    Clean clean;
    const std::wstring root = kRoot;
    CHECK_HR(S_OK, Run(Script(L"   Whole { Old = s 'o' }\n   Kept { Inner }\n   Doomed\n"), true));
    RegSetKeyValueW(HKEY_CURRENT_USER, (root + L"\\Whole\\Foreign").c_str(), nullptr, REG_SZ, L"f", 4);
    RegSetKeyValueW(HKEY_CURRENT_USER, (root + L"\\Kept\\Foreign").c_str(), nullptr, REG_SZ, L"f", 4);

    // ForceRemove replaces the key whole; Delete removes a key on registration.
    CHECK_HR(S_OK, Run(Script(L"   ForceRemove Whole { New = s 'n' }\n   Delete Doomed\n"), true));
    CHECK(!KeyExists(root + L"\\Whole\\Foreign"));
    CHECK(!KeyExists(root + L"\\Whole\\Old"));
    CHECK(KeyExists(root + L"\\Whole\\New"));
    CHECK(!KeyExists(root + L"\\Doomed"));

    // Unregistration: a foreign sub key keeps its parent; NoRemove keys are only walked through;
    // missing keys are no error.
    RegSetKeyValueW(HKEY_CURRENT_USER, (root + L"\\Kept").c_str(), nullptr, REG_SZ, L"ours", 10);
    CHECK_HR(S_OK, Run(Script(L"   Kept = s 'ours' { Inner }\n   NoRemove Whole { New }\n   Missing { Deeper }\n"),
                       false));
    CHECK(KeyExists(root + L"\\Kept\\Foreign"));
    CHECK(Value(root + L"\\Kept\\Foreign", nullptr) == L"f");
    // The kept key loses the unnamed value the entry names.
    CHECK(Value(root + L"\\Kept", nullptr) == L"(none)");
    CHECK(!KeyExists(root + L"\\Kept\\Inner"));
    CHECK(KeyExists(root + L"\\Whole"));
    CHECK(!KeyExists(root + L"\\Whole\\New"));
}

TEST_CASE(failed_registration_is_undone)
{
    Clean clean;
    // A key name longer than the registry allows (255 characters) fails to be created.
    std::wstring tooLong(300, L'k');
    HRESULT hr = Run(Script(L"   First = s '1'\n   Second { val V = s 'v' }\n   " + tooLong + L"\n   Never\n"), true);
    CHECK(FAILED(hr));
    CHECK(HRESULT_FACILITY(hr) == FACILITY_WIN32);
    CHECK(!KeyExists(std::wstring(kRoot) + L"\\First"));
    CHECK(!KeyExists(std::wstring(kRoot) + L"\\Second"));
    CHECK(!KeyExists(std::wstring(kRoot) + L"\\Never"));
    CHECK(!KeyExists(kRoot));

    // A key that another program's sub key keeps: the undo takes our values, the unnamed one too.
    const std::wstring kept = std::wstring(kRoot) + L"\\Kept";
    RegSetKeyValueW(HKEY_CURRENT_USER, (kept + L"\\Foreign").c_str(), nullptr, REG_SZ, L"f", 4);
    CHECK(FAILED(Run(Script(L"   Kept = s 'ours' { val V = s 'v' }\n   " + tooLong + L"\n"), true)));
    CHECK(Value(kept + L"\\Foreign", nullptr) == L"f");
    CHECK(Value(kept, nullptr) == L"(none)");
    CHECK(Value(kept, L"V") == L"(none)");
}

TEST_MAIN()
