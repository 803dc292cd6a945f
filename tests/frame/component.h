// The component under test as a host sees it: the DLL registered in the test
// prefix (C:\lintrop\Lintrop.DLL), or a private copy of it, loaded by path with
// its four exports. Shared by the frame test programs.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "arch.h"
#include "check.h"
#include "base/com.h"

namespace frame {

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

constexpr const wchar_t* kInstalledDir = L"C:\\lintrop";
constexpr const wchar_t* kInstalledPath = L"C:\\lintrop\\Lintrop.DLL";
constexpr const wchar_t* kProgId = L"Lintrop.AltivoClient_1_0_2.1";
// Each build's type library describes its own system and registers under the
// matching sub key of TypeLib\{libid}\1.0\409.
using th::kSysKind;
inline const wchar_t* const kTypeLibSystem = th::TypeLibSystem(th::kArch);
constexpr const wchar_t* kVersionIndependentProgId = L"Lintrop.AltivoClient_1_0_2";

struct Component {
    HMODULE module = nullptr;
    std::wstring path;
    HRESULT(WINAPI* CanUnloadNow)() = nullptr;
    HRESULT(WINAPI* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(WINAPI* RegisterServer)() = nullptr;
    HRESULT(WINAPI* UnregisterServer)() = nullptr;

    explicit operator bool() const
    {
        return module && CanUnloadNow && GetClassObject && RegisterServer && UnregisterServer;
    }

    // Loads the DLL at `file` (full path) and resolves the exports.
    static Component Load(const std::wstring& file)
    {
        Component c;
        c.path = file;
        c.module = LoadLibraryW(file.c_str());
        if (!c.module) return c;
        c.CanUnloadNow = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(c.module, "DllCanUnloadNow")));
        c.GetClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void*>(GetProcAddress(c.module, "DllGetClassObject")));
        c.RegisterServer = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(c.module, "DllRegisterServer")));
        c.UnregisterServer =
            reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(c.module, "DllUnregisterServer")));
        return c;
    }

    HRESULT Factory(com_ptr<IClassFactory>& out) const
    {
        return GetClassObject(CLSID_AltivoClient_1_0_2, IID_IClassFactory, out.put_void());
    }

    // A new plain client object through the class object.
    HRESULT Create(com_ptr<IAltivoClient2>& out) const
    {
        com_ptr<IClassFactory> f;
        RETURN_IF_FAILED(Factory(f));
        return f->CreateInstance(nullptr, IID_IAltivoClient2, out.put_void());
    }
};

// The registered component, loaded once per process.
inline const Component& Installed()
{
    static Component c = Component::Load(kInstalledPath);
    return c;
}

// A Unix path (as the test run passes them) as seen from Wine: drive Z: is "/".
inline std::wstring FromUnixPath(const char* unix)
{
    std::wstring w = L"Z:";
    for (const char* p = unix; *p; ++p) w += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return w;
}

// A file of the build tree (LINTROP_BUILD), e.g. "resources/lang/qel_DEU.dll".
inline std::wstring BuildFile(const char* relative)
{
    const char* build = getenv("LINTROP_BUILD");
    std::string path = std::string(build ? build : ".") + "/" + relative;
    return FromUnixPath(path.c_str());
}

// Makes `dir` (one level below an existing folder) hold copies of the given
// files, named by the second element of each pair; true when all are there.
inline bool PrepareFolder(const std::wstring& dir, const std::vector<std::pair<std::wstring, std::wstring>>& files)
{
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    for (const auto& f : files)
        if (!CopyFileW(f.first.c_str(), (dir + L"\\" + f.second).c_str(), FALSE)) return false;
    return true;
}

inline std::wstring GuidText(REFGUID g)
{
    wchar_t buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

} // namespace frame
