// Error reporting to hosts: COM error information plus the HRESULT.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "com.h"

namespace lintrop {

// System codes.
constexpr HRESULT LINTROP_E_CONNECT_CANCELLED = static_cast<HRESULT>(0x80041000);
constexpr HRESULT LINTROP_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x80041001);
constexpr HRESULT LINTROP_E_RESOURCE_NOT_AVAILABLE = static_cast<HRESULT>(0x80041002);
constexpr HRESULT LINTROP_E_OFFLINE = static_cast<HRESULT>(0x80041005);
// Internal success code: the service reported the session as expired.
constexpr HRESULT LINTROP_S_SESSION_EXPIRED = 1;

// Sets the thread's error information (source: the ProgID registered for
// `cls`, none when it has none) and returns `hr`, or DISP_E_EXCEPTION for 0.
HRESULT ReportError(REFCLSID cls, const wchar_t* text, HRESULT hr, REFIID iid);

// A result left unacted on by choice. Every such place goes through here,
// with the reason beside the call, so that none hides among the checked ones.
inline void IgnoreFailure(HRESULT) {}

constexpr const wchar_t* kExceptionText = L"Exception in Lintrop";

// Runs a member body under the catch-all: any exception becomes
// "Exception in Lintrop" with DISP_E_EXCEPTION.
template <class F>
HRESULT Guarded(REFCLSID cls, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return ReportError(cls, kExceptionText, 0, GUID_NULL);
    }
}

} // namespace lintrop
