// The file type handler through its registration: the chunk list of files of
// several sizes (read back through MSXML, rebuilt byte for byte from the
// order child and the chunks, checked against CryptoAPI's SHA-256), the
// chunks an edit changes, repeated content, tsEdits, the properties, and the
// failures with their error information.
#include <algorithm>
#include <set>

#include "handler.h"

using namespace handler;

namespace {

// Records a failed check when creation fails and still returns the pointer, which is then null, so
// every caller tests it and leaves its test before using it.
com_ptr<IVekFileTypeHandler> Handler()
{
    com_ptr<IVekFileTypeHandler> h;
    CHECK_HR(S_OK, CreateHandler(h));
    return h;
}

// Every rule of the list format that one file's list must keep.
void CheckList(const List& list, const std::vector<uint8_t>& content, const char* what)
{
    // The case name goes into most failure details, since the same checks run for many files and
    // the source line alone would not tell which one failed.
    std::string w = what;
    th::check(list.parsed, "list parses", __FILE__, __LINE__, w + ": " + th::narrow(list.parseError.c_str()));
    th::check(list.rootName == L"m:ChunkList" && list.rootNamespace == kModuleNamespace, "root is m:ChunkList",
              __FILE__, __LINE__, w);
    // Attribute gives all ones for a missing attribute, so a list of the empty file that lacks
    // m:Size fails here instead of matching a size of zero.
    th::check(list.Attribute(L"m:Size") == content.size(), "m:Size is the file size", __FILE__, __LINE__, w);
    th::check(list.orderPresent && list.order.size() == list.chunks.size(), "m:Order names every chunk", __FILE__,
              __LINE__, w);
    // IDs must be unique because Find returns the first match: with a duplicate, Rebuild would use
    // the first chunk's bytes in both places.
    std::set<std::wstring> ids;
    uint64_t minSize = list.Attribute(L"m:MinSize"), maxSize = list.Attribute(L"m:MaxSize");
    for (size_t i = 0; i < list.chunks.size(); ++i) {
        const Chunk& c = list.chunks[i];
        th::check(!c.id.empty() && ids.insert(c.id).second, "IDs unique", __FILE__, __LINE__, w);
        // The index is tested before it is used, so an order list shorter than the chunk list
        // gives a failed check and not a read past its end.
        th::check(i < list.order.size() && list.order[i] == c.id, "chunks in file order", __FILE__, __LINE__, w);
        // The tilde is allowed because repeated chunks carry a suffix such as ~2 after the ID of
        // their first occurrence.
        bool idChars = std::all_of(c.id.begin(), c.id.end(),
                                   [](wchar_t ch) { return iswalnum(ch) || ch == L'-' || ch == L'_' || ch == L'~'; });
        th::check(idChars, "ID characters", __FILE__, __LINE__, th::narrow(c.id.c_str()));
        th::check(c.hasData, "m:Data present", __FILE__, __LINE__, w);
        // Only the last chunk may fall below the minimum, because the file ends there. A 300-byte
        // file has a minimum of 2048 / 4 = 512, and its single chunk of 300 bytes passes as the
        // last one. Even the last chunk may not be empty.
        bool last = i + 1 == list.chunks.size();
        th::check(c.data.size() <= maxSize && (last || c.data.size() >= minSize) && !c.data.empty(),
                  "chunk size within min/max", __FILE__, __LINE__, w + " size " + std::to_string(c.data.size()));
        // Twelve bytes are 96 bits and take exactly 16 base64 characters with no padding. The
        // sizes are tested before std::equal runs, as Sha256 and DecodeBase64 return an empty
        // vector on failure; the comparison then covers the first 12 of the 32 digest bytes.
        std::vector<uint8_t> digest = Sha256(c.data), check = DecodeBase64(c.check.c_str());
        th::check(c.check.size() == 16 && check.size() == 12 && digest.size() == 32 &&
                      std::equal(check.begin(), check.end(), digest.begin()),
                  "m:DataCRC is 96 bits of SHA-256 in base64", __FILE__, __LINE__, w);
    }
    // Rebuild skips an ID it cannot find, so a chunk missing from the list shows up here as
    // content that is too short. For the empty file both sides are empty.
    th::check(list.Rebuild() == content, "order plus chunks rebuild the file", __FILE__, __LINE__, w);
}

// IDs of `after` that `before` does not hold.
size_t NewIds(const List& before, const List& after)
{
    // The count goes one way only. Calling it with the arguments swapped gives the chunks that
    // disappeared.
    size_t n = 0;
    for (const auto& c : after.chunks)
        if (!before.Find(c.id)) ++n;
    return n;
}

// Runs each size through creation, list and comparison. Files up to 6 MB are checked in full both
// as one text and through the streaming interface; the larger ones only by their attributes and
// chunk count, which avoids carrying their data as base64.
TEST_CASE(files_of_every_size)
{
    auto h = Handler();
    if (!h) return;
    // The folder name depends only on the process ID, so each test makes the same folder anew
    // after the previous test's TempDir has removed it.
    TempDir dir;
    const struct {
        const char* name;
        size_t size;
        uint64_t average; // chosen from the size
        bool whole;       // the whole list checked, or (large files) its sizes and count without data
    } cases[] = {
        {"empty", 0, 2048, true},         {"one byte", 1, 2048, true},   {"below the minimum", 300, 2048, true},
        {"a few chunks", 40000, 2048, true}, {"6 MB", 6u << 20, 8192, true}, {"24 MB", 24u << 20, 16384, false},
        {"64 MB", 64u << 20, 32768, false},
    };
    for (const auto& c : cases) {
        // The seed follows from the size, so the content differs between cases but is the same on
        // every run.
        std::vector<uint8_t> content = RandomBytes(c.size, c.size + 7);
        // Every case reuses this name. WriteBytes truncates the old file, and OpenList releases
        // its handler object before returning, so the file is not still held when the next case
        // writes it.
        std::wstring path = dir.File(L"sizes.bin");
        if (!CHECK(WriteBytes(path, content))) continue;
        HRESULT hr;
        // With readData false the chunks have no data, so CheckList, which demands it, cannot be
        // used on the large files.
        List list = c.whole ? BuildList(h.get(), path, hr) : OpenList(path, hr, false);
        th::check(hr == S_OK, "BuildChunkList", __FILE__, __LINE__, std::string(c.name) + " " + th::hex(hr));
        if (c.whole) {
            CheckList(list, content, c.name);
            // The streaming interface: the same list less the data, and
            // the same bytes chunk by chunk.
            List streamed = OpenList(path, hr, true);
            th::check(hr == S_OK, "streamed list", __FILE__, __LINE__, std::string(c.name) + " " + th::hex(hr));
            CheckList(streamed, content, c.name);
            // The chunk counts are compared first and the loop stops at the first difference, so
            // the index stays valid in both lists.
            bool same = streamed.order == list.order && streamed.chunks.size() == list.chunks.size();
            for (size_t i = 0; same && i < list.chunks.size(); ++i)
                same = streamed.chunks[i].id == list.chunks[i].id && streamed.chunks[i].check == list.chunks[i].check;
            th::check(same, "the streamed list names the same chunks", __FILE__, __LINE__, c.name);
        } else {
            // Chunks of the maximum size give the fewest, chunks of the minimum size the most. For
            // 24 MB with an average of 16384 the count must lie between 25165824 / 65536 = 384 and
            // 25165824 / 4096 = 6144, both excluded.
            size_t least = c.size / (c.average * 4), most = c.size / (c.average / 4);
            th::check(list.Attribute(L"m:Size") == c.size && list.order.size() == list.chunks.size() &&
                          list.chunks.size() > least && list.chunks.size() < most,
                      "chunk count within the sizes", __FILE__, __LINE__,
                      std::string(c.name) + ": " + std::to_string(list.chunks.size()) + " chunks");
        }
        // The minimum is a quarter of the average and the maximum four times it: an average of
        // 8192 goes with 2048 and 32768.
        th::check(list.Attribute(L"m:AverageSize") == c.average && list.Attribute(L"m:MinSize") == c.average / 4 &&
                      list.Attribute(L"m:MaxSize") == c.average * 4,
                  "chunk sizes chosen from the file size", __FILE__, __LINE__, c.name);
        // An empty file has a valid list with no chunks, not one chunk of no bytes.
        if (c.size == 0) CHECK_EQ(size_t(0), list.chunks.size());
        // Both sizes are below the minimum of 512, so no cut can fall inside the file.
        if (c.size == 1 || c.size == 300) CHECK_EQ(size_t(1), list.chunks.size());
        // With a maximum of 8192, 40000 bytes need at least five chunks.
        if (c.size == 40000) CHECK(list.chunks.size() > 3);
    }
}

// Compares the raw text and not the parsed lists, so attribute order and spacing must be
// repeatable too, and nothing in the text may depend on the path or on the handler object.
TEST_CASE(same_file_twice_same_list)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    std::wstring a = dir.File(L"a.bin"), b = dir.File(L"b.bin");
    std::vector<uint8_t> content = RandomBytes(3u << 20, 11);
    CHECK(WriteBytes(a, content));
    CHECK(WriteBytes(b, content));
    unique_bstr t1, t2, t3;
    HRESULT hr;
    BuildList(h.get(), a, hr, TS_DEFAULT, &t1);
    CHECK_HR(S_OK, hr);
    BuildList(h.get(), a, hr, TS_DEFAULT, &t2);
    CHECK_HR(S_OK, hr);
    // Another handler object, another file with the same bytes.
    auto h2 = Handler();
    // If the second handler cannot be created, t3 stays null and the checks below fail.
    if (h2) BuildList(h2.get(), b, hr, TS_DEFAULT, &t3);
    CHECK(t1 && t2 && t3 && t1.length() == t2.length() && wcscmp(t1.get(), t2.get()) == 0);
    CHECK(t3 && wcscmp(t1.get(), t3.get()) == 0);
}

