// The architecture of the test program and of the build it tests (x64 or
// x86), and the other architecture's build when the run registered it beside
// this one (LINTROP_PEER_ARCH; installed in C:\lintrop-<arch>). Hosts of each
// architecture are the prefix's own programs: a test starts the one it needs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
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

// Runs a command line to its end; its exit code, or -1 when it cannot start.
// The child gets no handles of ours (its output goes nowhere), or, with
// `shown`, this program's standard handles (its output shows in the test's).
inline long RunProgram(const std::wstring& commandLine, bool shown = false)
{
    std::wstring line = commandLine;
    STARTUPINFOW si = {sizeof si};
    if (shown) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        fflush(stdout);
    }
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, shown, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(code);
}

// The cscript and regsvr32 of an architecture.
inline std::wstring HostProgram(const std::wstring& arch, const wchar_t* exe) { return SystemDir(arch) + L"\\" + exe; }

} // namespace th
