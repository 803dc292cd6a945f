// The chunk list's codec and base64 (base/chunklist.h, base/base64.h) on
// their own: base64 against the published vectors and its strict refusals;
// the shared fixtures (fixtures/chunklists, which the emulator's tests read
// too) read through the codec as their .expect files say, and the lists in
// the handler's form written again byte for byte from what was read.
#include <windows.h>
#include <msxml2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/chunklist.h"
#include "base/xml.h"
#include "check.h"
#include "helpers.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace {

// Texts (UTF-8) compared, both shown on a failure.
bool SameText(const std::string& expected, const std::string& actual, const char* what, int line)
{
    // Hands back the result of th::check, so a caller can branch on it; both texts are put into
    // the message whether or not they match.
    return th::check(expected == actual, what, __FILE__, line, "expected \"" + expected + "\", got \"" + actual + "\"");
}
// A macro because #actual and __LINE__ must come from the place of use: a failure then names the
// compared expression and the caller's line, not this helper.
#define CHECK_TEXT(expected, actual) SameText((expected), (actual), #actual, __LINE__)

// Gives two lower-case digits a byte, so "foo" becomes "666f6f". Unprintable bytes can be shown in
// a failure this way, and the data fields of the .expect files are compared in this form.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[3];
    // The loop variable must be unsigned: a signed char holding 0xfb would widen to a negative
    // int, print as "fffffffb" and be cut to "ff" by the three-character buffer.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST_CASE(base64_encodes_the_published_vectors)
{
    // The lengths cover zero, one and two bytes left over after the groups of three. The last
    // row's bits fb ff bf split into 62, 63, 62, 63, the two values whose letters differ between
    // the alphabets: "+/+/" against "-_-_".
    const struct {
        const char* name;
        const char* bytes;
        const char* padded;
        const char* url;  // unpadded, URL alphabet
    } rows[] = {
        {"empty", "", "", ""},
        {"one byte", "f", "Zg==", "Zg"},
        {"two bytes", "fo", "Zm8=", "Zm8"},
        {"three bytes", "foo", "Zm9v", "Zm9v"},
        {"four bytes", "foob", "Zm9vYg==", "Zm9vYg"},
        {"five bytes", "fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"six bytes", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"the last two letters", "\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        const std::string bytes = row.bytes;
        CHECK_TEXT(row.padded, lintrop::Base64(bytes));
        // Sixteen characters are enough for these rows, whose longest encoding has eight; a longer
        // row needs a larger buffer.
        wchar_t wide[16];
        // The encoder returns the position after the last letter, so the length is end - wide and
        // no terminator is relied on.
        wchar_t* end = lintrop::EncodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), wide,
                                                   lintrop::kBase64UrlAlphabet, false);
        CHECK_TEXT(row.url, th::narrow(std::wstring(wide, static_cast<size_t>(end - wide)).c_str()));
        std::string decoded;
        // Widened a character at a time, so that this case decodes wide text, while the strictness
        // case below passes narrow text.
        const std::wstring text(row.padded, row.padded + strlen(row.padded));
        CHECK(lintrop::DecodeBase64(text.data(), text.size(), decoded));
        CHECK_TEXT(Hex(bytes), Hex(decoded));
    }
}

TEST_CASE(base64_decoding_is_strict)
{
    // Two refusals rest on bits. In "Zh==" the h is 33, binary 100001, and its low four bits lie
    // beyond the single byte, so they would have to be zero as in "Zg==". In "Zm9vY" the fifth
    // letter brings only six bits, too few for a byte.
    const struct {
        const char* name;
        const char* text;
        bool valid;
        const char* bytes;
    } rows[] = {
        {"white space between", " Zm9v\r\nYmFy\t", true, "foobar"},
        {"padding", "Zg==", true, "f"},
        {"padding missing", "Zg", false, ""},
        {"padding too long", "Zg===", false, ""},
        {"padding inside", "Zg==Zm9v", false, ""},
        {"bits below the last byte", "Zh==", false, ""},
        {"URL alphabet", "-_-_", false, ""},
        {"a letter too many", "Zm9vY", false, ""},
        {"padding alone", "==", false, ""},
        {"not the alphabet", "Zm9*", false, ""},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        std::string bytes;
        // The decoder's output is compared only for valid rows; what it leaves in bytes after a
        // refusal is not tested.
        CHECK_EQ(row.valid, lintrop::DecodeBase64(row.text, strlen(row.text), bytes));
        if (row.valid) CHECK_TEXT(row.bytes, bytes);
    }
}