// Verifies that cuts follow the content: after a small edit nearly all chunks keep their IDs, so
// they need not be sent again.
TEST_CASE(edits_change_only_nearby_chunks)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    std::vector<uint8_t> content = RandomBytes(8u << 20, 23);
    std::wstring path = dir.File(L"edit.bin");
    CHECK(WriteBytes(path, content));
    HRESULT hr;
    List before = BuildList(h.get(), path, hr);
    CHECK_HR(S_OK, hr);
    // Enough chunks that a change of three at most is a small part of the file.
    CHECK(before.chunks.size() > 100);

    const size_t middle = content.size() / 2;
    std::vector<uint8_t> inserted(content), removed(content), overwritten(content), prepended;
    // A seed of its own makes these bytes differ from the ones they overwrite.
    std::vector<uint8_t> hundred = RandomBytes(100, 99);
    inserted.insert(inserted.begin() + middle, hundred.begin(), hundred.end());
    removed.erase(removed.begin() + middle, removed.begin() + middle + 100);
    std::copy(hundred.begin(), hundred.end(), overwritten.begin() + middle);
    // Shifts every byte of the file by 100. Cuts at fixed offsets would change every chunk here,
    // while cuts found from the content fall back into step after the start.
    prepended = hundred;
    prepended.insert(prepended.end(), content.begin(), content.end());
    const struct {
        const char* name;
        // Points at the vectors above, which must therefore outlive this table.
        const std::vector<uint8_t>* bytes;
    } edits[] = {{"100 bytes inserted in the middle", &inserted},
                 {"100 bytes deleted in the middle", &removed},
                 {"100 bytes overwritten in the middle", &overwritten},
                 {"100 bytes inserted at the start", &prepended}};
    for (const auto& e : edits) {
        CHECK(WriteBytes(path, *e.bytes));
        List after = BuildList(h.get(), path, hr);
        th::check(hr == S_OK, "BuildChunkList", __FILE__, __LINE__, e.name);
        CheckList(after, *e.bytes, e.name);
        // At least one new and one gone chunk shows that the edit was noticed. An insertion that
        // leaves the cuts alone replaces one chunk by one; if it also creates a cut, one chunk
        // gives way to two. The limit of three leaves room for cuts that move nearby.
        size_t added = NewIds(before, after), gone = NewIds(after, before);
        th::check(added >= 1 && added <= 3 && gone >= 1 && gone <= 3, "only the chunks around the edit change",
                  __FILE__, __LINE__,
                  std::string(e.name) + ": " + std::to_string(added) + " new, " + std::to_string(gone) + " gone of " +
                      std::to_string(before.chunks.size()));
    }
}

