// The chunk list's one codec, for everyone who writes or reads the format:
//     <m:ChunkList xmlns:m=... [m:Algorithm=... m:Size=... m:MinSize=... m:AverageSize=... m:MaxSize=...]>
//       <m:Order>ID ID ...</m:Order>
//       <m:Chunk ID="..."><m:DataCRC>...</m:DataCRC><m:Data>...</m:Data></m:Chunk> ...
//     </m:ChunkList>
// The writer streams into a sink of the caller's (a counter, a buffer of the
// measured length, a string), so that a list of millions of chunks is never
// held twice. The reader walks a parsed list one node at a time and keeps
// nothing of it: what is kept is the caller's. Header-only: the command line
// uses it without linking the component's code.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "base/com.h"
#include "base/errors.h"
#include "base/namespaces.h"

namespace lintrop {

// Local names of the list's elements (all in the module namespace) and the
// chunk's attribute (in none).
constexpr wchar_t kChunkListElement[] = L"ChunkList";
constexpr wchar_t kOrderElement[] = L"Order";
constexpr wchar_t kChunkElement[] = L"Chunk";
constexpr wchar_t kCheckElement[] = L"DataCRC";
constexpr wchar_t kDataElement[] = L"Data";
constexpr wchar_t kChunkIdAttribute[] = L"ID";
constexpr wchar_t kSizeAttribute[] = L"Size";

// White space as XML has it: what separates the IDs of an order.
inline bool IsListSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Calls `visit(id, length)` for each ID of an order's text, in order; stops
// at the first failure and returns it.
template <class Visit>
HRESULT ForEachOrderId(const wchar_t* text, size_t length, Visit&& visit)
{
    const wchar_t* p = text ? text : L"";
    const wchar_t* end = p + (text ? length : 0);
    for (;;) {
        while (p < end && IsListSpace(*p)) ++p;
        if (p == end) return S_OK;
        const wchar_t* id = p;
        while (p < end && !IsListSpace(*p)) ++p;
        RETURN_IF_FAILED(visit(id, static_cast<size_t>(p - id)));
    }
}

// The root's attributes of a list that states how the file was cut.
struct ChunkListHead {
    const wchar_t* algorithm;
    uint64_t size, minSize, averageSize, maxSize;
};

// Writes a list, element by element, into `Sink::Text(const wchar_t*, size_t)`.
// Values are escaped for content and attributes ("&", "<", '"'); IDs and
// check values as the handler makes them need none and go out as given.
// Data goes between OpenData and CloseData straight into the sink.
template <class Sink>
class ChunkListWriter {
public:
    explicit ChunkListWriter(Sink& sink) : sink_(sink) {}

    void Open() { Lit(L"<m:ChunkList xmlns:m=\"" LINTROP_NS_MODULE L"\">"); }
    void Open(const ChunkListHead& head)
    {
        Lit(L"<m:ChunkList xmlns:m=\"" LINTROP_NS_MODULE L"\" m:Algorithm=\"");
        Escaped(head.algorithm, wcslen(head.algorithm));
        Lit(L"\" m:Size=\"");
        Number(head.size);
        Lit(L"\" m:MinSize=\"");
        Number(head.minSize);
        Lit(L"\" m:AverageSize=\"");
        Number(head.averageSize);
        Lit(L"\" m:MaxSize=\"");
        Number(head.maxSize);
        Lit(L"\">");
    }
    void Close() { Lit(L"</m:ChunkList>"); }

    void OpenOrder()
    {
        Lit(L"<m:Order>");
        firstId_ = true;
    }
    void OrderId(const wchar_t* id, size_t length)
    {
        if (!firstId_) Lit(L" ");
        firstId_ = false;
        Escaped(id, length);
    }
    void CloseOrder() { Lit(L"</m:Order>"); }

