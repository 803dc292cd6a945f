#include "xml.h"

#include <cstring>
#include <cwchar>
#include <string_view>
#include <utility>
#include <vector>

#include "namespaces.h"

namespace lintrop {

namespace {

HRESULT SetDocumentProperty(IXMLDOMDocument* document, const wchar_t* name, unique_variant value)
{
    RETURN_HR_IF_NULL(E_POINTER, document);
    com_ptr<IXMLDOMDocument2> document2;
    RETURN_IF_FAILED(document->QueryInterface(kIidXMLDOMDocument2, document2.put_void()));
    unique_bstr property = unique_bstr::copy(name);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, property.get());
    HRESULT hr = document2->setProperty(property.get(), *value.get());
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

HRESULT SetSelectionNamespaces(IXMLDOMDocument* document)
{
    unique_variant list = variant_of(kSelectionNamespaces);
    if (V_VT(list.get()) != VT_BSTR) return E_OUTOFMEMORY;
    return SetDocumentProperty(document, L"SelectionNamespaces", std::move(list));
}

HRESULT SelectInXPath(IXMLDOMDocument* document)
{
    unique_variant language = variant_of(L"XPath");
    if (V_VT(language.get()) != VT_BSTR) return E_OUTOFMEMORY;
    return SetDocumentProperty(document, L"SelectionLanguage", std::move(language));
}

HRESULT CreateResultDocument(bool freeThreaded, IXMLDOMDocument** documentOut)
{
    RETURN_HR_IF_NULL(E_POINTER, documentOut);
    *documentOut = nullptr;
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(CreateDocumentObject(freeThreaded, document.put()));
    RETURN_IF_FAILED(document->put_validateOnParse(VARIANT_TRUE));
    RETURN_IF_FAILED(document->put_async(VARIANT_FALSE));
    *documentOut = document.detach();
    return S_OK;
}

HRESULT GuardAgainstHostileInput(IXMLDOMDocument* document)
{
    RETURN_HR_IF_NULL(E_POINTER, document);
    RETURN_IF_FAILED(document->put_resolveExternals(VARIANT_FALSE));
    // Not every MSXML knows it; a DTD is refused before the document sees the text anyway.
    IgnoreFailure(SetDocumentProperty(document, L"ProhibitDTD", variant_of(true)));
    return S_OK;
}

PrologVerdict CheckProlog(const BYTE* b, size_t size)
{
    // Fewer bytes than the smallest document cannot show the encoding.
    if (size < 4) return PrologVerdict::Incomplete;
    size_t pos = 0, unit = 1;
    bool bigEndian = false;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        pos = 3;
    } else if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) {
        pos = 2;
        unit = 2;
        bigEndian = b[0] == 0xFE;
    } else if ((b[0] == '<' && b[1] == 0) || (b[0] == 0 && b[1] == '<')) {
        unit = 2;
        bigEndian = b[0] == 0;
    }
    auto at = [&](size_t i) -> int { // the i-th character from pos, -1 past the end
        size_t p = pos + i * unit;
        if (p + unit > size) return -1;
        return unit == 1 ? b[p] : bigEndian ? (b[p] << 8 | b[p + 1]) : (b[p + 1] << 8 | b[p]);
    };
    enum class Match { Yes, No, Short };
    auto match = [&](const char* s) {
        for (size_t i = 0; s[i]; ++i) {
            int c = at(i);
            if (c == -1) return Match::Short;
            if (c != static_cast<unsigned char>(s[i])) return Match::No;
        }
        return Match::Yes;
    };
    // Moves past a construct from its opening to its end; false when the
    // bytes end first. The search starts after the opening, so that "<!-->"
    // does not count as a whole comment.
    auto skip = [&](const char* open, const char* end) {
        pos += strlen(open) * unit;
        for (;;) {
            Match m = match(end);
            if (m == Match::Short) return false;
            if (m == Match::Yes) {
                pos += strlen(end) * unit;
                return true;
            }
            pos += unit;
        }
    };
    for (;;) {
        int c = at(0);
        if (c == -1) return PrologVerdict::Incomplete;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pos += unit;
            continue;
        }
        bool known = false;
        for (const auto& construct : {std::make_pair("<!--", "-->"), std::make_pair("<?", "?>")}) {
            Match m = match(construct.first);
            if (m == Match::Short) return PrologVerdict::Incomplete;
            if (m == Match::Yes) {
                if (!skip(construct.first, construct.second)) return PrologVerdict::Incomplete;
                known = true;
                break;
            }
        }
        if (known) continue;
        // Past the checks above, "<" is followed by a character.
        return c == '<' && at(1) != '!' ? PrologVerdict::Allowed : PrologVerdict::Refused;
    }
}

