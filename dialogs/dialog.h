// What the connect and sign-up dialogs share: running a template from the
// resource library as a modal popup or as a child window with a loop of its
// own, ending it, fitting host texts into statics, moving controls, placing
// the dialog, message boxes and help requests.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

#include "../core/com.h"
#include "../platform/atl/dialog.h"

namespace lintrop {

// Shows the wait cursor for its life and puts the earlier one back.
class WaitCursor {
public:
    WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

class CLintropDialog : public atl::DialogImpl {
public:
    // Runs the dialog to its end: the code given to CloseDialog; -1 when no
    // window could be made (child mode: also when the dialog ended during its
    // creation); 0 in child mode when the thread's loop stopped first.
    int RunDialog(HWND parent, bool popup);
    void CloseDialog(int code);

    // The message map both dialogs share: initialisation, F1, the commands;
    // Cancel, Escape and closing the window end the dialog with 2.
    BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    explicit CLintropDialog(WORD templateId) : templateId_(templateId) {}

    // WM_INITDIALOG: answers whether the dialog manager sets the first focus.
    virtual LRESULT OnInitDialog(HWND proposedFocus) = 0;
    // WM_COMMAND other than Cancel: false when the command is not the dialog's.
    virtual bool OnCommand(int id) = 0;
    // WM_HELP (F1).
    virtual void OnHelp() = 0;

    // Puts a host text into a static of `lines` design lines (absent: the
    // template's text stays; ending in a line feed: placed ahead of the
    // template's text) and sizes the static to the text's explicit lines.
    // Answers the height change in pixels.
    int FitStaticText(int id, int lines, unique_bstr& text);
    void MoveControl(int id, int dx, int dy);
    void MoveControls(std::initializer_list<int> ids, int dy);
    // Makes the window `dy` pixels taller, keeping its width and position.
    void GrowWindow(int dy);
    // Centres the dialog on its owner (popup) or its parent's client area
    // (child) and keeps it inside the work area or that client area.
    void PositionDialog();

    // Control texts pass through the thread's ANSI code page.
    void SetItemText(int id, const wchar_t* text);
    void SetItemText(int id, const unique_bstr& text) { SetItemText(id, text.get()); }
    // The first `size - 1` characters of the control's text.
    unique_bstr GetItemText(int id, int size);
    // A message box owned by the dialog with one OK button, titled by string `titleId`.
    void ShowMessage(const std::string& text, UINT titleId);
    // WM_HELP to the parent window's top-level window; nothing without a parent.
    void SendHelp(DWORD contextId);

    HWND parent_ = nullptr;
    bool popup_ = true;
    bool done_ = false;
    int endCode_ = 0;

private:
    int RunChild();

    WORD templateId_;
};

// Message `id` with its first "%s" (or, for `number`, "%08x") replaced.
std::string FormatMessageText(UINT id, const std::string& text);
std::string FormatMessageCode(UINT id, HRESULT code);

// A wide text in the thread's ANSI code page.
std::string AnsiOf(const wchar_t* text);
// A new text from ANSI bytes; throws alloc_failure when it cannot be made.
unique_bstr TextFromAnsi(const char* text);

} // namespace lintrop
