// The pieces of lintrop.exe that need no service: the progress bar (drawn on
// a real console of the prefix, absent on a file), XML printing, the file
// rebuilt from a chunk list, attachment file names.
#include <windows.h>
#include <msxml2.h>
#include <wincrypt.h>

#include <algorithm>
#include <new>
#include <string>

#include "check.h"
#include "base/com.h"
#include "download.h"
#include "files.h"
#include "handler/longpath.h"
#include "output.h"
#include "progress.h"
#include "settings.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace {

// Gives an empty pointer both when the MSXML 4.0 class cannot be created and when the text is not
// well formed, so callers test one thing. CoCreateInstance needs COM initialised on the calling
// thread; the fetches below call this from whichever thread the downloader runs them on.
com_ptr<IXMLDOMDocument> Parse(const wchar_t* xml)
{
    com_ptr<IXMLDOMDocument> doc;
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.4.0", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, doc.put_void())))
        return nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(xml);
    // loadXML answers malformed text with S_FALSE, which a FAILED test would let through, so the
    // result is judged by the VARIANT_BOOL, which starts out false.
    doc->loadXML(text.get(), &ok);
    return ok == VARIANT_TRUE ? doc : nullptr;
}

// An empty document passes through as an empty node, so a failed Parse can be handed straight in
// and the caller checks only the node.
com_ptr<IXMLDOMNode> Root(IXMLDOMDocument* doc)
{
    com_ptr<IXMLDOMElement> root;
    if (doc) doc->get_documentElement(root.put());
    return com_ptr<IXMLDOMNode>(root.get());
}

// Encodes on a single line, without the line breaks CryptBinaryToStringW adds by default; a
// failure of either call gives an empty string.
std::wstring Base64(const std::string& bytes)
{
    DWORD length = 0;
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // With no buffer the call only reports the size needed, which counts the terminating null.
    if (!CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &length)) return L"";
    std::wstring text(length, L'\0');
    if (!CryptBinaryToStringW(data, static_cast<DWORD>(bytes.size()), flags, &text[0], &length)) return L"";
    // On success the second call sets the length without the null, so this cuts the spare
    // character off. For "world" the first call reports 9, the second 8, and the text is d29ybGQ=
    // with no null at its end.
    text.resize(length);
    return text;
}

// The process id keeps parallel runs apart. Within one run each call returns the same directory:
// creating it again fails harmlessly because it exists. The test cases therefore share it and must
// use different file names. GetTempPathW ends its result with a backslash, so the name is appended
// directly.
std::wstring TempDir()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring dir = std::wstring(base) + L"lintrop-cli-unit-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A text instead of an error, so that a test can compare for the absence of a file just as for
    // its contents. As only reading is shared, a file that someone still holds open for writing
    // also comes out as "(missing)".
    if (f == INVALID_HANDLE_VALUE) return "(missing)";
    char b[4096];
    DWORD n;
    while (ReadFile(f, b, sizeof b, &n, nullptr) && n) bytes.append(b, n);
    CloseHandle(f);
    return bytes;
}

// CREATE_ALWAYS cuts an existing file to nothing first, so whatever an earlier table row left
// there is gone and the contents are these bytes alone.
void WriteAll(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
}

// What a console row shows, without trailing blanks.
std::wstring Row(HANDLE console, SHORT row)
{
    // Zeroed so that a failed query leaves a width of 0, and Row then gives an empty string
    // instead of reading stray cells.
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    GetConsoleScreenBufferInfo(console, &info);
    wchar_t text[512];
    DWORD n = 0;
    // Reads cells of the screen buffer, not a stream: the cursor stays where it is, which the
    // cursor checks below depend on. A row comes back at full width, blanks included, up to 512
    // cells, hence the trimming that follows.
    ReadConsoleOutputCharacterW(console, text, std::min<DWORD>(512, info.dwSize.X), COORD{0, row}, &n);
    std::wstring s(text, n);
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s;
}

} // namespace

// The last argument of ProgressLine is the number of cells in the bar. Cells are filled by whole
// tenths, so 42% fills 4 and 1% fills none, and percentages outside 0 to 100 are clamped before
// they are drawn or printed.
TEST_CASE(progress_line_table)
{
    // The figures after the percentage follow from percent, total and seconds. 50% of 3 MiB is 1.5
    // MiB; done in 3 s that is 512.0 KiB/s, and the other 1.5 MiB needs 3 s more. 1% of 100 MiB in
    // 1 s leaves 99 s, told as 2 min. At 100% the time left is dropped.
    static const struct {
        const wchar_t* label;
        long percent;
        // A total of 0 means the size is not known: the line then ends at the percentage, even
        // when seconds have passed.
        unsigned long long total;
        // At 0 seconds there is no rate to work out, so the rate and the time left are both
        // omitted while the byte counts stay.
        double seconds;
        const wchar_t* line;
    } cases[] = {
        {L"metrics", 0, 0, 0, L"metrics [..........]   0%"},
        {L"upload a.bin", 42, 0, 3, L"upload a.bin [####......]  42%"},
        {L"X", 250, 0, 0, L"X [##########] 100%"},
        {L"X", -5, 0, 0, L"X [..........]   0%"},
        // Bytes done, rate and time left once the transfer has run a while.
        {L"upload a.bin", 0, 3 << 20, 0, L"upload a.bin [..........]   0%  0 bytes of 3.0 MiB"},
        {L"upload a.bin", 50, 3 << 20, 0, L"upload a.bin [#####.....]  50%  1.5 MiB of 3.0 MiB"},
        {L"upload a.bin", 50, 3 << 20, 3, L"upload a.bin [#####.....]  50%  1.5 MiB of 3.0 MiB, 512.0 KiB/s, 3 s left"},
        {L"upload a.bin", 10, 100ull << 20, 1, L"upload a.bin [#.........]  10%  10.0 MiB of 100.0 MiB, 10.0 MiB/s, 9 s left"},
        {L"upload a.bin", 1, 100ull << 20, 1, L"upload a.bin [..........]   1%  1.0 MiB of 100.0 MiB, 1.0 MiB/s, 2 min left"},
        {L"upload a.bin", 100, 500, 2, L"upload a.bin [##########] 100%  500 bytes of 500 bytes, 250 bytes/s"},
    };
    for (const auto& c : cases) {
        std::wstring line = cli::ProgressLine(c.label, c.percent, c.total, c.seconds, 10);
        CHECK_WSTR(c.line, line.c_str());
    }
}

