// Which local chunks an upload sends: the comparison of a file's chunk list
// with the list the service holds for the module.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/com.h"

namespace lintrop {

// The m:Chunk children of a chunk list, in document order. E_NOINTERFACE for
// a match that is not an element; E_FAIL for a chunk without an "ID": no
// stored chunk can be matched to it and no service can place it.
HRESULT CollectChunks(IXMLDOMNode* list, std::vector<com_ptr<IXMLDOMElement>>& chunks);

// What the comparison of the two lists found.
struct ChunkComparison {
    size_t remaining = 0;     // local chunks left in the list
    bool sameChunks = false;  // the service holds the file's chunks in the file's order (see below)
    std::vector<bool> dropped;  // per local chunk: removed from the list
    // Whether the list must go to the service: a chunk is left to store, or
    // the file is made of other chunks than the stored ones. With
    // content-defined chunks an edit can remove a chunk and change no other
    // (a deleted chunk, an emptied file, chunks reordered): nothing is left
    // to send but the list's order, and without it the service would keep
    // the old file.
    bool MustSend() const { return remaining > 0 || !sameChunks; }
};

// Whether the service already holds the file's order ("nothing to send"
// when no chunk is left):
// - the stored list has an m:Order child: its IDs, in order, equal the local
//   list's order (its m:Order child, or else its chunks' IDs in document
//   order). The order child is what the service rebuilds the file from; the
//   order in which it lists its chunks is its own (storage order, say).
// - it has none: only when the stored m:Chunk IDs, in document order, equal
//   the local ones in order; a service without an order child is taken to
//   list its chunks in file order, the one order it can then state.
//
// Removes from `localList` each of `localChunks` whose stored counterpart
// (the first m:Chunk child of `storedList` with the same "ID", compared
// exactly) has a non-empty m:DataCRC equal to its own, letter case aside. A
// stored chunk without m:DataCRC is one of which nothing is known; a local
// chunk without one cannot be shown unchanged: both are sent. `storedList`
// none means nothing is stored.
HRESULT DropUnchangedChunks(IXMLDOMNode* localList, const std::vector<com_ptr<IXMLDOMElement>>& localChunks,
                            IXMLDOMNode* storedList, ChunkComparison& result);

} // namespace lintrop

namespace lintrop {

// What one scan of a chunk list's text found: the root's element children
// with their spans in the text, and the runs of plain base64 character data
// (never inside a check value) that the parsed copy leaves out.
struct ListScan {
    struct Child {
        size_t begin = 0;    // its "<"
        size_t end = 0;      // just after its end tag (or its "/>")
        size_t closing = 0;  // its end tag's "</"; `end` for an empty element
        std::wstring name;   // as written, prefix included
    };
    std::vector<Child> children;
    std::vector<std::pair<size_t, size_t>> dropped;  // [begin, end) in the text
};

// Scans the text of a list; E_FAIL for text it cannot read (a document type
// declaration, markup that does not close, text outside the root), before
// anything is sent.
HRESULT ScanChunkList(std::wstring_view text, ListScan& scan);

// The text without the scan's dropped runs: what is parsed for the comparison.
HRESULT ReducedText(std::wstring_view text, const ListScan& scan, unique_bstr& out);

// The root's element children in the parsed document, in order, checked
// against the scan (same count, same names): E_FAIL when the two disagree.
HRESULT MatchScan(IXMLDOMElement* root, const ListScan& scan, std::vector<com_ptr<IXMLDOMNode>>& children);

} // namespace lintrop
