#include "dialog.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <algorithm>

#include "base/errors.h"
#include "core/settings.h"
#include "core/messages.h"

namespace lintrop {

namespace {

// WS_CHILD | DS_SETFONT: no caption, no frame, hidden until shown, inside the parent.
constexpr DWORD kChildStyle = 0x40000040;

// Offset of the window style in a dialog template: extended templates begin
// with their version and a 0xFFFF signature, plain ones with the style.
size_t StyleOffset(const BYTE* data, size_t size)
{
    if (size >= 16 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF) return 12;
    return 0;
}

std::wstring Substitute(UINT id, const wchar_t* placeholder, const std::wstring& text)
{
    std::wstring message = Message(id);
    size_t at = message.find(placeholder);
    if (at != std::wstring::npos) message.replace(at, wcslen(placeholder), text);
    return message;
}

// Keyboard and mouse input that is waiting for the thread.
void DiscardQueuedInput()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE | PM_NOYIELD)) {
    }
    while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE | PM_NOYIELD)) {
    }
    while (PeekMessageW(&msg, nullptr, WM_NCMOUSEMOVE, WM_NCMBUTTONDBLCLK, PM_REMOVE | PM_NOYIELD)) {
    }
}

} // namespace

DialogExchange::~DialogExchange() { DiscardQueuedInput(); }

std::wstring Message(UINT id)
{
    std::wstring text;
    if (!LoadMessageW(id, text)) text.clear();
    return text;
}

std::wstring SystemMessageWithCode(HRESULT code)
{
    const std::wstring message = SystemMessage(code);
    wchar_t hex[16];
    swprintf(hex, sizeof hex / sizeof hex[0], L"(0x%08lx)", static_cast<unsigned long>(code));
    return message.empty() ? hex : message + L" " + hex;
}

std::wstring FormatMessageText(UINT id, const std::wstring& text) { return Substitute(id, L"%s", text); }

std::wstring FormatMessageCode(UINT id, HRESULT code)
{
    wchar_t hex[16];
    swprintf(hex, sizeof hex / sizeof hex[0], L"%08lx", static_cast<unsigned long>(code));
    return Substitute(id, L"%08x", hex);
}

int CLintropDialog::RunDialog(HWND parent, bool popup)
{
    parent_ = parent;
    popup_ = popup;
    if (popup) {
        INT_PTR result = DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent, GetDialogProc(),
                                         CreationParam());
        return static_cast<int>(result);
    }
    return RunChild();
}

int CLintropDialog::RunChild()
{
    HINSTANCE instance = ResourceInstance();
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(templateId_), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = found ? SizeofResource(instance, found) : 0;
    // A template is a few KB; the bound also keeps the rounding below from wrapping.
    if (!data || size < sizeof(DLGTEMPLATE) || size > 0x100000) return -1;

    // The run's own copy, DWORD-aligned as the dialog manager wants it.
    std::vector<DWORD> copy(size / sizeof(DWORD) + 1);
    BYTE* bytes = reinterpret_cast<BYTE*>(copy.data());
    memcpy(bytes, data, size);
    const DWORD style = kChildStyle;
    memcpy(bytes + StyleOffset(bytes, size), &style, sizeof style);

    HWND window = CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes), parent_,
                                             GetDialogProc(), CreationParam());
    if (!window || !IsWindow(window)) return -1;
    ShowWindow(window, SW_SHOW);

    // Unicode throughout, so that typed characters reach the boxes whole.
    MSG msg;
    bool quit = false;
    while (!done_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) quit = true;
        if (got == 0 || got == -1) break;
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The host destroyed its window, and the dialog with it.
        if (!done_ && !IsWindow(window)) {
            endCode_ = kEndWindowGone;
            break;
        }
    }
    if (IsWindow(window)) DestroyWindow(window);
    // The quit was meant for the host's own loop: it gets it still.
    if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
    return endCode_;
}

BOOL CLintropDialog::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    // No exception may cross the dialog manager: a handler that fails (a
    // failed copy) ends the dialog with kEndFailed.
    return ExceptionBoundary(
        [&]() -> BOOL {
            switch (message) {
            case WM_INITDIALOG:
                result = OnInitDialog(reinterpret_cast<HWND>(wParam));
                return TRUE;
            case WM_HELP:
                OnHelp();
                result = TRUE;
                return TRUE;
            case WM_COMMAND:
                if (LOWORD(wParam) == IDCANCEL) {
                    CloseDialog(IDCANCEL);
                    return TRUE;
                }
                return OnCommand(LOWORD(wParam));
            }
            return FALSE;
        },
        [&](HRESULT) -> BOOL {
            if (!done_) CloseDialog(kEndFailed);
            return TRUE;
        });
}

void CLintropDialog::CloseDialog(int code)
{
    if (popup_) {
        EndDialog(m_hWnd, code);
    } else {
        endCode_ = code;
        DestroyWindow(m_hWnd);
    }
    done_ = true;
}

