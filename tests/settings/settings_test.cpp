// Settings key: value reading rules, key location, endpoints and the
// protected password, against the prefix's real registry and crypt32.
#include "check.h"

#include <string>

#include "core/settings.h"

using namespace lintrop;

namespace {

const char* const kTestKey = "Software\\LintropTest";

struct TestKey {
    HKEY key = nullptr;
    TestKey()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
        RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    }
    ~TestKey()
    {
        RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    }
    void Set(const char* name, DWORD type, const void* data, DWORD size)
    {
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    }
    void SetString(const char* name, const std::string& s) { Set(name, REG_SZ, s.c_str(), DWORD(s.size() + 1)); }
};

} // namespace

// (An unterminated REG_SZ cannot be staged here: Wine's RegQueryValueExA
// terminates every string it converts.)
TEST_CASE(read_setting_string_rules)
{
    TestKey k;
    DWORD number = 7;
    const std::string s1023(1023, 'a'), s1024(1024, 'b');
    k.SetString("plain", "http://h/");
    k.Set("expand", REG_EXPAND_SZ, "%TEMP%\\x", 9);
    k.Set("multi", REG_MULTI_SZ, "first\0second\0", 14);
    k.Set("multiOneNul", REG_MULTI_SZ, "first", 6);
    k.Set("dword", REG_DWORD, &number, sizeof number);
    k.Set("binary", REG_BINARY, "abc", 4);
    k.SetString("long1023", s1023);
    k.SetString("long1024", s1024);
    k.SetString("empty", "");

    static const struct {
        const char* name;
        bool present;
        const char* value;
    } cases[] = {
        {"plain", true, "http://h/"},
        {"expand", true, "%TEMP%\\x"},
        {"multi", true, "first"},
        {"multiOneNul", false, nullptr},
        {"dword", false, nullptr},
        {"binary", false, nullptr},
        {"long1024", false, nullptr},
        {"empty", true, ""},
        {"missing", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string v;
        bool got = ReadSettingString(k.key, c.name, v);
        TEST_ROW("%s", c.name);
        CHECK_MSG(got == c.present, got ? "present" : "absent");
        if (got && c.value) CHECK_MSG(v == c.value, "value " + v);
    }
    std::string v;
    CHECK(ReadSettingString(k.key, "long1023", v) && v == s1023);
}

TEST_CASE(registry_key_text)
{
    static const struct {
        const wchar_t* text;
        HKEY root;
        const char* sub;
    } cases[] = {
        {L"\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Lintrop", HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Lintrop"},
        {L"\\HKEY_CURRENT_USER", HKEY_CURRENT_USER, ""},
        {L"\\HKEY_CLASSES_ROOT\\x", HKEY_CLASSES_ROOT, "x"},
        {L"\\HKEY_CURRENT_CONFIG\\x", HKEY_CURRENT_CONFIG, "x"},
        {L"\\HKEY_USERS\\.DEFAULT", HKEY_USERS, ".DEFAULT"},
        {L"HKEY_CURRENT_USER\\SOFTWARE", nullptr, "SOFTWARE"},
        {L"\\hkey_current_user\\SOFTWARE", nullptr, "SOFTWARE"},
        {L"\\HKCU\\SOFTWARE", nullptr, "SOFTWARE"},
        {L"", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        HKEY root = HKEY_CURRENT_USER;
        std::string sub = "unchanged";
        ParseRegistryKey(c.text, root, sub);
        std::string name = c.text ? th::narrow(c.text) : "(null)";
        TEST_ROW("%s", name.c_str());
        CHECK_MSG(root == c.root, "root");
        CHECK_MSG(sub == c.sub, "sub key " + sub);
    }
}

TEST_CASE(settings_key_is_never_created)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    CHECK(!OpenSettingsKey(HKEY_CURRENT_USER, kTestKey, kSettingsWrite));
    CHECK(!OpenSettingsKey(nullptr, kTestKey, kSettingsRead));
    // Nothing stored is no failure, and no success code but S_OK (1 would
    // read as the session-expired signal).
    bool stored = true;
    CHECK_HR(S_OK, StoreCredentials(HKEY_CURRENT_USER, kTestKey, L"user", L"pw", &stored));
    CHECK(!stored);
    HKEY k = nullptr;
    CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND);
    StoredCredentials none = ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey);
    CHECK(!none.userNameStored && !none.passwordStored);
}

