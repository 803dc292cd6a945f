// The handle holder, the typed query, the exception boundary and the
// platform's message texts: what each answers, as tables of exact results.
#include <stdexcept>
#include <vector>

#include "check.h"
#include "base/com.h"
#include "base/errors.h"
#include "base/handles.h"

using namespace lintrop;

namespace {

// A handle kind whose closes are recorded; closing 13 fails.
std::vector<int>& Closed()
{
    static std::vector<int> closed;
    return closed;
}

struct counted_traits {
    using type = int;
    static int none() noexcept { return -1; }
    static bool close(int h) noexcept
    {
        Closed().push_back(h);
        return h != 13;
    }
};
using counted = unique_any<counted_traits>;

std::string Joined(const std::vector<int>& v)
{
    std::string s;
    for (int n : v) s += (s.empty() ? "" : ",") + std::to_string(n);
    return "{" + s + "}";
}

} // namespace

TEST_CASE(holder_table)
{
    const struct {
        const char* name;
        int (*steps)();           // answers the value held at the end
        int held;
        std::vector<int> closed;  // closes made by the steps
    } rows[] = {
        {"empty holds none", [] { return counted().get(); }, -1, {}},
        {"end of scope closes", [] { { counted h(5); } return -1; }, -1, {5}},
        {"end of scope of an empty holder closes nothing", [] { { counted h; } return -1; }, -1, {}},
        {"reset closes the old", [] { counted h(5); h.reset(6); return h.release(); }, 6, {5}},
        {"reset to the same keeps it", [] { counted h(5); h.reset(5); return h.release(); }, 5, {}},
        {"reset to none closes", [] { counted h(5); h.reset(); return h.get(); }, -1, {5}},
        {"release gives it up", [] { counted h(5); return h.release() == 5 ? h.get() : 0; }, -1, {}},
        {"put on a holding holder closes first", [] { counted h(5); *h.put() = 7; return h.release(); }, 7, {5}},
        {"put hands out an empty place", [] { counted h(5); return *h.put(); }, -1, {5}},
        {"put on an empty holder closes nothing", [] { counted h; *h.put() = 7; return h.release(); }, 7, {}},
        {"move leaves the source empty",
         [] { counted a(5); counted b(std::move(a)); return a.get() == -1 ? b.release() : 0; }, 5, {}},
        {"move assignment closes the target's", [] { counted a(5), b(6); b = std::move(a); return b.release(); }, 5, {6}},
        {"self move keeps it", [] { counted a(5); counted& same = a; a = std::move(same); return a.release(); }, 5, {}},
        {"close answers a failed close", [] { counted h(13); return h.close() ? 0 : h.get(); }, -1, {13}},
        {"close answers a good close", [] { counted h(4); return h.close() ? h.get() : 0; }, -1, {4}},
        {"close of an empty holder succeeds", [] { counted h; return h.close() ? h.get() : 0; }, -1, {}},
    };
    for (const auto& row : rows) {
        Closed().clear();
        const int held = row.steps();
        const std::vector<int> closed = Closed();
        TEST_ROW("%s", row.name);
        CHECK_MSG(closed == row.closed, "closed " + Joined(closed) + ", expected " + Joined(row.closed));
        CHECK_MSG(held == row.held, "held " + std::to_string(held) + ", expected " + std::to_string(row.held));
    }
    CHECK(!counted());
    CHECK(!!counted(0));  // only the kind's none value means none
}

// Each platform kind closes through its own call: a handle the holder let go
// of is no longer valid.
TEST_CASE(platform_kinds)
{
    {
        unique_kernel event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        CHECK(event);
        const HANDLE raw = event.get();
        event.reset();
        CHECK(WaitForSingleObject(raw, 0) == WAIT_FAILED);
        CHECK_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    }
    {
        unique_file missing(CreateFileW(L"C:\no such folder\no such file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        CHECK(!missing);
        CHECK(missing.get() == INVALID_HANDLE_VALUE);
        wchar_t dir[MAX_PATH], path[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"hld", 0, path);
        unique_file file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        CHECK(file);
        CHECK(file.close());
        // Closed: the file can be opened alone and deleted.
        CHECK(DeleteFileW(path));
    }
    {
        unique_hkey key;
        CHECK_EQ(static_cast<LONG>(ERROR_SUCCESS), RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()));
        CHECK(key);
        const HKEY raw = key.get();
        key.reset();
        CHECK_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE),
                 RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
        // A key that does not open leaves the holder empty.
        CHECK_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
                 RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\no such key here", 0, KEY_READ, key.put()));
        CHECK(!key);
    }
    {
        unique_hinternet internet(InternetOpenW(L"holders", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
        CHECK(internet);
        CHECK(internet.close());
        CHECK(!internet);
    }
    {
        unique_local<BYTE> block(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, 16)));
        CHECK(block);
        CHECK(block.close());
        unique_cotaskmem<wchar_t> text(static_cast<wchar_t*>(CoTaskMemAlloc(16)));
        CHECK(text);
        CHECK(text.close());
    }
}

