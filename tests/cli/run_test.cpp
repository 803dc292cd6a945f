// lintrop.exe run as a user runs it: its help, its usage errors (exit 2), a
// failed call reported with description, source and code (exit 1), and the
// progress bar only on a console. Each case starts the real program in the
// test prefix with its output in files.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "service.h"
#include "signin.h"

namespace {

struct Result {
    DWORD exit = 0xFFFFFFFF;
    std::string out, err;
};

std::wstring Temp(const wchar_t* name)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return std::wstring(base) + L"lintrop-cli-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    char b[4096];
    DWORD n;
    while (ReadFile(f, b, sizeof b, &n, nullptr) && n) bytes.append(b, n);
    CloseHandle(f);
    return bytes;
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition, 0, nullptr);
}

// Runs lintrop.exe with `args`; its standard error goes to `errTo` and its
// standard output to `outTo` when given (a console), else each to a file.
Result Lintrop(const std::string& args, HANDLE errTo = nullptr, const std::string& input = {}, HANDLE outTo = nullptr)
{
    Result r;
    std::wstring outPath = Temp(L"out.txt"), errPath = Temp(L"err.txt"), inPath = Temp(L"in.txt");
    {
        HANDLE in = Inheritable(inPath, GENERIC_WRITE, CREATE_ALWAYS);
        DWORD n;
        WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
        CloseHandle(in);
    }
    HANDLE in = Inheritable(inPath, GENERIC_READ, OPEN_EXISTING);
    HANDLE out = outTo ? outTo : Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = errTo ? errTo : Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring line = L"\"" + svc::Wide(svc::BuildDir()) + L"\\cli\\lintrop.exe\" " + svc::Wide(args);
    STARTUPINFOW si = {sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 90000);
        GetExitCodeProcess(pi.hProcess, &r.exit);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(in);
    if (!outTo) CloseHandle(out);
    if (!errTo) CloseHandle(err);
    r.out = outTo ? std::string() : ReadAll(outPath);
    r.err = errTo ? std::string() : ReadAll(errPath);
    return r;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every run of lintrop here uses the test clients' settings key.
std::string Key()
{
    return std::string(" --registry-key \\HKEY_CURRENT_USER\\") + signin::kKeyPath;
}

} // namespace

TEST_CASE(help_texts)
{
    static const struct {
        const char* args;
        const char* shows;
    } cases[] = {
        {"--help", "usage: lintrop [options] COMMAND [ARGS...]"},
        {"help", "Commands:"},
        {"help upload", "usage: lintrop upload [options] FILE"},
        {"upload --help", "--module-id MODULE"},
        {"download --help", "usage: lintrop download [options] MODULE FILE"},
        {"get-resources --help", "--compressed"},
        {"sign-in --help", "Connect Automatically"},
        {"password-hint --help", "no sign-in"},
        {"--quiet metrics --help", "show the service's system metrics"},
    };
    for (const auto& c : cases) {
        Result r = Lintrop(c.args);
        th::check(r.exit == 0, "exit 0", __FILE__, __LINE__, std::string(c.args) + ": " + std::to_string(r.exit));
        th::check(Has(r.out, c.shows), "help shown", __FILE__, __LINE__, std::string(c.args) + ": " + r.out);
        th::check(Has(r.out, "--registry-key KEY"), "global options listed", __FILE__, __LINE__, c.args);
        th::check(r.err.empty(), "nothing on stderr", __FILE__, __LINE__, std::string(c.args) + ": " + r.err);
    }
    // Every command of the overall help has its own.
    Result all = Lintrop("--help");
    for (const char* command : {"sign-in", "sign-out", "upload", "download", "get-module", "create-module",
                                "delete-module", "rename-folder", "delete-folder", "trigger", "resources",
                                "get-resources", "check-upgrade", "metrics", "purchase-url", "create-account",
                                "password-hint"}) {
        th::check(Has(all.out, std::string("\n  ") + command + " "), "listed", __FILE__, __LINE__, command);
        Result one = Lintrop(std::string(command) + " --help");
        th::check(one.exit == 0 && Has(one.out, std::string("usage: lintrop ") + command + " [options]"), "own help",
                  __FILE__, __LINE__, command);
    }
}