// Chunks with equal bytes still need distinct IDs. The first occurrence keeps the plain ID and
// later ones add a tilde and their number, which is checked by looking up the plain ID and
// comparing check value and data.
TEST_CASE(repeated_content_gets_occurrence_numbers)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    // One 256 KB block four times: its cuts repeat, so whole chunks repeat.
    std::vector<uint8_t> block = RandomBytes(256u << 10, 5), content;
    for (int i = 0; i < 4; ++i) content.insert(content.end(), block.begin(), block.end());
    std::wstring path = dir.File(L"repeat.bin");
    CHECK(WriteBytes(path, content));
    HRESULT hr;
    List list = BuildList(h.get(), path, hr);
    CHECK_HR(S_OK, hr);
    CheckList(list, content, "repeated blocks");
    size_t second = 0, fourth = 0;
    for (const auto& c : list.chunks) {
        size_t tilde = c.id.find(L'~');
        // No tilde means a first occurrence, which has nothing to be compared with.
        if (tilde == std::wstring::npos) continue;
        std::wstring base = c.id.substr(0, tilde);
        const Chunk* first = list.Find(base);
        CHECK(first && first->check == c.check && first->data == c.data);
        // The whole suffix is compared, so an ID ending in ~20 does not count as a second
        // occurrence.
        if (c.id.substr(tilde) == L"~2") ++second;
        if (c.id.substr(tilde) == L"~4") ++fourth;
    }
    // Lower bounds and not exact counts, because chunks that span the joins between blocks need
    // not repeat in each of them.
    CHECK(second > 10);
    CHECK(fourth > 10);
}

