// The upload tests' own file type handler: its class id and module type.
#pragma once

#include <windows.h>

// {6B1F3C52-7E0A-4D5B-9C1E-2A7F40D9B313}
static const CLSID CLSID_TestFileTypeHandler = {
    0x6b1f3c52, 0x7e0a, 0x4d5b, {0x9c, 0x1e, 0x2a, 0x7f, 0x40, 0xd9, 0xb3, 0x13}};
constexpr const wchar_t kTestModuleType[] = L"TestModule";
