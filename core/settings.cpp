#include "settings.h"

#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "base/registryroots.h"

namespace lintrop {

void ParseRegistryKey(const wchar_t* text, HKEY& root, std::string& subKey)
{
    std::string narrow = ToAnsi(text, text ? wcslen(text) : 0);
    std::string head = narrow, sub;
    size_t slash = narrow.size() > 1 ? narrow.find('\\', 1) : std::string::npos;
    if (slash != std::string::npos) {
        head = narrow.substr(0, slash);
        sub = narrow.substr(slash + 1);
    }
    // The names are ASCII: a byte beyond it matches none of them.
    const std::wstring name(head.begin() + (head.empty() ? 0 : 1), head.end());
    const RegistryRoot* named =
        head.size() > 1 && head[0] == '\\' ? FindRegistryRoot(name.c_str(), name.size(), RootNames::Exact) : nullptr;
    HKEY found = named ? named->key : nullptr;
    root = found;
    subKey = std::move(sub);
}

unique_hkey OpenSettingsKey(HKEY root, const std::string& subKey, REGSAM access)
{
    if (!root) return unique_hkey();
    unique_hkey key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, access, key.put()) != ERROR_SUCCESS) return unique_hkey();
    return key;
}

namespace {

// Raw value bytes of at most 1024 bytes, with their type.
bool QueryValue(HKEY key, const char* name, DWORD& type, BYTE (&buf)[1024], DWORD& size)
{
    size = sizeof(buf);
    return RegQueryValueExA(key, name, nullptr, &type, buf, &size) == ERROR_SUCCESS;
}

bool AsString(DWORD type, const BYTE* buf, DWORD size, std::string& value)
{
    const char* s = reinterpret_cast<const char*>(buf);
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size >= 1 && s[size - 1] == 0) {
        value.assign(s);
        return true;
    }
    if (type == REG_MULTI_SZ && size >= 2 && s[size - 1] == 0 && s[size - 2] == 0) {
        value.assign(s);
        return true;
    }
    return false;
}

} // namespace

bool ReadSettingString(HKEY key, const char* name, std::string& value)
{
    BYTE buf[1024];
    DWORD type = 0, size = 0;
    if (!QueryValue(key, name, type, buf, size)) return false;
    return AsString(type, buf, size, value);
}