namespace {

// The document's load of `source`, with LoadParsed's reading of the result.
HRESULT LoadSource(IXMLDOMDocument* document, const VARIANT& source, VARIANT_BOOL* parsed)
{
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source, &loaded);
    if (SUCCEEDED(hr)) {
        if (parsed) *parsed = loaded;
        return S_OK;
    }
    com_ptr<IXMLDOMParseError> error;
    long code = 0;
    if (FAILED(document->get_parseError(error.put())) || !error || FAILED(error->get_errorCode(&code)) || code == 0)
        return hr;
    return S_OK;
}

// Text whose first bytes show UTF-16 (a byte order mark, or "<" with a zero
// byte); a byte array is read as UTF-8 or as its declaration says.
bool LooksUtf16(const BYTE* b, size_t size)
{
    if (size < 2) return false;
    return (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == '<' && b[1] == 0) ||
           (b[0] == 0 && b[1] == '<');
}

// A one-dimensional byte array over memory it does not own, for one load.
class BorrowedBytes {
public:
    BorrowedBytes(const BYTE* data, size_t size)
    {
        if (size > MAXDWORD || FAILED(SafeArrayAllocDescriptorEx(VT_UI1, 1, &array_))) {
            array_ = nullptr;
            return;
        }
        array_->fFeatures |= FADF_STATIC;
        array_->rgsabound[0].lLbound = 0;
        array_->rgsabound[0].cElements = static_cast<ULONG>(size);
        array_->pvData = const_cast<BYTE*>(data);
    }
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;
    ~BorrowedBytes()
    {
        if (!array_) return;
        array_->pvData = nullptr;
        IgnoreFailure(SafeArrayDestroyDescriptor(array_));  // unlocked and ours: it cannot fail
    }
    SAFEARRAY* get() const { return array_; }

private:
    SAFEARRAY* array_ = nullptr;
};

// A memory stream's bytes from its position on, parsed where they lie:
// Wine's DOM copies a stream in 2 KB reads into a block it grows each time
// (quadratic: minutes for a reply of 100 MB), a byte array it parses in
// place. S_FALSE when the stream is no memory stream or holds UTF-16 (which
// a byte array would be misread as), for the stream load to take.
HRESULT LoadMemoryStream(IXMLDOMDocument* document, IStream* stream, VARIANT_BOOL* parsed)
{
    HGLOBAL global = nullptr;
    if (FAILED(GetHGlobalFromStream(stream, &global)) || !global) return S_FALSE;
    STATSTG stat = {};
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER at = {};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &at)) ||
        at.QuadPart >= stat.cbSize.QuadPart || stat.cbSize.QuadPart > GlobalSize(global))
        return S_FALSE;
    const size_t size = static_cast<size_t>(stat.cbSize.QuadPart - at.QuadPart);
    const BYTE* base = static_cast<const BYTE*>(GlobalLock(global));
    if (!base) return S_FALSE;
    const BYTE* bytes = base + at.QuadPart;
    HRESULT hr = S_FALSE;
    if (!LooksUtf16(bytes, size)) {
        BorrowedBytes array(bytes, size);
        if (array.get()) {
            VARIANT source;
            VariantInit(&source);
            V_VT(&source) = VT_ARRAY | VT_UI1;
            V_ARRAY(&source) = array.get();
            hr = LoadSource(document, source, parsed);
            if (hr == S_FALSE) hr = S_OK;
        }
    }
    GlobalUnlock(global);
    return hr;
}

} // namespace

