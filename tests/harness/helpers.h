// What the test programs share beyond the checks: text search, deterministic
// bytes, the thread's error information, a SOAP reply envelope.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "check.h"
#include "base/com.h"

namespace th {

// A DLL's exported entry of the signature `Entry`, or null: through void*,
// as FARPROC's own signature matches none of them.
template <class Entry>
inline Entry Export(HMODULE dll, const char* name)
{
    return dll ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Bytes that neither repeat nor compress, the same for the same seed
// (xorshift): std::string or std::vector<uint8_t>.
template <class Bytes = std::string>
inline Bytes RandomBytes(size_t size, uint64_t seed)
{
    Bytes data(size, 0);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = static_cast<typename Bytes::value_type>(x >> 32);
    }
    return data;
}

// An environment variable of the process set while the scope lives (none:
// removed), then removed again.
class EnvironmentFor {
public:
    EnvironmentFor(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;
    ~EnvironmentFor() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

// The current user's system proxy settings (what WinInet's preconfigured
// access and "<CURRENT_USER>" take) while the scope lives: on with `server`,
// or off when it is empty; the values found are put back on the way out.
class UserProxy {
public:
    explicit UserProxy(const std::wstring& server)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        enableKept_ = Read(L"ProxyEnable", enable_);
        serverKept_ = Read(L"ProxyServer", server_);
        DWORD value = server.empty() ? 0 : 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    }
    UserProxy(const UserProxy&) = delete;
    UserProxy& operator=(const UserProxy&) = delete;
    ~UserProxy()
    {
        Restore(L"ProxyEnable", enableKept_, enable_);
        Restore(L"ProxyServer", serverKept_, server_);
        RegCloseKey(key_);
    }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    struct Value {
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    bool Read(const wchar_t* name, Value& v)
    {
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return false;
        v.data.resize(size);
        return RegQueryValueExW(key_, name, nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS;
    }
    void Restore(const wchar_t* name, bool kept, const Value& v)
    {
        if (kept)
            RegSetValueExW(key_, name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        else
            RegDeleteValueW(key_, name);
    }
    HKEY key_ = nullptr;
    bool enableKept_ = false, serverKept_ = false;
    Value enable_, server_;
};

// The thread's error information, taken (and so cleared) in one go; its
// texts as UTF-16 (std::wstring) or UTF-8 (std::string).
template <class String = std::wstring>
struct ErrorRecord {
    bool present = false;
    String description, source;
    GUID iid = GUID_NULL;
};

inline void AssignText(std::wstring& to, const lintrop::unique_bstr& text)
{
    to = text ? std::wstring(text.get(), text.length()) : std::wstring();
}

inline void AssignText(std::string& to, const lintrop::unique_bstr& text)
{
    to = narrow(text ? text.get() : L"");
}

template <class String = std::wstring>
inline ErrorRecord<String> TakeErrorInfo()
{
    ErrorRecord<String> r;
    lintrop::com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return r;
    r.present = true;
    lintrop::unique_bstr description, source;
    info->GetDescription(description.put());
    info->GetSource(source.put());
    info->GetGUID(&r.iid);
    AssignText(r.description, description);
    AssignText(r.source, source);
    return r;
}

// A host path (LINTROP_BUILD, a source file) as a Windows program names it.
inline std::wstring WindowsPath(const std::string& unixPath)
{
    std::wstring w = L"Z:" + std::wstring(unixPath.begin(), unixPath.end());
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// Runs a script in the cscript of this program's architecture with its
// arguments (each quoted) and waits for it: its exit code, 1000 when it
// could not start.
inline DWORD RunCscript(const std::wstring& script, std::initializer_list<std::wstring> arguments)
{
    std::wstring line = L"cscript.exe //nologo \"" + script + L"\"";
    for (const std::wstring& argument : arguments) line += L" \"" + argument + L"\"";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1000;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1001;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// A SOAP 1.1 reply: `body` (a response element or a fault) in an envelope.
inline std::string ReplyEnvelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

} // namespace th
