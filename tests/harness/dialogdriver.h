// Driving real dialog windows from a second thread, as a person would:
// find a dialog by its title, type into boxes, tick boxes, press buttons,
// read and dismiss message boxes. Presses are posted, so a button that opens
// a message box does not block the driver.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

namespace drive {

// Waits for a condition; gives up after `limit` ms so that a dialog that
// never comes fails the test instead of hanging it.
inline bool WaitFor(const std::function<bool()>& ready, DWORD limit = 20000)
{
    for (DWORD waited = 0; waited < limit; waited += 20) {
        if (ready()) return true;
        Sleep(20);
    }
    return ready();
}

inline bool IsDialog(HWND w)
{
    char cls[16] = {};
    GetClassNameA(w, cls, sizeof cls);
    return strcmp(cls, "#32770") == 0;
}

// Visits the windows of `thread` (and, when `parent` is given, its child
// windows) until `visit` answers true. The platform's callback is stdcall, which
// a lambda cannot convert to in 32-bit builds: one trampoline serves all.
inline void VisitWindows(DWORD thread, HWND parent, const std::function<bool(HWND)>& visit)
{
    struct Trampoline {
        static BOOL CALLBACK Call(HWND w, LPARAM p) { return !(*reinterpret_cast<const std::function<bool(HWND)>*>(p))(w); }
    };
    bool done = false;
    std::function<bool(HWND)> once = [&](HWND w) { return done = visit(w); };
    EnumThreadWindows(thread, &Trampoline::Call, reinterpret_cast<LPARAM>(&once));
    if (!done && parent) EnumChildWindows(parent, &Trampoline::Call, reinterpret_cast<LPARAM>(&once));
}

// A dialog of `thread` (top-level or child) whose title is `title` and, when
// given, whose owner or parent is `relative`; none when there is none yet.
inline HWND FindDialog(DWORD thread, const char* title, HWND relative = nullptr)
{
    HWND found = nullptr;
    VisitWindows(thread, relative, [&](HWND w) {
        char text[256] = {};
        GetWindowTextA(w, text, sizeof text);
        if (IsDialog(w) && IsWindowVisible(w) && (!title || strcmp(text, title) == 0) &&
            (!relative || GetWindow(w, GW_OWNER) == relative || GetParent(w) == relative))
            found = w;
        return found != nullptr;
    });
    return found;
}

inline HWND WaitForDialog(DWORD thread, const char* title, HWND relative = nullptr)
{
    HWND found = nullptr;
    WaitFor([&] { return (found = FindDialog(thread, title, relative)) != nullptr; });
    return found;
}

// The message box owned by `owner` (a popup dialog, or the top-level window
// of a child one): a top-level dialog, so never a child dialog of `owner`.
inline HWND WaitForMessageBox(DWORD thread, HWND owner)
{
    HWND found = nullptr;
    WaitFor([&] {
        VisitWindows(thread, nullptr, [&](HWND w) {
            if (IsDialog(w) && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == owner) found = w;
            return found != nullptr;
        });
        return found != nullptr;
    });
    return found;
}

inline std::string Text(HWND w)
{
    char text[1024] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

inline std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

// The text of a message box (its static 0xFFFF).
inline std::string MessageText(HWND box) { return ItemText(box, 0xFFFF); }

inline void Type(HWND dialog, int id, const std::string& text)
{
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Unicode text, as a person may type it.
inline void TypeW(HWND dialog, int id, const std::wstring& text)
{
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Characters as the keyboard delivers them, through the thread's loop.
inline void Chars(HWND dialog, int id, const std::wstring& text)
{
    for (wchar_t c : text) PostMessageW(GetDlgItem(dialog, id), WM_CHAR, c, 1);
}

inline void Press(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

inline bool Checked(HWND dialog, int id)
{
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

inline void SetChecked(HWND dialog, int id, bool on)
{
    if (Checked(dialog, id) != on) Press(dialog, id);
}

inline bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

// The window that has the keyboard focus on `thread`.
inline HWND Focus(DWORD thread)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

inline int FocusId(DWORD thread) { return GetDlgCtrlID(Focus(thread)); }

// Dismisses the message box owned by `dialog` and answers its text.
inline std::string Dismiss(DWORD thread, HWND dialog)
{
    HWND box = WaitForMessageBox(thread, dialog);
    if (!box) return "(no message box)";
    std::string text = MessageText(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !IsWindow(box); });
    return text;
}

// A key pressed in the focused control of `thread`, as the keyboard sends it.
inline void Key(DWORD thread, UINT vk)
{
    HWND target = Focus(thread);
    PostMessageA(target, WM_KEYDOWN, vk, 1);
    PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

// The clipboard's text ("(none)" without one), and setting it.
inline std::string Clipboard()
{
    std::string text = "(none)";
    if (!OpenClipboard(nullptr)) return "(not opened)";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

inline void SetClipboard(const std::string& text)
{
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
        GlobalUnlock(block);
        if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    }
    CloseClipboard();
}

// Runs `steps` on a second thread while the calling thread runs `call`.
template <class Call>
auto WhileDriving(const std::function<void()>& steps, Call&& call)
{
    std::thread driver(steps);
    auto result = call();
    driver.join();
    return result;
}

} // namespace drive