// Create refuses a handle that is no console by returning an empty pointer, so its caller has to
// test for one. A disk file stands for output that has been redirected.
TEST_CASE(progress_absent_on_a_file)
{
    std::wstring path = TempDir() + L"\\stderr.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK(!cli::IsConsole(file));
    CHECK(!cli::CConsoleProgress::Create(file));
    CloseHandle(file);
    // INVALID_HANDLE_VALUE and null are the two values GetStdHandle gives when there is no handle
    // to use, so both must be turned down like the file.
    CHECK(!cli::IsConsole(INVALID_HANDLE_VALUE));
    CHECK(!cli::CConsoleProgress::Create(nullptr));
}

// Needs a console: Wine gives a program one when it runs on a terminal
// (the test cli_console runs this case under script(1)); AllocConsole
// without a terminal or display gives handles that are no console.
TEST_CASE(progress_drawn_on_a_console)
{
    // CONOUT$ names the active screen buffer even when the standard streams are redirected. Read
    // access is needed as well as write access, because Row and the cursor checks query the
    // buffer.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    // Without a console the case ends here with no check made, so a pass outside cli_console says
    // nothing about the drawing.
    if (!cli::IsConsole(console)) {
        printf("no console: this case runs in cli_console\n");
        if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    GetConsoleScreenBufferInfo(console, &info);
    // The row the cursor is on before anything is drawn. The rows read below are counted from it,
    // since the console may already hold other text.
    SHORT top = info.dwCursorPosition.Y;
    {
        // The inner block releases the bar and its handler before the console handle they draw on
        // is closed.
        com_ptr<cli::CConsoleProgress> bar = cli::CConsoleProgress::Create(console);
        CHECK(bar);
        if (!bar) return;
        com_ptr<IQelProgress> handler;
        CHECK_HR(S_OK, bar.query(__uuidof(IQelProgress), handler));
        CHECK_HR(E_NOINTERFACE, bar.query(IID_IDispatch, handler));
        // Asked for again because a refused query must leave the out pointer null by COM's rules,
        // so the handler from the first query cannot be relied on any more.
        CHECK_HR(S_OK, bar.query(__uuidof(IQelProgress), handler));
        // The handler is told with each report which method it belongs to. SetTransfer names
        // SetModuleData as the one that moves the bar; GetModule stands for the steps around it.
        unique_bstr upload = unique_bstr::copy(L"SetModuleData"), module = unique_bstr::copy(L"GetModule");
        // One line for the whole command: the steps around the transfer show
        // 0%, the transfer moves the bar, and nothing after it redraws; a
        // shorter text leaves nothing of a longer earlier one.
        bar->SetTransfer(L"SetModuleData", 0);
        // The 40 belongs to a step before the transfer, so the row must still read 0%.
        CHECK_HR(S_OK, handler->SetProgress(module.get(), 40));
        CHECK_WSTR(cli::ProgressLine(L"lintrop", 0).c_str(), Row(console, top).c_str());
        CHECK_HR(S_OK, handler->SetProgress(upload.get(), 50));
        CHECK_HR(S_OK, handler->SetProgress(upload.get(), 100));
        // A step after the transfer reports 10, and the bar must neither fall back from 100% nor
        // change its text.
        CHECK_HR(S_OK, handler->SetProgress(module.get(), 10));
        CHECK_WSTR(cli::ProgressLine(L"lintrop", 100).c_str(), Row(console, top).c_str());
        // Text printed on either stream blanks the line first; the next
        // report draws it again below that text.
        cli::Print(console, L"a line of output\n");
        // The printed text ends in a newline, so the cursor now stands on top + 1. That row has to
        // be empty: Print clears the bar but does not draw it again by itself.
        std::wstring printed = Row(console, top), below = Row(console, top + 1);
        CHECK_WSTR(L"a line of output", printed.c_str());
        CHECK_WSTR(L"", below.c_str());
        CHECK_HR(S_OK, handler->SetProgress(upload.get(), 60));
        std::wstring redrawn = Row(console, top + 1), expected = cli::ProgressLine(L"lintrop", 60);
        CHECK_WSTR(expected.c_str(), redrawn.c_str());
        // The command's end blanks it for good: nothing of it stays after
        // the command's last line, and no later report draws it.
        bar->Finish();
        std::wstring finished = Row(console, top + 1);
        CHECK_WSTR(L"", finished.c_str());
        // A report that arrives after Finish is still answered with S_OK, so a late callback does
        // not look like an error to its sender; it just draws nothing.
        CHECK_HR(S_OK, handler->SetProgress(upload.get(), 70));
        std::wstring later = Row(console, top + 1);
        CHECK_WSTR(L"", later.c_str());
        GetConsoleScreenBufferInfo(console, &info);
        // The cursor has to be back in column 0 of the blanked row, so that whatever is written
        // next starts at the left edge with no gap above it.
        CHECK_EQ(top + 1, info.dwCursorPosition.Y);
        CHECK_EQ(0, info.dwCursorPosition.X);
    }
    CloseHandle(console);
}

// Prints an inner element, not the document, so the result must stand by itself: xmlns:s is
// declared on the envelope and has to reappear on s:Module, while the soap prefix, unused inside,
// does not. Attribute values come out in double quotes, with the quotes within them escaped. The
// line break and blanks before the comment node are dropped in favour of the printer's own
// indentation.
TEST_CASE(xml_printed_indented_and_standalone)
{
    com_ptr<IXMLDOMDocument> doc = Parse(
        L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' xmlns:s='urn:s'><soap:Body>"
        L"<s:Module a='1 &amp; &quot;2&quot;'><s:ModuleId>42</s:ModuleId><s:Name>a &lt; b &amp; c</s:Name>"
        L"<s:Empty/><Plain xmlns='urn:d'><Inner>x</Inner></Plain>\n  <!--note--></s:Module></soap:Body></soap:Envelope>");
    CHECK(doc);
    if (!doc) return;
    com_ptr<IXMLDOMNode> module;
    // MSXML 4 selects by XPath unless told otherwise. Matching on local-name() finds the element
    // whatever its prefix, without registering namespaces for the query.
    unique_bstr query = unique_bstr::copy(L"//*[local-name()='Module']");
    CHECK_HR(S_OK, doc->selectSingleNode(query.get(), module.put()));
    CHECK(module);
    if (!module) return;
    std::wstring printed = cli::FormatXml(module.get());
    CHECK_WSTR(L"<s:Module xmlns:s=\"urn:s\" a=\"1 &amp; &quot;2&quot;\">\n"
               L"  <s:ModuleId>42</s:ModuleId>\n"
               L"  <s:Name>a &lt; b &amp; c</s:Name>\n"
               L"  <s:Empty/>\n"
               L"  <Plain xmlns=\"urn:d\">\n"
               L"    <Inner>x</Inner>\n"
               L"  </Plain>\n"
               L"  <!--note-->\n"
               L"</s:Module>\n",
               printed.c_str());
    // Children are looked up by local name, so "ModuleId" finds s:ModuleId. A missing child and a
    // null node both give an empty string, not a failure.
    CHECK(cli::ChildText(module.get(), L"ModuleId") == L"42");
    CHECK(cli::ChildText(module.get(), L"Missing").empty());
    CHECK(cli::FormatXml(nullptr).empty());
}

// The value has 16 characters whatever the length of the data, and empty data has one too, so an
// empty check value in a list can never be a match.
TEST_CASE(chunk_check_value)
{
    std::wstring abc = cli::ChunkCheckValue("abc"), none = cli::ChunkCheckValue("");
    CHECK_WSTR(L"ungWv48Bz+pBQUDe", abc.c_str());
    CHECK_WSTR(L"47DEQpj8HBSa+/TI", none.c_str());
}

// The download's plan and file from chunk lists as a service might send
// them: the data of each request is the asked chunks taken from the same
// list (or, `all`, the whole list whatever was asked).
TEST_CASE(file_rebuilt_from_chunks)
{
    // "hello " = aGVsbG8g (XjI1qDRuWkWF+MWF), "world" = d29ybGQ= (SG6kYiTRu0+2gPNP).
    static const std::wstring kHead = L"<m:ChunkList xmlns:m='http://www.corvane.com/schema/module/'";
    // The check value here differs from the one in kHello2 only in the case of two letters, though
    // the data is the same. Rows that use kHello therefore pass only if the comparison ignores
    // case.
    static const std::wstring kHello = L"<m:Chunk ID='h'><m:DataCRC>xjI1QDRuWkWF+MWF</m:DataCRC><m:Data>aGVsbG8g</m:Data></m:Chunk>";
    // The same bytes as kHello under another ID: chunks are told apart by ID, not by content.
    static const std::wstring kHello2 = L"<m:Chunk ID='h~2'><m:DataCRC>XjI1qDRuWkWF+MWF</m:DataCRC><m:Data>aGVsbG8g</m:Data></m:Chunk>";
    static const std::wstring kWorld = L"<m:Chunk ID='w'><m:DataCRC>SG6kYiTRu0+2gPNP</m:DataCRC><m:Data>d29ybGQ=</m:Data></m:Chunk>";
    // Wraps the given base64 text in a chunk whose check value is right for "world", so that a
    // failing row fails over the encoding of its data and not over a wrong check value in the
    // list.
    auto world = [](const wchar_t* data) {
        return std::wstring(L"<m:Chunk ID='w'><m:DataCRC>SG6kYiTRu0+2gPNP</m:DataCRC><m:Data>") + data +
               L"</m:Data></m:Chunk>";
    };
    // In the first row the order h, w, h~2, h gives 6 + 5 + 6 + 6 = 23 bytes, the stated size. A
    // repeat is accepted there because the size confirms it; "w w" without a size is refused. A
    // stated size must be met exactly: h and w make 11 bytes, so 8 fails, and so does 6000 for h
    // alone.
    static const struct {
        const char* name;
        std::wstring xml;
        HRESULT hr;
        const char* bytes;  // the file afterwards ("old": left as it was)
        // Off in one row only, where the existing file must make the download fail with
        // ERROR_FILE_EXISTS and stay as it was.
        bool overwrite = true;
        // On in the last row only. Its order names w, and the size of 5 fits w, so what must make
        // the download fail is the unrequested h in the reply.
        bool all = false;
    } cases[] = {
        {"order with a repeat", kHead + L" m:Size='23'><m:Order> h w  h~2 h</m:Order>" + kWorld + kHello + kHello2 + L"</m:ChunkList>",
         S_OK, "hello worldhello hello "},
        {"no order: document order", kHead + L">" + kWorld + kHello + L"</m:ChunkList>", S_OK, "worldhello "},
        {"check values compared without case", kHead + L"><m:Order>h</m:Order>" + kHello + L"</m:ChunkList>", S_OK, "hello "},
        {"base64 in lines", kHead + L">" + world(L"d29y\r\n bGQ=") + L"</m:ChunkList>", S_OK, "world"},
        {"empty file, said so", kHead + L" m:Size='0'><m:Order/></m:ChunkList>", S_OK, ""},
        {"existing file without --overwrite", kHead + L">" + kWorld + L"</m:ChunkList>", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
         "old", false},
        {"empty list", kHead + L"/>", E_FAIL, "old"},
        {"no check value", kHead + L"><m:Chunk ID='x'><m:Data>d29ybGQ=</m:Data></m:Chunk></m:ChunkList>", E_FAIL, "old"},
        {"empty check value", kHead + L"><m:Chunk ID='x'><m:DataCRC/><m:Data>d29ybGQ=</m:Data></m:Chunk></m:ChunkList>",
         E_FAIL, "old"},
        {"chunk of the order missing", kHead + L"><m:Order>h q</m:Order>" + kHello + L"</m:ChunkList>", E_FAIL, "old"},
        {"wrong check value",
         kHead + L"><m:Chunk ID='w'><m:DataCRC>AAAAAAAAAAAAAAAA</m:DataCRC><m:Data>d29ybGQ=</m:Data></m:Chunk></m:ChunkList>",
         E_FAIL, "old"},
        {"size larger than the chunks", kHead + L" m:Size='6000'>" + kHello + L"</m:ChunkList>", E_FAIL, "old"},
        {"size smaller than the chunks", kHead + L" m:Size='8'><m:Order>h w</m:Order>" + kHello + kWorld + L"</m:ChunkList>",
         E_FAIL, "old"},
        {"size no number", kHead + L" m:Size='5x'>" + kWorld + L"</m:ChunkList>", E_FAIL, "old"},
        {"a chunk recurring without a size", kHead + L"><m:Order>w w</m:Order>" + kWorld + L"</m:ChunkList>", E_FAIL, "old"},
        {"a chunk listed twice", kHead + L">" + kWorld + kWorld + L"</m:ChunkList>", E_FAIL, "old"},
        {"bad base64", kHead + L">" + world(L"@@@@") + L"</m:ChunkList>", E_FAIL, "old"},
        {"junk after the base64", kHead + L">" + world(L"d29ybGQ=junk") + L"</m:ChunkList>", E_FAIL, "old"},
        {"base64 cut", kHead + L">" + world(L"d29ybGQ") + L"</m:ChunkList>", E_FAIL, "old"},
        {"chunk without data", kHead + L"><m:Chunk ID='b'><m:DataCRC>SG6kYiTRu0+2gPNP</m:DataCRC></m:Chunk></m:ChunkList>",
         E_FAIL, "old"},
        {"chunk without ID", kHead + L"><m:Chunk><m:DataCRC>SG6kYiTRu0+2gPNP</m:DataCRC><m:Data>aGVsbG8g</m:Data></m:Chunk></m:ChunkList>",
         E_FAIL, "old"},
        {"chunks not asked for", kHead + L" m:Size='5'><m:Order>w</m:Order>" + kWorld + kHello + L"</m:ChunkList>", E_FAIL,
         "old", true, true},
    };
    const std::wstring dir = TempDir(), path = dir + L"\\rebuilt.bin";
    for (const auto& c : cases) {
        // Puts known contents at the target before each row, so that a failed download can be
        // shown to have left the file alone.
        WriteAll(path, "old");
        com_ptr<IXMLDOMDocument> doc = Parse(c.xml.c_str());
        th::check(bool(doc), "parsed", __FILE__, __LINE__, c.name);
        if (!doc) continue;
        cli::ChunkPlan plan;
        cli::Rebuilt done;
        std::wstring problem;
        // A list can be refused here already, in which case nothing is fetched. The table does not
        // say which of the two steps refuses, only what the outcome is.
        HRESULT hr = cli::PlanChunks(Root(doc.get()).get(), plan, problem);
        int requests = 0;
        if (SUCCEEDED(hr)) {
            // Plays the service: it parses the row's list afresh for each request and removes the
            // chunks that were not asked for, so the reply has the same check values and data as
            // the plan's source.
            auto fetch = [&](IXMLDOMNode* asked, com_ptr<IXMLDOMNode>& list) -> HRESULT {
                ++requests;
                com_ptr<IXMLDOMDocument> reply = Parse(c.xml.c_str());
                list = Root(reply.get());
                std::wstring askedXml = cli::FormatXml(asked);
                // Removes one chunk per pass and then selects again, so no index is used on a list
                // that has changed under it. With w asked for out of w, h and h~2, the first pass
                // removes h, the second h~2, and the third finds nothing and stops. When `all` is
                // set the loop does not start and the reply stays whole.
                for (com_ptr<IXMLDOMNode> child; !c.all;) {
                    // Each listed chunk not asked for goes.
                    com_ptr<IXMLDOMNodeList> chunks;
                    unique_bstr query = unique_bstr::copy(L"*[local-name()='Chunk']");
                    list->selectNodes(query.get(), chunks.put());
                    long n = 0;
                    chunks->get_length(&n);
                    bool removed = false;
                    for (long i = 0; i < n && !removed; ++i) {
                        chunks->get_item(i, child.put());
                        std::wstring id;
                        cli::AttributeText(child.get(), L"ID", id);
                        // The quotes belong to the search text: without the closing one, ID h
                        // would be found inside h~2. Both kinds are tried so that the test does
                        // not depend on how the printer quotes.
                        if (askedXml.find(L"ID=\"" + id + L"\"") == std::wstring::npos &&
                            askedXml.find(L"ID='" + id + L"'") == std::wstring::npos) {
                            com_ptr<IXMLDOMNode> gone;
                            list->removeChild(child.get(), gone.put());
                            removed = true;
                        }
                    }
                    if (!removed) break;
                }
                return S_OK;
            };
            // With null for the second way, all requests go through this one fetch.
            hr = cli::DownloadFile(plan, fetch, nullptr, path, c.overwrite, done, problem);
        }
        th::check(hr == c.hr, "result", __FILE__, __LINE__, std::string(c.name) + ": " + th::hex(hr));
        th::check(ReadAll(path) == c.bytes, "file", __FILE__, __LINE__, std::string(c.name) + ": " + ReadAll(path));
        // Holds when exactly one of the two is true: a failure must come with a text, and a
        // success must leave the text empty.
        th::check(FAILED(hr) != problem.empty(), "problem told", __FILE__, __LINE__, c.name);
        WIN32_FIND_DATAW found;
        // The target's directory may hold no .part file after a row, whether the download
        // succeeded or failed. FindFirstFileW gives INVALID_HANDLE_VALUE when nothing matches.
        HANDLE search = FindFirstFileW((dir + L"\\*.part").c_str(), &found);
        th::check(search == INVALID_HANDLE_VALUE, "no partial file", __FILE__, __LINE__, c.name);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        if (SUCCEEDED(hr)) th::check(done.bytes == strlen(c.bytes), "bytes", __FILE__, __LINE__, c.name);
    }
    // The plan is good in this last check, but the target lies under directories that do not
    // exist. Such a failure must also be told in words.
    cli::ChunkPlan plan;
    cli::Rebuilt done;
    std::wstring problem;
    com_ptr<IXMLDOMDocument> doc = Parse((kHead + L">" + kHello + L"</m:ChunkList>").c_str());
    CHECK_HR(S_OK, cli::PlanChunks(Root(doc.get()).get(), plan, problem));
    CHECK(FAILED(cli::DownloadFile(plan, [](IXMLDOMNode*, com_ptr<IXMLDOMNode>&) { return S_OK; }, nullptr,
                                   TempDir() + L"\\no\\such\\dir\\f", false, done, problem)));
    CHECK(!problem.empty());
}

// A download of several requests through two ways, the second on a thread
// of its own: replies that come late on either way, failures on either, an
// exception, a second way that cannot open. The file is written in its
// order or not at all, and the second way is closed on its own thread.
TEST_CASE(file_rebuilt_through_two_ways)
{
    // 40 chunks without a stated size: 4 a request, 10 requests; the file's
    // order runs against the list's.
    static const int kChunks = 40;
    std::wstring list = L"<m:ChunkList xmlns:m='http://www.corvane.com/schema/module/'><m:Order>";
    std::string expected;
    // The order counts down from c39 to c0 while the chunks below are listed from c0 up, so a file
    // written in list order, or in the order replies arrive, does not equal the expected bytes.
    for (int i = kChunks - 1; i >= 0; --i) {
        list += L"c" + std::to_wstring(i) + L" ";
        expected += "chunk " + std::to_string(i) + ";";
    }
    list += L"</m:Order>";
    // Makes a chunk's bytes from its ID by dropping the leading c: c7 gives "chunk 7;". The check
    // values, the replies and the expected file all agree through this rule.
    auto data = [](const std::wstring& id) { return "chunk " + std::string(id.begin() + 1, id.end()) + ";"; };
    for (int i = 0; i < kChunks; ++i) {
        const std::wstring id = L"c" + std::to_wstring(i);
        // Only the check value is listed, with no data: the bytes have to come from the fetches.
        list += L"<m:Chunk ID='" + id + L"'><m:DataCRC>" + cli::ChunkCheckValue(data(id)) + L"</m:DataCRC></m:Chunk>";
    }
    list += L"</m:ChunkList>";
    com_ptr<IXMLDOMDocument> doc = Parse(list.c_str());
    cli::ChunkPlan plan;
    std::wstring problem;
    // Planned once and used for all the rows below, so a download, even a failed one, must leave
    // the plan fit for the next.
    CHECK_HR(S_OK, cli::PlanChunks(Root(doc.get()).get(), plan, problem));

    // What a way does on its n-th request (from 1).
    enum Act { Serve, Late, Fail, BadData, Throw };
    using Script = Act (*)(int n);
    // The scripts are lambdas without captures, so they convert to plain function pointers and
    // keep no state; the request number is handed to them instead.
    static const struct {
        const char* name;
        Script first, second;
        bool opens;
        HRESULT hr;
        // Compared only when the download fails, which is why the rows that succeed leave it out.
        cli::Rebuilt::Cause cause;
    } cases[] = {
        {"the first way's replies late", [](int) { return Late; }, [](int) { return Serve; }, true, S_OK},
        {"the second way's replies late", [](int) { return Serve; }, [](int) { return Late; }, true, S_OK},
        {"the second way fails on its second request", [](int) { return Late; },
         [](int n) { return n == 2 ? Fail : Serve; }, true, HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED),
         cli::Rebuilt::Cause::SecondWay},
        {"the first way fails on its second request", [](int n) { return n == 2 ? Fail : Late; },
         [](int) { return Late; }, true, HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED),
         cli::Rebuilt::Cause::FirstWay},
        {"bad data on the second way", [](int) { return Late; }, [](int) { return BadData; }, true, E_FAIL,
         cli::Rebuilt::Cause::Checks},
        {"an exception on the second way", [](int) { return Late; }, [](int n) { return n == 2 ? Throw : Serve; },
         true, E_OUTOFMEMORY, cli::Rebuilt::Cause::Exception},
        {"no second way", [](int) { return Serve; }, [](int) { return Serve; }, false, S_OK},
    };
    const std::wstring dir = TempDir(), path = dir + L"\\two-ways.bin";
    for (const auto& c : cases) {
        // The rows that fail expect no file at all, so the one written by an earlier row has to go
        // first.
        DeleteFileW(path.c_str());
        // A way's fetch: the asked chunks, in a document of its own thread.
        auto way = [&](Script script, int& requests) {
            // The script is captured by value because it is a parameter of `way`, which has
            // returned by the time the fetch runs. The request counter can be captured by
            // reference: it is a variable of the loop body and outlives the download.
            return [&, script](IXMLDOMNode* asked, com_ptr<IXMLDOMNode>& reply) -> HRESULT {
                const Act act = script(++requests);
                if (act == Fail) return HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED);
                // Thrown out of the fetch on purpose. The downloader has to catch it on the second
                // way's thread, where an escaping exception would end the process, and hand it
                // back as E_OUTOFMEMORY.
                if (act == Throw) throw std::bad_alloc();
                // The delay also leaves the other way time to take its share. If the first way
                // answered at once in the rows where the second has to fail, it could take all ten
                // requests before the second got to its failing one.
                if (act == Late) Sleep(40);
                std::wstring xml = L"<m:ChunkList xmlns:m='http://www.corvane.com/schema/module/'>";
                com_ptr<IXMLDOMNodeList> chunks;
                asked->selectNodes(unique_bstr::copy(L"*").get(), chunks.put());
                // nextNode returns S_FALSE and a null node at the end of the list, which ends the
                // loop.
                for (com_ptr<IXMLDOMNode> chunk; chunks && chunks->nextNode(chunk.put()) == S_OK && chunk;) {
                    std::wstring id;
                    cli::AttributeText(chunk.get(), L"ID", id);
                    const std::string bytes = act == BadData ? std::string("other") : data(id);
                    // The reply carries no check value, so the data can only be compared with the
                    // one in the plan. "other" matches none of them, which is how the bad data row
                    // comes to fail with Cause::Checks.
                    xml += L"<m:Chunk ID='" + id + L"'><m:Data>" + Base64(bytes) + L"</m:Data></m:Chunk>";
                }
                xml += L"</m:ChunkList>";
                // Creates a COM object on the calling thread, so the second way's thread must have
                // COM initialised before its first fetch.
                com_ptr<IXMLDOMDocument> document = Parse(xml.c_str());
                reply = Root(document.get());
                return reply ? S_OK : E_FAIL;
            };
        };
        // Plain variables, although the second way's thread changes some of them. Reading them
        // after DownloadFile returns relies on that thread having finished by then.
        int firstRequests = 0, secondRequests = 0, opened = 0, closed = 0;
        DWORD openThread = 0, closeThread = 0;
        // Two callbacks: the first opens the way and hands over its fetch, the second closes it.
        // The checks below ask for the close even when the open was refused, so the closing code
        // must cope with a way that never opened. A refused open is no failure of the download:
        // the first way does all the work and the result is S_OK.
        cli::SecondWay second{[&](cli::FetchChunks& fetch) -> HRESULT {
                                  ++opened;
                                  openThread = GetCurrentThreadId();
                                  if (!c.opens) return E_ACCESSDENIED;
                                  fetch = way(c.second, secondRequests);
                                  return S_OK;
                              },
                              [&] {
                                  ++closed;
                                  closeThread = GetCurrentThreadId();
                              }};
        cli::Rebuilt done;
        problem.clear();
        HRESULT hr = cli::DownloadFile(plan, way(c.first, firstRequests), &second, path, true, done, problem);
        th::check(hr == c.hr, "result", __FILE__, __LINE__, std::string(c.name) + ": " + th::hex(hr));
        // A download that fails before the second way opens need not open it.
        th::check(opened == closed && (opened == 1 || (FAILED(hr) && opened == 0)),
                  "the second way opened and closed once", __FILE__, __LINE__, c.name);
        // Opening and closing must happen on the same thread, and that thread must not be the
        // caller's.
        th::check(!opened || (openThread == closeThread && openThread != GetCurrentThreadId()),
                  "on a thread of its own", __FILE__, __LINE__, c.name);
        if (SUCCEEDED(hr)) {
            th::check(ReadAll(path) == expected, "file in its order", __FILE__, __LINE__, c.name);
            // 40 chunks at 4 a request make 10 exchanges, counted over both ways together, however
            // the work was split between them.
            th::check(done.exchanges == 10 && done.chunks == kChunks, "requests and chunks", __FILE__, __LINE__,
                      std::string(c.name) + ": " + std::to_string(done.exchanges));
            // When the second way opens it must have served at least one request, even in the row
            // where the first way answers at once and the second is late; when it does not open,
            // its fetch must never run.
            th::check(done.ways == (c.opens ? 2u : 1u) && (secondRequests > 0) == c.opens,
                      "the second way asked", __FILE__, __LINE__,
                      std::string(c.name) + ": " + std::to_string(secondRequests));
        } else {
            // The cause tells the two ways apart although both fail with the same HRESULT, so the
            // code alone would not show which one broke.
            th::check(done.cause == c.cause, "what failed", __FILE__, __LINE__, c.name);
            th::check(ReadAll(path) == "(missing)", "no file", __FILE__, __LINE__, c.name);
            th::check(c.cause != cli::Rebuilt::Cause::Checks || problem.find(L"does not match") != std::wstring::npos,
                      "problem told", __FILE__, __LINE__, c.name);
        }
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir + L"\\*.part").c_str(), &found);
        th::check(search == INVALID_HANDLE_VALUE, "no partial file", __FILE__, __LINE__, c.name);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }
}

