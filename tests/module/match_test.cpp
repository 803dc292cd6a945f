// Which local chunks an upload keeps: the comparison of a file's chunk list
// with the stored one, in the real DOM of the test prefix.
#include <algorithm>

#include "check.h"
#include "base/xml.h"
#include "module/chunkmatch.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

const std::string kListHead = "<m:ChunkList xmlns:m=\"http://www.corvane.com/schema/module/\">";

// A chunk list document with the query prefixes bound, as the upload makes it.
com_ptr<IXMLDOMElement> List(const std::string& chunks, com_ptr<IXMLDOMDocument>& document)
{
    com_ptr<IXMLDOMElement> root;
    CHECK_HR(S_OK, CreateResultDocument(false, document.put()));
    if (!document) return root;
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(W(kListHead + chunks + "</m:ChunkList>").c_str());
    CHECK_HR(S_OK, document->loadXML(text.get(), &ok));
    CHECK(ok == VARIANT_TRUE);
    CHECK_HR(S_OK, SetSelectionNamespaces(document.get()));
    CHECK_HR(S_OK, document->get_documentElement(root.put()));
    return root;
}

std::string Chunk(const std::string& id, const std::string& crc)
{
    return "<m:Chunk ID=\"" + id + "\"><m:DataCRC>" + crc + "</m:DataCRC><m:Data>ZGF0YQ==</m:Data></m:Chunk>";
}

// The IDs of the m:Chunk children left, space separated.
std::string Ids(IXMLDOMNode* list)
{
    std::vector<com_ptr<IXMLDOMElement>> chunks;
    if (FAILED(CollectChunks(list, chunks))) return "(error)";
    std::string ids;
    for (auto& chunk : chunks) {
        unique_variant id;
        chunk->getAttribute(unique_bstr::copy(L"ID").get(), id.put());
        ids += (ids.empty() ? "" : " ") + th::narrow(V_VT(id.get()) == VT_BSTR ? V_BSTR(id.get()) : L"?");
    }
    return ids;
}

struct Row {
    const char* name;
    std::string local;
    std::string stored;  // "-" : no stored list
    const char* kept;
    unsigned remaining;
    bool send;  // the list must go out
};

} // namespace