TEST_CASE(usage_errors_exit_2)
{
    static const struct {
        const char* args;
        const char* says;
        const char* usage;
    } cases[] = {
        {"", "lintrop: no command given", "Try 'lintrop --help'."},
        {"frobnicate", "lintrop: unknown command 'frobnicate'", "Try 'lintrop --help'."},
        {"upload", "lintrop: missing arguments", "usage: lintrop upload [options] FILE"},
        {"download m1", "lintrop: missing arguments", "usage: lintrop download [options] MODULE FILE"},
        {"metrics extra", "lintrop: too many arguments", "usage: lintrop metrics [options]"},
        {"get-module m1 --frob", "lintrop: unknown option --frob", "Try 'lintrop get-module --help'."},
        {"metrics --folder x", "lintrop: metrics takes no option --folder", "usage: lintrop metrics"},
        {"upload f --edits maybe", "lintrop: --edits takes default|true|false", "usage: lintrop upload"},
        {"resources newest", "lintrop: resources takes latest|active", "usage: lintrop resources"},
        {"create-account a@b --referrer x", "lintrop: --referrer takes a number", "usage: lintrop create-account"},
        {"metrics --user", "lintrop: --user needs a value", "usage: lintrop metrics"},
        {"metrics --quiet=yes", "lintrop: --quiet takes no value", "usage: lintrop metrics"},
        {"--user --password Secret-X2 metrics", "lintrop: --user needs a value", "Try 'lintrop --help'."},
        {"--password= Secret-X2 metrics", "lintrop: unknown command after --password (not shown)",
         "Try 'lintrop --help'."},
    };
    for (const auto& c : cases) {
        Result r = Lintrop(c.args);
        th::check(r.exit == 2, "exit 2", __FILE__, __LINE__, std::string(c.args) + ": " + std::to_string(r.exit));
        th::check(Has(r.err, c.says) && Has(r.err, c.usage), "usage told", __FILE__, __LINE__,
                  std::string(c.args) + ": " + r.err);
        th::check(r.out.empty(), "nothing on stdout", __FILE__, __LINE__, c.args);
        th::check(!Has(r.err, "Secret"), "no password repeated", __FILE__, __LINE__, std::string(c.args) + ": " + r.err);
    }
}

namespace {

// The rows of the console from `from` to the cursor, without trailing blanks.
std::vector<std::wstring> Rows(HANDLE console, SHORT from)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    GetConsoleScreenBufferInfo(console, &info);
    std::vector<std::wstring> rows;
    for (SHORT row = from; row <= info.dwCursorPosition.Y; ++row) {
        std::vector<wchar_t> text(static_cast<size_t>(info.dwSize.X));
        DWORD n = 0;
        ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &n);
        std::wstring s(text.data(), n);
        while (!s.empty() && s.back() == L' ') s.pop_back();
        rows.push_back(s);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

} // namespace

// Needs a console: the test cli_run_console runs this case under script(1).
TEST_CASE(progress_line_never_shares_a_line)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        printf("no console: this case runs in cli_run_console\n");
        if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
        return;
    }
    const std::string metrics = "<GetSystemMetricsResponse xmlns=\"http://www.corvane.com/schema/altivo/\">"
                                "<GetSystemMetricsResult><Users>3</Users><Modules>5</Modules></GetSystemMetricsResult>"
                                "</GetSystemMetricsResponse>";
    const struct {
        const char* name;
        bool outOnConsole;
        svc::Reply reply;
        const wchar_t* first;  // the first row the run leaves
    } cases[] = {
        {"output and progress on one console", true, svc::Xml(signin::Envelope(metrics)), L"<GetSystemMetricsResult"},
        {"output redirected", false, svc::Xml(signin::Envelope(metrics)), nullptr},
        {"a failure", true, signin::FaultReply("q0:Busy", "The service is busy"),
         L"lintrop: GetSystemMetrics failed: The service is busy"},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        signin::SettingsKey settings;
        svc::Reset();
        svc::Script({signin::SignInReply("S-P"), c.reply});
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        GetConsoleScreenBufferInfo(console, &info);
        const SHORT from = info.dwCursorPosition.Y;
        Result r = Lintrop("metrics --no-dialog --user u --password p" + Key(), console, {},
                           c.outOnConsole ? console : nullptr);
        std::vector<std::wstring> rows = Rows(console, from);
        // What the run printed starts each of its rows, and nothing of the
        // progress line stays, neither beside it nor after its last line.
        std::string shown;
        for (const std::wstring& row : rows) shown += std::string(row.begin(), row.end()) + "|\n";
        for (const std::wstring& row : rows)
            th::check(row.find(L"metrics [") == std::wstring::npos && row.find(L"%") == std::wstring::npos,
                      "no progress line left", __FILE__, __LINE__, shown);
        if (c.first) {
            th::check(!rows.empty() && rows[0].compare(0, wcslen(c.first), c.first) == 0, "output from column 0",
                      __FILE__, __LINE__, shown);
        } else {
            th::check(rows.empty(), "nothing on the console", __FILE__, __LINE__, shown);
            th::check(Has(r.out, "<GetSystemMetricsResult") && !Has(r.out, "metrics ["), "output in the file",
                      __FILE__, __LINE__, r.out);
        }
        CHECK_EQ(c.first && c.first[0] == L'l' ? 1u : 0u, r.exit);
    }
    CloseHandle(console);
}