int CLintropDialog::FitStaticText(int id, int lines, unique_bstr& text)
{
    HWND control = GetDlgItem(m_hWnd, id);
    RECT r{};
    GetWindowRect(control, &r);
    const int height = r.bottom - r.top;
    const int lineHeight = lines > 0 ? height / lines : height;
    int count = lines;
    if (text) {
        const UINT length = text.length();
        if (length >= 1 && text.get()[length - 1] == L'\n') {
            unique_bstr current = GetItemText(id);
            std::wstring joined(text.get(), length);
            joined.append(current.get(), std::min<UINT>(current.length(), 255));
            unique_bstr extended = unique_bstr::copy(joined.c_str(), static_cast<UINT>(joined.size()));
            if (!extended) throw alloc_failure();
            text = std::move(extended);
        }
        count = 1;
        for (UINT i = 0; i < text.length(); ++i)
            if (text.get()[i] == L'\n') ++count;
        SetItemText(id, text);
    }
    SetWindowPos(control, nullptr, 0, 0, r.right - r.left, count * lineHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return count * lineHeight - height;
}

void CLintropDialog::MoveControl(int id, int dx, int dy)
{
    HWND control = GetDlgItem(m_hWnd, id);
    if (!control) return;
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    MoveWindow(control, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
}

int CLintropDialog::ShrinkControl(int id, int dy)
{
    HWND control = GetDlgItem(m_hWnd, id);
    if (!control || dy <= 0) return 0;
    RECT r{};
    GetWindowRect(control, &r);
    const int by = std::min(dy, static_cast<int>(r.bottom - r.top));
    SetWindowPos(control, nullptr, 0, 0, r.right - r.left, r.bottom - r.top - by,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return by;
}

void CLintropDialog::MoveControls(std::initializer_list<int> ids, int dy)
{
    for (int id : ids) MoveControl(id, 0, dy);
}

void CLintropDialog::GrowWindow(int dy)
{
    RECT r{};
    GetWindowRect(m_hWnd, &r);
    SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT CLintropDialog::Bounds(RECT* referenceOut)
{
    RECT reference{}, bounds{};
    if (popup_) {
        HWND owner = GetWindow(m_hWnd, GW_OWNER);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
            GetWindowRect(owner, &reference);
            GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info);
            bounds = info.rcWork;
        } else {
            GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
            reference = bounds = info.rcWork;
        }
    } else {
        GetClientRect(GetParent(m_hWnd), &reference);
        bounds = reference;
    }
    if (referenceOut) *referenceOut = reference;
    return bounds;
}

int CLintropDialog::FittingGrowth(int growth)
{
    if (growth <= 0) return growth;
    const RECT bounds = Bounds();
    RECT own{};
    GetWindowRect(m_hWnd, &own);
    const int room = (bounds.bottom - bounds.top) - (own.bottom - own.top);
    return std::max(0, std::min(growth, room));
}

void CLintropDialog::PositionDialog()
{
    RECT reference{};
    const RECT bounds = Bounds(&reference);
    RECT own{};
    GetWindowRect(m_hWnd, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    int left = (reference.left + reference.right) / 2 - width / 2;
    int top = (reference.top + reference.bottom) / 2 - height / 2;
    if (left + width > bounds.right) left = bounds.right - width;
    if (left < bounds.left) left = bounds.left;
    if (top + height > bounds.bottom) top = bounds.bottom - height;
    if (top < bounds.top) top = bounds.top;
    SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CLintropDialog::SetItemText(int id, const wchar_t* text) { SetDlgItemTextW(m_hWnd, id, text ? text : L""); }

void CLintropDialog::SetTitle(const unique_bstr& text) { SetWindowTextW(m_hWnd, text.get() ? text.get() : L""); }

unique_bstr CLintropDialog::GetItemText(int id)
{
    HWND control = GetDlgItem(m_hWnd, id);
    const int length = control ? GetWindowTextLengthW(control) : 0;
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    const int got = control ? GetWindowTextW(control, buffer.data(), length + 1) : 0;
    unique_bstr text = unique_bstr::copy(buffer.data(), static_cast<UINT>(got > 0 ? got : 0));
    if (!text) throw alloc_failure();
    return text;
}

namespace {

// The edit control's own procedure, kept on the password box it was taken from.
constexpr wchar_t kEditProcProperty[] = L"Lintrop.EditProc";

} // namespace

LRESULT CALLBACK CLintropDialog::PasswordBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto editProc = reinterpret_cast<WNDPROC>(GetPropW(box, kEditProcProperty));
    switch (message) {
    case WM_COPY:
    case WM_CUT:
        return 0;
    case WM_KEYDOWN:
        // The keys themselves too, in case an edit control acts on them
        // without sending the messages: Shift+Del cuts, Ctrl+Insert copies.
        if ((wParam == VK_DELETE && (GetKeyState(VK_SHIFT) & 0x8000)) ||
            (wParam == VK_INSERT && (GetKeyState(VK_CONTROL) & 0x8000)))
            return 0;
        break;
    case WM_NCDESTROY:
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc));
        RemovePropW(box, kEditProcProperty);
        break;
    }
    return editProc ? CallWindowProcW(editProc, box, message, wParam, lParam) : DefWindowProcW(box, message, wParam, lParam);
}

void CLintropDialog::LimitBox(int id, int limit, bool password)
{
    HWND box = GetDlgItem(m_hWnd, id);
    if (!box) return;
    SendMessageW(box, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    if (!password || GetPropW(box, kEditProcProperty)) return;
    const LONG_PTR editProc = GetWindowLongPtrW(box, GWLP_WNDPROC);
    if (editProc && SetPropW(box, kEditProcProperty, reinterpret_cast<HANDLE>(editProc)))
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PasswordBoxProc));
}

void CLintropDialog::ShowMessage(const std::wstring& text, UINT titleId)
{
    MessageBoxW(m_hWnd, text.c_str(), Message(titleId).c_str(), MB_OK);
}

void CLintropDialog::SendHelp(DWORD contextId)
{
    if (!parent_) return;
    HWND root = GetAncestor(parent_, GA_ROOT);
    HELPINFO help{};
    // 28 bytes in 32-bit processes; the host reads the structure of its own width.
    help.cbSize = sizeof help;
    help.iContextType = HELPINFO_WINDOW;
    help.iCtrlId = 0;
    help.hItemHandle = nullptr;
    help.dwContextId = contextId;
    help.MousePos = POINT{0, 0};
    SendMessageA(root, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
}

} // namespace lintrop
