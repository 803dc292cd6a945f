// What lintrop.exe's command line says: the options and commands it knows,
// with their help texts, and the reading of a command line into a command,
// its arguments and options, or a usage error. Nothing here prints, reads a
// file or calls the component, so a command line can be tried in a test.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct Option {
    const wchar_t* name;
    const wchar_t* value = nullptr;  // its placeholder; none: a switch
    const wchar_t* help = L"";
    bool global = false;             // taken by every command
};

enum class CommandId {
    SignIn,
    SignOut,
    Upload,
    Download,
    GetModule,
    CreateModule,
    DeleteModule,
    RenameFolder,
    DeleteFolder,
    Trigger,
    Resources,
    GetResources,
    CheckUpgrade,
    Metrics,
    PurchaseUrl,
    CreateAccount,
    PasswordHint,
};

// A command as the command line knows it; what it does is commands.h's.
struct CommandSpec {
    CommandId id;
    const wchar_t* name;
    const wchar_t* args = L"";     // usage of the arguments; "a|b" names the choices of the first
    size_t minArgs = 0, maxArgs = 0;
    const wchar_t* options = L"";  // own options, space separated
    bool signIn = true;            // needs a session (every command but password-hint)
    const wchar_t* summary = L"";
    const wchar_t* details = L"";  // more lines for its own help
};

// Every command, in the order of the overall help.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::wstring& name);
const Option* FindOption(const std::wstring& name);

// A command line read: the command (none with help alone), its arguments
// and options (name -> value, "" for a switch). With `help` only the command
// is read.
struct CommandLine {
    const CommandSpec* command = nullptr;
    bool help = false;
    std::vector<std::wstring> args;
    std::map<std::wstring, std::wstring> options;

    bool Has(const wchar_t* name) const { return options.count(name) != 0; }
    std::wstring Opt(const wchar_t* name, const wchar_t* fallback = L"") const
    {
        auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

// What is wrong with a command line, and the command it is about (none
// when no command was read yet).
struct UsageError {
    std::wstring what;
    const CommandSpec* command = nullptr;
};

struct ParseResult {
    bool ok = false;
    CommandLine line;  // when ok
    UsageError error;  // when not
};

// Reads the words after the program's name: the command, its arguments and
// options ("--name value" or "--name=value"; "--" ends the options; "help"
// as the first word asks for help).
ParseResult ParseCommandLine(const std::vector<std::wstring>& words);

// A whole decimal number, nothing after it.
bool ReadNumber(const std::wstring& text, long& value);

// What standard error says of a usage error: the error, then how to use the
// command (or lintrop) and where its help is.
std::wstring UsageText(const UsageError& error);

// The help of lintrop (`lintrop --help`) and of one command.
std::wstring OverallHelp();
std::wstring CommandHelp(const CommandSpec& command);

} // namespace cli