HRESULT LoadParsed(IXMLDOMDocument* document, IStream* stream, VARIANT_BOOL* parsed)
{
    if (parsed) *parsed = VARIANT_FALSE;
    RETURN_HR_IF_NULL(E_POINTER, document);
    RETURN_HR_IF_NULL(E_POINTER, stream);
    HRESULT hr = LoadMemoryStream(document, stream, parsed);
    if (hr != S_FALSE) return hr;
    unique_variant source;
    V_VT(source.get()) = VT_UNKNOWN;
    V_UNKNOWN(source.get()) = stream;
    stream->AddRef();
    return LoadSource(document, *source.get(), parsed);
}

HRESULT LoadText(IXMLDOMDocument* document, unique_bstr text, VARIANT_BOOL* parsed)
{
    if (parsed) *parsed = VARIANT_FALSE;
    RETURN_HR_IF_NULL(E_POINTER, document);
    static const char kBom[] = "\xEF\xBB\xBF";
    const size_t bom = sizeof kBom - 1;
    const int length = static_cast<int>(text.length());
    const int size = length ? WideCharToMultiByte(CP_UTF8, 0, text.get(), length, nullptr, 0, nullptr, nullptr) : 0;
    if (length && size <= 0) return HRESULT_FROM_WIN32(GetLastError());
    // A byte array, not a stream: Wine's DOM copies a stream in 2 KB writes
    // into a block it grows each time (88 s for a 90 MB list), an array it
    // parses in place.
    unique_variant source;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bom + size));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, array);
    V_VT(source.get()) = VT_ARRAY | VT_UI1;
    V_ARRAY(source.get()) = array;
    void* data = nullptr;
    RETURN_IF_FAILED(SafeArrayAccessData(array, &data));
    char* bytes = static_cast<char*>(data);
    memcpy(bytes, kBom, bom);
    if (size) WideCharToMultiByte(CP_UTF8, 0, text.get(), length, bytes + bom, size, nullptr, nullptr);
    IgnoreFailure(SafeArrayUnaccessData(array));  // accessed just above
    text.reset();
    return LoadSource(document, *source.get(), parsed);
}