// The two endpoints: the secure one falls back to the plain one; a value of
// another type is no endpoint.
// "Interactive" turns the dialogs off only as a REG_DWORD 0; any other
// number, another type, a missing value or a missing key leaves them on.
TEST_CASE(interactive_value)
{
    const DWORD zero = 0, one = 1, many = 0xFFFFFFFF;
    const unsigned long long wide = 0;
    const struct {
        const char* name;
        DWORD type;  // 0: no value
        const void* data;
        DWORD size;
        bool allowed;
    } rows[] = {
        {"absent", 0, nullptr, 0, true},
        {"dword 0", REG_DWORD, &zero, sizeof zero, false},
        {"dword 1", REG_DWORD, &one, sizeof one, true},
        {"dword all ones", REG_DWORD, &many, sizeof many, true},
        {"string 0", REG_SZ, "0", 2, true},
        {"qword 0", REG_QWORD, &wide, sizeof wide, true},
        {"binary 0", REG_BINARY, &zero, sizeof zero, true},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        TestKey k;
        if (row.type) k.Set("Interactive", row.type, row.data, row.size);
        CHECK(DialogsAllowed(HKEY_CURRENT_USER, kTestKey) == row.allowed);
    }
    CHECK(DialogsAllowed(HKEY_CURRENT_USER, "Software\\LintropTest\\Missing"));
    CHECK(DialogsAllowed(nullptr, kTestKey));
}

TEST_CASE(endpoints)
{
    static const struct {
        const char* name;
        const char* url;          // "AltivoURL"; nullptr: a REG_DWORD there
        const char* secure;       // "AltivoURLSecure"; nullptr: not set
        const wchar_t* readUrl;   // L"": none
        const wchar_t* readSecure;
    } rows[] = {
        {"plain only", "http://service/api", nullptr, L"http://service/api", L"http://service/api"},
        {"both", "http://service/api", "https://service/api", L"http://service/api", L"https://service/api"},
        {"a number", nullptr, nullptr, L"", L""},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        TestKey k;
        const DWORD wrongType = 1;
        if (row.url)
            k.SetString("AltivoURL", row.url);
        else
            k.Set("AltivoURL", REG_DWORD, &wrongType, sizeof wrongType);
        if (row.secure) k.SetString("AltivoURLSecure", row.secure);
        unique_bstr url, secure;
        LoadEndpoints(HKEY_CURRENT_USER, kTestKey, url, secure);
        CHECK_WSTR(row.readUrl, url.empty() ? L"" : url.get());
        CHECK_WSTR(row.readSecure, secure.empty() ? L"" : secure.get());
    }
}

TEST_CASE(protected_password_round_trip)
{
    TestKey k;
    const wchar_t* password = L"s\u00e9cret \u20ac\u4e2d!";
    bool stored = false;
    CHECK_HR(S_OK, StoreCredentials(HKEY_CURRENT_USER, kTestKey, L"someone@example.com", password, &stored));
    CHECK(stored);

    BYTE raw[1024];
    DWORD type = 0, size = sizeof raw;
    CHECK(RegQueryValueExA(k.key, "Password", nullptr, &type, raw, &size) == ERROR_SUCCESS);
    CHECK_EQ(static_cast<DWORD>(REG_BINARY), type);
    // Neither the wide nor the narrow text appears in the stored bytes.
    std::string bytes(reinterpret_cast<char*>(raw), size);
    std::string wide(reinterpret_cast<const char*>(password), wcslen(password) * 2);
    CHECK(bytes.find(wide) == std::string::npos);
    CHECK(bytes.find("cret") == std::string::npos);

    std::string user;
    CHECK(ReadSettingString(k.key, "Username", user) && user == "someone@example.com");
    StoredCredentials creds = ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey);
    CHECK(creds.userNameStored && creds.passwordStored);
    CHECK_WSTR(L"someone@example.com", creds.userName.c_str());
    CHECK_WSTR(password, creds.password.c_str());

    // Without a password the value goes.
    CHECK_HR(S_OK, StoreCredentials(HKEY_CURRENT_USER, kTestKey, L"other", nullptr));
    size = sizeof raw;
    CHECK(RegQueryValueExA(k.key, "Password", nullptr, &type, raw, &size) == ERROR_FILE_NOT_FOUND);
    creds = ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey);
    CHECK(creds.userNameStored && !creds.passwordStored);
    CHECK_WSTR(L"other", creds.userName.c_str());
}

