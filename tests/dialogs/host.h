// A small host program's window for the dialog tests: the client's parent
// window, which records the help requests it gets and counts the messages
// the test posts to it while a dialog is up.
#pragma once

#include <windows.h>

#include <string>

#include "Lintrop.h"
#include "check.h"
#include "helpers.h"
#include "base/com.h"
#include "dialogdriver.h"
#include "signin.h"

namespace host {

using lintrop::com_ptr;
using lintrop::unique_bstr;
using signin::B;
using signin::Description;
using signin::Session;

constexpr UINT kPing = WM_APP + 1;

struct Record {
    int helps = 0;
    HELPINFO help{};
    int pings = 0;
    bool quitOnDestroy = false;  // the host ends its loop when its window goes
    bool returned = false;       // the call under test has returned
};

inline Record& Log()
{
    static Record r;
    return r;
}

inline LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_HELP) {
        ++Log().helps;
        Log().help = *reinterpret_cast<const HELPINFO*>(lp);
        return TRUE;
    }
    if (m == WM_DESTROY && Log().quitOnDestroy) {
        PostQuitMessage(7);
        return 0;
    }
    if (m == kPing) {
        ++Log().pings;
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// The host's top-level window, shown at (100, 80), 800 x 600.
struct Window {
    HWND hwnd = nullptr;
    Window()
    {
        WNDCLASSA c{};
        c.lpfnWndProc = Proc;
        c.hInstance = GetModuleHandleA(nullptr);
        c.lpszClassName = "LintropTestHost";
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
        RegisterClassA(&c);
        hwnd = CreateWindowExA(0, "LintropTestHost", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 800, 600,
                               nullptr, nullptr, c.hInstance, nullptr);
        Log() = Record{};
    }
    ~Window() { DestroyWindow(hwnd); }
    LONG handle() const { return static_cast<LONG>(reinterpret_cast<LONG_PTR>(hwnd)); }
};




using th::Contains;

// One test's world: the settings key, the host window and a client whose
// parent is the host (popup unless told otherwise).
struct Fixture {
    signin::SettingsKey settings;
    Window window;
    com_ptr<IAltivoClient2> client;
    DWORD thread = GetCurrentThreadId();
    explicit Fixture(VARIANT_BOOL popup = VARIANT_TRUE)
    {
        signin::CreateClient(client.put());
        svc::Reset();
        if (!client) return;
        client->put_ParentWindow(window.handle());
        client->put_PopupWindow(popup);
    }
    HRESULT SignIn(const wchar_t* user, const wchar_t* password)
    {
        return client->SignIn(B(user).get(), B(password).get());
    }
    // SignIn without credentials, noting in the log when it has returned, for
    // a driver that must end the dialog itself when the call would not.
    HRESULT SignInNoted()
    {
        HRESULT hr = SignIn(nullptr, nullptr);
        Log().returned = true;
        return hr;
    }
};

// Size in pixels of a dialog-unit rectangle of `dialog`.
inline RECT Dlu(HWND dialog, int x, int y, int cx, int cy)
{
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(dialog, &r);
    return r;
}

// A control's rectangle in its dialog's client coordinates.
inline RECT ClientRect(HWND dialog, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

} // namespace host