// Letters, digits, dot, hyphen and underscore pass; other characters, non-ASCII letters and blanks
// included, become underscores. Dots at the start and the end are dropped, so
// "..\..\windows\win.ini" loses its first two dots and each backslash turns into an underscore:
// the result has no separator left and cannot leave the directory.
TEST_CASE(attachment_file_names)
{
    // Windows reserves names such as con, nul, com1 and lpt9 in any case and even with an
    // extension, so they get an underscore in front. "console" and "comx" only begin like one and
    // stay as they are.
    static const struct {
        const wchar_t* id;
        const wchar_t* name;
    } cases[] = {
        {L"logo.png", L"logo.png"},
        {L"uuid:1234-ab_CD", L"uuid_1234-ab_CD"},
        {L"..\\..\\windows\\win.ini", L"_.._windows_win.ini"},
        {L"../etc/passwd", L"_etc_passwd"},
        {L"...", L"attachment-3"},
        {L"", L"attachment-3"},
        {L"C:\\x", L"C__x"},
        {L"con", L"_con"},
        {L"NUL.txt", L"_NUL.txt"},
        {L"com1", L"_com1"},
        {L"lpt9.log", L"_lpt9.log"},
        {L"console", L"console"},
        {L"comx", L"comx"},
        {L"caf\x00e9", L"caf_"},
        {L"notes.", L"notes"},
        {L"notes...", L"notes"},
        {L"a b ", L"a_b_"},
    };
    for (const auto& c : cases) {
        // The 3 shows up only when nothing usable is left of the ID, as with "..." or an empty
        // one: the name is then attachment-3.
        std::wstring name = cli::AttachmentFileName(c.id, 3);
        CHECK_WSTR(c.name, name.c_str());
    }
}

