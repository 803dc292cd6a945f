// Client settings: the registry key that holds the endpoints and the
// remembered credentials, and the connector set up from them.
#pragma once

#include <windows.h>

#include <string>

#include "Soap30.h"
#include "base/com.h"
#include "base/handles.h"
#include "base/text.h"

namespace lintrop {

constexpr REGSAM kSettingsRead = KEY_READ;
constexpr REGSAM kSettingsWrite = KEY_ALL_ACCESS;

// "\HKEY_CURRENT_USER\SOFTWARE\..." -> root and sub key; an unknown head gives no root.
void ParseRegistryKey(const wchar_t* text, HKEY& root, std::string& subKey);

// Opens (never creates) the settings key; none when it cannot be opened.
unique_hkey OpenSettingsKey(HKEY root, const std::string& subKey, REGSAM access);

// A string value (REG_SZ, REG_EXPAND_SZ unexpanded, or the first string of a
// REG_MULTI_SZ), properly terminated, of at most 1024 bytes; false otherwise.
bool ReadSettingString(HKEY key, const char* name, std::string& value);

// Whether the component may show its dialogs: the settings key's
// "Interactive" (REG_DWORD) is absent or not 0, and the process's window
// station is one a person sees (a service's, for one, is not). Without
// dialogs a sign-in is the silent one alone and answers its own failure.
bool DialogsAllowed(HKEY root, const std::string& subKey);

// Fills the endpoints from "AltivoURL" and "AltivoURLSecure" (the secure one
// falls back to a copy of the endpoint). Throws alloc_failure when a copy fails.
void LoadEndpoints(HKEY root, const std::string& subKey, unique_bstr& endpoint, unique_bstr& secureEndpoint);

// Remembered credentials. `passwordStored` tells whether "Password" held a
// readable value (protected, or a plain string of an earlier version).
struct StoredCredentials {
    std::wstring userName;
    std::wstring password;
    bool userNameStored = false;
    bool passwordStored = false;
};
StoredCredentials ReadStoredCredentials(HKEY root, const std::string& subKey);

// Writes "Username"; writes "Password" protected for the current user when
// `password` is given, deletes it otherwise. When the key does not exist
// nothing is stored and the answer is S_OK all the same: `stored` (optional)
// tells which. No success code but S_OK: 1 is the session-expired signal.
HRESULT StoreCredentials(HKEY root, const std::string& subKey, const wchar_t* userName, const wchar_t* password,
                         bool* stored = nullptr);

// A connector of the SOAP toolkit for `endpoint`, with the current user's
// proxy settings, connected; `autoProxy` also turns on proxy detection. The
// connector is given out even when its setup fails.
HRESULT CreateConnector(com_ptr<ISoapConnector>& connector, const wchar_t* endpoint, bool autoProxy);

// Creates and configures the client's connector on first use; a connector
// whose setup failed is kept, so later operations do not repeat the setup.
HRESULT EnsureConnector(com_ptr<ISoapConnector>& connector, const wchar_t* endpoint);

// Wide <-> narrow text in the thread's ANSI code page.
inline std::string ToAnsi(const wchar_t* text, size_t length) { return Narrow(CP_THREAD_ACP, text, length); }
inline std::wstring FromAnsi(const char* text, size_t length) { return Widen(CP_THREAD_ACP, text, length); }

} // namespace lintrop
