// Dialog objects reached from their windows:
//     class CThing : public atl::DialogImpl { BOOL ProcessWindowMessage(...) override; };
// The object is passed as the creation parameter of DialogBoxParam /
// CreateDialogIndirectParam; the dialog procedure keeps it in the window's
// DWLP_USER slot from WM_INITDIALOG on and hands every message to the
// object's message map until the window is gone.
#pragma once

#include <windows.h>

namespace atl {

class DialogImpl {
public:
    DialogImpl() = default;
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;

    // The message map: true when the message was taken, with its answer in
    // `result` (for WM_INITDIALOG: whether the dialog manager sets the focus).
    virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    virtual ~DialogImpl() = default;
    virtual DLGPROC GetDialogProc() { return DialogProc; }
    // Runs after the window's last message (WM_NCDESTROY).
    virtual void OnFinalMessage(HWND) {}

    HWND m_hWnd = nullptr;

    LPARAM CreationParam() { return reinterpret_cast<LPARAM>(this); }

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        DialogImpl* self = nullptr;
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<DialogImpl*>(lParam);
            if (!self) return FALSE;
            self->m_hWnd = hwnd;
            SetWindowLongPtrA(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = reinterpret_cast<DialogImpl*>(GetWindowLongPtrA(hwnd, DWLP_USER));
        }
        if (!self) return FALSE;
        LRESULT result = 0;
        BOOL handled = self->ProcessWindowMessage(hwnd, message, wParam, lParam, result);
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrA(hwnd, DWLP_USER, 0);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(hwnd);
            return FALSE;
        }
        if (!handled) return FALSE;
        switch (message) {
        // These answer through the procedure's own result.
        case WM_INITDIALOG:
        case WM_CHARTOITEM:
        case WM_COMPAREITEM:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_QUERYDRAGICON:
        case WM_VKEYTOITEM:
            return static_cast<INT_PTR>(result);
        default:
            if (IsWindow(hwnd)) SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
    }
};

} // namespace atl
