#include "chunkmatch.h"

#include <string>
#include <unordered_map>

namespace lintrop {

namespace {

HRESULT Query(const wchar_t* xpath, unique_bstr& out)
{
    out = unique_bstr::copy(xpath);
    return out ? S_OK : E_OUTOFMEMORY;
}

// The chunk's "ID"; `present` false when it has none.
HRESULT ChunkId(IXMLDOMElement* chunk, bool& present, std::wstring& id)
{
    present = false;
    id.clear();
    unique_bstr name = unique_bstr::copy(L"ID");
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
    unique_variant value;
    RETURN_IF_FAILED(chunk->getAttribute(name.get(), value.put()));
    if (V_VT(value.get()) != VT_BSTR) return S_OK;
    present = true;
    id.assign(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())));
    return S_OK;
}

// The text of the chunk's m:DataCRC; empty when it has none.
HRESULT CheckValue(IXMLDOMNode* chunk, unique_bstr& value)
{
    value.reset();
    unique_bstr query;
    RETURN_IF_FAILED(Query(L"m:DataCRC", query));
    com_ptr<IXMLDOMNode> crc;
    HRESULT hr = chunk->selectSingleNode(query.get(), crc.put());
    if (FAILED(hr)) return hr;
    if (!crc) return S_OK;
    return crc->get_text(value.put());
}

// Calls `visit` for each m:Chunk child of `list` in document order, with the
// element (none for a match that is not one) and its "ID".
template <class Visit>
HRESULT ForEachChunk(IXMLDOMNode* list, Visit&& visit)
{
    unique_bstr query;
    RETURN_IF_FAILED(Query(L"m:Chunk", query));
    com_ptr<IXMLDOMNodeList> matches;
    RETURN_IF_FAILED(list->selectNodes(query.get(), matches.put()));
    RETURN_HR_IF_NULL(E_FAIL, matches.get());
    for (;;) {
        com_ptr<IXMLDOMNode> node;
        RETURN_IF_FAILED(matches->nextNode(node.put()));
        if (!node) return S_OK;
        com_ptr<IXMLDOMElement> chunk;
        bool present = false;
        std::wstring id;
        if (SUCCEEDED(node.query(IID_IXMLDOMElement, chunk)))
            RETURN_IF_FAILED(ChunkId(chunk.get(), present, id));
        else
            chunk = nullptr;
        RETURN_IF_FAILED(visit(std::move(chunk), present, std::move(id)));
    }
}

bool EqualIgnoringCase(const unique_bstr& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.get(), static_cast<int>(a.length()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

} // namespace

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

HRESULT DropUnchangedChunks(IXMLDOMNode* localList, const std::vector<com_ptr<IXMLDOMElement>>& localChunks,
                            IXMLDOMNode* storedList, ChunkComparison& result)
{
    result.remaining = localChunks.size();
    result.sameChunks = localChunks.empty();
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
            same = chunk && present && local && id == localId;
        }
        ++position;
        // The first chunk with an ID stands for it.
        if (!chunk || !present || stored.count(id)) return S_OK;
        unique_bstr value;
        RETURN_IF_FAILED(CheckValue(chunk.get(), value));
        stored.emplace(std::move(id), std::wstring(value.get() ? value.get() : L"", value.length()));
        return S_OK;
    }));
    result.sameChunks = same && position == localChunks.size();

    for (const com_ptr<IXMLDOMElement>& chunk : localChunks) {
        bool present = false;
        std::wstring id;
        RETURN_IF_FAILED(ChunkId(chunk.get(), present, id));
        auto match = present ? stored.find(id) : stored.end();
        if (match == stored.end() || match->second.empty()) continue;
        unique_bstr local;
        RETURN_IF_FAILED(CheckValue(chunk.get(), local));
        if (!local || !EqualIgnoringCase(local, match->second)) continue;
        com_ptr<IXMLDOMNode> removed;
        RETURN_IF_FAILED(localList->removeChild(chunk.get(), removed.put()));
        --result.remaining;
    }
    return S_OK;
}

} // namespace lintrop
