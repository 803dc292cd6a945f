// The hardening at work under Wine: a copy past a stack buffer ends the
// process (libssp's canary check, or the checked copy of _FORTIFY_SOURCE)
// before the function returns, in a child run of this program.
#include <cstdlib>
#include <cstring>
#include <string>

#include "arch.h"
#include "check.h"

namespace {

// Writes `n` bytes into a 16-byte buffer one at a time: only the canary sees it.
__attribute__((noinline)) int Overrun(size_t n)
{
    char buffer[16];
    volatile char* p = buffer;
    for (size_t i = 0; i < n; ++i) p[i] = 'x';
    return p[0];
}

// The same through memcpy, whose size the compiler knows at the destination.
__attribute__((noinline)) int OverrunCopy(const char* from, size_t n)
{
    char buffer[16];
    memcpy(buffer, from, n);
    return buffer[0] + buffer[n - 1];
}

// The trap ends the child with its code, never through a debugger (which
// the prefix may start and wait for).
LONG WINAPI EndWithCode(EXCEPTION_POINTERS* e)
{
    ExitProcess(e->ExceptionRecord->ExceptionCode);
}

std::wstring Self()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(L"\"") + path + L"\"";
}

} // namespace

// libssp ends the process with a trap instruction, after its message.
constexpr long kTrapped = static_cast<long>(STATUS_ILLEGAL_INSTRUCTION);

TEST_CASE(an_overrun_ends_the_process)
{
    const struct {
        const char* name;
        const wchar_t* args;
        long code;
    } rows[] = {
        {"within the buffer", L" overrun 16", 0},
        {"past the canary", L" overrun 64", kTrapped},
        {"checked copy within", L" copy 16", 0},
        {"checked copy past", L" copy 64", kTrapped},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK_EQ(row.code, th::RunProgram(Self() + row.args));
    }
}

int main(int argc, char** argv)
{
    if (argc == 3) {
        SetUnhandledExceptionFilter(&EndWithCode);
        const size_t n = strtoul(argv[2], nullptr, 10);
        static const char kSource[64] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
        const int r = strcmp(argv[1], "copy") == 0 ? OverrunCopy(kSource, n) : Overrun(n);
        return r == 0 ? 1 : 0;
    }
    CoInitialize(nullptr);
    const int r = th::run(argc, argv);
    CoUninitialize();
    return r;
}
