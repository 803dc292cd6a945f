/*
 * Compares a local chunk list with a stored one to remove the chunks that need no sending, and
 * shortens large list texts before they are parsed. On the DOM side, CollectChunks gathers the
 * chunk elements that DropUnchangedChunks then compares and removes. On the text side,
 * ScanChunkList records where the root's children lie and which long data runs can go, ReducedText
 * copies the text without those runs, and MatchScan pairs the parsed children with the recorded
 * ones. The last two rely on a scan that succeeded.
 */
#include "chunkmatch.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "base/chunklist.h"
#include "base/xml.h"

namespace lintrop {

namespace {

// The chunk's "ID" (the element none when the node is not one).
HRESULT ChunkId(IXMLDOMElement* chunk, bool& present, std::wstring& id)
{
    return ReadChunkId(chunk, present, id);
}

// The text of the chunk's m:DataCRC; none when it has none.
HRESULT CheckValue(IXMLDOMNode* chunk, unique_bstr& value)
{
    bool found = false;
    return ReadChunkChild(chunk, kCheckElement, found, value);
}

// Calls `visit` for each m:Chunk child of `list` in document order, with the
// element (none for a match that is not one) and its "ID".
template <class Visit>
HRESULT ForEachChunk(IXMLDOMNode* list, Visit&& visit)
{
    return ForEachListChild(list, [&](ChunkListPart part, const com_ptr<IXMLDOMNode>& node) -> HRESULT {
        if (part != ChunkListPart::Chunk) return S_OK;
        com_ptr<IXMLDOMElement> chunk;
        bool present = false;
        std::wstring id;
        if (SUCCEEDED(node.query(IID_IXMLDOMElement, chunk)))
            RETURN_IF_FAILED(ChunkId(chunk.get(), present, id));
        else
            chunk = nullptr;
        return visit(std::move(chunk), present, std::move(id));
    });
}

// Ordinal, so the locale plays no part: "AB12" equals "ab12". Lengths are passed, so the
// comparison does not stop at a NUL.
bool EqualIgnoringCase(const unique_bstr& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.get(), static_cast<int>(a.length()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

} // namespace

// Strict about the list: a match that is not an element, or a chunk without an ID, fails the whole
// call. `chunks` then holds those gathered before the failure.
HRESULT CollectChunks(IXMLDOMNode* list, std::vector<com_ptr<IXMLDOMElement>>& chunks)
{
    chunks.clear();
    RETURN_HR_IF_NULL(E_POINTER, list);
    return ForEachChunk(list, [&](com_ptr<IXMLDOMElement> chunk, bool present, std::wstring) -> HRESULT {
        if (!chunk) return E_NOINTERFACE;
        if (!present) return E_FAIL;
        chunks.push_back(std::move(chunk));
        return S_OK;
    });
}

namespace {

// The IDs of a list's m:Order child, split at white space; `present` false
// when the list has none.
HRESULT OrderIds(IXMLDOMNode* list, bool& present, std::vector<std::wstring>& ids)
{
    present = false;
    ids.clear();
    com_ptr<IXMLDOMNode> order;
    RETURN_IF_FAILED(FindListChild(list, kOrderElement, order));
    if (!order) return S_OK;
    // An m:Order element counts as present even when it yields no IDs.
    present = true;
    unique_bstr text;
    RETURN_IF_FAILED(ReadListText(order.get(), text));
    return ForEachOrderId(text.get(), text.length(), [&](const wchar_t* id, size_t length) -> HRESULT {
        ids.emplace_back(id, length);
        return S_OK;
    });
}

} // namespace

// Removes a chunk from localList when its ID and check value both match the stored list, and tells
// whether the two lists give the same sequence. localChunks must be children of localList in
// document order, because they are compared by position; result.dropped runs parallel to it. A
// failure part-way does not put back chunks already removed.
HRESULT DropUnchangedChunks(IXMLDOMNode* localList, const std::vector<com_ptr<IXMLDOMElement>>& localChunks,
                            IXMLDOMNode* storedList, ChunkComparison& result)
{
    // These values are the whole answer when nothing is stored: every chunk remains, and the lists
    // are the same only if the local one is empty.
    result.remaining = localChunks.size();
    result.sameChunks = localChunks.empty();
    result.dropped.assign(localChunks.size(), false);
    RETURN_HR_IF_NULL(E_POINTER, localList);
    if (!storedList) return S_OK;

    // One walk over the stored list, indexed by ID. The IDs come from files
    // and from the service: they are compared as texts and never become part
    // of a query. The walk also compares the stored IDs, in order, with the
    // local ones; a stored chunk without an ID makes the lists differ.
    std::unordered_map<std::wstring, std::wstring> stored;
    size_t position = 0;
    bool same = true;
    RETURN_IF_FAILED(ForEachChunk(storedList, [&](com_ptr<IXMLDOMElement> chunk, bool present,
                                                  std::wstring id) -> HRESULT {
        if (same) {
            bool local = false;
            std::wstring localId;
            if (position < localChunks.size())
                RETURN_IF_FAILED(ChunkId(localChunks[position].get(), local, localId));
            // `local` stays false once the stored list runs past the local one, so a longer stored
            // list differs here. After the first difference no more local IDs are read.
            same = chunk && present && local && id == localId;
        }
        // Counts stored chunks without an ID and repeated ones too, as the length check after the
        // walk needs the full number.
        ++position;
        // The first chunk with an ID stands for it.
        if (!chunk || !present || stored.count(id)) return S_OK;
        unique_bstr value;
        RETURN_IF_FAILED(CheckValue(chunk.get(), value));
        stored.emplace(std::move(id), std::wstring(value.get() ? value.get() : L"", value.length()));
        return S_OK;
    }));
    // A stored list that is only the beginning of the local one leaves `same` true: A B against A
    // B C stops at position 2 of 3, and the count tells them apart.
    result.sameChunks = same && position == localChunks.size();
    bool storedOrdered = false;
    std::vector<std::wstring> storedOrder;
    RETURN_IF_FAILED(OrderIds(storedList, storedOrdered, storedOrder));
    // A stored m:Order replaces the answer from the walk, since it can differ from the order of
    // the chunk elements: chunks A and B may be ordered A B A.
    if (storedOrdered) {
        bool localOrdered = false;
        std::vector<std::wstring> localOrder;
        RETURN_IF_FAILED(OrderIds(localList, localOrdered, localOrder));
        // Without an m:Order of its own, the local list is taken in document order: chunks A and B
        // compare as A B.
        if (!localOrdered) {
            for (const com_ptr<IXMLDOMElement>& chunk : localChunks) {
                bool present = false;
                std::wstring id;
                RETURN_IF_FAILED(ChunkId(chunk.get(), present, id));
                localOrder.push_back(std::move(id));
            }
        }
        result.sameChunks = storedOrder == localOrder;
    }

    for (size_t k = 0; k < localChunks.size(); ++k) {
        const com_ptr<IXMLDOMElement>& chunk = localChunks[k];
        bool present = false;
        std::wstring id;
        RETURN_IF_FAILED(ChunkId(chunk.get(), present, id));
        auto match = present ? stored.find(id) : stored.end();
        // An empty stored check value cannot confirm a match, so the chunk stays in the list.
        if (match == stored.end() || match->second.empty()) continue;
        unique_bstr local;
        RETURN_IF_FAILED(CheckValue(chunk.get(), local));
        // The same ID alone is not enough: the local check value must exist and agree as well.
        if (!local || !EqualIgnoringCase(local, match->second)) continue;
        com_ptr<IXMLDOMNode> removed;
        // The loop walks the vector, which holds its own references, so removing a child does not
        // disturb it.
        RETURN_IF_FAILED(localList->removeChild(chunk.get(), removed.put()));
        result.dropped[k] = true;
        --result.remaining;
    }
    return S_OK;
}

} // namespace lintrop

namespace lintrop {

namespace {

// Character data shorter than this is kept: it costs the parse nothing.
constexpr size_t kLongRun = 256;

// Padding and line breaks count, since wrapped base64 contains them. A space, a tab or the "&" of
// an entity does not, so a run with one of these is kept whole.
bool IsBase64(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' ||
           c == L'/' || c == L'=' || c == L'\r' || c == L'\n';
}

bool IsNameEnd(wchar_t c) { return IsListSpace(c) || c == L'/' || c == L'>' || c == L'=' || c == L'<'; }

// "m:DataCRC" gives "DataCRC". The prefix is cut off, not resolved to its namespace, so the name
// counts under any prefix.
std::wstring_view LocalName(std::wstring_view name)
{
    size_t colon = name.find(L':');
    return colon == std::wstring_view::npos ? name : name.substr(colon + 1);
}

// The scanner over one text: positions only, nothing copied but names.
class Scanner {
public:
    // The text must outlive the scanner, which keeps views into it.
    Scanner(std::wstring_view text, ListScan& scan) : t_(text), scan_(scan) {}

