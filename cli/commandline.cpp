#include "commandline.h"

#include <cwchar>
#include <utility>

namespace cli {
namespace {

// A command names the options it takes beyond the global ones.
const Option kOptions[] = {
    {.name = L"user", .value = L"NAME", .help = L"user name (e-mail address) to sign in with", .global = true},
    {.name = L"password", .value = L"PASSWORD",
     .help = L"password to sign in with; \"-\" reads it from standard input", .global = true},
    {.name = L"registry-key", .value = L"KEY",
     .help = L"the client's settings key (RegistryKey): HKCU\\SOFTWARE\\Corvane\\Lintrop, HKEY_CURRENT_USER\\... or "
             L"\\HKEY_CURRENT_USER\\...",
     .global = true},
    {.name = L"free-threaded", .help = L"results in free-threaded documents (FreeThreadedDOM)", .global = true},
    {.name = L"quiet", .help = L"no progress bar", .global = true},
    {.name = L"no-dialog", .help = L"never show the connect dialog: a failed silent sign-in fails the command",
     .global = true},
    {.name = L"help", .help = L"show help", .global = true},
    {.name = L"folder", .value = L"PATH", .help = L"folder of a new module"},
    {.name = L"module-id", .value = L"MODULE",
     .help = L"module to update (identifier or full path); a new module when absent"},
    {.name = L"edits", .value = L"default|true|false",
     .help = L"passed to the file type handler (TriState); false is refused: it asks for a list without data, which "
             L"cannot be uploaded"},
    {.name = L"module-type", .value = L"TYPE", .help = L"module type (default QuandixFile)"},
    {.name = L"version", .value = L"VERSION", .help = L"the client's resource version"},
    {.name = L"product", .value = L"CODE", .help = L"product code"},
    {.name = L"out", .value = L"DIR", .help = L"directory for the attachments (default: the current one)"},
    {.name = L"compressed", .help = L"ask for compressed attachments"},
    {.name = L"overwrite", .help = L"replace files that exist (otherwise nothing is written over them)"},
    {.name = L"html", .help = L"print the purchase page's HTML instead of its URL"},
    {.name = L"account-password", .value = L"PASSWORD",
     .help = L"password of the new account; \"-\" reads it from standard input"},
    {.name = L"hint", .value = L"TEXT", .help = L"password hint of the new account"},
    {.name = L"first-names", .value = L"TEXT", .help = L"first names"},
    {.name = L"last-name", .value = L"TEXT", .help = L"last name"},
    {.name = L"country", .value = L"TEXT", .help = L"country"},
    {.name = L"referrer", .value = L"N", .help = L"referrer id (default 0)"},
    {.name = L"marketing-code", .value = L"N", .help = L"marketing code (default 0)"},
};

constexpr size_t kMany = 1000;

const std::vector<CommandSpec> kCommands = {
    {.id = CommandId::SignIn,
     .name = L"sign-in",
     .summary = L"sign in and check the sign-in",
     .details =
         L"Signs in with --user and --password, or else with the credentials stored in the settings key. When\n"
         L"no password is known, or signing in with it fails, the connect dialog asks for one; tick its\n"
         L"\"Connect Automatically\" box to store the password (protected for the current Windows user), so that\n"
         L"later commands sign in silently. Hold Shift to see the dialog even with stored credentials.\n"
         L"Scripts pass --no-dialog: the dialog is then never shown, and a failed silent sign-in fails.\n"
         L"A session lives only as long as one lintrop process: every command signs in first and signs out\n"
         L"at the end.\n"},
    {.id = CommandId::SignOut, .name = L"sign-out", .summary = L"sign in, then sign out (checks both)"},
    {.id = CommandId::Upload,
     .name = L"upload",
     .args = L"FILE",
     .minArgs = 1,
     .maxArgs = 1,
     .options = L"folder module-id edits",
     .summary = L"upload FILE as a module, sending only changed chunks",
     .details =
         L"Updates the module named by --module-id (an identifier or a full module path); without it, the\n"
         L"module named after the file in --folder when there is one, else a new one there. Prints the module\n"
         L"as the service holds it afterwards and how many chunks and bytes were sent.\n"},
    {.id = CommandId::Download,
     .name = L"download",
     .args = L"MODULE FILE",
     .minArgs = 2,
     .maxArgs = 2,
     .options = L"module-type overwrite",
     .summary = L"rebuild a module's file from its chunks into FILE",
     .details =
         L"MODULE is a module identifier or full module path. The chunks come from the module service\n"
         L"(GetModuleData) a few megabytes at a time and are joined in the file's order; each is checked\n"
         L"against its check value and the file against the size the list states. The file is written\n"
         L"beside FILE and renamed into place when whole; an existing FILE is replaced only with --overwrite.\n"},
    {.id = CommandId::GetModule,
     .name = L"get-module",
     .args = L"MODULE",
     .minArgs = 1,
     .maxArgs = 1,
     .summary = L"show a module (identifier or full path)"},
    {.id = CommandId::CreateModule,
     .name = L"create-module",
     .args = L"NAME",
     .minArgs = 1,
     .maxArgs = 1,
     .options = L"folder module-type",
     .summary = L"create a module named NAME in --folder"},
    {.id = CommandId::DeleteModule,
     .name = L"delete-module",
     .args = L"ID",
     .minArgs = 1,
     .maxArgs = 1,
     .summary = L"delete a module"},
    {.id = CommandId::RenameFolder,
     .name = L"rename-folder",
     .args = L"PATH NAME",
     .minArgs = 2,
     .maxArgs = 2,
     .summary = L"rename the folder PATH to NAME"},
    {.id = CommandId::DeleteFolder,
     .name = L"delete-folder",
     .args = L"PATH",
     .minArgs = 1,
     .maxArgs = 1,
     .summary = L"delete a folder"},
    {.id = CommandId::Trigger,
     .name = L"trigger",
     .args = L"ID",
     .minArgs = 1,
     .maxArgs = 1,
     .summary = L"start the service's processing of a module"},
    {.id = CommandId::Resources,
     .name = L"resources",
     .args = L"latest|active",
     .minArgs = 1,
     .maxArgs = 1,
     .options = L"version product",
     .summary = L"list the latest or the active resources",
     .details = L"latest prints the service's resource list; active prints the names of the active resources.\n"},
    {.id = CommandId::GetResources,
     .name = L"get-resources",
     .args = L"NAME...",
     .minArgs = 1,
     .maxArgs = kMany,
     .options = L"out compressed overwrite",
     .summary = L"download resources; each attachment is saved to a file",
     .details =
         L"Prints the resource nodes and saves every attachment of the reply into --out under its resource's\n"
         L"name. A file that exists is never replaced without --overwrite (then nothing is saved); each file\n"
         L"is written beside its place and renamed when whole, so a failed save leaves what was there. Names\n"
         L"that are one file on Windows (letter case, trailing dots) get a number.\n"},
    {.id = CommandId::CheckUpgrade,
     .name = L"check-upgrade",
     .args = L"PRODUCT VERSION",
     .minArgs = 2,
     .maxArgs = 2,
     .summary = L"ask whether a product version has an upgrade"},
    {.id = CommandId::Metrics, .name = L"metrics", .summary = L"show the service's system metrics"},
    {.id = CommandId::PurchaseUrl,
     .name = L"purchase-url",
     .args = L"RESOURCE",
     .minArgs = 1,
     .maxArgs = 1,
     .options = L"html",
     .summary = L"show the purchase URL (or page) of a resource"},
    {.id = CommandId::CreateAccount,
     .name = L"create-account",
     .args = L"EMAIL",
     .minArgs = 1,
     .maxArgs = 1,
     .options = L"account-password hint first-names last-name country referrer marketing-code",
     .summary = L"create a service account",
     .details = L"The component asks for a session first, so this signs in (with an existing account) too.\n"},
    {.id = CommandId::PasswordHint,
     .name = L"password-hint",
     .args = L"USER",
     .minArgs = 1,
     .maxArgs = 1,
     .signIn = false,
     .summary = L"have the password hint of USER e-mailed (no sign-in)"},
};

bool Takes(const CommandSpec& c, const std::wstring& option)
{
    const Option* known = FindOption(option);
    if (known && known->global) return true;
    std::wstring list = std::wstring(L" ") + c.options + L" ";
    return list.find(L" " + option + L" ") != std::wstring::npos;
}

// Values checked before anything is sent: "a|b|c" names the choices, "N"
// asks for a number; any other placeholder takes any text.
bool Fits(const std::wstring& placeholder, const std::wstring& value)
{
    if (placeholder == L"N") {
        long ignored;
        return ReadNumber(value, ignored);
    }
    if (placeholder.find(L'|') == std::wstring::npos || placeholder.find(L' ') != std::wstring::npos) return true;
    return (L"|" + placeholder + L"|").find(L"|" + value + L"|") != std::wstring::npos;
}

// One help line: `left` padded to a column of 32, then `text`.
std::wstring HelpLine(std::wstring left, const wchar_t* text)
{
    if (left.size() < 32) left.append(32 - left.size(), L' ');
    else left += L"  ";
    return left + text + L"\n";
}

std::wstring OptionLine(const Option& o)
{
    return HelpLine(std::wstring(L"  --") + o.name + (o.value ? std::wstring(L" ") + o.value : L""), o.help);
}

std::wstring GlobalOptionLines()
{
    std::wstring text;
    for (const Option& o : kOptions)
        if (o.global) text += OptionLine(o);
    return text;
}

std::wstring UsageLine(const CommandSpec& c)
{
    std::wstring line = std::wstring(L"usage: lintrop ") + c.name + L" [options]";
    if (*c.args) line += std::wstring(L" ") + c.args;
    return line + L"\n";
}

ParseResult Refused(std::wstring what, const CommandSpec* command)
{
    ParseResult result;
    result.error = {std::move(what), command};
    return result;
}

} // namespace

const std::vector<CommandSpec>& Commands() { return kCommands; }

const CommandSpec* FindCommand(const std::wstring& name)
{
    for (const CommandSpec& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const Option* FindOption(const std::wstring& name)
{
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

bool ReadNumber(const std::wstring& text, long& value)
{
    wchar_t* end = nullptr;
    value = wcstol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0;
}

namespace {

// A word that is itself an option ("--" ending the options included), so
// never an option's value: "--user --password x" lacks the user name.
bool IsOptionWord(const std::wstring& word) { return word.compare(0, 2, L"--") == 0; }

// The secret's option that the word at `i` follows ("" when none): the word
// may be the secret, so no error repeats it.
std::wstring SecretBefore(const std::vector<std::wstring>& argv, size_t i)
{
    if (i == 0) return std::wstring();
    const std::wstring& before = argv[i - 1];
    const std::wstring name = before.substr(0, before.find(L'='));
    return name == L"--password" || name == L"--account-password" ? name : std::wstring();
}

} // namespace

ParseResult ParseCommandLine(const std::vector<std::wstring>& argv)
{
    std::vector<std::pair<std::wstring, std::wstring>> options;
    std::vector<std::wstring> words;
    bool onlyWords = false;
    std::wstring firstWordSecret;  // the secret's option the command word follows
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::wstring& a = argv[i];
        if (onlyWords || a.size() < 3 || a.compare(0, 2, L"--") != 0) {
            if (a == L"--") {
                onlyWords = true;
            } else {
                if (words.empty()) firstWordSecret = SecretBefore(argv, i);
                words.push_back(a);
            }
            continue;
        }
        std::wstring name = a.substr(2), value;
        size_t eq = name.find(L'=');
        bool inlineValue = eq != std::wstring::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const CommandSpec* so_far = words.empty() ? nullptr : FindCommand(words[0]);
        const Option* o = FindOption(name);
        if (!o) {
            const std::wstring secret = SecretBefore(argv, i);
            return Refused(secret.empty() ? L"unknown option --" + name : L"unknown option after " + secret + L" (not shown)",
                           so_far);
        }
        if (o->value && !inlineValue) {
            if (i + 1 >= argv.size() || IsOptionWord(argv[i + 1]))
                return Refused(L"--" + name + L" needs a value", so_far);
            value = argv[++i];
        } else if (!o->value && inlineValue) {
            return Refused(L"--" + name + L" takes no value", so_far);
        }
        if (o->value && !Fits(o->value, value))
            return Refused(L"--" + name + L" takes " + (wcscmp(o->value, L"N") ? o->value : L"a number"), so_far);
        options.emplace_back(name, value);
    }
    ParseResult result;
    CommandLine& line = result.line;
    for (const auto& o : options) line.help |= o.first == L"help";
    if (!words.empty() && words[0] == L"help") {
        line.help = true;
        words.erase(words.begin());
    }
    if (words.empty()) {
        if (!line.help) return Refused(L"no command given", nullptr);
        result.ok = true;
        return result;
    }
    line.command = FindCommand(words[0]);
    if (!line.command)
        return Refused(firstWordSecret.empty() ? L"unknown command '" + words[0] + L"'"
                                               : L"unknown command after " + firstWordSecret + L" (not shown)",
                       nullptr);
    if (line.help) {
        result.ok = true;
        return result;
    }
    const CommandSpec& command = *line.command;
    for (const auto& o : options) {
        if (!Takes(command, o.first))
            return Refused(std::wstring(command.name) + L" takes no option --" + o.first, &command);
        line.options[o.first] = o.second;
    }
    line.args.assign(words.begin() + 1, words.end());
    if (line.args.size() < command.minArgs) return Refused(L"missing arguments", &command);
    if (line.args.size() > command.maxArgs) return Refused(L"too many arguments", &command);
    if (!line.args.empty() && !Fits(command.args, line.args[0]))
        return Refused(std::wstring(command.name) + L" takes " + command.args, &command);
    result.ok = true;
    return result;
}

std::wstring UsageText(const UsageError& error)
{
    std::wstring text = L"lintrop: " + error.what + L"\n";
    if (error.command)
        return text + UsageLine(*error.command) + L"Try 'lintrop " + error.command->name + L" --help'.\n";
    return text + L"usage: lintrop [options] COMMAND [ARGS...]\nTry 'lintrop --help'.\n";
}

std::wstring OverallHelp()
{
    std::wstring text =
        L"usage: lintrop [options] COMMAND [ARGS...]\n"
        L"\n"
        L"Talks to the Corvane service through the Lintrop component (Lintrop.AltivoClient_1_0_2.1).\n"
        L"Every command except password-hint signs in first (see lintrop sign-in --help).\n"
        L"\n"
        L"Commands:\n";
    for (const CommandSpec& c : kCommands)
        text += HelpLine(std::wstring(L"  ") + c.name + (*c.args ? std::wstring(L" ") + c.args : L""), c.summary);
    text += L"\nOptions of every command:\n";
    text += GlobalOptionLines();
    text += L"\n'lintrop COMMAND --help' describes a command. Exit codes: 0 done, 1 the call failed, 2 usage.\n";
    return text;
}

std::wstring CommandHelp(const CommandSpec& c)
{
    std::wstring text = UsageLine(c) + L"\n" + c.summary + L".\n";
    if (*c.details) text += std::wstring(L"\n") + c.details;
    if (*c.options) {
        text += L"\nOptions:\n";
        for (const Option& o : kOptions)
            if (!o.global && Takes(c, o.name)) text += OptionLine(o);
    }
    text += L"\nOptions of every command:\n";
    return text + GlobalOptionLines();
}

} // namespace cli
