// What lintrop.exe prints on standard error when a command fails: the call
// and what it met, said in terms of the service where the component said
// little, then the source, the code, the settings key read and the endpoint
// the call went to.
#pragma once

#include <windows.h>

#include <string>

#include "run.h"

namespace cli {

// The whole report, lines ended by line feeds.
std::wstring FailureText(const Run& r, HRESULT hr);

} // namespace cli
