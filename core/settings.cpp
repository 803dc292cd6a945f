#include "settings.h"

#include <cstring>

namespace lintrop {

void ParseRegistryKey(const wchar_t* text, HKEY& root, std::string& subKey)
{
    std::string narrow;
    if (text && *text) {
        int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            narrow.resize(n);
            WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, &narrow[0], n, nullptr, nullptr);
            narrow.resize(n - 1);
        }
    }
    std::string head = narrow, sub;
    size_t slash = narrow.size() > 1 ? narrow.find('\\', 1) : std::string::npos;
    if (slash != std::string::npos) {
        head = narrow.substr(0, slash);
        sub = narrow.substr(slash + 1);
    }
    static const struct {
        const char* name;
        HKEY key;
    } roots[] = {
        {"\\HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"\\HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"\\HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {"\\HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"\\HKEY_USERS", HKEY_USERS},
    };
    root = nullptr;
    for (const auto& r : roots)
        if (head == r.name) root = r.key;
    subKey = sub;
}

} // namespace lintrop