HRESULT SelectNode(IXMLDOMNode* node, const wchar_t* xpath, com_ptr<IXMLDOMNode>& out)
{
    out = nullptr;
    unique_bstr query = unique_bstr::copy(xpath);
    if (!query) return E_OUTOFMEMORY;
    HRESULT hr = node->selectSingleNode(query.get(), out.put());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SelectNodeText(IXMLDOMNode* node, const wchar_t* xpath, bool& found, unique_bstr& text)
{
    found = false;
    text.reset();
    com_ptr<IXMLDOMNode> match;
    RETURN_IF_FAILED(SelectNode(node, xpath, match));
    if (!match) return S_OK;
    found = true;
    HRESULT hr = match->get_text(text.put());
    return FAILED(hr) ? hr : S_OK;
}

namespace {

// Whether `node` is an element of namespace `ns` whose local name is `name`.
HRESULT IsElementNamed(IXMLDOMNode* node, const wchar_t* ns, const wchar_t* name, bool& named)
{
    named = false;
    DOMNodeType type = NODE_INVALID;
    RETURN_IF_FAILED(node->get_nodeType(&type));
    if (type != NODE_ELEMENT) return S_OK;
    unique_bstr base;
    RETURN_IF_FAILED(node->get_baseName(base.put()));
    if (!base || wcscmp(base.get(), name) != 0) return S_OK;
    unique_bstr space;
    RETURN_IF_FAILED(node->get_namespaceURI(space.put()));
    named = wcscmp(space ? space.get() : L"", ns) == 0;
    return S_OK;
}

HRESULT SelectChildPathFrom(IXMLDOMNode* node, const wchar_t* ns, const wchar_t* const* name,
                            const wchar_t* const* end, com_ptr<IXMLDOMNode>& out)
{
    com_ptr<IXMLDOMNode> child;
    RETURN_IF_FAILED(node->get_firstChild(child.put()));
    while (child) {
        bool named = false;
        RETURN_IF_FAILED(IsElementNamed(child.get(), ns, *name, named));
        if (named) {
            if (name + 1 == end) {
                out = std::move(child);
                return S_OK;
            }
            RETURN_IF_FAILED(SelectChildPathFrom(child.get(), ns, name + 1, end, out));
            if (out) return S_OK;
        }
        com_ptr<IXMLDOMNode> next;
        RETURN_IF_FAILED(child->get_nextSibling(next.put()));
        child = std::move(next);
    }
    return S_OK;
}

} // namespace

HRESULT SelectChildPath(IXMLDOMNode* node, const wchar_t* ns, std::initializer_list<const wchar_t*> path,
                        com_ptr<IXMLDOMNode>& out)
{
    out = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, node);
    if (path.size() == 0) return E_INVALIDARG;
    return SelectChildPathFrom(node, ns, path.begin(), path.end(), out);
}

HRESULT NodeXml(IXMLDOMNode* node, unique_bstr& text)
{
    text.reset();
    RETURN_HR_IF_NULL(E_POINTER, node);
    com_ptr<IXMLDOMNode> clone;
    RETURN_IF_FAILED(node->cloneNode(VARIANT_TRUE, clone.put()));
    RETURN_HR_IF_NULL(E_FAIL, clone.get());
    return clone->get_xml(text.put());
}