TEST_CASE(edits_argument)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    std::vector<uint8_t> content = RandomBytes(100000, 3);
    std::wstring path = dir.File(L"edits.bin");
    CHECK(WriteBytes(path, content));
    HRESULT hr;
    List full = BuildList(h.get(), path, hr, TS_DEFAULT);
    CHECK_HR(S_OK, hr);
    List yes = BuildList(h.get(), path, hr, TS_TRUE);
    CHECK_HR(S_OK, hr);
    CheckList(yes, content, "TS_TRUE");
    // TS_FALSE asked for a list without data, which no upload can store: it
    // is refused both ways, before the file is read.
    List no = BuildList(h.get(), path, hr, TS_FALSE);
    CHECK_HR(E_INVALIDARG, hr);
    // BuildList parses only after success, so a refused call leaves the default list with parsed
    // false.
    CHECK(!no.parsed);
    // The returned list is dropped; only the result code matters, and OpenList reports the first
    // call that failed.
    OpenList(path, hr, false, TS_FALSE);
    CHECK_HR(E_INVALIDARG, hr);
    List streamed = OpenList(path, hr, true, TS_TRUE);
    CHECK_HR(S_OK, hr);
    CheckList(streamed, content, "streamed, TS_TRUE");
    unique_bstr name(SysAllocString(path.c_str())), text;
    // The cast gets a raw 2 past the compiler, so the refusal has to happen at run time. The call
    // is made directly to see that no text comes back with the error.
    CHECK_HR(E_INVALIDARG, h->BuildChunkList(name.get(), static_cast<TriState>(2), text.put()));
    CHECK(!text);
}

