// Dialog templates (DLGTEMPLATEEX) and string-table entries read from a
// module's resources, as the dialog manager and LoadString would find them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace frame {

struct DialogItem {
    DWORD id = 0, style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring cls, text;
};

struct DialogTemplate {
    bool found = false;
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring title, font;
    WORD pointSize = 0;
    std::vector<DialogItem> items;
};

namespace detail {

// A string or ordinal field; ordinals of the predefined control classes are named.
inline const WORD* ReadField(const WORD* p, std::wstring& out)
{
    out.clear();
    if (*p == 0xFFFF) {
        static const wchar_t* const classes[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
        WORD ord = p[1];
        out = ord >= 0x80 && ord <= 0x85 ? classes[ord - 0x80] : L"#" + std::to_wstring(ord);
        return p + 2;
    }
    while (*p) out += static_cast<wchar_t>(*p++);
    return p + 1;
}

inline const WORD* AlignDword(const WORD* p, const void* base)
{
    size_t off = reinterpret_cast<const BYTE*>(p) - static_cast<const BYTE*>(base);
    return reinterpret_cast<const WORD*>(static_cast<const BYTE*>(base) + ((off + 3) & ~size_t(3)));
}

} // namespace detail

inline DialogTemplate LoadDialogTemplate(HMODULE module, WORD id)
{
    DialogTemplate t;
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    HGLOBAL h = res ? LoadResource(module, res) : nullptr;
    const WORD* base = h ? static_cast<const WORD*>(LockResource(h)) : nullptr;
    if (!base || base[0] != 1 || base[1] != 0xFFFF) return t; // extended templates only
    const BYTE* b = reinterpret_cast<const BYTE*>(base);
    t.exStyle = *reinterpret_cast<const DWORD*>(b + 8);
    t.style = *reinterpret_cast<const DWORD*>(b + 12);
    WORD count = *reinterpret_cast<const WORD*>(b + 16);
    const short* pos = reinterpret_cast<const short*>(b + 18);
    t.x = pos[0], t.y = pos[1], t.cx = pos[2], t.cy = pos[3];
    const WORD* p = reinterpret_cast<const WORD*>(b + 26);
    std::wstring menu, cls;
    p = detail::ReadField(p, menu);
    p = detail::ReadField(p, cls);
    p = detail::ReadField(p, t.title);
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        t.pointSize = p[0];
        p += 3; // point size, weight, italic + charset
        p = detail::ReadField(p, t.font);
    }
    for (WORD i = 0; i < count; ++i) {
        p = detail::AlignDword(p, base);
        const BYTE* ib = reinterpret_cast<const BYTE*>(p);
        DialogItem item;
        item.exStyle = *reinterpret_cast<const DWORD*>(ib + 4);
        item.style = *reinterpret_cast<const DWORD*>(ib + 8);
        const short* ip = reinterpret_cast<const short*>(ib + 12);
        item.x = ip[0], item.y = ip[1], item.cx = ip[2], item.cy = ip[3];
        item.id = *reinterpret_cast<const DWORD*>(ib + 20);
        p = reinterpret_cast<const WORD*>(ib + 24);
        p = detail::ReadField(p, item.cls);
        p = detail::ReadField(p, item.text);
        WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        t.items.push_back(item);
    }
    t.found = true;
    return t;
}

// String `id` of a module's string table; false when it has none.
inline bool LoadTableString(HMODULE module, UINT id, std::wstring& out)
{
    const wchar_t* p = nullptr;
    int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&p), 0);
    if (n <= 0 || !p) return false;
    out.assign(p, n);
    return true;
}

} // namespace frame