    void OpenChunk(const wchar_t* id, size_t length)
    {
        Lit(L"<m:Chunk ID=\"");
        Escaped(id, length);
        Lit(L"\">");
    }
    // A chunk named only, as a list that asks for chunks has them.
    void EmptyChunk(const wchar_t* id, size_t length)
    {
        Lit(L"<m:Chunk ID=\"");
        Escaped(id, length);
        Lit(L"\"/>");
    }
    void Check(const wchar_t* value, size_t length)
    {
        Lit(L"<m:DataCRC>");
        Escaped(value, length);
        Lit(L"</m:DataCRC>");
    }
    void OpenData() { Lit(L"<m:Data>"); }
    void CloseData() { Lit(L"</m:Data>"); }
    void CloseChunk() { Lit(L"</m:Chunk>"); }

    // Decimal digits, for the head and for IDs' repeat counts.
    void Number(uint64_t v)
    {
        wchar_t digits[24];
        size_t n = 0;
        do {
            digits[sizeof digits / sizeof digits[0] - 1 - n++] = wchar_t(L'0' + v % 10);
            v /= 10;
        } while (v);
        sink_.Text(digits + sizeof digits / sizeof digits[0] - n, n);
    }
    // Text that the caller vouches for (an ID being put together).
    void Raw(const wchar_t* text, size_t length) { sink_.Text(text, length); }

private:
    template <size_t N>
    void Lit(const wchar_t (&text)[N])
    {
        sink_.Text(text, N - 1);
    }
    void Escaped(const wchar_t* text, size_t length)
    {
        size_t from = 0;
        for (size_t i = 0; i < length; ++i) {
            const wchar_t c = text[i];
            if (c != L'&' && c != L'<' && c != L'"') continue;
            if (i > from) sink_.Text(text + from, i - from);
            if (c == L'&') Lit(L"&amp;");
            else if (c == L'<') Lit(L"&lt;");
            else Lit(L"&quot;");
            from = i + 1;
        }
        if (length > from) sink_.Text(text + from, length - from);
    }

    Sink& sink_;
    bool firstId_ = true;
};

// A sink that appends to a string.
struct ChunkListString {
    std::wstring text;
    void Text(const wchar_t* p, size_t n) { text.append(p, n); }
};

// What a child element of a list is.
enum class ChunkListPart { Order, Chunk, Other };

namespace detail {

// Whether `node` is an element of the module namespace with that local name.
inline HRESULT IsListElement(IXMLDOMNode* node, const wchar_t* localName, bool& is)
{
    is = false;
    DOMNodeType type = NODE_INVALID;
    RETURN_IF_FAILED(node->get_nodeType(&type));
    if (type != NODE_ELEMENT) return S_OK;
    unique_bstr name, ns;
    RETURN_IF_FAILED(node->get_baseName(name.put()));
    if (!name || wcscmp(name.get(), localName) != 0) return S_OK;
    RETURN_IF_FAILED(node->get_namespaceURI(ns.put()));
    is = ns && wcscmp(ns.get(), kModuleNamespace) == 0;
    return S_OK;
}

// Calls `visit(node)` for each child of `parent`, each released before the next.
template <class Visit>
HRESULT ForEachChild(IXMLDOMNode* parent, Visit&& visit)
{
    com_ptr<IXMLDOMNode> child;
    RETURN_IF_FAILED(parent->get_firstChild(child.put()));
    while (child) {
        bool stop = false;
        RETURN_IF_FAILED(visit(child, stop));
        if (stop) return S_OK;
        com_ptr<IXMLDOMNode> next;
        RETURN_IF_FAILED(child->get_nextSibling(next.put()));
        child = std::move(next);
    }
    return S_OK;
}

} // namespace detail

// Calls `visit(part, element)` for each element child of a list (its
// m:Order, its m:Chunk elements, anything else) in document order, one node
// at a time; stops at the first failure and returns it.
template <class Visit>
HRESULT ForEachListChild(IXMLDOMNode* list, Visit&& visit)
{
    RETURN_HR_IF_NULL(E_POINTER, list);
    return detail::ForEachChild(list, [&](const com_ptr<IXMLDOMNode>& child, bool&) -> HRESULT {
        DOMNodeType type = NODE_INVALID;
        RETURN_IF_FAILED(child->get_nodeType(&type));
        if (type != NODE_ELEMENT) return S_OK;
        bool is = false;
        RETURN_IF_FAILED(detail::IsListElement(child.get(), kChunkElement, is));
        if (is) return visit(ChunkListPart::Chunk, child);
        RETURN_IF_FAILED(detail::IsListElement(child.get(), kOrderElement, is));
        return visit(is ? ChunkListPart::Order : ChunkListPart::Other, child);
    });
}

// The first child element of `parent` in the module namespace with that
// local name; none (and S_OK) when there is none.
inline HRESULT FindListChild(IXMLDOMNode* parent, const wchar_t* localName, com_ptr<IXMLDOMNode>& found)
{
    found = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, parent);
    return detail::ForEachChild(parent, [&](const com_ptr<IXMLDOMNode>& child, bool& stop) -> HRESULT {
        RETURN_IF_FAILED(detail::IsListElement(child.get(), localName, stop));
        if (stop) found = child;
        return S_OK;
    });
}