TEST_CASE(properties_and_interfaces)
{
    auto h = Handler();
    if (!h) return;
    unique_bstr v;
    CHECK_HR(S_OK, h->get_ModuleType(v.put()));
    CHECK_WSTR(L"QuandixFile", v.get());
    CHECK_HR(S_OK, h->get_FileTypes(v.put()));
    CHECK_WSTR(L"*.*", v.get());
    CHECK_HR(E_POINTER, h->get_ModuleType(nullptr));
    CHECK_HR(E_POINTER, h->get_FileTypes(nullptr));
    // A usable file name leaves the null result pointer as the only bad argument.
    unique_bstr name(SysAllocString(L"C:\\windows\\win.ini"));
    CHECK_HR(E_POINTER, h->BuildChunkList(name.get(), TS_DEFAULT, nullptr));

    com_ptr<IDispatch> disp;
    com_ptr<ISupportErrorInfo> sei;
    com_ptr<IUnknown> unk;
    CHECK_HR(S_OK, h.query(IID_IDispatch, disp));
    CHECK_HR(S_OK, h.query(IID_ISupportErrorInfo, sei));
    // An interface the handler does not offer must be refused, which shows that the queries above
    // do not succeed for just any ID.
    CHECK_HR(E_NOINTERFACE, h.query(IID_IAltivoClient2, unk));
    if (sei) {
        CHECK_HR(S_OK, sei->InterfaceSupportsErrorInfo(IID_IVekFileTypeHandler));
        // S_FALSE is a success code too, so the exact value is compared: error information is
        // promised for the handler's own interface only.
        CHECK_HR(S_FALSE, sei->InterfaceSupportsErrorInfo(IID_IDispatch));
    }
    if (disp) {
        com_ptr<ITypeInfo> ti;
        CHECK_HR(S_OK, disp->GetTypeInfo(0, 0, ti.put()));
        unique_bstr tn;
        // MEMBERID_NIL asks for the name of the type itself and not of one of its members.
        if (ti) ti->GetDocumentation(MEMBERID_NIL, tn.put(), nullptr, nullptr, nullptr);
        CHECK_WSTR(L"IVekFileTypeHandler", tn.get());
        LPOLESTR member = const_cast<LPOLESTR>(L"BuildChunkList");
        DISPID id = 0;
        CHECK_HR(S_OK, disp->GetIDsOfNames(IID_NULL, &member, 1, 0x409, &id));
        // The number is pinned because automation clients may bind to the dispatch ID directly and
        // would break if it moved.
        CHECK_EQ(2L, long(id));
    }
    com_ptr<IVekFileTypeHandler> other;
    CHECK_HR(S_OK, CreateHandler(other, kVersionIndependentProgId));
}

// Error information of the last failing call: source and description.
using ErrorInfo = th::ErrorRecord<>;

// COM keeps one error object per thread and later calls can replace it, so this belongs directly
// after the failing call.
ErrorInfo LastError()
{
    return th::TakeErrorInfo();
}

TEST_CASE(failures_name_the_file)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    // Neither path is created. The first fails on the file name, the second already on its folder,
    // and Windows reports these with different codes.
    std::wstring missing = dir.File(L"missing.bin"), noFolder = dir.path() + L"\\no-such-folder\\x.bin";
    std::wstring locked = dir.File(L"locked.bin"), writing = dir.File(L"writing.bin");
    std::vector<uint8_t> content = RandomBytes(50000, 8);
    CHECK(WriteBytes(locked, content));
    CHECK(WriteBytes(writing, content));
    // Held with no sharing; held for writing by another handle (the handler
    // keeps writers out while it reads, so it cannot share with one).
    HANDLE hLocked = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // This handle shares both reading and writing, so the sharing violation comes from the
    // handler's own refusal to share with a writer.
    HANDLE hWriting = CreateFileW(writing.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    CHECK(hLocked != INVALID_HANDLE_VALUE && hWriting != INVALID_HANDLE_VALUE);

    // A folder gives access denied because CreateFile opens a directory only when backup semantics
    // are requested.
    const struct {
        const char* name;
        std::wstring path;
        HRESULT expected;
        const wchar_t* says;
    } cases[] = {
        {"missing file", missing, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"Cannot open the file"},
        {"missing folder", noFolder, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"Cannot open the file"},
        {"a folder", dir.path(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"Cannot open the file"},
        {"held without sharing", locked, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), L"Cannot open the file"},
        {"held open for writing", writing, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), L"Cannot open the file"},
    };
    for (const auto& c : cases) {
        // Clears the thread's error object, so a record left by the previous case cannot satisfy
        // the checks of this one.
        SetErrorInfo(0, nullptr);
        // The text starts out non-null, so finding it null afterwards shows that the old value is
        // gone and not merely that nothing was written.
        unique_bstr name(SysAllocString(c.path.c_str())), text(SysAllocString(L"stale"));
        HRESULT hr = h->BuildChunkList(name.get(), TS_DEFAULT, text.put());
        th::check(hr == c.expected, "result code", __FILE__, __LINE__,
                  std::string(c.name) + ": expected " + th::hex(c.expected) + ", got " + th::hex(hr));
        th::check(!text, "no list", __FILE__, __LINE__, c.name);
        ErrorInfo e = LastError();
        th::check(e.source == kProgId, "source is the handler's ProgID", __FILE__, __LINE__,
                  std::string(c.name) + ": " + th::narrow(e.source.c_str()));
        // A result of 0 from find means that the description begins with the phrase; the quoted
        // path may stand anywhere in it.
        th::check(e.description.find(c.says) == 0 && e.description.find(L"\"" + c.path + L"\"") != std::wstring::npos,
                  "description names the file", __FILE__, __LINE__,
                  std::string(c.name) + ": " + th::narrow(e.description.c_str()));
        th::check(IsEqualGUID(e.iid, IID_IVekFileTypeHandler), "interface id", __FILE__, __LINE__, c.name);
    }
    // Both handles must be closed before the list below is built, and before TempDir deletes the
    // files at the end of the test.
    CloseHandle(hWriting);
    CloseHandle(hLocked);

    // Released again, the same files give their lists.
    HRESULT hr;
    // Uses the same handler object, so the earlier failures must not have left it unusable.
    List list = BuildList(h.get(), locked, hr);
    CHECK_HR(S_OK, hr);
    CheckList(list, content, "after the lock ends");

    // A null name, an empty one, and one with a null character inside. The last needs its explicit
    // length of 3, since code that stops at the null would see only "a" and take it for a valid
    // name.
    const struct {
        const wchar_t* name;
        UINT length;
    } bad[] = {{nullptr, 0}, {L"", 0}, {L"a\0b", 3}};
    for (const auto& b : bad) {
        unique_bstr name(b.name ? SysAllocStringLen(b.name, b.length) : nullptr), text;
        CHECK_HR(E_INVALIDARG, h->BuildChunkList(name.get(), TS_DEFAULT, text.put()));
        CHECK(LastError().source == kProgId);
    }
}

