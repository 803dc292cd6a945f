// The progress bar of lintrop.exe: an IQelProgress handler that draws the
// operation's name and percentage on one console line.
#pragma once

#include <windows.h>

#include <string>

#include "Lintrop.h"
#include "core/com.h"

namespace cli {

// One line of the bar: "NAME [#######.......]  42%"; the percentage is
// clamped to 0..100.
std::wstring ProgressLine(const wchar_t* operation, long percent, int barWidth = 30);

// True when `handle` is a console: only then is a bar drawn.
bool IsConsole(HANDLE handle);

class CConsoleProgress final : public IQelProgress {
public:
    // A handler drawing on `console`; none when it is not a console.
    static lintrop::com_ptr<CConsoleProgress> Create(HANDLE console);

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP SetProgress(BSTR bsOperation, long lProgress) override;

    // Ends a line left open (an operation that stopped before 100%), so that
    // what is printed next starts on a line of its own.
    void Finish();

private:
    explicit CConsoleProgress(HANDLE console) : console_(console) {}
    void Write(const std::wstring& text);

    ULONG refs_ = 1;
    HANDLE console_;
    size_t open_ = 0;  // length of the line on screen, 0 when none is open
};

} // namespace cli