TEST_CASE(sign_in_with_given_credentials)
{
    signin::SettingsKey settings;
    svc::Reset();
    svc::Script(signin::SignInReply("S-1"));
    Result r = Lintrop("sign-in --quiet --user tester@example.com --password pa&ss" + Key());
    CHECK_EQ(0u, r.exit);
    th::check(r.out == "Signed in.\n", "told", __FILE__, __LINE__, r.out + r.err);
    CHECK(svc::Count() >= 1);
    CHECK(svc::Listener(0) == "https");
    th::check(Has(svc::Body(0), "<Username>tester@example.com</Username><Password>pa&amp;ss</Password>"), "sent",
              __FILE__, __LINE__, svc::Body(0));
}

TEST_CASE(sign_in_with_stored_credentials)
{
    // No --user, no --password: the component signs in with what the
    // connect dialog stored, without showing it.
    signin::SettingsKey settings;
    settings.StoreLegacy("stored@example.com", "pw");
    svc::Reset();
    svc::Script(signin::SignInReply("S-2"));
    Result r = Lintrop("sign-in --quiet --no-dialog" + Key());
    CHECK_EQ(0u, r.exit);
    th::check(r.out == "Signed in.\n", "told", __FILE__, __LINE__, r.out + r.err);
    th::check(Has(svc::Body(0), "<Username>stored@example.com</Username><Password>pw</Password>"), "sent", __FILE__,
              __LINE__, svc::Body(0));
}

TEST_CASE(password_from_standard_input)
{
    // "-" reads the password from standard input, where other users cannot
    // see it; it never reaches the output.
    signin::SettingsKey settings;
    svc::Reset();
    svc::Script(signin::SignInReply("S-3"));
    Result r = Lintrop("sign-in --quiet --no-dialog --user someone --password -" + Key(), nullptr, "s3cret\r\n");
    CHECK_EQ(0u, r.exit);
    th::check(Has(svc::Body(0), "<Username>someone</Username><Password>s3cret</Password>"), "sent", __FILE__,
              __LINE__, svc::Body(0));
    CHECK(!Has(r.err + r.out, "s3cret"));
}

TEST_CASE(failed_sign_in_without_dialog)
{
    // The service refuses the password: with --no-dialog the dialog never
    // waits for a person, and what the service said is printed with the
    // source and the code of the call.
    signin::SettingsKey settings;
    svc::Reset();
    svc::Script(signin::FaultReply("q0:InvalidCredentials", "Wrong user name or password"));
    Result r = Lintrop("metrics --quiet --no-dialog --user someone --password wrong" + Key());
    CHECK_EQ(1u, r.exit);
    th::check(Has(r.err, "lintrop: SignIn failed: Wrong user name or password (the connect dialog was not shown: "
                         "--no-dialog)\n  source: Lintrop.AltivoClient_1_0_2.1\n  code: 0x80020009\n"),
              "error printed", __FILE__, __LINE__, r.err);
    CHECK(r.out.empty());
    CHECK(!Has(r.err, "wrong\n"));
    CHECK_EQ(1, svc::Count());
}

