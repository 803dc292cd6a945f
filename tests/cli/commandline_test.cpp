// lintrop.exe's command line without running it: argv -> the command, its
// arguments and options, or the exact usage error printed on standard
// error; the tables of commands and options agree with the handlers; the
// failure report of a run, line by line.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "commandline.h"
#include "commands.h"
#include "failure.h"
#include "run.h"

namespace {

// A parse as one text: "upload [a.txt] {folder=/x quiet=}", "help upload",
// or the usage error as printed.
std::wstring Described(const cli::ParseResult& p)
{
    if (!p.ok) return cli::UsageText(p.error);
    if (p.line.help) return p.line.command ? std::wstring(L"help ") + p.line.command->name : L"help";
    std::wstring text = p.line.command ? p.line.command->name : L"(none)";
    text += L" [";
    for (size_t i = 0; i < p.line.args.size(); ++i) text += (i ? L"," : L"") + p.line.args[i];
    text += L"] {";
    bool first = true;
    for (const auto& o : p.line.options) {
        text += (first ? L"" : L" ") + o.first + L"=" + o.second;
        first = false;
    }
    return text + L"}";
}

std::wstring Joined(const std::vector<std::wstring>& words)
{
    std::wstring text;
    for (const std::wstring& w : words) text += (text.empty() ? L"" : L" ") + (w.empty() ? L"''" : w);
    return text;
}

#define GENERAL L"usage: lintrop [options] COMMAND [ARGS...]\nTry 'lintrop --help'.\n"

} // namespace

