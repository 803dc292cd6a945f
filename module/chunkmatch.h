// Which local chunks an upload sends: the comparison of a file's chunk list
// with the list the service holds for the module.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <vector>

#include "../core/com.h"

namespace lintrop {

// The m:Chunk children of a chunk list, in document order. E_NOINTERFACE for
// a match that is not an element; E_FAIL for a chunk without an "ID": no
// stored chunk can be matched to it and no service can place it.
HRESULT CollectChunks(IXMLDOMNode* list, std::vector<com_ptr<IXMLDOMElement>>& chunks);

// What the comparison of the two lists found.
struct ChunkComparison {
    size_t remaining = 0;     // local chunks left in the list
    bool sameChunks = false;  // the stored m:Chunk IDs, in document order, are the local ones
    // Whether the list must go to the service: a chunk is left to store, or
    // the file is made of other chunks than the stored ones. With
    // content-defined chunks an edit can remove a chunk and change no other
    // (a deleted chunk, an emptied file, chunks reordered): nothing is left
    // to send but the list's order, and without it the service would keep
    // the old file.
    bool MustSend() const { return remaining > 0 || !sameChunks; }
};

// Removes from `localList` each of `localChunks` whose stored counterpart
// (the first m:Chunk child of `storedList` with the same "ID", compared
// exactly) has a non-empty m:DataCRC equal to its own, letter case aside. A
// stored chunk without m:DataCRC is one of which nothing is known; a local
// chunk without one cannot be shown unchanged: both are sent. `storedList`
// none means nothing is stored.
HRESULT DropUnchangedChunks(IXMLDOMNode* localList, const std::vector<com_ptr<IXMLDOMElement>>& localChunks,
                            IXMLDOMNode* storedList, ChunkComparison& result);

} // namespace lintrop