// --no-dialog hands the component a copy of the settings key that says
// Interactive = 0: the certificate check that failed is printed, the user's
// key is left without the value, and the copy is gone when lintrop ends.
TEST_CASE(no_dialog_leaves_the_settings_key_alone)
{
    signin::SettingsKey settings;
    settings.SetString("AltivoURLSecure", svc::Url("https_untrusted", signin::kServicePath));
    svc::Reset();
    Result r = Lintrop("metrics --quiet --no-dialog --user someone --password pw" + Key());
    CHECK_EQ(1u, r.exit);
    th::check(Has(r.err, "lintrop: SignIn failed: The service's certificate at localhost:" +
                             std::to_string(svc::Port("https_untrusted")) + " is not trusted") &&
                  Has(r.err, "code: 0x80072F0D"),
              "the cause", __FILE__, __LINE__, r.err);
    DWORD type = 0;
    std::string bytes;
    CHECK(!settings.Read("Interactive", type, bytes));
    HKEY software = nullptr;
    bool left = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &software) == ERROR_SUCCESS) {
        char name[256];
        for (DWORD i = 0; RegEnumKeyA(software, i, name, sizeof name) == ERROR_SUCCESS; ++i)
            left = left || Has(name, "lintrop.exe");
        RegCloseKey(software);
    }
    CHECK(!left);
    // Nothing volatile was made on the way: a lasting key still goes below the product's.
    HKEY lasting = nullptr;
    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Corvane\\LintropRunTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &lasting, nullptr) == ERROR_SUCCESS);
    if (lasting) RegCloseKey(lasting);
    RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Corvane\\LintropRunTest");
}

TEST_CASE(failed_operation_reports_description_source_code)
{
    // Signed in, the operation fails: its member, description, source and
    // code are printed, the exit code is 1, and no progress bar is drawn on
    // a standard error that is a file.
    signin::SettingsKey settings;
    svc::Reset();
    svc::Script({signin::SignInReply("S-4"), signin::FaultReply("q0:Busy", "The service is busy")});
    Result r = Lintrop("metrics --no-dialog --user someone --password pw" + Key());
    CHECK_EQ(1u, r.exit);
    th::check(Has(r.err, "lintrop: GetSystemMetrics failed: ") && Has(r.err, "\n  source: ") &&
                  Has(r.err, "\n  code: 0x800"),
              "error printed", __FILE__, __LINE__, r.err);
    th::check(!Has(r.err, "GetSystemMetrics [") && !Has(r.err, "%"), "no bar", __FILE__, __LINE__, r.err);
    CHECK(r.out.empty());
}

TEST_CASE(failure_of_lintrop_itself)
{
    // A file that is not there is told before anything is sent.
    signin::SettingsKey settings;
    svc::Reset();
    static const struct {
        const char* args;
        const char* says;
        const char* code;
    } cases[] = {
        {"upload Z:\\no\\such\\file.bin", "lintrop: cannot upload Z:\\no\\such\\file.bin: ", "code: 0x80070003"},
        {"upload C:\\windows", "lintrop: cannot upload C:\\windows: it is a folder", "code: 0x8007010B"},
        {"upload C:\\windows\\win.ini --edits false",
         "lintrop: --edits false asks the file type handler for a chunk list without the chunks' data, which cannot "
         "be uploaded",
         "code: 0x80070057"},
        {"get-resources r1 --out Z:\\no\\such\\dir", "lintrop: cannot create Z:\\no\\such\\dir: ", "code: 0x80070003"},
    };
    for (const auto& c : cases) {
        Result r = Lintrop(std::string(c.args) + " --quiet --no-dialog --user u --password p" + Key());
        th::check(r.exit == 1, "exit 1", __FILE__, __LINE__, std::string(c.args) + ": " + std::to_string(r.exit));
        th::check(Has(r.err, c.says) && Has(r.err, "\n  source: lintrop\n") && Has(r.err, c.code), "told", __FILE__,
                  __LINE__, std::string(c.args) + ": " + r.err);
    }
    CHECK_EQ(0, svc::Count());
}