TEST_CASE(password_forms_read)
{
    {
        // Plain text kept by earlier installations.
        TestKey k;
        k.SetString("Password", "legacy-pw");
        StoredCredentials creds = ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey);
        CHECK(creds.passwordStored);
        CHECK_WSTR(L"legacy-pw", creds.password.c_str());
        // ... and replaced by the protected form the next time credentials are stored.
        CHECK_HR(S_OK, StoreCredentials(HKEY_CURRENT_USER, kTestKey, L"u", creds.password.c_str()));
        DWORD type = 0;
        CHECK(RegQueryValueExA(k.key, "Password", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS);
        CHECK_EQ(static_cast<DWORD>(REG_BINARY), type);
    }
    {
        // Bytes that do not unprotect count as absent.
        TestKey k;
        k.Set("Password", REG_BINARY, "not protected data", 18);
        CHECK(!ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey).passwordStored);
    }
    {
        TestKey k;
        CHECK_HR(S_OK, StoreCredentials(HKEY_CURRENT_USER, kTestKey, L"u", L"pw"));
        BYTE raw[1024];
        DWORD type = 0, size = sizeof raw;
        RegQueryValueExA(k.key, "Password", nullptr, &type, raw, &size);
        raw[size - 1] ^= 0x5A; // tampered
        k.Set("Password", REG_BINARY, raw, size);
        CHECK(!ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey).passwordStored);
    }
    {
        TestKey k;
        DWORD n = 5;
        k.Set("Password", REG_DWORD, &n, sizeof n);
        CHECK(!ReadStoredCredentials(HKEY_CURRENT_USER, kTestKey).passwordStored);
    }
}

namespace {

std::wstring PropertyText(ISoapConnector* c, const wchar_t* name)
{
    unique_bstr n = unique_bstr::copy(name);
    unique_variant v;
    if (FAILED(c->get_Property(n.get(), v.put()))) return L"(failed)";
    if (FAILED(VariantChangeType(v.get(), v.get(), VARIANT_ALPHABOOL, VT_BSTR))) return L"(not text)";
    return V_BSTR(v.get()) ? V_BSTR(v.get()) : L"";
}

} // namespace

TEST_CASE(connector_setup)
{
    com_ptr<ISoapConnector> connector;
    CHECK_HR(S_OK, EnsureConnector(connector, L"http://127.0.0.1:1/svc/api.asmx"));
    CHECK(connector);
    if (!connector) return;
    CHECK(PropertyText(connector.get(), L"EndPointURL") == L"http://127.0.0.1:1/svc/api.asmx");
    CHECK(PropertyText(connector.get(), L"ProxyServer") == L"<CURRENT_USER>");
    CHECK(PropertyText(connector.get(), L"EnableAutoProxy") == L"True");
    // Held once made: nothing is set up again.
    ISoapConnector* first = connector.get();
    CHECK_HR(S_OK, EnsureConnector(connector, L"http://other/"));
    CHECK(connector.get() == first);
    CHECK(PropertyText(connector.get(), L"EndPointURL") == L"http://127.0.0.1:1/svc/api.asmx");
}

TEST_CASE(connector_kept_after_failed_setup)
{
    // No endpoint: Connect fails, the connector stays held in that state.
    com_ptr<ISoapConnector> connector;
    CHECK_HR(SOAPTK_E_CONNECT, EnsureConnector(connector, L""));
    CHECK(connector);
    ISoapConnector* first = connector.get();
    CHECK_HR(S_OK, EnsureConnector(connector, L"http://127.0.0.1:1/"));
    CHECK(connector.get() == first);
    CHECK(PropertyText(connector.get(), L"EndPointURL").empty());
}

TEST_MAIN()