TEST_CASE(base64_round_trips_every_length)
{
    const std::string all = th::RandomBytes<std::string>(300, 5);
    // The bound is inclusive: n = 0 tests the empty input and n = 300 the whole buffer, with each
    // remainder of three met many times between.
    for (size_t n = 0; n <= all.size(); ++n) {
        TEST_ROW("%zu bytes", n);
        const std::string text = lintrop::Base64(all.data(), n);
        // The predicted length must be exact, not just large enough, because Write below sizes its
        // buffer with it. Four bytes, for instance, take eight letters with padding.
        CHECK_EQ(lintrop::Base64Length(n), text.size());
        std::string back;
        CHECK(lintrop::DecodeBase64(text.data(), text.size(), back));
        CHECK(back == all.substr(0, n));
    }
}

// What a fixture's .expect file says of its list.
struct Expected {
    // What holds when the .expect file has no such line: the list must parse, and it is not
    // written again.
    bool parses = true, writes = false;
    bool sized = false;
    std::string size;
    // Kept apart from the vector because an order child without ids is not the same as no order
    // child.
    bool ordered = false;
    std::vector<std::string> order;
    struct Chunk {
        std::string id, check, data;  // "-": none
    };
    std::vector<Chunk> chunks;
};

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps line ends as they are in the file, which the byte for byte comparison
    // needs. A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Expected ReadExpected(const std::string& text)
{
    Expected e;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Words are split at white space, so a carriage return left at the end of a line does not
        // stick to the last word. A line whose first word is none of the known keys is passed
        // over.
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "parses") {
            std::string v;
            words >> v;
            e.parses = v == "yes";
        } else if (key == "writes") {
            std::string v;
            words >> v;
            e.writes = v == "yes";
        } else if (key == "size") {
            words >> e.size;
            e.sized = e.size != "-";
        } else if (key == "order") {
            std::string id;
            // "order" alone means present but empty, "order -" means absent, and "order a b" gives
            // two ids. A "-" after the first id is taken as an id.
            e.ordered = true;
            while (words >> id) {
                if (id == "-" && e.order.empty()) e.ordered = false;
                else e.order.push_back(id);
            }
        } else if (key == "chunk") {
            Expected::Chunk c;
            // The three fields are positional, so an absent one has to be written as "-"; left
            // out, it would stay empty and count as present.
            words >> c.id >> c.check >> c.data;
            e.chunks.push_back(c);
        }
    }
    return e;
}

std::string Utf8(const wchar_t* text, size_t n) { return th::narrow(std::wstring(text ? text : L"", n).c_str()); }

