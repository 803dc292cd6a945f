// What lintrop.exe reads of the component's settings key itself, to say
// what a failed command tried: the key in the form the component takes,
// the endpoints it names, whether a password is stored; and whether the
// service's host and port can be reached at all.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

// The component's default settings key.
constexpr const wchar_t* kDefaultSettingsKey = L"\\HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\Lintrop";

// "HKCU\X", "HKEY_CURRENT_USER\X" and "\HKEY_CURRENT_USER\X" (any root, by
// its full or short name, in any letter case) -> "\HKEY_CURRENT_USER\X", the
// form the component takes. False when no root is named.
bool NormalizeRegistryKey(const std::wstring& text, std::wstring& normalized);

// Opens a key given as NormalizeRegistryKey gives it: ERROR_SUCCESS or why not.
LONG OpenNormalizedKey(const std::wstring& normalizedKey, REGSAM access, HKEY& key);

struct Settings {
    std::wstring key;                       // as normalized
    bool opened = false;
    DWORD openError = 0;                    // why it did not open
    std::wstring endpoint, secureEndpoint;  // AltivoURL, AltivoURLSecure (or AltivoURL)
    bool passwordStored = false;
};
Settings ReadSettings(const std::wstring& normalizedKey);

// "host:port" of an http(s) URL ("" when it is none).
std::wstring HostPort(const std::wstring& url);

// "" when a TCP connection to the URL's host and port opens within a few
// seconds; else "cannot reach HOST:PORT (why)".
std::wstring ReachProblem(const std::wstring& url);

// The message of a WinInet error code (12001..12175), "" for other codes.
std::wstring InternetMessage(HRESULT hr);

// WinInet codes that mean the connection never got to the service.
bool IsConnectFailure(HRESULT hr);

} // namespace cli