TEST_CASE(long_attachment_names_shortened)
{
    // Longer than a file name may be once the name beside it is added: the
    // start and the extension kept, a digest of the whole between.
    const std::wstring stem(300, L'a'), other = stem.substr(0, 299) + L"b";
    // The extension is what the shortened name must still end in; an empty one asks nothing of the
    // ending.
    static const struct {
        const char* name;
        std::wstring given;
        const wchar_t* extension;
    } cases[] = {
        {"with an extension", stem + L".txt", L".txt"},
        {"without one", stem, L""},
        {"a dot far from the end", stem.substr(0, 100) + L"." + stem, L""},
        {"just at the limit", std::wstring(cli::kMaxAttachmentName - 4, L'x') + L".pdf", L".pdf"},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        std::wstring name = cli::AttachmentFileName(c.given, 1);
        CHECK(name.size() <= cli::kMaxAttachmentName);
        // A name that was changed must use nearly all the room, at most one character short of the
        // limit; otherwise it has to be the given one.
        CHECK(name.size() >= cli::kMaxAttachmentName - 1 || name == c.given);
        CHECK(name.compare(name.size() - wcslen(c.extension), std::wstring::npos, c.extension) == 0);
        CHECK(name.compare(0, 50, c.given, 0, 50) == 0);
    }
    // The two stems differ only in their 300th character, far behind the part that is kept, so
    // only the digest can tell the names apart. The next check shows that the attachment's number
    // has no part in it.
    CHECK(cli::AttachmentFileName(stem + L".txt", 1) != cli::AttachmentFileName(other + L".txt", 1));
    CHECK(cli::AttachmentFileName(stem, 1) == cli::AttachmentFileName(stem, 2));
}

