#include "messages.h"

#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "standins/atl/atlmodule.h"

namespace lintrop {
namespace {

char g_abbreviation[1024];

// Directory of the component: its file name cut at the last "\" when that
// lies after the first character.
void ComponentDirectory(HINSTANCE component, char* buf, size_t size)
{
    DWORD n = GetModuleFileNameA(component, buf, static_cast<DWORD>(size));
    if (n >= size) n = static_cast<DWORD>(size - 1);
    buf[n] = 0;
    char* slash = strrchr(buf, '\\');
    if (slash && slash > buf) *slash = 0;
}

// Runs at process attach, where nothing may throw: the name is built on the stack.
HMODULE LoadForAbbreviation(const char* dir, const char* abbreviation)
{
    char name[2 * 1024 + 16];
    snprintf(name, sizeof name, "%s\\qel_%s.dll", dir, abbreviation);
    return LoadLibraryA(name);
}

} // namespace

void LoadResourceLibrary(HINSTANCE component)
{
    char dir[1024];
    ComponentDirectory(component, dir, sizeof(dir));

    char buf[1024];
    memset(buf, 0, sizeof(buf));
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, buf, sizeof(buf))) buf[0] = 0;
    HMODULE lib = LoadForAbbreviation(dir, buf);

    memcpy(g_abbreviation, buf, sizeof(g_abbreviation));
    CharUpperA(g_abbreviation);

    if (!lib) {
        memset(buf, 0, sizeof(buf));
        LCID primary = GetUserDefaultLangID() & 0x3FF;
        if (!GetLocaleInfoA(primary, LOCALE_SABBREVLANGNAME, buf, sizeof(buf))) buf[0] = 0;
        lib = LoadForAbbreviation(dir, buf);
    }
    if (lib) atl::Module::get().SetResourceInstance(lib);
}

HINSTANCE ResourceInstance() { return atl::Module::get().ResourceInstance(); }

const char* LanguageAbbreviation() { return g_abbreviation; }

std::string LoadMessageA(UINT id)
{
    std::string text;
    for (int size = 256;; size += 256) {
        text.assign(size, '\0');
        int n = LoadStringA(ResourceInstance(), id, &text[0], size);
        if (n < size - 1) {
            text.resize(n > 0 ? n : 0);
            return text;
        }
    }
}

bool LoadMessageW(UINT id, std::wstring& out)
{
    HINSTANCE inst = ResourceInstance();
    HRSRC res = FindResourceW(inst, MAKEINTRESOURCEW(id / 16 + 1), reinterpret_cast<LPCWSTR>(RT_STRING));
    if (!res) return false;
    HGLOBAL h = LoadResource(inst, res);
    const WCHAR* p = h ? static_cast<const WCHAR*>(LockResource(h)) : nullptr;
    if (!p) return false;
    const WCHAR* end = p + SizeofResource(inst, res) / sizeof(WCHAR);
    // A block holds 16 counted strings.
    for (UINT i = 0; i < id % 16; ++i) {
        if (p >= end) return false;
        p += 1 + *p;
    }
    if (p >= end || *p == 0 || p + 1 + *p > end) return false;
    out.assign(p + 1, *p);
    return true;
}

HRESULT ReportErrorId(REFCLSID cls, UINT id, HRESULT hr, REFIID iid)
{
    char text[1024];
    if (LoadStringA(ResourceInstance(), id, text, sizeof(text)) <= 0) lstrcpyA(text, "Unknown Error");
    if (hr == 0) hr = static_cast<HRESULT>(0x80040000 + id);
    wchar_t wide[1024];
    if (!MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide, 1024)) wide[0] = 0;
    return ReportError(cls, wide, hr, iid);
}

} // namespace lintrop