TEST_CASE(argv_read_or_refused)
{
    static const struct {
        std::vector<std::wstring> argv;
        const wchar_t* parsed;
    } cases[] = {
        // Read.
        {{L"metrics"}, L"metrics [] {}"},
        {{L"upload", L"a.txt", L"--folder=/Docs", L"--edits", L"true", L"--quiet"},
         L"upload [a.txt] {edits=true folder=/Docs quiet=}"},
        {{L"--user", L"u@x", L"--password", L"-", L"sign-in"}, L"sign-in [] {password=- user=u@x}"},
        {{L"metrics", L"--user=a=b"}, L"metrics [] {user=a=b}"},
        {{L"metrics", L"--user", L"a", L"--user", L"b"}, L"metrics [] {user=b}"},
        {{L"metrics", L"--user="}, L"metrics [] {user=}"},
        {{L"get-module", L"--", L"--odd"}, L"get-module [--odd] {}"},
        {{L"get-module", L"-"}, L"get-module [-] {}"},
        {{L"get-resources", L"a", L"b b", L"c", L"--out", L"d", L"--compressed"},
         L"get-resources [a,b b,c] {compressed= out=d}"},
        {{L"resources", L"latest", L"--version", L"1.0", L"--product", L"P"},
         L"resources [latest] {product=P version=1.0}"},
        {{L"resources", L"active"}, L"resources [active] {}"},
        {{L"create-account", L"a@b", L"--referrer", L"-12", L"--marketing-code=7"},
         L"create-account [a@b] {marketing-code=7 referrer=-12}"},
        {{L"download", L"/F/m", L"out.bin", L"--overwrite", L"--module-type", L"T"},
         L"download [/F/m,out.bin] {module-type=T overwrite=}"},
        {{L"password-hint", L"u@x", L"--no-dialog", L"--free-threaded"},
         L"password-hint [u@x] {free-threaded= no-dialog=}"},
        // Help: only the command is read, not whether it takes the options.
        {{L"--help"}, L"help"},
        {{L"help"}, L"help"},
        {{L"help", L"upload"}, L"help upload"},
        {{L"upload", L"--help"}, L"help upload"},
        {{L"--quiet", L"metrics", L"--help"}, L"help metrics"},
        {{L"metrics", L"--folder", L"x", L"--help", L"extra"}, L"help metrics"},
        // Refused, with the usage of the command when one was read.
        {{}, L"lintrop: no command given\n" GENERAL},
        {{L"--quiet"}, L"lintrop: no command given\n" GENERAL},
        {{L"frobnicate"}, L"lintrop: unknown command 'frobnicate'\n" GENERAL},
        {{L"help", L"frobnicate"}, L"lintrop: unknown command 'frobnicate'\n" GENERAL},
        {{L"-q"}, L"lintrop: unknown command '-q'\n" GENERAL},
        {{L"--", L"--help"}, L"lintrop: unknown command '--help'\n" GENERAL},
        {{L"--frob", L"get-module"}, L"lintrop: unknown option --frob\n" GENERAL},
        {{L"get-module", L"m1", L"--frob"},
         L"lintrop: unknown option --frob\nusage: lintrop get-module [options] MODULE\n"
         L"Try 'lintrop get-module --help'.\n"},
        {{L"upload"},
         L"lintrop: missing arguments\nusage: lintrop upload [options] FILE\nTry 'lintrop upload --help'.\n"},
        {{L"upload", L"--"},
         L"lintrop: missing arguments\nusage: lintrop upload [options] FILE\nTry 'lintrop upload --help'.\n"},
        {{L"download", L"m1"},
         L"lintrop: missing arguments\nusage: lintrop download [options] MODULE FILE\n"
         L"Try 'lintrop download --help'.\n"},
        {{L"metrics", L"extra"},
         L"lintrop: too many arguments\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"upload", L"a", L"b"},
         L"lintrop: too many arguments\nusage: lintrop upload [options] FILE\nTry 'lintrop upload --help'.\n"},
        {{L"metrics", L"--folder", L"x"},
         L"lintrop: metrics takes no option --folder\nusage: lintrop metrics [options]\n"
         L"Try 'lintrop metrics --help'.\n"},
        {{L"upload", L"f", L"--edits", L"maybe"},
         L"lintrop: --edits takes default|true|false\nusage: lintrop upload [options] FILE\n"
         L"Try 'lintrop upload --help'.\n"},
        {{L"--edits=maybe", L"upload", L"f"}, L"lintrop: --edits takes default|true|false\n" GENERAL},
        {{L"resources", L"newest"},
         L"lintrop: resources takes latest|active\nusage: lintrop resources [options] latest|active\n"
         L"Try 'lintrop resources --help'.\n"},
        {{L"create-account", L"a@b", L"--referrer", L"x"},
         L"lintrop: --referrer takes a number\nusage: lintrop create-account [options] EMAIL\n"
         L"Try 'lintrop create-account --help'.\n"},
        {{L"create-account", L"a@b", L"--referrer", L"12x"},
         L"lintrop: --referrer takes a number\nusage: lintrop create-account [options] EMAIL\n"
         L"Try 'lintrop create-account --help'.\n"},
        {{L"create-account", L"a@b", L"--marketing-code="},
         L"lintrop: --marketing-code takes a number\nusage: lintrop create-account [options] EMAIL\n"
         L"Try 'lintrop create-account --help'.\n"},
        {{L"metrics", L"--user"},
         L"lintrop: --user needs a value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        // An option's value is never a word that is an option itself.
        {{L"metrics", L"--user", L"--quiet"},
         L"lintrop: --user needs a value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"--user", L"--password", L"Secret-X2", L"metrics"}, L"lintrop: --user needs a value\n" GENERAL},
        {{L"metrics", L"--user", L"--password=Secret-X2"},
         L"lintrop: --user needs a value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"metrics", L"--user", L"--"},
         L"lintrop: --user needs a value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"metrics", L"--password", L"--user", L"u"},
         L"lintrop: --password needs a value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"metrics", L"--password=--x", L"--user", L"-"}, L"metrics [] {password=--x user=-}"},
        // Nothing that follows a password's option is repeated.
        {{L"--password=", L"Secret-X2", L"metrics"}, L"lintrop: unknown command after --password (not shown)\n" GENERAL},
        {{L"--password=", L"--Secret-X2", L"metrics"},
         L"lintrop: unknown option after --password (not shown)\n" GENERAL},
        {{L"create-account", L"a@b", L"--account-password=", L"--Secret-X2"},
         L"lintrop: unknown option after --account-password (not shown)\nusage: lintrop create-account [options] EMAIL\n"
         L"Try 'lintrop create-account --help'.\n"},
        {{L"--password", L"Secret-X2", L"frobnicate"}, L"lintrop: unknown command 'frobnicate'\n" GENERAL},
        {{L"metrics", L"--quiet=yes"},
         L"lintrop: --quiet takes no value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
        {{L"metrics", L"--help=yes"},
         L"lintrop: --help takes no value\nusage: lintrop metrics [options]\nTry 'lintrop metrics --help'.\n"},
    };
    for (const auto& c : cases) {
        std::wstring got = Described(cli::ParseCommandLine(c.argv));
        th::check(got == c.parsed, "parsed", __FILE__, __LINE__,
                  "argv: " + th::narrow(Joined(c.argv).c_str()) + "\n  expected: " + th::narrow(c.parsed) +
                      "\n  got:      " + th::narrow(got.c_str()));
    }
}

TEST_CASE(every_command_has_a_handler_and_known_options)
{
    std::set<int> ids;
    for (const cli::CommandSpec& c : cli::Commands()) {
        std::string name = th::narrow(c.name);
        const cli::CommandHandler* handler = cli::FindHandler(c.id);
        th::check(handler && handler->run, "handled", __FILE__, __LINE__, name);
        th::check(ids.insert(static_cast<int>(c.id)).second, "one command an id", __FILE__, __LINE__, name);
        th::check(cli::FindCommand(c.name) == &c, "found by name", __FILE__, __LINE__, name);
        th::check(c.minArgs <= c.maxArgs, "argument counts", __FILE__, __LINE__, name);
        std::wstring options = c.options;
        for (size_t at = 0; at < options.size();) {
            size_t end = options.find(L' ', at);
            if (end == std::wstring::npos) end = options.size();
            std::wstring option = options.substr(at, end - at);
            const cli::Option* known = cli::FindOption(option);
            th::check(known && !known->global, "an own option", __FILE__, __LINE__, name + " --" + th::narrow(option.c_str()));
            at = end + 1;
        }
    }
}

TEST_CASE(help_texts_exact)
{
    const cli::CommandSpec* resources = cli::FindCommand(L"resources");
    CHECK(resources != nullptr);
    if (!resources) return;
    std::wstring help = cli::CommandHelp(*resources);
    std::wstring own = help.substr(0, help.find(L"\nOptions of every command:\n"));
    CHECK_WSTR(L"usage: lintrop resources [options] latest|active\n"
               L"\n"
               L"list the latest or the active resources.\n"
               L"\n"
               L"latest prints the service's resource list; active prints the names of the active resources.\n"
               L"\n"
               L"Options:\n"
               L"  --version VERSION             the client's resource version\n"
               L"  --product CODE                product code\n",
               own.c_str());
    std::wstring global = help.substr(own.size());
    std::wstring globalHead = L"\nOptions of every command:\n"
                              L"  --user NAME                   user name (e-mail address) to sign in with\n";
    th::check(global.compare(0, globalHead.size(), globalHead) == 0, "global options follow", __FILE__, __LINE__,
              th::narrow(global.c_str()));
    std::wstring overall = cli::OverallHelp();
    CHECK(overall.find(L"\n  get-resources NAME...         download resources; each attachment is saved to a file\n") !=
          std::wstring::npos);
    CHECK(overall.find(L"\n  --free-threaded               results in free-threaded documents (FreeThreadedDOM)\n") !=
          std::wstring::npos);
}

TEST_CASE(failure_report_lines)
{
    cli::Settings opened;
    opened.key = L"\\HKEY_CURRENT_USER\\Software\\T";
    opened.opened = true;
    opened.endpoint = L"http://127.0.0.1:1/svc";
    opened.secureEndpoint = L"https://127.0.0.1:2/svc";
    static const wchar_t* const kTried = L"  settings key: \\HKEY_CURRENT_USER\\Software\\T\n";
    const struct {
        const char* what;
        const wchar_t* call;  // "": lintrop's own failure
        const wchar_t* description;
        const wchar_t* source;
        bool keyOpened;
        std::vector<std::wstring> args;
        HRESULT hr;
        std::wstring text;
    } cases[] = {
        {"lintrop's own", L"", L"cannot upload C:\\x: it is a folder", L"lintrop", true, {}, HRESULT(0x8007010B),
         L"lintrop: cannot upload C:\\x: it is a folder\n  source: lintrop\n  code: 0x8007010B\n"},
        {"an operation with a description", L"GetSystemMetrics", L"The service is busy", L"Lintrop.AltivoClient_1_0_2.1",
         true, {}, HRESULT(0x80040005),
         std::wstring(L"lintrop: GetSystemMetrics failed: The service is busy\n  source: Lintrop.AltivoClient_1_0_2.1\n"
                      L"  code: 0x80040005\n") + kTried + L"  endpoint: http://127.0.0.1:1/svc\n"},
        {"sign-in goes to the secure endpoint", L"SignIn", L"Wrong", L"S", true, {}, HRESULT(0x80041000),
         std::wstring(L"lintrop: SignIn failed: Wrong\n  source: S\n  code: 0x80041000\n") + kTried +
             L"  endpoint: https://127.0.0.1:2/svc\n"},
        {"the component's code alone", L"GetModule", L"", L"", true, {L"m-404"}, HRESULT(0x80041001),
         std::wstring(L"lintrop: GetModule failed: the service knows no such module or resource: m-404\n"
                      L"  code: 0x80041001\n") + kTried + L"  endpoint: http://127.0.0.1:1/svc\n"},
        {"not available, two names", L"GetResources", L"", L"", true, {L"a", L"b"}, HRESULT(0x80041002),
         std::wstring(L"lintrop: GetResources failed: the service holds it, but it is not available: a, b\n"
                      L"  code: 0x80041002\n") + kTried + L"  endpoint: http://127.0.0.1:1/svc\n"},
        {"cancelled, key not opened", L"SignIn", L"", L"", false, {}, HRESULT(0x80041000),
         L"lintrop: SignIn failed: the connect dialog was cancelled\n  code: 0x80041000\n"},
        {"offline", L"PasswordHint", L"", L"", false, {}, HRESULT(0x80041005),
         L"lintrop: PasswordHint failed: the component is offline\n  code: 0x80041005\n"},
        {"no reason at all", L"TriggerProcess", L"", L"", false, {}, HRESULT(0x8004F3A7),
         L"lintrop: TriggerProcess failed: the call failed and gave no reason\n  code: 0x8004F3A7\n"},
    };
    for (const auto& c : cases) {
        cli::Run r{cli::CommandLine{}};
        r.failedCall = c.call;
        r.description = c.description;
        r.source = c.source;
        r.args = c.args;
        if (c.keyOpened) r.settings = opened;
        std::wstring got = cli::FailureText(r, c.hr);
        th::check(got == c.text, "report", __FILE__, __LINE__,
                  std::string(c.what) + "\n  expected: " + th::narrow(c.text.c_str()) + "\n  got:      " +
                      th::narrow(got.c_str()));
    }
}

TEST_CASE(exception_in_a_command_is_a_failure)
{
    // A failed allocation or any other exception: the command fails with a
    // description of lintrop's own, whatever the last call had reported.
    static const struct {
        const char* what;
        void (*body)();
        HRESULT hr;
        const wchar_t* text;
    } cases[] = {
        {"a failed allocation", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY,
         L"lintrop: out of memory: an allocation failed, the command stopped\n  source: lintrop\n  code: 0x8007000E\n"},
        {"a failed reservation", [] { std::vector<char>().reserve(size_t(-1) / 2); }, E_OUTOFMEMORY,
         L"lintrop: out of memory: an allocation failed, the command stopped\n  source: lintrop\n  code: 0x8007000E\n"},
        {"anything else", [] { throw 42; }, E_UNEXPECTED,
         L"lintrop: an unexpected exception stopped the command\n  source: lintrop\n  code: 0x8000FFFF\n"},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.what);
        cli::Run r{cli::CommandLine{}};
        r.failedCall = L"GetModuleDetails";
        r.description = L"an earlier call's text";
        HRESULT hr = cli::CommandBoundary(r, [&]() -> HRESULT {
            c.body();
            return S_OK;
        });
        CHECK_HR(c.hr, hr);
        std::wstring text = cli::FailureText(r, hr);
        CHECK_WSTR(c.text, text.c_str());
    }
}

TEST_MAIN()
