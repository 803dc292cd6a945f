// Minimal conformance-test harness: tables of exact results, one process per
// test program. TEST_CASE(name) { CHECK_HR(S_OK, call()); ... }
#pragma once

#include <windows.h>
#include <ole2.h>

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

struct Registrar {
    Registrar(const char* name, void (*fn)()) { cases().push_back({name, fn}); }
};

inline bool check(bool ok, const char* what, const char* file, int line, const std::string& detail = {})
{
    if (!ok) {
        ++failures();
        const char* base = strrchr(file, '/');
        printf("FAIL %s (%s:%d): %s%s%s\n", current(), base ? base + 1 : file, line, what,
               detail.empty() ? "" : " -- ", detail.c_str());
        fflush(stdout);
    }
    return ok;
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

inline int run(int argc, char** argv)
{
    int ran = 0;
    for (const auto& c : cases()) {
        if (argc > 1 && strcmp(argv[1], c.name) != 0) continue;
        current() = c.name;
        int before = failures();
        c.fn();
        printf("%s %s\n", failures() == before ? "ok  " : "FAIL", c.name);
        fflush(stdout);
        ++ran;
    }
    if (ran == 0) {
        printf("no test case ran\n");
        return 2;
    }
    printf("%d case(s), %d failure(s)\n", ran, failures());
    return failures() ? 1 : 0;
}

} // namespace th

#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static th::Registrar name##_registrar(#name, name);                                            \
    static void name()

#define CHECK(cond) th::check(!!(cond), #cond, __FILE__, __LINE__)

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

#define CHECK_WSTR(expected, actual)                                                               \
    do {                                                                                           \
        const wchar_t* e_ = (expected);                                                            \
        const wchar_t* a_ = (actual);                                                              \
        th::check(a_ && wcscmp(e_, a_) == 0, #actual, __FILE__, __LINE__,                          \
                  "expected \"" + th::narrow(e_) + "\", got \"" + th::narrow(a_) + "\"");          \
    } while (0)

// Test programs initialise COM (apartment) around the cases.
#define TEST_MAIN()                                                                                \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        CoInitialize(nullptr);                                                                     \
        int r = th::run(argc, argv);                                                               \
        CoUninitialize();                                                                          \
        return r;                                                                                  \
    }
