#include "settings.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wininet.h>

#include <cwctype>

#include "base/errors.h"
#include "base/registryroots.h"

namespace cli {

namespace {

bool ReadString(HKEY key, const wchar_t* name, std::wstring& value)
{
    wchar_t buffer[1025] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ))
        return false;
    value = buffer;
    return true;
}

} // namespace

bool NormalizeRegistryKey(const std::wstring& text, std::wstring& normalized)
{
    std::wstring rest = text;
    if (!rest.empty() && rest[0] == L'\\') rest.erase(0, 1);
    size_t slash = rest.find(L'\\');
    std::wstring head = rest.substr(0, slash), sub = slash == std::wstring::npos ? L"" : rest.substr(slash + 1);
    while (!sub.empty() && sub.back() == L'\\') sub.pop_back();
    const lintrop::RegistryRoot* r = lintrop::FindRegistryRoot(head.c_str(), head.size(), lintrop::RootNames::AnyForm);
    if (!r) return false;
    normalized = std::wstring(L"\\") + r->name + (sub.empty() ? L"" : L"\\" + sub);
    return true;
}

LONG OpenNormalizedKey(const std::wstring& normalizedKey, REGSAM access, HKEY& key)
{
    key = nullptr;
    std::wstring rest = normalizedKey.substr(1);
    size_t slash = rest.find(L'\\');
    std::wstring head = rest.substr(0, slash), sub = slash == std::wstring::npos ? L"" : rest.substr(slash + 1);
    const lintrop::RegistryRoot* root = lintrop::FindRegistryRoot(head.c_str(), head.size(), lintrop::RootNames::Exact);
    return root ? RegOpenKeyExW(root->key, sub.c_str(), 0, access, &key) : ERROR_PATH_NOT_FOUND;
}

Settings ReadSettings(const std::wstring& normalizedKey)
{
    Settings s;
    s.key = normalizedKey;
    HKEY key = nullptr;
    LONG opened = OpenNormalizedKey(normalizedKey, KEY_READ, key);
    if (opened != ERROR_SUCCESS) {
        s.openError = static_cast<DWORD>(opened);
        return s;
    }
    s.opened = true;
    ReadString(key, L"AltivoURL", s.endpoint);
    if (!ReadString(key, L"AltivoURLSecure", s.secureEndpoint) || s.secureEndpoint.empty())
        s.secureEndpoint = s.endpoint;
    DWORD size = 0;
    s.passwordStored = RegQueryValueExW(key, L"Password", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size;
    lintrop::IgnoreFailure(RegCloseKey(key));  // read only: nothing is lost
    return s;
}

std::wstring HostPort(const std::wstring& url)
{
    wchar_t host[256] = {};
    URL_COMPONENTSW parts = {sizeof parts};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    if (url.empty() || !InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || !*host)
        return std::wstring();
    return std::wstring(host) + L":" + std::to_wstring(parts.nPort);
}

std::wstring ReachProblem(const std::wstring& url)
{
    std::wstring where = HostPort(url);
    if (where.empty()) return url.empty() ? L"no service address is set" : L"cannot read the address " + url;
    size_t colon = where.rfind(L':');
    std::wstring host = where.substr(0, colon), port = where.substr(colon + 1);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::wstring();
    std::wstring problem;
    ADDRINFOW hints = {}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    int resolved = GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        problem = L"cannot reach " + where + L" (the host name does not resolve)";
    } else {
        bool reached = false;
        for (ADDRINFOW* a = found; a && !reached; a = a->ai_next) {
            SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (s == INVALID_SOCKET) continue;
            u_long nonBlocking = 1;
            // The select below answers: a connect that does not open shows there.
            lintrop::IgnoreFailure(ioctlsocket(s, FIONBIO, &nonBlocking));
            lintrop::IgnoreFailure(connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)));
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait = {5, 0};
            if (select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable)) {
                int error = 0, length = sizeof error;
                lintrop::IgnoreFailure(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length));
                reached = error == 0;
            }
            lintrop::IgnoreFailure(closesocket(s));
        }
        if (!reached) problem = L"cannot reach " + where + L" (the connection is refused or does not open)";
        FreeAddrInfoW(found);
    }
    lintrop::IgnoreFailure(WSACleanup());  // a diagnosis only
    return problem;
}

std::wstring InternetMessage(HRESULT hr)
{
    DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
    if (code < INTERNET_ERROR_BASE || code > INTERNET_ERROR_LAST) return std::wstring();
    HMODULE wininet = GetModuleHandleW(L"wininet.dll");
    std::wstring message = wininet ? lintrop::SystemMessage(static_cast<HRESULT>(code), wininet) : std::wstring();
    if (message.empty()) message = L"WinInet error " + std::to_wstring(code);
    return message;
}

bool IsConnectFailure(HRESULT hr)
{
    DWORD code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
    return code == ERROR_INTERNET_NAME_NOT_RESOLVED || code == ERROR_INTERNET_CANNOT_CONNECT ||
           code == ERROR_INTERNET_CONNECTION_ABORTED || code == ERROR_INTERNET_CONNECTION_RESET ||
           code == ERROR_INTERNET_TIMEOUT || code == ERROR_INTERNET_INVALID_URL;
}

} // namespace cli