// Surrounding white space off, letters in lower case: check values compare so.
std::string Folded(std::string s)
{
    while (!s.empty() && lintrop::IsListSpace(static_cast<wchar_t>(s.back()))) s.pop_back();
    size_t from = 0;
    while (from < s.size() && lintrop::IsListSpace(static_cast<wchar_t>(s[from]))) ++from;
    s.erase(0, from);
    // tolower is defined only for unsigned char values and EOF, hence the cast before the call.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::wstring RootAttribute(IXMLDOMElement* root, const wchar_t* name)
{
    unique_bstr n = unique_bstr::copy(name);
    lintrop::unique_variant v;
    // Compared with S_OK, not tested by SUCCEEDED, because MSXML answers S_FALSE for an attribute
    // that is missing. The result is then an empty string, which Write turns into the number 0.
    if (root->getAttribute(n.get(), v.put()) != S_OK || V_VT(v.get()) != VT_BSTR) return L"";
    return V_BSTR(v.get());
}

// What was read of a list, in the model the writer takes back.
struct ReadList {
    bool sized = false, ordered = false;
    std::wstring size;
    std::vector<std::wstring> order;
    struct Chunk {
        bool hasId = false, hasCheck = false, hasData = false;
        std::wstring id, check;
        std::string data;
        // Separate from hasData, so that a data child which does not decode is still recorded and
        // the test can report it.
        bool dataValid = false;
    };
    std::vector<Chunk> chunks;
};

// Fills the model through the codec's own readers. A failing reader ends the walk with its result;
// base64 that does not decode is no failure here, only a false dataValid.
HRESULT Read(IXMLDOMNode* list, ReadList& out)
{
    RETURN_IF_FAILED(lintrop::ReadListSize(list, out.sized, out.size));
    return lintrop::ForEachListChild(list, [&](lintrop::ChunkListPart part, const com_ptr<IXMLDOMNode>& node) -> HRESULT {
        if (part == lintrop::ChunkListPart::Order) {
            out.ordered = true;
            unique_bstr text;
            RETURN_IF_FAILED(lintrop::ReadListText(node.get(), text));
            return lintrop::ForEachOrderId(text.get(), text.length(), [&](const wchar_t* id, size_t n) -> HRESULT {
                // Copies n characters, because the id points into text, which is freed when this
                // callback returns.
                out.order.emplace_back(id, n);
                return S_OK;
            });
        }
        if (part != lintrop::ChunkListPart::Chunk) return S_OK;
        ReadList::Chunk c;
        RETURN_IF_FAILED(lintrop::ReadChunkId(node.get(), c.hasId, c.id));
        unique_bstr check, data;
        RETURN_IF_FAILED(lintrop::ReadChunkChild(node.get(), lintrop::kCheckElement, c.hasCheck, check));
        // An empty or absent check may come as a null BSTR, so L"" with length 0 is assigned in
        // its place.
        c.check.assign(check.get() ? check.get() : L"", check.length());
        RETURN_IF_FAILED(lintrop::ReadChunkChild(node.get(), lintrop::kDataElement, c.hasData, data));
        if (c.hasData) c.dataValid = lintrop::DecodeBase64(data.get(), data.length(), c.data);
        out.chunks.push_back(std::move(c));
        return S_OK;
    });
}

// The list again, in the handler's form.
std::wstring Write(IXMLDOMElement* root, const ReadList& list)
{
    lintrop::ChunkListString text;
    lintrop::ChunkListWriter<lintrop::ChunkListString> w(text);
    const std::wstring algorithm = RootAttribute(root, L"m:Algorithm");
    // The sizes go from text to number and back, so the result can match the source only where
    // that holds plain decimal numbers without leading zeros.
    w.Open({algorithm.c_str(), _wcstoui64(list.size.c_str(), nullptr, 10),
            _wcstoui64(RootAttribute(root, L"m:MinSize").c_str(), nullptr, 10),
            _wcstoui64(RootAttribute(root, L"m:AverageSize").c_str(), nullptr, 10),
            _wcstoui64(RootAttribute(root, L"m:MaxSize").c_str(), nullptr, 10)});
    // The calls follow the order of the output: root, order, chunks, close. The order part and
    // each chunk's check are written without looking at the has flags; only the data depends on
    // one.
    w.OpenOrder();
    for (const std::wstring& id : list.order) w.OrderId(id.data(), id.size());
    w.CloseOrder();
    for (const ReadList::Chunk& c : list.chunks) {
        w.OpenChunk(c.id.data(), c.id.size());
        w.Check(c.check.data(), c.check.size());
        if (c.hasData) {
            w.OpenData();
            // The buffer has exactly the encoded length. The encoder fills it in place and returns
            // its end, from which the length for Raw is taken.
            std::wstring data(lintrop::Base64Length(c.data.size()), L'\0');
            w.Raw(data.data(),
                  lintrop::EncodeBase64(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), &data[0]) -
                      data.data());
            w.CloseData();
        }
        w.CloseChunk();
    }
    w.Close();
    return text.text;
}

