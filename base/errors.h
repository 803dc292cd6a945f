// Error reporting to hosts: COM error information plus the HRESULT.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <new>
#include <string>

#include "com.h"
#include "handles.h"
#include "ignore.h"  // IgnoreFailure: every result left unacted on goes through it

namespace lintrop {

// System codes.
constexpr HRESULT LINTROP_E_CONNECT_CANCELLED = static_cast<HRESULT>(0x80041000);
constexpr HRESULT LINTROP_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x80041001);
constexpr HRESULT LINTROP_E_RESOURCE_NOT_AVAILABLE = static_cast<HRESULT>(0x80041002);
constexpr HRESULT LINTROP_E_OFFLINE = static_cast<HRESULT>(0x80041005);
// Internal success code: the service reported the session as expired. A code
// of its own (success severity, the customer bit, FACILITY_ITF), so that no
// S_FALSE of the platform can pass for it.
constexpr HRESULT LINTROP_S_SESSION_EXPIRED = static_cast<HRESULT>(0x20041006);

// Sets the thread's error information (source: the ProgID registered for
// `cls`, none when it has none) and returns `hr`, or DISP_E_EXCEPTION for 0.
HRESULT ReportError(REFCLSID cls, const wchar_t* text, HRESULT hr, REFIID iid);

// ReportError for a failure that has a cause of its own beneath the code the
// caller answers (the Win32 error of the exchange step that failed, beneath
// E_FAIL): the description names it, and ErrorCause gives it back from the
// error information to a caller that answers with the cause itself.
HRESULT ReportErrorCause(REFCLSID cls, const wchar_t* text, HRESULT hr, HRESULT cause, REFIID iid);
// The cause that ReportErrorCause kept with `info` (the thread's error
// information as GetErrorInfo gave it); S_OK when it kept none.
HRESULT ErrorCause(IErrorInfo* info);

// The code of the exception being handled (call it only inside a catch
// block): E_OUTOFMEMORY for a failed allocation (std::bad_alloc, a failed
// string copy), E_UNEXPECTED for anything else.
inline HRESULT CaughtExceptionCode() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const alloc_failure&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The one exception boundary: every entry point (a COM member, a DLL export,
// a window procedure) runs its body under it, since no exception may cross
// into the caller. What the body returns is the answer; an exception's code
// (CaughtExceptionCode) goes to `onException`, whose answer is given instead.
// `onException` must not throw.
template <class F, class OnException>
auto ExceptionBoundary(F&& body, OnException&& onException) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        return onException(CaughtExceptionCode());
    }
}

// The boundary that answers the exception's code itself.
template <class F>
HRESULT ExceptionBoundary(F&& body) noexcept
{
    return ExceptionBoundary(static_cast<F&&>(body), [](HRESULT code) { return code; });
}

constexpr const wchar_t* kExceptionText = L"Exception in Lintrop";

// The boundary of the component's automation members: any exception becomes
// "Exception in Lintrop" with DISP_E_EXCEPTION, `cls` the reporting class.
template <class F>
HRESULT MemberBoundary(REFCLSID cls, F&& body) noexcept
{
    return ExceptionBoundary(static_cast<F&&>(body), [&](HRESULT) { return ReportError(cls, kExceptionText, 0, GUID_NULL); });
}

// The platform's text for a code (from `source`'s message table when given,
// else the system's), without its line end; empty when it has none. Inline:
// hosts that link none of the component use it too.
inline std::wstring SystemMessage(HRESULT code, HMODULE source = nullptr)
{
    const DWORD from = source ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    unique_local<wchar_t> text;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | from | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text.get(), n) : std::wstring();
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

} // namespace lintrop
