// One run of a lintrop command: the command line read, the client the
// command calls, and what the call that failed reported, taken from the
// error information right after the call. Execute takes a run from the
// settings key to the command's end; the command itself is commands.h's.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <memory>
#include <string>
#include <utility>

#include "Lintrop.h"
#include "base/com.h"
#include "base/errors.h"
#include "commandline.h"
#include "nodialog.h"
#include "progress.h"
#include "settings.h"

namespace cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

constexpr const wchar_t* kProgId = L"Lintrop.AltivoClient_1_0_2.1";

// Arguments as BSTRs for the calls.
inline lintrop::unique_bstr B(const std::wstring& s) { return lintrop::unique_bstr::copy(s.c_str()); }

struct Run : CommandLine {
    explicit Run(CommandLine line) : CommandLine(std::move(line)) {}

    lintrop::com_ptr<IAltivoClient2> client;
    lintrop::com_ptr<CConsoleProgress> progress;
    std::unique_ptr<DialogRefusal> noDialog;

    std::wstring failedCall, description, source;
    bool signedOut = false;
    Settings settings;  // what the settings key holds, for the failure report

    // Keeps what the failed call reported: a COM error object when the
    // object says it sets one for `iid`.
    HRESULT Check(const wchar_t* call, HRESULT hr, IUnknown* object = nullptr, REFIID iid = __uuidof(IAltivoClient2));
    // A failure of lintrop itself (files, replies it cannot use).
    HRESULT Fail(const std::wstring& what, HRESULT hr);
};

// The secrets may come from standard input rather than the command line,
// where other users of the machine can read them: "-" as the value of
// --password or --account-password is replaced by a line read there.
bool ReadSecrets(Run& r);

// The run's client made for the settings key `key` (normalized), with the
// properties the options set; with `refuseDialog` (or --no-dialog) it gets
// a copy of the key that shows no dialog.
HRESULT NewClient(Run& r, const std::wstring& key, bool refuseDialog = false);
// The run's client signed in with --user and --password, else with what
// the settings key stores.
HRESULT SignIn(Run& r);

// Runs the command with the settings key `key` (normalized): its local
// checks, the key, the client and its properties, the sign-in, the command.
HRESULT Execute(Run& r, const std::wstring& key);

// Runs `body` (a command, or a part of one) so that an exception in it (a
// failed allocation: a reply or a list larger than the process can hold)
// ends it as a failure of lintrop like any other, after which the session
// is still closed: its code, and the description kept in the run.
HRESULT Caught(Run& r, HRESULT code) noexcept;
template <class F>
HRESULT CommandBoundary(Run& r, F&& body) noexcept
{
    return lintrop::ExceptionBoundary(body, [&](HRESULT code) { return Caught(r, code); });
}

// The session ends with the process: close it on the service too. What this
// last call answers does not change the command's result.
void EndSession(Run& r);

} // namespace cli
