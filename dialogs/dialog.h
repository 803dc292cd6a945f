// What the connect and sign-up dialogs share: running a template from the
// resource library as a modal popup or as a child window with a loop of its
// own, ending it, fitting host texts into statics, moving controls, placing
// the dialog, message boxes and help requests.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

#include "base/com.h"
#include "base/wininet.h"
#include "standins/atl/dialog.h"

namespace lintrop {

// The longest e-mail address or user name and the longest password either
// dialog takes (the boxes' own text limits), so that an account made in the
// sign-up dialog can always sign in through the connect dialog. 254 is the
// longest address mail can carry.
constexpr int kUserNameLimit = 254;
constexpr int kPasswordLimit = 128;

// How long a person waits at most for one exchange run from a dialog, from
// the request's start, whatever the server sends; then the dialog shows its
// failure message as for any failed exchange.
constexpr DWORD kDialogExchangeLimit = 60000;

// One exchange a person waits on: bounded by kDialogExchangeLimit, and what
// was typed or clicked meanwhile is dropped when it ends, so that a key
// pressed while waiting cannot dismiss the answer's message unseen.
class DialogExchange {
public:
    DialogExchange() : deadline_(kDialogExchangeLimit) {}
    ~DialogExchange();
    DialogExchange(const DialogExchange&) = delete;
    DialogExchange& operator=(const DialogExchange&) = delete;

private:
    ExchangeDeadline deadline_;
};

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
    // What a child-mode run answers when the host destroyed its window (and
    // the dialog with it) before the dialog ended: cancelled, as when the
    // dialog's own window is closed, so that SignIn answers 0x80041000.
    static constexpr int kEndWindowGone = IDCANCEL;
    // What a run answers when a handler of the dialog failed with an
    // exception (a failed copy): the dialog ends at once, as one whose window
    // could not be made, rather than wait half set up.
    static constexpr int kEndFailed = -1;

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
    // Makes a control up to `dy` pixels shorter (not below nothing); answers by how much.
    int ShrinkControl(int id, int dy);
    void MoveControls(std::initializer_list<int> ids, int dy);
    // Makes the window `dy` pixels taller, keeping its width and position.
    void GrowWindow(int dy);
    // Centres the dialog on its owner (popup) or its parent's client area
    // (child) and keeps it inside the work area or that client area.
    void PositionDialog();

    // Control texts are kept whole and as Unicode: every character typed
    // reaches the request (as UTF-8) unchanged.
    void SetItemText(int id, const wchar_t* text);
    void SetItemText(int id, const unique_bstr& text) { SetItemText(id, text.get()); }
    void SetTitle(const unique_bstr& text);
    // The whole text of a control.
    unique_bstr GetItemText(int id);
    // Gives edit box `id` a text limit; a password box also refuses to copy
    // or cut its text to the clipboard (Shift+Del, Ctrl+Insert, the messages).
    void LimitBox(int id, int limit, bool password);
    // A message box owned by the dialog with one OK button, titled by string `titleId`.
    void ShowMessage(const std::wstring& text, UINT titleId);
    // The bounds the dialog must stay inside (Positioning); its height when
    // it is taller than they allow is cut from a host text static.
    RECT Bounds(RECT* reference = nullptr);
    // How much of `growth` (pixels the window grows by) the window may take
    // and still fit its bounds; never less than 0 when `growth` is positive.
    int FittingGrowth(int growth);
    // WM_HELP to the parent window's top-level window; nothing without a parent.
    void SendHelp(DWORD contextId);

    HWND parent_ = nullptr;
    bool popup_ = true;
    bool done_ = false;
    int endCode_ = 0;

private:
    int RunChild();
    static LRESULT CALLBACK PasswordBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

    WORD templateId_;
};

// Message `id` (empty when missing).
std::wstring Message(UINT id);
// Message `id` with its first "%s" (or, for a code, "%08x") replaced.
std::wstring FormatMessageText(UINT id, const std::wstring& text);
std::wstring FormatMessageCode(UINT id, HRESULT code);
// The platform's text for a failure code (SystemMessage), with the code.
std::wstring SystemMessageWithCode(HRESULT code);
inline std::wstring TextOf(const unique_bstr& text) { return std::wstring(text.get() ? text.get() : L"", text.length()); }

} // namespace lintrop