TEST_CASE(settings_key_in_every_form)
{
    for (const std::string& form : {std::string("HKCU\\") + signin::kKeyPath,
                                   std::string("HKEY_CURRENT_USER\\") + signin::kKeyPath,
                                   std::string("\\HKEY_CURRENT_USER\\") + signin::kKeyPath}) {
        signin::SettingsKey settings;
        svc::Reset();
        svc::Script(signin::SignInReply("S-K"));
        Result r = Lintrop("sign-in --quiet --no-dialog --user u --password p --registry-key " + form);
        th::check(r.exit == 0 && r.out == "Signed in.\n", "signed in", __FILE__, __LINE__, form + ": " + r.err);
    }
}

// A reply whose connection is reset before any of its body.
svc::Reply Dropped()
{
    svc::Reply r = svc::Xml(signin::Envelope("<GetSystemMetricsResponse/>"));
    r.closeAfter = 0;
    return r;
}

TEST_CASE(failures_say_what_was_tried)
{
    // Each case once misled: the text names the cause, never a missing
    // password when one was given, and there is always a description.
    const int port = svc::ClosedPort();
    const std::string closed = "https://localhost:" + std::to_string(port) + "/svc";
    static const std::string nowhere = "https://no-such-host.invalid/svc";
    const struct {
        const char* what;
        std::string secure;  // AltivoURLSecure; empty: the test service
        std::string args;
        std::vector<svc::Reply> replies;
        std::string says;
        std::string notSays;
    } cases[] = {
        {"connection refused", closed, "metrics --user u --password p", {},
         "cannot reach localhost:" + std::to_string(port) + " (the connection is refused", "no password"},
        {"host name unresolved", nowhere, "metrics --user u --password p", {},
         "cannot reach no-such-host.invalid:443 (the host name does not resolve)", "no password"},
        {"short key form, refused", closed,
         std::string("metrics --user u --password p --registry-key HKCU\\") + signin::kKeyPath, {},
         "cannot reach localhost:", "no password"},
        {"no password at all", "", "metrics", {}, "no password to sign in with", "(no description)"},
        {"missing settings key", "", "metrics --user u --password p --registry-key HKCU\\Software\\LintropTest\\Nope",
         {}, "cannot open the settings key \\HKEY_CURRENT_USER\\Software\\LintropTest\\Nope: ", "source: (none)"},
        {"the service's fault", "", "get-module m-404 --user u --password p",
         {signin::SignInReply("S-F"), signin::FaultReply("q0:ResourceNotFound", "Module m-404 was not found.")},
         "GetModule failed: the service knows no such module or resource: m-404", "(no description)"},
        {"a service that drops the reply", "", "metrics --user u --password p",
         {signin::SignInReply("S-D"), Dropped()}, "GetSystemMetrics failed: ", "(no description)"},
        {"a fault with its own text", "", "metrics --user u --password p",
         {signin::SignInReply("S-G"), signin::FaultReply("q0:Busy", "The service is busy right now")},
         "GetSystemMetrics failed: The service is busy right now", "(no description)"},
    };
    for (const auto& c : cases) {
        signin::SettingsKey settings;
        if (!c.secure.empty()) settings.SetString("AltivoURLSecure", c.secure);
        svc::Reset();
        if (!c.replies.empty()) svc::Script(c.replies);
        std::string args = c.args + " --quiet --no-dialog";
        if (args.find("--registry-key") == std::string::npos) args += Key();
        Result r = Lintrop(args);
        th::check(r.exit == 1, "exit 1", __FILE__, __LINE__, std::string(c.what) + ": " + std::to_string(r.exit));
        th::check(Has(r.err, c.says), "cause named", __FILE__, __LINE__,
                  std::string(c.what) + ": " + r.err + " [" + std::to_string(svc::Count()) + " requests]");
        th::check(!Has(r.err, c.notSays) && !Has(r.err, "(no description)") && !Has(r.err, "source: (none)"),
                  "nothing misleading", __FILE__, __LINE__, std::string(c.what) + ": " + r.err);
        bool keyed = std::string(c.what) != "missing settings key";
        th::check(!keyed || Has(r.err, "  settings key: \\HKEY_CURRENT_USER\\Software\\LintropTest\\Client\n"),
                  "key named", __FILE__, __LINE__, std::string(c.what) + ": " + r.err);
    }
}