TEST_CASE(typed_query)
{
    com_ptr<IStream> stream;
    CHECK_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    if (!stream) return;
    // The id comes from the type asked for.
    com_ptr<ISequentialStream> sequential;
    CHECK_HR(S_OK, stream.query(sequential));
    CHECK(sequential);
    CHECK(stream.query<IUnknown>());
    com_ptr<IDispatch> dispatch;
    CHECK_HR(E_NOINTERFACE, stream.query(dispatch));
    CHECK(!dispatch);
    CHECK(!stream.query<IDispatch>());
    // An empty holder answers E_POINTER and empties the out place.
    com_ptr<IStream> empty, out = stream;
    CHECK_HR(E_POINTER, empty.query(out));
    CHECK(!out);
    CHECK(!empty.query<IStream>());
}

TEST_CASE(boundary_table)
{
    const struct {
        const char* name;
        HRESULT (*body)();
        HRESULT expected;
    } rows[] = {
        {"success passes", [] { return S_FALSE; }, S_FALSE},
        {"failure passes", [] { return E_ACCESSDENIED; }, E_ACCESSDENIED},
        {"a failed allocation", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"a failed string copy", []() -> HRESULT { throw alloc_failure(); }, E_OUTOFMEMORY},
        {"a length error", []() -> HRESULT { throw std::length_error("long"); }, E_UNEXPECTED},
        {"anything else", []() -> HRESULT { throw 7; }, E_UNEXPECTED},
    };
    for (const auto& row : rows) {
        HRESULT hr = ExceptionBoundary(row.body);
        TEST_ROW("%s", row.name);
        CHECK_MSG(hr == row.expected, "expected " + th::hex(row.expected) + ", got " + th::hex(hr));
        // The handler gets the same code, and its answer stands.
        HRESULT given = S_OK;
        bool called = false;
        const BOOL answer = ExceptionBoundary(
            [&]() -> BOOL { return SUCCEEDED(row.body()) ? 2 : 3; },
            [&](HRESULT code) -> BOOL {
                called = true;
                given = code;
                return 9;
            });
        const bool threw = row.expected == E_OUTOFMEMORY || row.expected == E_UNEXPECTED;
        CHECK_MSG(called == threw, called ? "handler called" : "handler not called");
        CHECK_MSG(answer == (threw ? 9 : SUCCEEDED(row.expected) ? 2 : 3), "answer " + std::to_string(answer));
        if (threw) CHECK_MSG(given == row.expected, "handler given " + th::hex(given));
    }
}

// The members' boundary: "Exception in Lintrop" with DISP_E_EXCEPTION, the
// error information set only when something was thrown.
TEST_CASE(guarded_table)
{
    const struct {
        const char* name;
        HRESULT (*body)();
        HRESULT expected;
        bool reported;
    } rows[] = {
        {"a failed allocation", []() -> HRESULT { throw std::bad_alloc(); }, DISP_E_EXCEPTION, true},
        {"a failed string copy", []() -> HRESULT { throw alloc_failure(); }, DISP_E_EXCEPTION, true},
        {"anything else", []() -> HRESULT { throw 7; }, DISP_E_EXCEPTION, true},
        {"a failure passes unreported", [] { return E_ACCESSDENIED; }, E_ACCESSDENIED, false},
        {"success", [] { return S_OK; }, S_OK, false},
    };
    for (const auto& row : rows) {
        SetErrorInfo(0, nullptr);
        HRESULT hr = MemberBoundary(GUID_NULL, row.body);
        TEST_ROW("%s", row.name);
        CHECK_MSG(hr == row.expected, "expected " + th::hex(row.expected) + ", got " + th::hex(hr));
        com_ptr<IErrorInfo> info;
        const bool reported = GetErrorInfo(0, info.put()) == S_OK && info;
        CHECK_MSG(reported == row.reported, reported ? "reported" : "not reported");
        if (!reported) continue;
        unique_bstr description, source;
        GUID iid = IID_IUnknown;
        info->GetDescription(description.put());
        info->GetSource(source.put());
        info->GetGUID(&iid);
        CHECK_WSTR(L"Exception in Lintrop", description.get());
        CHECK(source.empty());
        CHECK(IsEqualGUID(iid, GUID_NULL));
    }
}

TEST_CASE(system_message_table)
{
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    const struct {
        const char* name;
        HRESULT code;
        HMODULE source;
        bool found;
    } rows[] = {
        {"a Win32 code as HRESULT", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr, true},
        {"a COM code", E_OUTOFMEMORY, nullptr, true},
        {"a code nobody has", static_cast<HRESULT>(0x8004FFFF), nullptr, false},
        {"WinInet's own table", static_cast<HRESULT>(ERROR_INTERNET_TIMEOUT), wininet, true},
        {"a code WinInet's table lacks", static_cast<HRESULT>(ERROR_FILE_NOT_FOUND), wininet, false},
    };
    for (const auto& row : rows) {
        const std::wstring text = SystemMessage(row.code, row.source);
        TEST_ROW("%s", row.name);
        CHECK_MSG(!text.empty() == row.found, "\"" + th::narrow(text.c_str()) + "\"");
        // No line end, no trailing space.
        CHECK_MSG(text.empty() || (text.back() != L'\n' && text.back() != L'\r' && text.back() != L' '),
                  "ends in white space");
    }
}

TEST_MAIN()
