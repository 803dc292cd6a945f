// The one way to leave a result unacted on, apart from the error reporting
// (errors.h) so that the holders beneath it can use it too.
#pragma once

#include <windows.h>

namespace lintrop {

// A result left unacted on by choice. Every such place goes through here,
// with the reason beside the call, so that none hides among the checked ones.
inline void IgnoreFailure(HRESULT) {}

} // namespace lintrop