namespace {

// A namespace a node's text uses where no declaration of the text binds it:
// a prefix, or the default namespace (empty prefix) of an unprefixed element.
struct Undeclared {
    std::wstring_view prefix;
    long element;  // the first element that uses it, counted in document order
    bool named;    // that element's own name uses it (else one of its attributes)
};

bool EndsName(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'>' || c == L'/' || c == L'=';
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The prefix of a qualified name; empty without one.
std::wstring_view PrefixOf(std::wstring_view name)
{
    size_t colon = name.find(L':');
    return colon == std::wstring_view::npos ? std::wstring_view() : name.substr(0, colon);
}

// Reads a serialised node's markup (its text, comments, sections and
// instructions are skipped) and lists what it uses undeclared; `rootName` is
// where the first start tag's name ends. A text that ends inside markup is
// read as far as it goes.
std::vector<Undeclared> FindUndeclared(std::wstring_view text, size_t& rootName)
{
    std::vector<Undeclared> found;
    std::vector<std::wstring_view> declared;  // prefixes bound by the open elements ("": the default)
    std::vector<size_t> scopes;               // declared.size() as each open element began
    rootName = std::wstring_view::npos;
    long elements = 0;
    auto use = [&](std::wstring_view prefix, bool named) {
        if (prefix == L"xml") return;
        for (std::wstring_view d : declared)
            if (d == prefix) return;
        for (const Undeclared& u : found)
            if (u.prefix == prefix) return;
        found.push_back({prefix, elements, named});
    };
    auto skipPast = [&](size_t from, std::wstring_view end) {
        size_t at = text.find(end, from);
        return at == std::wstring_view::npos ? text.size() : at + end.size();
    };
    size_t at = 0;
    while ((at = text.find(L'<', at)) != std::wstring_view::npos) {
        std::wstring_view rest = text.substr(at);
        if (rest.substr(0, 4) == L"<!--") { at = skipPast(at + 4, L"-->"); continue; }
        if (rest.substr(0, 9) == L"<![CDATA[") { at = skipPast(at + 9, L"]]>"); continue; }
        if (rest.substr(0, 2) == L"<?") { at = skipPast(at + 2, L"?>"); continue; }
        if (rest.substr(0, 2) == L"<!") { at = skipPast(at + 2, L">"); continue; }
        if (rest.substr(0, 2) == L"</") {
            if (!scopes.empty()) {
                declared.resize(scopes.back());
                scopes.pop_back();
            }
            at = skipPast(at + 2, L">");
            continue;
        }
        // A start tag: its name, then its attributes up to ">" or "/>".
        size_t end = at + 1;
        while (end < text.size() && !EndsName(text[end])) ++end;
        std::wstring_view name = text.substr(at + 1, end - at - 1);
        if (rootName == std::wstring_view::npos) rootName = end;
        scopes.push_back(declared.size());
        std::vector<std::wstring_view> attributes;
        bool closed = false;
        at = end;
        while (at < text.size()) {
            while (at < text.size() && IsSpace(text[at])) ++at;
            if (at >= text.size()) break;
            if (text[at] == L'>') { ++at; break; }
            if (text[at] == L'/') { closed = true; ++at; continue; }
            const size_t start = at;
            size_t nameEnd = at;
            while (nameEnd < text.size() && !EndsName(text[nameEnd])) ++nameEnd;
            std::wstring_view attribute = text.substr(at, nameEnd - at);
            at = nameEnd;
            while (at < text.size() && (IsSpace(text[at]) || text[at] == L'=')) ++at;
            if (at < text.size() && (text[at] == L'"' || text[at] == L'\'')) {
                size_t close = text.find(text[at], at + 1);
                at = close == std::wstring_view::npos ? text.size() : close + 1;
            }
            if (attribute == L"xmlns") declared.push_back(std::wstring_view());
            else if (PrefixOf(attribute) == L"xmlns") declared.push_back(attribute.substr(6));
            else if (!attribute.empty()) attributes.push_back(attribute);
            if (at == start) ++at;  // a stray character: step over it
        }
        use(PrefixOf(name), true);
        for (std::wstring_view attribute : attributes) {
            std::wstring_view prefix = PrefixOf(attribute);
            if (!prefix.empty()) use(prefix, false);  // an unprefixed attribute is in no namespace
        }
        ++elements;
        if (closed) {
            declared.resize(scopes.back());
            scopes.pop_back();
        }
    }
    return found;
}

// The element `index` places after `root` in document order (0: `root`);
// none when the subtree has fewer.
HRESULT ElementAt(IXMLDOMNode* root, long index, com_ptr<IXMLDOMNode>& out)
{
    out = nullptr;
    com_ptr<IXMLDOMNode> node(root);
    long count = 0, depth = 0;
    while (node) {
        DOMNodeType type = NODE_INVALID;
        RETURN_IF_FAILED(node->get_nodeType(&type));
        if (type == NODE_ELEMENT && count++ == index) {
            out = node;
            return S_OK;
        }
        com_ptr<IXMLDOMNode> next;
        if (type == NODE_ELEMENT) RETURN_IF_FAILED(node->get_firstChild(next.put()));
        if (next) {
            ++depth;
        } else {
            // Up until a level with a next sibling, never above the root.
            while (depth > 0) {
                RETURN_IF_FAILED(node->get_nextSibling(next.put()));
                if (next) break;
                com_ptr<IXMLDOMNode> parent;
                RETURN_IF_FAILED(node->get_parentNode(parent.put()));
                if (!parent) break;
                node = parent;
                --depth;
            }
        }
        node = next;
    }
    return S_OK;
}

// The namespace `prefix` names at `node`: the declaration on the node or the
// nearest ancestor that has one (Wine's DOM answers the binding in scope on
// the node itself). Empty when none is found.
HRESULT DeclaredAt(IXMLDOMNode* node, std::wstring_view prefix, unique_bstr& uri)
{
    uri.reset();
    std::wstring attribute = L"xmlns:";
    attribute += prefix;
    unique_bstr name = unique_bstr::copy(attribute.c_str(), static_cast<UINT>(attribute.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
    com_ptr<IXMLDOMNode> at(node);
    while (at) {
        com_ptr<IXMLDOMElement> element;
        if (FAILED(at.query(IID_IXMLDOMElement, element))) return S_OK;  // the document: no more scopes
        unique_variant value;
        RETURN_IF_FAILED(element->getAttribute(name.get(), value.get()));
        if (V_VT(value.get()) == VT_BSTR && SysStringLen(V_BSTR(value.get())) > 0) {
            uri = unique_bstr::copy(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())));
            return uri ? S_OK : E_OUTOFMEMORY;
        }
        com_ptr<IXMLDOMNode> parent;
        RETURN_IF_FAILED(at->get_parentNode(parent.put()));
        at = parent;
    }
    return S_OK;
}

// The namespace an undeclared name of the node's text has in the DOM.
HRESULT BindingOf(IXMLDOMNode* node, const Undeclared& name, unique_bstr& uri)
{
    uri.reset();
    if (!name.named) return DeclaredAt(node, name.prefix, uri);
    com_ptr<IXMLDOMNode> element;
    RETURN_IF_FAILED(ElementAt(node, name.element, element));
    if (!element) return S_OK;
    HRESULT hr = element->get_namespaceURI(uri.put());
    return FAILED(hr) ? hr : S_OK;
}

void AppendAttributeValue(std::wstring& out, const wchar_t* value)
{
    for (const wchar_t* c = value; *c; ++c) {
        switch (*c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += *c;
        }
    }
}

} // namespace

HRESULT AppendNodeXml(IXMLDOMNode* node, std::wstring& out)
{
    RETURN_HR_IF_NULL(E_POINTER, node);
    unique_bstr xml;
    RETURN_IF_FAILED(node->get_xml(xml.put()));
    if (xml.empty()) return E_OUTOFMEMORY;
    const std::wstring_view text(xml.get(), xml.length());
    DOMNodeType type = NODE_INVALID;
    RETURN_IF_FAILED(node->get_nodeType(&type));
    size_t rootName = std::wstring_view::npos;
    std::wstring declarations;
    if (type == NODE_ELEMENT) {
        for (const Undeclared& name : FindUndeclared(text, rootName)) {
            unique_bstr uri;
            RETURN_IF_FAILED(BindingOf(node, name, uri));
            if (uri.empty()) continue;
            declarations += L" xmlns";
            if (!name.prefix.empty()) {
                declarations += L':';
                declarations += name.prefix;
            }
            declarations += L"=\"";
            AppendAttributeValue(declarations, uri.get());
            declarations += L'"';
        }
    }
    if (declarations.empty() || rootName == std::wstring_view::npos) {
        out += text;
        return S_OK;
    }
    out.reserve(out.size() + text.size() + declarations.size());
    out += text.substr(0, rootName);
    out += declarations;
    out += text.substr(rootName);
    return S_OK;
}

HRESULT CopyToFreeThreadedDocument(IXMLDOMNode* node, IXMLDOMElement** elementOut)
{
    RETURN_HR_IF_NULL(E_POINTER, elementOut);
    *elementOut = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, node);
    com_ptr<IXMLDOMDocument> copy;
    RETURN_IF_FAILED(CreateResultDocument(true, copy.put()));
    RETURN_IF_FAILED(GuardAgainstHostileInput(copy.get()));
    unique_bstr text;
    RETURN_IF_FAILED(NodeXml(node, text));
    RETURN_IF_FAILED(LoadText(copy.get(), std::move(text)));
    RETURN_IF_FAILED(SetSelectionNamespaces(copy.get()));
    RETURN_IF_FAILED(copy->get_documentElement(elementOut));
    return *elementOut ? S_OK : kNoElementToCopy;
}

} // namespace lintrop
