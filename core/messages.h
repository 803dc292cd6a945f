// The localised resource library: chosen once at load from the user's
// language, then the place every dialog template and message comes from.
#pragma once

#include <windows.h>

#include <string>

namespace lintrop {

void LoadResourceLibrary(HINSTANCE component);
HINSTANCE ResourceInstance();
// Upper-case language abbreviation of the user's default locale ("DEU"), or empty.
const char* LanguageAbbreviation();

// Message `id` as narrow text (empty when missing).
std::string LoadMessageA(UINT id);
// Message `id` as wide text; false when the id is missing.
bool LoadMessageW(UINT id, std::wstring& out);

// ReportError (base/errors.h) with message `id` (0x80040000 + id for code 0).
HRESULT ReportErrorId(REFCLSID cls, UINT id, HRESULT hr, REFIID iid);

} // namespace lintrop