TEST_CASE(shared_fixtures_read_and_write_as_expected)
{
    // The names are appended directly, so the folder has to end with a separator.
    const std::string folder = LINTROP_FIXTURES;
    const char* names[] = {"normal", "empty", "order", "whitespace", "markup", "nul-character", "missing"};
    for (const char* name : names) {
        TEST_ROW("%s", name);
        const std::string xml = ReadAll(folder + name + ".xml");
        const Expected expected = ReadExpected(ReadAll(folder + name + ".expect"));
        // Catches a fixture that could not be read, which would otherwise look like a list that
        // does not parse.
        if (!CHECK(!xml.empty())) continue;
        const std::wstring text(xml.begin(), xml.end());  // the fixtures are ASCII
        com_ptr<IXMLDOMDocument> doc;
        if (!CHECK(SUCCEEDED(lintrop::CreateResultDocument(false, doc.put())))) continue;
        unique_bstr source = unique_bstr::copy(text.c_str());
        VARIANT_BOOL parsed = VARIANT_FALSE;
        const HRESULT hr = doc->loadXML(source.get(), &parsed);
        // Both results count: for malformed text loadXML returns S_FALSE, which SUCCEEDED accepts,
        // and only the flag tells that parsing failed.
        CHECK_EQ(expected.parses, SUCCEEDED(hr) && parsed == VARIANT_TRUE);
        if (!expected.parses || parsed != VARIANT_TRUE) continue;
        com_ptr<IXMLDOMElement> root;
        if (!CHECK(SUCCEEDED(doc->get_documentElement(root.put())) && root)) continue;

        ReadList list;
        if (!CHECK(SUCCEEDED(Read(root.get(), list)))) continue;
        CHECK_EQ(expected.sized, list.sized);
        if (expected.sized) CHECK_TEXT(expected.size, Utf8(list.size.c_str(), list.size.size()));
        CHECK_EQ(expected.ordered, list.ordered);
        CHECK_EQ(expected.order.size(), list.order.size());
        // Bounded by both vectors because the size check above reports a difference without
        // leaving the row.
        for (size_t i = 0; i < list.order.size() && i < expected.order.size(); ++i)
            CHECK_TEXT(expected.order[i], Utf8(list.order[i].c_str(), list.order[i].size()));
        // The loop below indexes both vectors with one counter, so unequal counts end this fixture
        // here.
        if (!CHECK(expected.chunks.size() == list.chunks.size())) continue;
        for (size_t i = 0; i < list.chunks.size(); ++i) {
            const auto& want = expected.chunks[i];
            const auto& got = list.chunks[i];
            TEST_ROW("chunk %zu", i);
            CHECK_EQ(want.id != "-", got.hasId);
            if (got.hasId) CHECK_TEXT(want.id, Utf8(got.id.c_str(), got.id.size()));
            CHECK_EQ(want.check != "-", got.hasCheck);
            if (got.hasCheck) CHECK_TEXT(Folded(want.check), Folded(Utf8(got.check.c_str(), got.check.size())));
            CHECK_EQ(want.data != "-", got.hasData);
            if (got.hasData) {
                CHECK(got.dataValid);
                // "." in the .expect file stands for a data child that is present but holds no
                // bytes. Other values must be lower-case hex, since this comparison does not fold
                // case.
                CHECK_TEXT(want.data == "." ? std::string() : want.data, Hex(got.data));
            }
        }
        if (expected.writes) {
            const std::wstring again = Write(root.get(), list);
            // Compared with the source text itself, not with a second parse, so white space,
            // attribute order and quoting have to match too.
            CHECK(again == text);
            if (again != text) fprintf(stderr, "  written: %s\n", th::narrow(again.c_str()).c_str());
        }
    }
}

} // namespace

TEST_MAIN()