TEST_CASE(chunks_sent)
{
    const Row rows[] = {
        {"all equal", Chunk("a", "AAAA") + Chunk("b", "BBBB"), Chunk("a", "AAAA") + Chunk("b", "BBBB"), "", 0, false},
        {"check values differing in letter case", Chunk("a", "aBcD"), Chunk("a", "AbCd"), "", 0, false},
        {"different check value", Chunk("a", "AAAA"), Chunk("a", "AAAB"), "a", 1, true},
        {"empty stored value", Chunk("a", "AAAA"), Chunk("a", ""), "a", 1, true},
        {"empty stored and local value", Chunk("a", ""), Chunk("a", ""), "a", 1, true},
        {"stored chunk without check value", Chunk("a", "AAAA"), "<m:Chunk ID=\"a\"/>", "a", 1, true},
        {"local chunk without check value", "<m:Chunk ID=\"a\"><m:Data>eA==</m:Data></m:Chunk>",
         Chunk("a", "AAAA"), "a", 1, true},
        {"missing stored chunk", Chunk("a", "AAAA") + Chunk("n", "NNNN"), Chunk("a", "AAAA"), "n", 1, true},
        {"stored chunks without local counterpart", Chunk("a", "AAAA"), Chunk("z", "ZZZZ") + Chunk("a", "AAAA"), "", 0, true},
        {"IDs compared with letter case", Chunk("a1", "AAAA"), Chunk("A1", "AAAA"), "a1", 1, true},
        {"first stored chunk with the ID counts", Chunk("a", "2222"), Chunk("a", "1111") + Chunk("a", "2222"), "a", 1, true},
        {"stored list empty", Chunk("a", "AAAA"), "", "a", 1, true},
        {"no stored list", Chunk("a", "AAAA"), "-", "a", 1, true},
        {"stored chunk of another vocabulary", Chunk("a", "AAAA"),
         "<Chunk xmlns=\"urn:other\" ID=\"a\"><DataCRC>AAAA</DataCRC></Chunk>", "a", 1, true},
        // IDs are data: an ID shaped like a query changes nothing.
        {"ID shaped like a query", Chunk("x' or '1'='1", "AAAA"), Chunk("y", "AAAA"), "x' or '1'='1", 1, true},
        {"ID closing the predicate", Chunk("q']|//m:Chunk[@ID='y", "AAAA"), Chunk("y", "AAAA"),
         "q']|//m:Chunk[@ID='y", 1, true},
        {"ID with quotes and brackets matched as text", Chunk("a&quot;]'[", "AAAA"), Chunk("a&quot;]'[", "aaaa"), "", 0, false},
        // Nothing left to send, yet the file changed: the order must still go out.
        {"one chunk deleted", Chunk("a", "AAAA") + Chunk("c", "CCCC"),
         Chunk("a", "AAAA") + Chunk("b", "BBBB") + Chunk("c", "CCCC"), "", 0, true},
        {"chunks reordered", Chunk("b", "BBBB") + Chunk("a", "AAAA"), Chunk("a", "AAAA") + Chunk("b", "BBBB"), "", 0,
         true},
        {"file emptied", "", Chunk("a", "AAAA"), "", 0, true},
        {"empty file, nothing stored", "", "", "", 0, false},
        {"empty file, no stored list", "", "-", "", 0, false},
        {"stored chunk without ID", Chunk("a", "AAAA"), Chunk("a", "AAAA") + "<m:Chunk/>", "", 0, true},
        // A stored order child decides, whatever order the service lists its
        // chunks in (storage order, say).
        {"reordered, service lists chunks as the new order", "<m:Order>b a</m:Order>" + Chunk("b", "BBBB") +
         Chunk("a", "AAAA"), "<m:Order>a b</m:Order>" + Chunk("b", "BBBB") + Chunk("a", "AAAA"), "", 0, true},
        {"same order, service lists chunks in another", "<m:Order>a b</m:Order>" + Chunk("a", "AAAA") +
         Chunk("b", "BBBB"), "<m:Order>a b</m:Order>" + Chunk("b", "BBBB") + Chunk("a", "AAAA"), "", 0, false},
        {"stored order, local list without one", Chunk("b", "BBBB") + Chunk("a", "AAAA"),
         "<m:Order>a b</m:Order>" + Chunk("a", "AAAA") + Chunk("b", "BBBB"), "", 0, true},
        {"stored order with a repeat", "<m:Order>a b</m:Order>" + Chunk("a", "AAAA") + Chunk("b", "BBBB"),
         "<m:Order>a b a</m:Order>" + Chunk("a", "AAAA") + Chunk("b", "BBBB"), "", 0, true},
        {"stored order in other white space", "<m:Order>a b</m:Order>" + Chunk("a", "AAAA") + Chunk("b", "BBBB"),
         "<m:Order>\n a\t b </m:Order>" + Chunk("b", "BBBB") + Chunk("a", "AAAA"), "", 0, false},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        com_ptr<IXMLDOMDocument> localDoc, storedDoc;
        com_ptr<IXMLDOMElement> local = List(row.local, localDoc), stored;
        if (row.stored != "-") stored = List(row.stored, storedDoc);
        std::vector<com_ptr<IXMLDOMElement>> chunks;
        CHECK_HR(S_OK, CollectChunks(local.get(), chunks));
        ChunkComparison found;
        found.remaining = 99;
        CHECK_HR(S_OK, DropUnchangedChunks(local.get(), chunks, stored.get(), found));
        std::string kept = Ids(local.get());
        CHECK_STR(row.kept, kept);
        CHECK_EQ(row.remaining, static_cast<unsigned>(found.remaining));
        CHECK_EQ(row.send, found.MustSend());
    }
}

// Only unchanged m:Chunk elements leave the list: the order child and the
// root's attributes go out as the handler wrote them.
TEST_CASE(other_children_stay)
{
    com_ptr<IXMLDOMDocument> localDoc, storedDoc;
    com_ptr<IXMLDOMElement> local =
        List("<m:Order>a b</m:Order>" + Chunk("a", "AAAA") + Chunk("b", "BBBB"), localDoc);
    com_ptr<IXMLDOMElement> stored = List(Chunk("a", "aaaa"), storedDoc);
    std::vector<com_ptr<IXMLDOMElement>> chunks;
    CHECK_HR(S_OK, CollectChunks(local.get(), chunks));
    ChunkComparison found;
    CHECK_HR(S_OK, DropUnchangedChunks(local.get(), chunks, stored.get(), found));
    CHECK_EQ(1u, static_cast<unsigned>(found.remaining));
    // Wine's DOM indents what it serialises; the layout is no part of the list.
    std::string xml = XmlOf(local.get());
    xml.erase(std::remove_if(xml.begin(), xml.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }), xml.end());
    CHECK_STR(kListHead + "<m:Order>a b</m:Order>" + Chunk("b", "BBBB") + "</m:ChunkList>", xml);
}

TEST_CASE(local_chunk_without_id)
{
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<IXMLDOMElement> local = List(Chunk("a", "AAAA") + "<m:Chunk><m:DataCRC>B</m:DataCRC></m:Chunk>", doc);
    std::vector<com_ptr<IXMLDOMElement>> chunks;
    CHECK_HR(E_FAIL, CollectChunks(local.get(), chunks));
    // An empty ID is an ID.
    local = List("<m:Chunk ID=\"\"><m:DataCRC>B</m:DataCRC></m:Chunk>", doc);
    CHECK_HR(S_OK, CollectChunks(local.get(), chunks));
    CHECK_EQ(1u, static_cast<unsigned>(chunks.size()));
}

