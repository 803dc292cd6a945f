// The test prefix itself: the settings its setup imports are in the registry,
// in both registry views where a view of its own exists, so that a crashing
// program of either architecture fails at once and windows need no display
// and no window manager.
#include <string>

#include "check.h"

namespace {

// The string value, "(missing)" when the key or value is not there.
std::string Value(HKEY root, const char* path, const char* name, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return "(missing)";
    char text[256] = {};
    DWORD size = sizeof text - 1, type = 0;
    LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return "(missing)";
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(text));
    return text;
}

} // namespace

TEST_CASE(imported_settings)
{
    struct Row {
        HKEY root;
        const char* path;
        const char* name;
        const char* expected;
    };
    const Row rows[] = {
        {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", "Debugger", ""},
        {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", "Auto", "0"},
        {HKEY_CURRENT_USER, "Software\\Wine\\WineDbg", "ShowCrashDialog", "0"},
        {HKEY_CURRENT_USER, "Software\\Wine\\Drivers", "Graphics", "x11,null"},
        {HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", "Managed", "N"},
    };
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        for (const Row& row : rows) {
            const std::string got = Value(row.root, row.path, row.name, view);
            TEST_ROW("%s", row.name);
            CHECK_MSG(got == row.expected,
                      std::string(view == KEY_WOW64_64KEY ? "64-bit" : "32-bit") + " view: \"" + got + "\"");
        }
    }
}

TEST_MAIN()
