// Paths that open on Windows whatever their length: "\\?\C:\..." and
// "\\?\UNC\server\share\..." lift the 260-character limit that holds where
// the long-path policy is off. That form skips the platform's own reading
// of the path, so a path is made full first (GetFullPathNameW: relative
// paths, "/" for "\", "." and ".."). Header only: the handler and the
// command-line host open files through it.
#pragma once

#include <windows.h>

#include <string>

namespace lintrop {

// The long form of a path that is already full; a device path ("\\.\") and
// one already in the long form stay as they are.
inline std::wstring LongFormOfFullPath(const std::wstring& full)
{
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return full;
}

// The long form of any path; the path unchanged when it cannot be made full.
inline std::wstring LongPath(const std::wstring& path)
{
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (!n || n >= full.size()) return path;
    full.resize(n);
    return LongFormOfFullPath(full);
}

} // namespace lintrop
