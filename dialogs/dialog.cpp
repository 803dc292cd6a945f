#include "dialog.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "../core/settings.h"
#include "../server/reslib.h"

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

std::string Substitute(UINT id, const char* placeholder, const std::string& text)
{
    std::string message = LoadMessageA(id);
    size_t at = message.find(placeholder);
    if (at != std::string::npos) message.replace(at, strlen(placeholder), text);
    return message;
}

} // namespace

std::string AnsiOf(const wchar_t* text) { return ToAnsi(text, text ? wcslen(text) : 0); }

unique_bstr TextFromAnsi(const char* text)
{
    std::wstring wide = FromAnsi(text, strlen(text));
    unique_bstr copy = unique_bstr::copy(wide.c_str(), static_cast<UINT>(wide.size()));
    if (!copy) throw alloc_failure();
    return copy;
}

std::string FormatMessageText(UINT id, const std::string& text) { return Substitute(id, "%s", text); }

std::string FormatMessageCode(UINT id, HRESULT code)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(code));
    return Substitute(id, "%08x", hex);
}

int CLintropDialog::RunDialog(HWND parent, bool popup)
{
    parent_ = parent;
    popup_ = popup;
    if (popup) {
        INT_PTR result = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(templateId_), parent, GetDialogProc(),
                                         CreationParam());
        return static_cast<int>(result);
    }
    return RunChild();
}

int CLintropDialog::RunChild()
{
    HINSTANCE instance = ResourceInstance();
    HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(templateId_), reinterpret_cast<LPCSTR>(RT_DIALOG));
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD size = found ? SizeofResource(instance, found) : 0;
    // A template is a few KB; the bound also keeps the rounding below from wrapping.
    if (!data || size < sizeof(DLGTEMPLATE) || size > 0x100000) return -1;

    // The run's own copy, DWORD-aligned as the dialog manager wants it.
    std::vector<DWORD> copy((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    BYTE* bytes = reinterpret_cast<BYTE*>(copy.data());
    memcpy(bytes, data, size);
    const DWORD style = kChildStyle;
    memcpy(bytes + StyleOffset(bytes, size), &style, sizeof style);

    HWND window = CreateDialogIndirectParamA(instance, reinterpret_cast<LPCDLGTEMPLATEA>(bytes), parent_,
                                             GetDialogProc(), CreationParam());
    if (!window || !IsWindow(window)) return -1;
    ShowWindow(window, SW_SHOW);

    MSG msg;
    while (!done_) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (!m_hWnd || !IsDialogMessageA(m_hWnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    return endCode_;
}

BOOL CLintropDialog::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result)
{
    // No exception may cross the dialog manager: a failed copy leaves the dialog waiting.
    try {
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
    } catch (...) {
        return TRUE;
    }
    return FALSE;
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
            unique_bstr current = GetItemText(id, 256);
            std::wstring joined(text.get(), length);
            joined.append(current.get(), current.length());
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

void CLintropDialog::PositionDialog()
{
    RECT reference{}, bounds{};
    if (popup_) {
        HWND owner = GetWindow(m_hWnd, GW_OWNER);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
            GetWindowRect(owner, &reference);
            GetMonitorInfoA(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info);
            bounds = info.rcWork;
        } else {
            GetMonitorInfoA(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
            reference = bounds = info.rcWork;
        }
    } else {
        GetClientRect(GetParent(m_hWnd), &reference);
        bounds = reference;
    }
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

void CLintropDialog::SetItemText(int id, const wchar_t* text) { SetDlgItemTextA(m_hWnd, id, AnsiOf(text).c_str()); }

unique_bstr CLintropDialog::GetItemText(int id, int size)
{
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    GetDlgItemTextA(m_hWnd, id, buffer.data(), size);
    return TextFromAnsi(buffer.data());
}

void CLintropDialog::ShowMessage(const std::string& text, UINT titleId)
{
    MessageBoxA(m_hWnd, text.c_str(), LoadMessageA(titleId).c_str(), MB_OK);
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