namespace {

// A window station no person sees (a service's, or one a host made for
// itself): a dialog there would wait for ever.
bool WindowStationVisible()
{
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

bool DialogsAllowed(HKEY root, const std::string& subKey)
{
    if (!WindowStationVisible()) return false;
    unique_hkey key = OpenSettingsKey(root, subKey, kSettingsRead);
    if (!key) return true;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key.get(), "Interactive", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return true;
    return value != 0;
}

namespace {

void Assign(unique_bstr& field, const std::string& narrow)
{
    std::wstring wide = FromAnsi(narrow.data(), narrow.size());
    unique_bstr copy = unique_bstr::copy(wide.c_str(), static_cast<UINT>(wide.size()));
    if (!copy) throw alloc_failure();
    field = std::move(copy);
}

} // namespace

void LoadEndpoints(HKEY root, const std::string& subKey, unique_bstr& endpoint, unique_bstr& secureEndpoint)
{
    unique_hkey key = OpenSettingsKey(root, subKey, kSettingsRead);
    if (!key) return;
    std::string value;
    if (ReadSettingString(key.get(), "AltivoURL", value)) Assign(endpoint, value);
    if (ReadSettingString(key.get(), "AltivoURLSecure", value)) {
        Assign(secureEndpoint, value);
    } else {
        unique_bstr copy = unique_bstr::copy_or_throw(endpoint.get());
        secureEndpoint = std::move(copy);
    }
}

namespace {

// The password is protected as its UTF-16 text, so no character is lost to the code page.
bool Unprotect(const BYTE* data, DWORD size, std::wstring& password)
{
    DATA_BLOB in{size, const_cast<BYTE*>(data)}, out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    unique_local<BYTE> clear(out.pbData);
    password.assign(reinterpret_cast<const wchar_t*>(clear.get()), out.cbData / sizeof(wchar_t));
    SecureZeroMemory(clear.get(), out.cbData);
    return true;
}

} // namespace

namespace {

// A credential value as UTF-16, so that no character is lost to the code
// page: its type and bytes, at most 1024 characters.
bool QueryValueW(HKEY key, const wchar_t* name, DWORD& type, BYTE (&buf)[2048], DWORD& size)
{
    size = sizeof(buf);
    return RegQueryValueExW(key, name, nullptr, &type, buf, &size) == ERROR_SUCCESS;
}

// A properly terminated string value (REG_SZ, REG_EXPAND_SZ unexpanded, or
// the first string of a REG_MULTI_SZ) as UTF-16.
bool AsWideString(DWORD type, const BYTE* buf, DWORD size, std::wstring& value)
{
    const wchar_t* s = reinterpret_cast<const wchar_t*>(buf);
    const DWORD count = size / sizeof(wchar_t);
    if (size % sizeof(wchar_t) != 0 || count < 1 || s[count - 1] != 0) return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ || (type == REG_MULTI_SZ && count >= 2 && s[count - 2] == 0)) {
        value.assign(s, wcsnlen(s, count));
        return true;
    }
    return false;
}

} // namespace

StoredCredentials ReadStoredCredentials(HKEY root, const std::string& subKey)
{
    StoredCredentials creds;
    unique_hkey key = OpenSettingsKey(root, subKey, kSettingsRead);
    if (!key) return creds;
    BYTE buf[2048];
    DWORD type = 0, size = 0;
    if (QueryValueW(key.get(), L"Username", type, buf, size))
        creds.userNameStored = AsWideString(type, buf, size, creds.userName);
    if (QueryValueW(key.get(), L"Password", type, buf, size)) {
        if (type == REG_BINARY) {
            creds.passwordStored = Unprotect(buf, size, creds.password);
        } else if (AsWideString(type, buf, size, creds.password)) {
            // Plain text kept by earlier installations.
            creds.passwordStored = true;
        }
    }
    SecureZeroMemory(buf, sizeof(buf));
    return creds;
}

namespace {

HRESULT StoreInKey(HKEY key, const wchar_t* userName, const wchar_t* password)
{
    // As UTF-16: every character of the name is kept.
    const std::wstring user(userName ? userName : L"");
    LONG err = RegSetValueExW(key, L"Username", 0, REG_SZ, reinterpret_cast<const BYTE*>(user.c_str()),
                              static_cast<DWORD>((user.size() + 1) * sizeof(wchar_t)));
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    if (!password) {
        err = RegDeleteValueA(key, "Password");
        return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(err);
    }
    DATA_BLOB in{static_cast<DWORD>(wcslen(password) * sizeof(wchar_t)),
                 reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Lintrop", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return HRESULT_FROM_WIN32(GetLastError());
    unique_local<BYTE> protectedPassword(out.pbData);
    err = RegSetValueExA(key, "Password", 0, REG_BINARY, protectedPassword.get(), out.cbData);
    return HRESULT_FROM_WIN32(err);
}

} // namespace

HRESULT StoreCredentials(HKEY root, const std::string& subKey, const wchar_t* userName, const wchar_t* password,
                         bool* stored)
{
    if (stored) *stored = false;
    unique_hkey key = OpenSettingsKey(root, subKey, kSettingsWrite);
    if (!key) return S_OK;
    RETURN_IF_FAILED(StoreInKey(key.get(), userName, password));
    if (stored) *stored = true;
    return S_OK;
}

namespace {

HRESULT PutProperty(ISoapConnector* connector, const wchar_t* name, unique_variant value)
{
    unique_bstr n = unique_bstr::copy(name);
    if (!n || V_VT(value.get()) == VT_EMPTY) return E_OUTOFMEMORY;
    return connector->put_Property(n.get(), *value.get());
}

} // namespace

HRESULT CreateConnector(com_ptr<ISoapConnector>& connector, const wchar_t* endpoint, bool autoProxy)
{
    RETURN_IF_FAILED(create_instance(CLSID_HttpConnector30, IID_ISoapConnector, connector));
    RETURN_IF_FAILED(PutProperty(connector.get(), L"EndPointURL", variant_of(endpoint ? endpoint : L"")));
    RETURN_IF_FAILED(PutProperty(connector.get(), L"ProxyServer", variant_of(L"<CURRENT_USER>")));
    if (autoProxy) IgnoreFailure(PutProperty(connector.get(), L"EnableAutoProxy", variant_of(true))); // allowed to fail
    return connector->Connect();
}

HRESULT EnsureConnector(com_ptr<ISoapConnector>& connector, const wchar_t* endpoint)
{
    if (connector) return S_OK;
    return CreateConnector(connector, endpoint, true);
}

} // namespace lintrop
