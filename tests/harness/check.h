// Minimal conformance-test harness: tables of exact results, one process per
// test program. TEST_CASE(name) { CHECK_HR(S_OK, call()); ... }
//
// In a table, name the row so that a failing check says which one failed:
//     for (const auto& row : rows) { TEST_ROW("%s", row.name); CHECK_HR(row.hr, Call(row)); }
// A check with a detail of its own: CHECK_MSG(found, "got " + text).
// A case that cannot run here says why and is counted as skipped:
//     if (!available) SKIP("no display");
// A program whose every case skipped exits 77 (CTest's SKIP_RETURN_CODE).
// Its argument selects the cases whose names begin with it (th::run).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace th {

struct Case {
    const char* name;
    void (*fn)();
};

inline std::vector<Case>& cases()
{
    static std::vector<Case> v;
    return v;
}

inline int& failures()
{
    static int n = 0;
    return n;
}

inline const char*& current()
{
    static const char* c = "";
    return c;
}

// The rows entered and not yet left, outermost first.
inline std::vector<std::string>& contexts()
{
    static std::vector<std::string> v;
    return v;
}

inline int& skips()
{
    static int n = 0;
    return n;
}

inline std::string vformat(const char* fmt, va_list args)
{
    char b[512];
    vsnprintf(b, sizeof b, fmt, args);
    return b;
}

inline void push_context(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    contexts().push_back(vformat(fmt, args));
    va_end(args);
}

inline void pop_context()
{
    if (!contexts().empty()) contexts().pop_back();
}

// " [row] [inner row]" for a message; empty outside every row.
inline std::string context_text()
{
    std::string text;
    for (const std::string& c : contexts()) text += " [" + c + "]";
    return text;
}

// A table row for the checks made while it lives.
struct Row {
    explicit Row(const char* fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        contexts().push_back(vformat(fmt, args));
        va_end(args);
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    ~Row() { pop_context(); }
};

struct Registrar {
    Registrar(const char* name, void (*fn)()) { cases().push_back({name, fn}); }
};

inline bool check(bool ok, const char* what, const char* file, int line, const std::string& detail = {})
{
    if (!ok) {
        ++failures();
        const char* base = strrchr(file, '/');
        printf("FAIL %s%s (%s:%d): %s%s%s\n", current(), context_text().c_str(), base ? base + 1 : file, line,
               what, detail.empty() ? "" : " -- ", detail.c_str());
        fflush(stdout);
    }
    return ok;
}

// Counts a skip and says why; the caller returns (SKIP does both).
inline void skip(const char* file, int line, const std::string& why)
{
    ++skips();
    const char* base = strrchr(file, '/');
    printf("skip %s%s (%s:%d): %s\n", current(), context_text().c_str(), base ? base + 1 : file, line, why.c_str());
    fflush(stdout);
}

inline std::string hex(HRESULT hr)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

inline std::string narrow(const wchar_t* w)
{
    if (!w) return "(null)";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

inline bool check_wstr(const wchar_t* expected, const wchar_t* actual, const char* what, const char* file, int line)
{
    return check(actual && wcscmp(expected, actual) == 0, what, file, line,
                 "expected \"" + narrow(expected) + "\", got \"" + narrow(actual) + "\"");
}

// Exit code of a program that skipped every case it ran (CTest's SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

// One case: "ok", "FAIL" or (nothing checked, a skip) "skip"; true when it skipped.
inline bool run_case(const Case& c)
{
    current() = c.name;
    contexts().clear();
    int failed = failures(), skipped = skips();
    c.fn();
    contexts().clear();
    bool skip = failures() == failed && skips() != skipped;
    printf("%s %s\n", failures() != failed ? "FAIL" : skip ? "skip" : "ok  ", c.name);
    fflush(stdout);
    return skip;
}

// The closing line and exit code of a program that ran `ran` cases, `skipped` of them skipped.
inline int summary(int ran, int skipped)
{
    if (ran == 0) {
        printf("no test case ran\n");
        return 2;
    }
    if (skips())
        printf("%d case(s), %d failure(s), %d skip(s)\n", ran, failures(), skips());
    else
        printf("%d case(s), %d failure(s)\n", ran, failures());
    if (failures()) return 1;
    if (skipped == ran) {
        printf("every case skipped\n");
        return kSkipped;
    }
    return 0;
}

// The one case selector: the cases whose names begin with `selector` (all of
// them for an empty one), so a program's argument names one case or a group
// ("upload_").
inline bool selected(const char* name, const std::string& selector)
{
    return strncmp(name, selector.c_str(), selector.size()) == 0;
}

inline int run(const std::string& selector)
{
    int ran = 0, skipped = 0;
    for (const auto& c : cases()) {
        if (!selected(c.name, selector)) continue;
        skipped += run_case(c);
        ++ran;
    }
    return summary(ran, skipped);
}

// The cases argv[1] selects; without an argument, those `fallback` selects.
inline int run(int argc, char** argv, const char* fallback = "")
{
    return run(argc > 1 ? argv[1] : fallback);
}

} // namespace th

#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static th::Registrar name##_registrar(#name, name);                                            \
    static void name()

#define TH_CONCAT_(a, b) a##b
#define TH_CONCAT(a, b) TH_CONCAT_(a, b)
// Names the enclosing block's row: TEST_ROW("%s", row.name) or TEST_ROW("row %d", i).
#define TEST_ROW(...) th::Row TH_CONCAT(th_row_, __LINE__)(__VA_ARGS__)

// Counts a skip with its reason and leaves the case.
#define SKIP(why)                                                                                  \
    do {                                                                                           \
        th::skip(__FILE__, __LINE__, (why));                                                       \
        return;                                                                                    \
    } while (0)

#define CHECK(cond) th::check(!!(cond), #cond, __FILE__, __LINE__)

// CHECK with what was found when it fails: CHECK_MSG(ok, "found " + text).
#define CHECK_MSG(cond, detail) th::check(!!(cond), #cond, __FILE__, __LINE__, (detail))

#define CHECK_HR(expected, expr)                                                                   \
    do {                                                                                           \
        HRESULT hr_e_ = (expected), hr_a_ = (expr);                                                \
        th::check(hr_e_ == hr_a_, #expr, __FILE__, __LINE__,                                       \
                  "expected " + th::hex(hr_e_) + ", got " + th::hex(hr_a_));                       \
    } while (0)

#define CHECK_EQ(expected, actual)                                                                 \
    do {                                                                                           \
        auto e_ = (expected);                                                                      \
        auto a_ = (actual);                                                                        \
        th::check(e_ == a_, #actual " == " #expected, __FILE__, __LINE__,                          \
                  "expected " + std::to_string(e_) + ", got " + std::to_string(a_));               \
    } while (0)

// Texts held by value (std::string; temporaries live through the check).
#define CHECK_STR(expected, actual)                                                                \
    do {                                                                                           \
        std::string e_s_ = (expected), a_s_ = (actual);                                            \
        th::check(e_s_ == a_s_, #actual, __FILE__, __LINE__,                                       \
                  "expected \"" + e_s_ + "\", got \"" + a_s_ + "\"");                              \
    } while (0)

// One call, so that the texts of temporaries (a .c_str()) live through the check.
#define CHECK_WSTR(expected, actual) th::check_wstr((expected), (actual), #actual, __FILE__, __LINE__)

// Test programs initialise COM (apartment) around the cases.
#define TEST_MAIN()                                                                                \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        CoInitialize(nullptr);                                                                     \
        int r = th::run(argc, argv);                                                               \
        CoUninitialize();                                                                          \
        return r;                                                                                  \
    }
