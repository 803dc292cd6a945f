#include "progress.h"

#include <algorithm>
#include <cwchar>

namespace cli {

std::wstring ByteCount(unsigned long long bytes)
{
    static const wchar_t* units[] = {L"KiB", L"MiB", L"GiB", L"TiB"};
    if (bytes < 1024) return std::to_wstring(bytes) + L" bytes";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    wchar_t text[32];
    swprintf(text, 32, L"%.1f %ls", value, units[unit]);
    return text;
}

std::wstring ProgressLine(const std::wstring& label, long percent, unsigned long long total, double seconds,
                          int barWidth)
{
    percent = std::max(0L, std::min(100L, percent));
    int filled = static_cast<int>(percent * barWidth / 100);
    std::wstring line = label + L" [";
    line.append(static_cast<size_t>(filled), L'#');
    line.append(static_cast<size_t>(barWidth - filled), L'.');
    wchar_t tail[16];
    swprintf(tail, 16, L"] %3ld%%", percent);
    line += tail;
    if (!total) return line;
    unsigned long long done = total / 100 * static_cast<unsigned long long>(percent) +
                              total % 100 * static_cast<unsigned long long>(percent) / 100;
    line += L"  " + ByteCount(done) + L" of " + ByteCount(total);
    if (seconds > 0 && done > 0) {
        double rate = static_cast<double>(done) / seconds;
        line += L", " + ByteCount(static_cast<unsigned long long>(rate)) + L"/s";
        if (done < total) {
            unsigned long long left = static_cast<unsigned long long>(static_cast<double>(total - done) / rate + 0.5);
            line += left < 60 ? L", " + std::to_wstring(left) + L" s left"
                              : L", " + std::to_wstring((left + 30) / 60) + L" min left";
        }
    }
    return line;
}

bool IsConsole(HANDLE handle)
{
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

namespace {

// The handler whose line is on the screen now, if any: one a process.
CConsoleProgress* shown = nullptr;

} // namespace

void ClearProgressLine()
{
    if (shown) shown->Clear();
}

CConsoleProgress::~CConsoleProgress() { Clear(); }

lintrop::com_ptr<CConsoleProgress> CConsoleProgress::Create(HANDLE console, const std::wstring& label)
{
    if (!IsConsole(console)) return nullptr;
    return lintrop::com_ptr<CConsoleProgress>::attach(new (std::nothrow) CConsoleProgress(console, label));
}

void CConsoleProgress::SetTransfer(const std::wstring& operation, unsigned long long bytes)
{
    transfer_ = operation;
    total_ = bytes;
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
    // Every operation of the command draws on the one line; with a transfer
    // named, only it moves the bar (the others are steps around it).
    std::wstring operation = bsOperation ? bsOperation : L"";
    if (finished_) return S_OK;
    if (!transfer_.empty() && operation != transfer_) {
        if (!started_) Draw(Fitted(0, total_, 0));
        return S_OK;
    }
    ULONGLONG now = GetTickCount64();
    if (!started_) started_ = now ? now : 1;
    Draw(Fitted(lProgress, total_, static_cast<double>(now - started_) / 1000));
    return S_OK;
}

void CConsoleProgress::Finish()
{
    finished_ = true;
    Clear();
}

void CConsoleProgress::Clear()
{
    if (open_) {
        std::wstring blank = L"\r" + std::wstring(open_, L' ') + L"\r";
        DWORD written;
        // Only the progress line.
        lintrop::IgnoreFailure(WriteConsoleW(console_, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr));
    }
    open_ = 0;
    if (shown == this) shown = nullptr;
}

std::wstring CConsoleProgress::Fitted(long percent, unsigned long long total, double seconds) const
{
    // A line that wraps cannot be redrawn in place: narrow the bar, then
    // shorten the label, to stay within the console's width.
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    size_t width = GetConsoleScreenBufferInfo(console_, &info) && info.dwSize.X > 20
                       ? static_cast<size_t>(info.dwSize.X) - 1
                       : 79;
    std::wstring line = ProgressLine(label_, percent, total, seconds);
    if (line.size() <= width) return line;
    size_t over = line.size() - width;
    int bar = static_cast<int>(30 - std::min<size_t>(over, 20));
    line = ProgressLine(label_, percent, total, seconds, bar);
    if (line.size() <= width) return line;
    over = line.size() - width;
    std::wstring label = label_.size() > over + 3 ? L"..." + label_.substr(over + 3) : L"";
    line = ProgressLine(label, percent, total, seconds, bar);
    return line.size() <= width ? line : line.substr(0, width);
}

void CConsoleProgress::Draw(const std::wstring& text)
{
    // Redrawn in place, blanking what a longer earlier line left behind.
    std::wstring line = L"\r" + text;
    if (open_ > text.size()) line.append(open_ - text.size(), L' ');
    open_ = text.size();
    if (shown && shown != this) shown->Clear();
    shown = this;
    DWORD written;
    lintrop::IgnoreFailure(WriteConsoleW(console_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
}

} // namespace cli