    HRESULT Run()
    {
        // A byte order mark is stepped over, but recorded positions still count from the start of
        // the text with the mark included.
        if (!t_.empty() && t_[0] == 0xFEFF) ++p_;
        // Before the root: white space, comments, processing instructions.
        for (;;) {
            SkipSpace();
            if (Starts(L"<?")) RETURN_IF_FAILED(SkipPast(L"?>"));
            else if (Starts(L"<!--")) RETURN_IF_FAILED(SkipPast(L"-->"));
            else break;
        }
        // Comments are already behind, so "<!" here begins a declaration such as DOCTYPE, which is
        // refused.
        if (!Starts(L"<") || Starts(L"<!") || Starts(L"</")) return E_FAIL;
        bool empty = false;
        std::wstring_view root;
        RETURN_IF_FAILED(StartTag(root, empty));
        // A root like <m:ChunkList/> has no end tag; looking for one would fail a complete
        // document.
        if (!empty) RETURN_IF_FAILED(Content());
        // After it: white space, comments, processing instructions only.
        for (;;) {
            SkipSpace();
            if (p_ == t_.size()) return S_OK;
            if (Starts(L"<?")) RETURN_IF_FAILED(SkipPast(L"?>"));
            else if (Starts(L"<!--")) RETURN_IF_FAILED(SkipPast(L"-->"));
            else return E_FAIL;
        }
    }

private:
    // p_ never passes the end of the text, which substr requires. Near the end the view comes out
    // shorter than `s` and simply does not match.
    bool Starts(std::wstring_view s) const { return t_.substr(p_, s.size()) == s; }
    void SkipSpace()
    {
        while (p_ < t_.size() && IsListSpace(t_[p_])) ++p_;
    }
    HRESULT SkipPast(std::wstring_view s)
    {
        size_t at = t_.find(s, p_);
        if (at == std::wstring_view::npos) return E_FAIL;
        p_ = at + s.size();
        return S_OK;
    }
    HRESULT Name(std::wstring_view& name)
    {
        size_t start = p_;
        while (p_ < t_.size() && !IsNameEnd(t_[p_])) ++p_;
        // An empty name fails, which refuses "< a" and "</>".
        if (p_ == start) return E_FAIL;
        name = t_.substr(start, p_ - start);
        return S_OK;
    }
    // At "<": reads the start tag up to and past its ">" or "/>".
    HRESULT StartTag(std::wstring_view& name, bool& empty)
    {
        ++p_;
        RETURN_IF_FAILED(Name(name));
        for (;;) {
            SkipSpace();
            if (p_ >= t_.size()) return E_FAIL;
            if (Starts(L"/>")) {
                p_ += 2;
                empty = true;
                return S_OK;
            }
            if (t_[p_] == L'>') {
                ++p_;
                empty = false;
                return S_OK;
            }
            std::wstring_view attribute;
            RETURN_IF_FAILED(Name(attribute));
            SkipSpace();
            if (p_ >= t_.size() || t_[p_] != L'=') return E_FAIL;
            ++p_;
            SkipSpace();
            if (p_ >= t_.size() || (t_[p_] != L'"' && t_[p_] != L'\'')) return E_FAIL;
            const wchar_t quote = t_[p_++];
            // The value ends at the quote that opened it, so a ">" or the other kind of quote
            // inside does not end the tag early.
            size_t close = t_.find(quote, p_);
            if (close == std::wstring_view::npos) return E_FAIL;
            // XML allows no bare "<" in an attribute value.
            if (t_.substr(p_, close - p_).find(L'<') != std::wstring_view::npos) return E_FAIL;
            p_ = close + 1;
        }
    }
    // The root's content, up to and past its end tag.
    HRESULT Content()
    {
        // Open elements below the root, and how many of them are check values.
        std::vector<std::wstring_view> open;
        size_t inCheckValue = 0;
        // open.size() is the depth below the root: 0 between chunks, 1 directly inside m:Chunk, 2
        // inside m:Data.
        for (;;) {
            if (p_ >= t_.size()) return E_FAIL;
            if (t_[p_] != L'<') {
                // The run reaches to the next "<". In m:Data, 300 base64 characters are recorded
                // as start to start + 300, while 200, or 300 with one space among them, are kept.
                // The text of m:Order lies at depth 1 and is kept at any length.
                size_t start = p_;
                bool plain = true;
                for (; p_ < t_.size() && t_[p_] != L'<'; ++p_)
                    if (!IsBase64(t_[p_])) plain = false;
                // Only data inside a chunk's child, never a check value's.
                if (plain && open.size() >= 2 && !inCheckValue && p_ - start >= kLongRun)
                    scan_.dropped.emplace_back(start, p_);
                continue;
            }
            if (Starts(L"<!--")) {
                RETURN_IF_FAILED(SkipPast(L"-->"));
            } else if (Starts(L"<![CDATA[")) {
                // Skipped whole and never recorded, so data in a CDATA section stays in the
                // reduced text.
                RETURN_IF_FAILED(SkipPast(L"]]>"));
            } else if (Starts(L"<?")) {
                RETURN_IF_FAILED(SkipPast(L"?>"));
            } else if (Starts(L"<!")) {
                return E_FAIL;
            } else if (Starts(L"</")) {
                const size_t at = p_;
                p_ += 2;
                std::wstring_view name;
                RETURN_IF_FAILED(Name(name));
                SkipSpace();
                if (p_ >= t_.size() || t_[p_] != L'>') return E_FAIL;
                ++p_;
                // The root is not pushed on `open`, so an end tag that finds it empty closes the
                // root.
                if (open.empty()) return S_OK;  // the root's end tag
                if (open.back() != name) return E_FAIL;
                if (LocalName(name) == L"DataCRC") --inCheckValue;
                open.pop_back();
                // Empty after the pop means that a child of the root has just closed, the one
                // added last. In <a><b>x</b></a>, b begins at 3, closes at 7 and ends at 11.
                if (open.empty()) {
                    scan_.children.back().closing = at;
                    scan_.children.back().end = p_;
                }
            } else {
                const size_t at = p_;
                std::wstring_view name;
                bool empty = false;
                RETURN_IF_FAILED(StartTag(name, empty));
                if (open.empty()) {
                    // For a child written as "<x/>" these positions are final, with `closing` and
                    // `end` both just past the tag. Otherwise the end tag overwrites them.
                    ListScan::Child child;
                    child.begin = at;
                    child.name.assign(name.data(), name.size());
                    child.closing = child.end = p_;
                    scan_.children.push_back(std::move(child));
                }
                if (!empty) {
                    open.push_back(name);
                    if (LocalName(name) == L"DataCRC") ++inCheckValue;
                }
            }
        }
    }

