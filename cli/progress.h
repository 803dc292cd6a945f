// The progress line of lintrop.exe: an IQelProgress handler that draws one
// line for the whole command on a console, named after the command, with
// bytes done, rate and time left while its transfer runs.
#pragma once

#include <windows.h>

#include <string>

#include "Lintrop.h"
#include "base/com.h"

namespace cli {

// "1.5 MiB" and the like.
std::wstring ByteCount(unsigned long long bytes);

// One line: "LABEL [#######.......]  42%", and when `total` is known
// "  1.2 MiB of 3.0 MiB" and, once `seconds` have passed with bytes done,
// ", 850 KiB/s, 2 s left". The percentage is clamped to 0..100.
std::wstring ProgressLine(const std::wstring& label, long percent, unsigned long long total = 0, double seconds = 0,
                          int barWidth = 30);

// True when `handle` is a console: only then is a line drawn.
bool IsConsole(HANDLE handle);

// Blanks the progress line on the screen, if one is shown, so that the next
// text printed (on either stream) starts on a line of its own; the line is
// drawn again below it at the next report. output.h's Print calls it first.
void ClearProgressLine();

class CConsoleProgress final : public IQelProgress {
public:
    // A handler drawing on `console`; none when it is not a console.
    static lintrop::com_ptr<CConsoleProgress> Create(HANDLE console, const std::wstring& label = L"lintrop");

    // The component operation that carries the command's data and its size
    // in bytes; the other operations of the command show as 0% until it runs.
    void SetTransfer(const std::wstring& operation, unsigned long long bytes);

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetProgress(BSTR bsOperation, long lProgress) override;

    // The command is over: the line is blanked and never drawn again, so
    // that nothing of it stands after the command's last line.
    void Finish();

private:
    friend void ClearProgressLine();
    CConsoleProgress(HANDLE console, const std::wstring& label) : console_(console), label_(label) {}
    ~CConsoleProgress();
    std::wstring Fitted(long percent, unsigned long long total, double seconds) const;
    void Draw(const std::wstring& line);
    void Clear();

    ULONG refs_ = 1;
    HANDLE console_;
    std::wstring label_, transfer_;
    unsigned long long total_ = 0;
    ULONGLONG started_ = 0;  // tick count when the transfer began, 0 before
    size_t open_ = 0;        // length of the line on screen, 0 when none is open
    bool finished_ = false;
};

} // namespace cli