// A file larger than the list or the request can carry is refused when it
// is opened, before a byte of it is read: sparse files of those sizes, one
// byte above each bound.
TEST_CASE(too_large_refused_at_open)
{
    auto h = Handler();
    if (!h) return;
    TempDir dir;
    // The ull suffix matters: 3056 shifted left by 20 is 3204448256, more than a 32-bit int holds.
    const struct {
        const char* name;
        uint64_t size;
        bool streamed;
    } cases[] = {
        {"one text list", (760ull << 20) + 1, false},
        {"streamed", (3056ull << 20) + 1, true},
    };
    for (const auto& c : cases) {
        std::wstring path = dir.File(L"huge.bin");
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (!CHECK(f != INVALID_HANDLE_VALUE)) continue;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(c.size);
        // Moving the end of the file sets its size without writing gigabytes of content.
        CHECK(SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f));
        // Opened with no sharing, so it must be closed first or the handler would meet a sharing
        // violation and not the size limit.
        CloseHandle(f);
        SetErrorInfo(0, nullptr);
        HRESULT hr;
        if (c.streamed) OpenList(path, hr, false);
        else BuildList(h.get(), path, hr);
        th::check(hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "too large", __FILE__, __LINE__,
                  std::string(c.name) + ": " + th::hex(hr));
        ErrorInfo e = LastError();
        // The size is one byte above the bound, so size - 1 is the bound itself, expected in plain
        // decimal: 796917760 for the text list and 3204448256 for the streamed one.
        th::check(e.description.find(L"\"" + path + L"\"") != std::wstring::npos &&
                      e.description.find(std::to_wstring(c.size - 1)) != std::wstring::npos,
                  "names the file and the largest size", __FILE__, __LINE__, th::narrow(e.description.c_str()));
        // The streamed way takes what one text cannot.
        if (!c.streamed) {
            com_ptr<IVekChunkSource> source;
            CHECK_HR(S_OK, h->QueryInterface(IID_IVekChunkSource, source.put_void()));
        }
        // Removed at once, so the first huge file does not take up space while the second is made.
        DeleteFileW(path.c_str());
    }
}

} // namespace

TEST_MAIN()
