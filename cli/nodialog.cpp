#include "nodialog.h"

#include <cwchar>

namespace cli {

thread_local DialogRefusal* DialogRefusal::self_ = nullptr;

DialogRefusal::DialogRefusal()
{
    self_ = this;
    cbt_ = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
    messages_ = SetWindowsHookExW(WH_GETMESSAGE, OnMessage, nullptr, GetCurrentThreadId());
}

DialogRefusal::~DialogRefusal()
{
    if (cbt_) UnhookWindowsHookEx(cbt_);
    if (messages_) UnhookWindowsHookEx(messages_);
    self_ = nullptr;
}

LRESULT CALLBACK DialogRefusal::OnCbt(int code, WPARAM w, LPARAM l)
{
    if (code == HCBT_CREATEWND && self_) {
        HWND window = reinterpret_cast<HWND>(w);
        auto create = reinterpret_cast<CBT_CREATEWNDW*>(l);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (!(create->lpcs->style & WS_CHILD) && wcscmp(name, L"#32770") == 0) {
            self_->dialog_ = window;
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        }
    }
    return CallNextHookEx(nullptr, code, w, l);
}

LRESULT CALLBACK DialogRefusal::OnMessage(int code, WPARAM w, LPARAM l)
{
    auto msg = reinterpret_cast<MSG*>(l);
    if (code == HC_ACTION && w == PM_REMOVE && self_ && self_->dialog_ && msg->hwnd == self_->dialog_ &&
        msg->message == WM_COMMAND && LOWORD(msg->wParam) == IDCANCEL) {
        self_->refused = true;
        self_->dialog_ = nullptr;
        GetErrorInfo(0, self_->signInError.put());
    }
    return CallNextHookEx(nullptr, code, w, l);
}

} // namespace cli
