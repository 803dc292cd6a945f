// The architecture of the test program and of the build it tests (x64 or
// x86), and the other architecture's build when the run registered it beside
// this one (LINTROP_PEER_ARCH; installed in C:\lintrop-<arch>). Hosts of each
// architecture are the prefix's own programs: a test starts the one it needs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdlib>
#include <string>

namespace th {

#ifdef _WIN64
constexpr const wchar_t* kArch = L"x64";
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr const wchar_t* kArch = L"x86";
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

// The sub key of TypeLib\{libid}\<version>\<lcid> a library of the given
// architecture registers under.
inline const wchar_t* TypeLibSystem(const std::wstring& arch) { return arch == L"x64" ? L"win64" : L"win32"; }

// The other architecture, or empty when its build is not registered in the prefix.
inline std::wstring PeerArch()
{
    const char* a = getenv("LINTROP_PEER_ARCH");
    return a && *a ? std::wstring(a, a + strlen(a)) : std::wstring();
}

// Where a build of the given architecture is installed in the prefix.
inline std::wstring InstallDir(const std::wstring& arch)
{
    return arch == kArch ? std::wstring(L"C:\\lintrop") : L"C:\\lintrop-" + arch;
}

// The system folder holding the programs of an architecture, as this process
// names it: a 32-bit process reaches the 64-bit one through "sysnative".
inline std::wstring SystemDir(const std::wstring& arch)
{
    if (arch == L"x86") return L"C:\\windows\\syswow64";
    return arch == kArch ? L"C:\\windows\\system32" : L"C:\\windows\\sysnative";
}

} // namespace th