TEST_CASE(long_path_forms)
{
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    // Relative and rooted paths resolve against the current directory, so it is set to a known
    // one: "..\f.txt" then has to give C:\f.txt.
    CHECK(SetCurrentDirectoryW(L"C:\\windows"));
    // 3 + 120 + 1 + 120 + 1 + 80 + 4 = 329 characters, past the usual limit of 260, with each part
    // still short enough to be a file name.
    const std::wstring deep = L"C:\\" + std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e') + L"\\" +
                              std::wstring(80, L'f') + L".bin";
    static const struct {
        const char* name;
        std::wstring path;
        std::wstring longForm;
    } cases[] = {
        {"drive", L"C:\\x\\y.bin", L"\\\\?\\C:\\x\\y.bin"},
        {"drive, over 260 characters", deep, L"\\\\?\\" + deep},
        {"forward slashes", L"C:/x/y.bin", L"\\\\?\\C:\\x\\y.bin"},
        {"dots", L"C:\\x\\..\\y\\.\\z", L"\\\\?\\C:\\y\\z"},
        {"share", L"\\\\server\\share\\f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
        {"share, forward slashes", L"//server/share/d/../f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
        {"already long", L"\\\\?\\C:\\a\\b", L"\\\\?\\C:\\a\\b"},
        {"already long, share", L"\\\\?\\UNC\\s\\h\\f", L"\\\\?\\UNC\\s\\h\\f"},
        {"device", L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
        {"relative", L"rel\\f.txt", L"\\\\?\\C:\\windows\\rel\\f.txt"},
        {"relative, up", L"..\\f.txt", L"\\\\?\\C:\\f.txt"},
        {"relative, forward slashes", L"a/b/../c", L"\\\\?\\C:\\windows\\a\\c"},
        {"rooted on the current drive", L"\\x\\y", L"\\\\?\\C:\\x\\y"},
        {"empty", L"", L""},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        std::wstring got = lintrop::LongPath(c.path);
        CHECK_WSTR(c.longForm.c_str(), got.c_str());
    }
    // The current directory belongs to the whole process, so it is put back for the cases that run
    // after this one.
    SetCurrentDirectoryW(before);
}

// Two names get equal keys when Windows would open the same file for both: case does not count,
// nor do dots and blanks at the end. A differing extension or a suffix such as -2 keeps them
// apart.
TEST_CASE(names_alike_on_windows)
{
    static const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"Report", L"report", true},     {L"notes.", L"notes", true},   {L"notes ", L"NOTES", true},
        {L"notes.txt", L"notes.TXT", true}, {L"notes.txt", L"notes", false}, {L"a-2", L"a", false},
    };
    for (const auto& c : cases)
        th::check((cli::FileNameKey(c.a) == cli::FileNameKey(c.b)) == c.same, "same file", __FILE__, __LINE__,
                  std::string(c.same ? "alike: " : "apart: ") + std::to_string(wcslen(c.a)));
}

// The normal form has a leading backslash, the root's full name and no backslash at the end. Short
// root names are expanded whatever their case, so "\hkcu\Software\X\" becomes
// "\HKEY_CURRENT_USER\Software\X". A root alone is accepted; a path that does not start with a
// known root is refused, not completed with a default.
TEST_CASE(settings_key_forms)
{
    static const struct {
        const wchar_t* given;
        const wchar_t* normalized;  // none: no root named
    } cases[] = {
        {L"HKCU\\Software\\X", L"\\HKEY_CURRENT_USER\\Software\\X"},
        {L"HKEY_CURRENT_USER\\Software\\X", L"\\HKEY_CURRENT_USER\\Software\\X"},
        {L"\\HKEY_CURRENT_USER\\Software\\X", L"\\HKEY_CURRENT_USER\\Software\\X"},
        {L"\\hkcu\\Software\\X\\", L"\\HKEY_CURRENT_USER\\Software\\X"},
        {L"HKLM\\SOFTWARE\\Corvane", L"\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane"},
        {L"HKEY_CURRENT_USER", L"\\HKEY_CURRENT_USER"},
        {L"Software\\X", nullptr},
        {L"", nullptr},
        {L"HKXX\\Software", nullptr},
    };
    for (const auto& c : cases) {
        std::wstring out;
        bool ok = cli::NormalizeRegistryKey(c.given, out);
        CHECK_EQ(c.normalized != nullptr, ok);
        // The text is compared only when one is expected and one was given: refused keys have a
        // null here, and a mismatch between the two has already been reported by the check above.
        if (c.normalized && ok) CHECK_WSTR(c.normalized, out.c_str());
    }
}

TEST_MAIN()
