// Wide <-> multi-byte text in a given code page; empty when the text cannot
// be converted.
#pragma once

#include <windows.h>

#include <string>

namespace lintrop {

// Measures first with no output buffer, then converts into a string of exactly that size. The
// length is passed explicitly, so embedded NULs are converted too and no terminator is counted; it
// must fit an int.
inline std::string Narrow(UINT codePage, const wchar_t* text, size_t length)
{
    std::string out;
    if (!text || length == 0) return out;
    int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    return out;
}

// Works like Narrow in the other direction: n counts wide units, not bytes, so two UTF-8 bytes for
// "é" give a string of length 1.
inline std::wstring Widen(UINT codePage, const char* text, size_t length)
{
    std::wstring out;
    if (!text || length == 0) return out;
    int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), &out[0], n);
    return out;
}

} // namespace lintrop
