// A small host program's window for the dialog tests: the client's parent
// window, which records the help requests it gets and counts the messages
// the test posts to it while a dialog is up.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "Lintrop.h"
#include "check.h"
#include "helpers.h"
#include "base/com.h"
#include "dialogdriver.h"
#include "signin.h"
#include "tests/frame/component.h"

namespace host {

using lintrop::com_ptr;
using lintrop::unique_bstr;
using signin::B;
using signin::Description;
using signin::Session;

constexpr UINT kPing = WM_APP + 1;

constexpr const char* kLogonTitle = "Connect to Corvane";
constexpr const char* kJoinTitle = "Connect & Download";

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

// A fault reply whose detail carries a message of its own besides the fault
// string: the connect dialog shows the detail, the sign-up dialog the string.
inline svc::Reply DetailFaultReply(const std::string& text, const std::string& detail)
{
    return svc::Xml(signin::Envelope("<soap:Fault><faultcode>q0:Refused</faultcode><faultstring>" + text +
                                     "</faultstring><detail><e:message xmlns:e=\"http://www.corvane.com/Errors/\">" +
                                     detail + "</e:message></detail></soap:Fault>"),
                    500);
}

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
    // Runs `call` while `steps` drive the dialog titled `title` that it opens
    // on the host window (with `onHost` false: on any window or none): the
    // call's result. When no such dialog opens, that fails and no step runs.
    HRESULT Drive(const std::function<void(HWND)>& steps, const std::function<HRESULT()>& call,
                  const char* title = kLogonTitle, bool onHost = true)
    {
        return drive::WhileDriving(
            [&] {
                HWND d = drive::WaitForDialog(thread, title, onHost ? window.hwnd : nullptr);
                TEST_ROW("%s", title);
                if (CHECK_MSG(d != nullptr, "no dialog")) steps(d);
            },
            call);
    }
    // The same for SignIn without credentials.
    HRESULT Drive(const std::function<void(HWND)>& steps)
    {
        return Drive(steps, [this] { return SignIn(nullptr, nullptr); });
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

// A control's top left corner in its template, in dialog units.
struct Place {
    int id, x, y;
};

// Each control stands at its template place moved by (dx, dy) pixels; a
// control that does not names itself and where it is.
inline void CheckPlaces(HWND dialog, std::initializer_list<Place> places, int dx, int dy)
{
    for (const Place& p : places) {
        const RECT at = Dlu(dialog, p.x, p.y, 1, 1), r = ClientRect(dialog, p.id);
        TEST_ROW("%s", ("control " + std::to_string(p.id)).c_str());
        CHECK_MSG(r.left == at.left + dx && r.top == at.top + dy, std::to_string(r.left) + "," + std::to_string(r.top));
    }
}

// The entries of the sign-up dialog that a person types.
struct Entries {
    const char *email, *password, *verify, *hint, *first, *last;
};

inline void Fill(HWND join, const Entries& e)
{
    drive::Type(join, 205, e.email);
    drive::Type(join, 206, e.password);
    drive::Type(join, 212, e.verify);
    drive::Type(join, 210, e.hint);
    drive::Type(join, 213, e.first);
    drive::Type(join, 214, e.last);
}

// The component as a host loads it: the registered DLL, or with `german` a
// copy of it in folder `dir` with the German resource library beside it.
inline frame::Component LoadComponent(bool german, const std::wstring& dir)
{
    if (!german) return frame::Component::Load(frame::kInstalledPath);
    frame::PrepareFolder(dir, {{frame::kInstalledPath, L"Lintrop.DLL"},
                               {frame::BuildFile("resources/lang/qel_DEU.dll"), L"qel_DEU.dll"}});
    return frame::Component::Load(dir + L"\\Lintrop.DLL");
}

// Tells a script driving X that a window is up: a file `name` in the
// display's folder, with `content` (a screen point or rectangle) in it.
inline std::string SignalFile(const char* name)
{
    const char* dir = getenv("LINTROP_DISPLAY_DIR");
    return std::string("Z:") + (dir ? dir : ".") + "/" + name;
}

inline void Signal(const char* name, const std::string& content = {})
{
    if (FILE* f = fopen(SignalFile(name).c_str(), "w")) {
        fputs(content.c_str(), f);
        fclose(f);
    }
}

// Waits (at most 60 s) for the script's signal `name`.
inline bool AwaitSignal(const char* name)
{
    const std::string path = SignalFile(name);
    return drive::WaitFor([&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000);
}

} // namespace host
