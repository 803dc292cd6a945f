// Client settings: where the settings key is and how its values are read.
#pragma once

#include <windows.h>

#include <string>

namespace lintrop {

// "\HKEY_CURRENT_USER\SOFTWARE\..." -> root and sub key; an unknown head gives no root.
void ParseRegistryKey(const wchar_t* text, HKEY& root, std::string& subKey);

} // namespace lintrop
