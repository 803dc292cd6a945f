#include "nodialog.h"

#include <vector>

#include "base/handles.h"
#include "settings.h"

namespace cli {

DialogRefusal::~DialogRefusal()
{
    // Volatile: a copy left behind goes with the session.
    if (!subKey_.empty()) lintrop::IgnoreFailure(RegDeleteTreeW(HKEY_CURRENT_USER, subKey_.c_str()));
}

HRESULT DialogRefusal::Prepare(const std::wstring& key)
{
    lintrop::unique_hkey source;
    LONG error = OpenNormalizedKey(key, KEY_READ, *source.put());
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    DWORD count = 0, longestName = 0, longestData = 0;
    error = RegQueryInfoKeyW(source.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                             &longestData, nullptr, nullptr);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);

    // One copy per thread of a process (a download's second client has its
    // own); one an earlier process of the same ids left is replaced. Right below SOFTWARE, which always exists: a key the system
    // made on the way to a volatile one would be volatile too, and then
    // refuse the lasting keys a program later puts below it.
    const std::wstring subKey =
        L"SOFTWARE\\Lintrop --no-dialog (lintrop.exe " + std::to_wstring(GetCurrentProcessId()) + L"." +
        std::to_wstring(GetCurrentThreadId()) + L")";
    // Often none there; the create below answers.
    lintrop::IgnoreFailure(RegDeleteTreeW(HKEY_CURRENT_USER, subKey.c_str()));
    lintrop::unique_hkey copy;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, copy.put(), nullptr);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    subKey_ = subKey;

    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()), type = 0;
        error = RegEnumValueW(source.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (error == ERROR_NO_MORE_ITEMS) break;
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
        error = RegSetValueExW(copy.get(), name.data(), 0, type, data.data(), size);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    }
    const DWORD never = 0;
    error = RegSetValueExW(copy.get(), L"Interactive", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&never),
                           sizeof never);
    return HRESULT_FROM_WIN32(error);
}

} // namespace cli
