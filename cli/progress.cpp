#include "progress.h"

#include <algorithm>
#include <cwchar>

namespace cli {

std::wstring ProgressLine(const wchar_t* operation, long percent, int barWidth)
{
    percent = std::max(0L, std::min(100L, percent));
    int filled = static_cast<int>(percent * barWidth / 100);
    std::wstring line = operation && *operation ? operation : L"(operation)";
    line += L" [";
    line.append(static_cast<size_t>(filled), L'#');
    line.append(static_cast<size_t>(barWidth - filled), L'.');
    wchar_t tail[16];
    swprintf(tail, 16, L"] %3ld%%", percent);
    return line + tail;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

lintrop::com_ptr<CConsoleProgress> CConsoleProgress::Create(HANDLE console)
{
    if (!IsConsole(console)) return nullptr;
    return lintrop::com_ptr<CConsoleProgress>::attach(new (std::nothrow) CConsoleProgress(console));
}

STDMETHODIMP CConsoleProgress::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(IQelProgress)) {
        *out = static_cast<IQelProgress*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CConsoleProgress::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) CConsoleProgress::Release()
{
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP CConsoleProgress::SetProgress(BSTR bsOperation, long lProgress)
{
    // Redraw in place, blanking what a longer earlier line left behind; a
    // finished operation keeps its line.
    std::wstring line = ProgressLine(bsOperation, lProgress);
    size_t shown = line.size();
    if (open_ > shown) line.append(open_ - shown, L' ');
    line.insert(0, L"\r");
    if (lProgress >= 100) {
        line += L"\n";
        open_ = 0;
    } else {
        open_ = shown;
    }
    Write(line);
    return S_OK;
}

void CConsoleProgress::Finish()
{
    if (open_) Write(L"\n");
    open_ = 0;
}

void CConsoleProgress::Write(const std::wstring& text)
{
    DWORD written;
    WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace cli