// The scan of a list's text: the root's element children with their spans,
// long base64 runs inside chunks' children left out (never a check value),
// and text it cannot read refused; the parse of the reduced copy must see
// the same children.
TEST_CASE(list_scan)
{
    const std::string data(600, 'Q');
    const std::string crc(600, 'C');
    const struct {
        const char* name;
        std::string text;
        HRESULT scanned;
        const char* children;  // names, space separated
        size_t dropped;        // characters left out
        HRESULT matched;       // the parse of the reduced copy against the scan
    } rows[] = {
        {"handler's list", kListHead + "<m:Order>a</m:Order><m:Chunk ID=\"a\"><m:DataCRC>x</m:DataCRC><m:Data>" + data +
                               "</m:Data></m:Chunk></m:ChunkList>",
         S_OK, "m:Order m:Chunk", 600, S_OK},
        {"prolog, comments, white space", "<?xml version=\"1.0\"?>\n<!-- c -->" + kListHead +
                                              "\n <m:Chunk ID='a' x = \"1>\" ><!-- <m:Chunk> --><m:Data><![CDATA[<]]>" +
                                              data + "</m:Data></m:Chunk>\n</m:ChunkList>\n<!-- after -->",
         S_OK, "m:Chunk", 600, S_OK},
        {"a long check value stays", kListHead + "<m:Chunk ID=\"a\"><m:DataCRC>" + crc +
                                         "</m:DataCRC></m:Chunk></m:ChunkList>",
         S_OK, "m:Chunk", 0, S_OK},
        {"data inside a check value stays", kListHead + "<m:Chunk ID=\"a\"><m:DataCRC><i>" + crc +
                                                "</i></m:DataCRC></m:Chunk></m:ChunkList>",
         S_OK, "m:Chunk", 0, S_OK},
        {"data not plain base64 stays", kListHead + "<m:Chunk><m:Data>" + data + "&amp;</m:Data></m:Chunk></m:ChunkList>",
         S_OK, "m:Chunk", 0, S_OK},
        {"empty elements", kListHead + "<m:Order/><m:Chunk ID=\"a\"/></m:ChunkList>", S_OK, "m:Order m:Chunk", 0, S_OK},
        {"document type", "<!DOCTYPE x []>" + kListHead + "</m:ChunkList>", E_FAIL, "", 0, S_OK},
        {"unclosed", kListHead + "<m:Chunk>", E_FAIL, "", 0, S_OK},
        {"end tag of another element", kListHead + "<m:Chunk></m:Data></m:ChunkList>", E_FAIL, "", 0, S_OK},
        {"text after the root", kListHead + "</m:ChunkList>x", E_FAIL, "", 0, S_OK},
        {"markup in an attribute", kListHead + "<m:Chunk ID=\"<\"/></m:ChunkList>", E_FAIL, "", 0, S_OK},
        // The scan takes an entity's markup for text; the parse does not.
        {"an escaped tag is text", "<!-- x --><r><a>&lt;b/></a></r>", S_OK, "a", 0, S_OK},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        std::wstring text = W(row.text);
        ListScan scan;
        CHECK_HR(row.scanned, ScanChunkList(text, scan));
        if (FAILED(row.scanned)) continue;
        std::string names;
        for (const auto& c : scan.children) names += (names.empty() ? "" : " ") + th::narrow(c.name.c_str());
        CHECK_STR(row.children, names);
        size_t dropped = 0;
        for (const auto& run : scan.dropped) dropped += run.second - run.first;
        CHECK_EQ(row.dropped, dropped);
        for (const auto& c : scan.children) {
            CHECK(text[c.begin] == L'<' && text[c.end - 1] == L'>' && c.closing <= c.end && c.closing > c.begin);
        }
        unique_bstr reduced;
        CHECK_HR(S_OK, ReducedText(text, scan, reduced));
        CHECK_EQ(text.size() - dropped, static_cast<size_t>(reduced.length()));
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, CreateResultDocument(false, doc.put()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        CHECK_HR(S_OK, doc->loadXML(reduced.get(), &ok));
        com_ptr<IXMLDOMElement> root;
        CHECK_HR(S_OK, doc->get_documentElement(root.put()));
        std::vector<com_ptr<IXMLDOMNode>> children;
        if (root) CHECK_HR(row.matched, MatchScan(root.get(), scan, children));
    }
    // Element children the scan did not see: refused.
    ListScan scan;
    CHECK_HR(S_OK, ScanChunkList(W(kListHead + "<m:Order/></m:ChunkList>"), scan));
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<IXMLDOMElement> root = List("<m:Order/><m:Chunk ID=\"a\"/>", doc);
    std::vector<com_ptr<IXMLDOMNode>> children;
    CHECK_HR(E_FAIL, MatchScan(root.get(), scan, children));
    scan.children[0].name = L"m:Other";
    root = List("<m:Order/>", doc);
    CHECK_HR(E_FAIL, MatchScan(root.get(), scan, children));
}

TEST_MAIN()
