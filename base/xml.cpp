#include "xml.h"

#include <cstring>
#include <utility>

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
    SetDocumentProperty(document, L"ProhibitDTD", variant_of(true));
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
        SafeArrayDestroyDescriptor(array_);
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
    SafeArrayUnaccessData(array);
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

HRESULT NodeXml(IXMLDOMNode* node, unique_bstr& text)
{
    text.reset();
    RETURN_HR_IF_NULL(E_POINTER, node);
    com_ptr<IXMLDOMNode> clone;
    RETURN_IF_FAILED(node->cloneNode(VARIANT_TRUE, clone.put()));
    RETURN_HR_IF_NULL(E_FAIL, clone.get());
    return clone->get_xml(text.put());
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