// A node's text ("" for none).
inline HRESULT ReadListText(IXMLDOMNode* node, unique_bstr& text)
{
    text.reset();
    RETURN_IF_FAILED(node->get_text(text.put()));
    if (!text) text = unique_bstr::copy(L"");
    return text ? S_OK : E_OUTOFMEMORY;
}

// A chunk's "ID" (no namespace); `present` false when it has none.
inline HRESULT ReadChunkId(IXMLDOMNode* chunk, bool& present, std::wstring& id)
{
    present = false;
    id.clear();
    com_ptr<IXMLDOMElement> element;
    RETURN_IF_FAILED(chunk->QueryInterface(IID_IXMLDOMElement, element.put_void()));
    unique_bstr name = unique_bstr::copy(kChunkIdAttribute);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
    unique_variant value;
    RETURN_IF_FAILED(element->getAttribute(name.get(), value.put()));
    if (V_VT(value.get()) != VT_BSTR) return S_OK;
    present = true;
    id.assign(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())));
    return S_OK;
}

// The text of a chunk's first child of that local name (m:DataCRC, m:Data);
// `present` false, and the text empty, when it has none.
inline HRESULT ReadChunkChild(IXMLDOMNode* chunk, const wchar_t* localName, bool& present, unique_bstr& text)
{
    text.reset();
    com_ptr<IXMLDOMNode> child;
    RETURN_IF_FAILED(FindListChild(chunk, localName, child));
    present = !!child;
    return child ? ReadListText(child.get(), text) : S_OK;
}

// The list's m:Size (or an unqualified Size) as written; `present` false
// when it states none.
inline HRESULT ReadListSize(IXMLDOMNode* list, bool& present, std::wstring& size)
{
    present = false;
    size.clear();
    com_ptr<IXMLDOMNamedNodeMap> attributes;
    RETURN_IF_FAILED(list->get_attributes(attributes.put()));
    if (!attributes) return S_OK;
    unique_bstr name = unique_bstr::copy(kSizeAttribute), ns = unique_bstr::copy(kModuleNamespace);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, ns.get());
    com_ptr<IXMLDOMNode> attribute;
    if (attributes->getQualifiedItem(name.get(), ns.get(), attribute.put()) != S_OK || !attribute) {
        attribute = nullptr;
        if (attributes->getNamedItem(name.get(), attribute.put()) != S_OK || !attribute) return S_OK;
    }
    unique_bstr text;
    RETURN_IF_FAILED(ReadListText(attribute.get(), text));
    present = true;
    size.assign(text.get(), text.length());
    return S_OK;
}

} // namespace lintrop