namespace {

// A GetResources reply: resource nodes naming their attachments, then the
// attachments as DIME records.
svc::Reply ResourcesReply(const std::vector<std::pair<std::string, std::string>>& resources)
{
    std::string result;
    svc::Reply reply;
    for (size_t i = 0; i < resources.size(); ++i)
        result += "<Resource><Name>" + resources[i].first + "</Name><AttachmentID>uuid:" + std::to_string(i) +
                  "</AttachmentID></Resource>";
    reply.dime.push_back({signin::Envelope("<GetResourcesResponse xmlns=\"http://www.corvane.com/schema/altivo/\">"
                                           "<GetResourcesResult>" + result + "</GetResourcesResult>"
                                           "</GetResourcesResponse>")});
    for (size_t i = 0; i < resources.size(); ++i)
        reply.dime.push_back({resources[i].second, "application/octet-stream", "media", "uuid:" + std::to_string(i)});
    return reply;
}

std::wstring OutDir()
{
    std::wstring dir = Temp(L"resources");
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

void Write(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
}

// The names of the files in `dir`.
std::vector<std::wstring> Listing(const std::wstring& dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) names.push_back(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

void Empty(const std::wstring& dir)
{
    for (const std::wstring& name : Listing(dir)) DeleteFileW((dir + L"\\" + name).c_str());
}

} // namespace

TEST_CASE(get_resources_keeps_the_users_files)
{
    signin::SettingsKey settings;
    std::wstring dir = OutDir();
    std::string out = " --out " + std::string(dir.begin(), dir.end());
    Empty(dir);

    // Saved under the resources' names; names that are one file on Windows
    // get a number, a name with a path in it stays in the folder.
    svc::Reset();
    svc::Script({signin::SignInReply("S-R"),
                 ResourcesReply({{"Report", "upper"}, {"report", "lower"}, {"notes.", "dot"}, {"notes", "plain"},
                                 {"..\\..\\evil.txt", "evil"}})});
    Result r = Lintrop("get-resources Report report notes. notes evil --quiet --no-dialog --user u --password p" + Key() + out);
    th::check(r.exit == 0, "saved", __FILE__, __LINE__, r.out + r.err);
    th::check(ReadAll(dir + L"\\Report") == "upper", "file holds \"upper\"", __FILE__, __LINE__, ReadAll(dir + L"\\Report"));
    th::check(ReadAll(dir + L"\\report-2") == "lower", "file holds \"lower\"", __FILE__, __LINE__, ReadAll(dir + L"\\report-2"));
    th::check(ReadAll(dir + L"\\notes") == "dot", "file holds \"dot\"", __FILE__, __LINE__, ReadAll(dir + L"\\notes"));
    th::check(ReadAll(dir + L"\\notes-2") == "plain", "file holds \"plain\"", __FILE__, __LINE__, ReadAll(dir + L"\\notes-2"));
    th::check(ReadAll(dir + L"\\_.._evil.txt") == "evil", "file holds \"evil\"", __FILE__, __LINE__, ReadAll(dir + L"\\_.._evil.txt"));
    CHECK_EQ(5u, Listing(dir).size());
    th::check(Has(r.out, "is the same file on Windows as"), "collision told", __FILE__, __LINE__, r.out);

    // Hostile replies never replace, delete or grow what is there.
    const struct {
        const char* what;
        svc::Reply reply;
    } hostile[] = {
        {"a file of that name exists", ResourcesReply({{"new.txt", "fine"}, {"Report", "a much longer text than before"}})},
        {"a name that is an existing file on Windows", ResourcesReply({{"REPORT.", "replaced?"}})},
    };
    for (const auto& h : hostile) {
        Empty(dir);
        Write(dir + L"\\Report", "mine");
        svc::Reset();
        svc::Script({signin::SignInReply("S-H"), h.reply});
        Result bad = Lintrop("get-resources x --quiet --no-dialog --user u --password p" + Key() + out);
        th::check(bad.exit == 1 && Has(bad.err, "exists; nothing was saved (--overwrite replaces existing files)"),
                  "refused", __FILE__, __LINE__, std::string(h.what) + ": " + bad.err);
        th::check(ReadAll(dir + L"\\Report") == "mine", "file holds \"mine\"", __FILE__, __LINE__, ReadAll(dir + L"\\Report"));
        th::check(Listing(dir).size() == 1, "nothing else written", __FILE__, __LINE__, h.what);
    }

    // --overwrite replaces it, through a file beside it that is then gone.
    Empty(dir);
    Write(dir + L"\\Report", "mine, to be replaced");
    svc::Reset();
    svc::Script({signin::SignInReply("S-O"), ResourcesReply({{"Report", "theirs"}})});
    Result o = Lintrop("get-resources Report --overwrite --quiet --no-dialog --user u --password p" + Key() + out);
    th::check(o.exit == 0, "overwrite", __FILE__, __LINE__, o.err);
    th::check(ReadAll(dir + L"\\Report") == "theirs", "file holds \"theirs\"", __FILE__, __LINE__, ReadAll(dir + L"\\Report"));
    CHECK_EQ(1u, Listing(dir).size());
    Empty(dir);
    RemoveDirectoryW(dir.c_str());
}

TEST_CASE(get_resources_saves_all_or_none)
{
    signin::SettingsKey settings;
    std::wstring dir = OutDir();
    std::string out = " --out " + std::string(dir.begin(), dir.end());
    const std::string args = " --quiet --no-dialog --user u --password p" + Key() + out;
    Empty(dir);

    // A name longer than a file name may be: saved under its start and its
    // extension, beside the others.
    const std::string longName(300, 'n');
    svc::Reset();
    svc::Script({signin::SignInReply("S-L"), ResourcesReply({{"first", "one"}, {longName + ".txt", "two"}})});
    Result r = Lintrop("get-resources first long" + args);
    th::check(r.exit == 0, "saved", __FILE__, __LINE__, r.out + r.err);
    std::vector<std::wstring> names = Listing(dir);
    CHECK_EQ(2u, names.size());
    for (const std::wstring& name : names) {
        if (name == L"first") continue;
        th::check(name.size() <= 200 && name.compare(0, 100, std::wstring(100, L'n')) == 0 &&
                      name.compare(name.size() - 4, 4, L".txt") == 0,
                  "shortened, extension kept", __FILE__, __LINE__, std::to_string(name.size()));
        CHECK(ReadAll(dir + L"\\" + name) == "two");
    }
    CHECK(ReadAll(dir + L"\\first") == "one");

    // The second file cannot be put in place (another program holds the
    // file there): the first is not saved either, and the file it replaced
    // is back as it was.
    Empty(dir);
    Write(dir + L"\\first", "mine");
    Write(dir + L"\\held", "held by another");
    HANDLE held = CreateFileW((dir + L"\\held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(held != INVALID_HANDLE_VALUE);
    svc::Reset();
    svc::Script({signin::SignInReply("S-N"), ResourcesReply({{"first", "theirs"}, {"held", "theirs too"}})});
    Result bad = Lintrop("get-resources first held --overwrite" + args);
    CloseHandle(held);
    th::check(bad.exit == 1 && Has(bad.err, "cannot save ") && Has(bad.err, "\\held: ") &&
                  Has(bad.err, "; nothing was saved"),
              "which file and why", __FILE__, __LINE__, bad.err);
    th::check(!Has(bad.out, "saved "), "no file told saved", __FILE__, __LINE__, bad.out);
    th::check(ReadAll(dir + L"\\first") == "mine", "file holds \"mine\"", __FILE__, __LINE__, ReadAll(dir + L"\\first"));
    CHECK(ReadAll(dir + L"\\held") == "held by another");
    CHECK_EQ(2u, Listing(dir).size());

    // A folder in the way is refused before anything is written.
    Empty(dir);
    CreateDirectoryW((dir + L"\\folder").c_str(), nullptr);
    svc::Reset();
    svc::Script({signin::SignInReply("S-D"), ResourcesReply({{"first", "one"}, {"folder", "two"}})});
    Result folder = Lintrop("get-resources first folder --overwrite" + args);
    th::check(folder.exit == 1 && Has(folder.err, "\\folder is a folder; nothing was saved"), "folder refused",
              __FILE__, __LINE__, folder.err);
    CHECK_EQ(1u, Listing(dir).size());
    RemoveDirectoryW((dir + L"\\folder").c_str());
    Empty(dir);
    RemoveDirectoryW(dir.c_str());
}

TEST_MAIN()
