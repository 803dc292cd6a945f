// lintrop.exe: the component's command-line host. It creates the client by
// its ProgID and calls it early bound through the type library's header, as
// any host program does. The command line is read first (commandline.h);
// a run then makes the client, signs in and runs the command (run.h,
// commands.h); a failure is reported on standard error (failure.h).
#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "commandline.h"
#include "failure.h"
#include "output.h"
#include "run.h"
#include "settings.h"

namespace cli {
namespace {

int Refuse(const UsageError& error)
{
    Err(UsageText(error));
    return kExitUsage;
}

int Main(int argc, wchar_t** argv)
{
    ParseResult parsed = ParseCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
    if (!parsed.ok) return Refuse(parsed.error);
    if (parsed.line.help) {
        Out(parsed.line.command ? CommandHelp(*parsed.line.command) : OverallHelp());
        return kExitOk;
    }
    Run r(std::move(parsed.line));
    if (!ReadSecrets(r)) return Refuse({L"cannot read the password from standard input", r.command});
    std::wstring key = kDefaultSettingsKey;
    if (r.Has(L"registry-key") && !NormalizeRegistryKey(r.Opt(L"registry-key"), key))
        return Refuse({L"--registry-key names no registry root: " + r.Opt(L"registry-key") +
                           L" (e.g. HKCU\\SOFTWARE\\Corvane\\Lintrop)",
                       r.command});

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        lintrop::IgnoreFailure(r.Fail(L"COM cannot start", hr));  // records the text; `hr` is the answer
        Err(FailureText(r, hr));
        return kExitFailed;
    }
    hr = CommandBoundary(r, [&] { return Execute(r, key); });
    int code = kExitOk;
    // Neither the report nor the sign-out may keep the other from running.
    if (FAILED(hr)) {
        code = kExitFailed;
        lintrop::IgnoreFailure(lintrop::ExceptionBoundary([&] {
            if (r.progress) r.progress->Finish();
            Err(FailureText(r, hr));
            return S_OK;
        }));
    }
    lintrop::IgnoreFailure(lintrop::ExceptionBoundary([&] {
        EndSession(r);
        return S_OK;
    }));
    r.progress = nullptr;
    r.client = nullptr;
    CoUninitialize();
    return code;
}

} // namespace
} // namespace cli

int wmain(int argc, wchar_t** argv)
{
    // Nothing may end the process unasked: an exception outside a command
    // (the command line, the report itself) is told without allocating.
    int code = cli::kExitFailed;
    HRESULT hr = lintrop::ExceptionBoundary([&] {
        code = cli::Main(argc, argv);
        return S_OK;
    });
    if (FAILED(hr)) {
        const char* text = hr == E_OUTOFMEMORY ? "lintrop: out of memory\n" : "lintrop: an unexpected exception\n";
        DWORD written;
        // Nowhere is left to report a failed write.
        lintrop::IgnoreFailure(
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr));
        return cli::kExitFailed;
    }
    return code;
}