    std::wstring_view t_;
    ListScan& scan_;
    size_t p_ = 0;
};

} // namespace

// Reads the text without a parser and gives E_FAIL for a structure it cannot follow. `scan` is
// filled along the way, so after a failure it may hold part of the list.
HRESULT ScanChunkList(std::wstring_view text, ListScan& scan)
{
    scan = ListScan();
    try {
        return Scanner(text, scan).Run();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// `scan` must come from this same text: its runs are in ascending order and do not overlap, and
// the copying depends on both. Its positions refer to the full text, not to the copy.
HRESULT ReducedText(std::wstring_view text, const ListScan& scan, unique_bstr& out)
{
    out.reset();
    size_t dropped = 0;
    for (const auto& run : scan.dropped) dropped += run.second - run.first;
    // 1000 characters with the runs 100-400 and 500-900 leave 300.
    const size_t length = text.size() - dropped;
    // Keeps the copy just under 2^30 characters, which also makes the cast to UINT lossless.
    if (length > 0x3FFFFFF0u) return E_OUTOFMEMORY;
    // With no source the characters are left unset but the terminator is written; the copies below
    // fill exactly `length` of them.
    unique_bstr copy(SysAllocStringLen(nullptr, static_cast<UINT>(length)));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy.get());
    wchar_t* d = copy.get();
    size_t from = 0;
    // Copies the gap before each run, and the tail follows after the loop: with the runs above,
    // 0-100, 400-500 and then 900-1000.
    for (const auto& run : scan.dropped) {
        memcpy(d, text.data() + from, (run.first - from) * sizeof(wchar_t));
        d += run.first - from;
        from = run.second;
    }
    memcpy(d, text.data() + from, (text.size() - from) * sizeof(wchar_t));
    out = std::move(copy);
    return S_OK;
}

// Pairs the root's element children with scan.children by index, which connects each node to its
// place in the full text. Text and comment nodes are passed over, as the scan records none. Use
// `children` only on success, since a mismatch leaves those paired so far.
HRESULT MatchScan(IXMLDOMElement* root, const ListScan& scan, std::vector<com_ptr<IXMLDOMNode>>& children)
{
    children.clear();
    RETURN_HR_IF_NULL(E_POINTER, root);
    com_ptr<IXMLDOMNode> node;
    RETURN_IF_FAILED(root->get_firstChild(node.put()));
    while (node) {
        DOMNodeType type = NODE_INVALID;
        RETURN_IF_FAILED(node->get_nodeType(&type));
        if (type == NODE_ELEMENT) {
            // Checked before the index is used: an element more than the scan saw is a mismatch.
            if (children.size() >= scan.children.size()) return E_FAIL;
            unique_bstr name;
            RETURN_IF_FAILED(node->get_nodeName(name.put()));
            // Both names keep their prefix, so "m:Chunk" matches only "m:Chunk".
            const std::wstring& scanned = scan.children[children.size()].name;
            if (std::wstring_view(name.get() ? name.get() : L"", name.length()) != scanned) return E_FAIL;
            children.push_back(node);
        }
        com_ptr<IXMLDOMNode> next;
        RETURN_IF_FAILED(node->get_nextSibling(next.put()));
        node = std::move(next);
    }
    // Fewer elements than scanned is a mismatch too.
    return children.size() == scan.children.size() ? S_OK : E_FAIL;
}

} // namespace lintrop
