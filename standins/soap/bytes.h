// Byte and text plumbing shared by the toolkit objects: whole-stream reads,
// memory streams, UTF-8 conversion.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <new>
#include <string>
#include <vector>

#include "base/com.h"
#include "base/errors.h"
#include "base/text.h"

namespace soaptk {

using lintrop::ClearOut;
using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

// Appends up to `limit` bytes from the stream's current position; `ended`
// when the stream ends first.
HRESULT ReadUpTo(IStream* stream, size_t limit, std::vector<BYTE>& out, bool& ended);
// Reads from the stream's current position to its end.
HRESULT ReadAll(IStream* stream, std::vector<BYTE>& out);
// Writes every byte or fails (a short write is STG_E_MEDIUMFULL).
HRESULT WriteAll(IStream* stream, const void* data, size_t size);
// A new memory stream holding a copy of the bytes, positioned at its start.
HRESULT StreamOnBytes(const BYTE* data, size_t size, com_ptr<IStream>& out);
HRESULT Rewind(IStream* stream);

// Lone surrogates become U+FFFD; there is no failure besides allocation.
std::string ToUtf8(const wchar_t* text, size_t length);
inline std::string ToUtf8(BSTR text) { return ToUtf8(text, text ? SysStringLen(text) : 0); }
inline std::wstring FromUtf8(const char* text, size_t length) { return lintrop::Widen(CP_UTF8, text, length); }

// The members' bodies run under the boundary: the objects are called through
// COM, so no exception may leave them.
using lintrop::ExceptionBoundary;

HRESULT BstrOut(const std::wstring& text, BSTR* out);

} // namespace soaptk
