// The MSXML document operations the call core and the SOAP toolkit objects
// need: result documents, free-threaded copies of result nodes, the query
// prefixes, and the checks and settings that keep a document parsing network
// bytes from reaching anything else.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <cstddef>
#include <initializer_list>
#include <string>

#include "com.h"

namespace lintrop {

// The toolchain's msxml2.h declares these without defining them.
inline const CLSID kClsidDOMDocument40 = {0x88d969c0, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
inline const CLSID kClsidFreeThreadedDOMDocument40 = {
    0x88d969c1, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
inline const CLSID kClsidDOMDocument60 = {0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
inline const CLSID kClsidFreeThreadedDOMDocument60 = {
    0x88d96a06, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
inline const IID kIidXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// A new, empty DOM document: MSXML 4.0's DOMDocument40 (or
// FreeThreadedDOMDocument40), or MSXML 6.0's class of the same kind where
// MSXML 4.0's cannot be created: not installed, as on Windows 10 and 11,
// which ship MSXML 3.0 and 6.0 only, or installed no longer (keys left
// behind: a missing DLL answers ERROR_MOD_NOT_FOUND on Windows, a disabled
// one E_ACCESSDENIED under Wine). When neither can be created, MSXML 4.0's
// answer is the result. Header-only, so that hosts which link none of the
// component's code create their documents the same way.
inline HRESULT CreateDocumentObject(bool freeThreaded, IXMLDOMDocument** documentOut)
{
    RETURN_HR_IF_NULL(E_POINTER, documentOut);
    *documentOut = nullptr;
    HRESULT hr = CoCreateInstance(freeThreaded ? kClsidFreeThreadedDOMDocument40 : kClsidDOMDocument40, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, reinterpret_cast<void**>(documentOut));
    if (SUCCEEDED(hr)) return hr;
    HRESULT fallback = CoCreateInstance(freeThreaded ? kClsidFreeThreadedDOMDocument60 : kClsidDOMDocument60, nullptr,
                                        CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, reinterpret_cast<void**>(documentOut));
    return SUCCEEDED(fallback) ? fallback : hr;
}

// Sets "SelectionNamespaces" to the m/s/e/soap prefix list; the document's
// own error when it cannot take the property.
HRESULT SetSelectionNamespaces(IXMLDOMDocument* document);

// Sets "SelectionLanguage" to "XPath", the language of MSXML 4.0's and 6.0's
// documents. MSXML 3.0's (the ProgID "MSXML.DOMDocument") starts in
// XSLPattern, which reads the component's location paths alike but parses
// each query twice (Wine's DOM translates it into XPath first). The
// document's own error when it cannot take the property.
HRESULT SelectInXPath(IXMLDOMDocument* document);

// An empty document of CreateDocumentObject (free-threaded when
// `freeThreaded`), validateOnParse true, async false.
HRESULT CreateResultDocument(bool freeThreaded, IXMLDOMDocument** documentOut);

// Before a document parses bytes that came from the network: no external
// entities or DTDs are fetched (resolveExternals false), and DTDs are refused
// where the DOM knows the "ProhibitDTD" property (a refusal of the property
// itself is ignored: older DOMs do not have it).
HRESULT GuardAgainstHostileInput(IXMLDOMDocument* document);

// What the first bytes of a reply allow. SOAP messages carry no document
// type declaration (SOAP 1.1, section 3), so a reply with one is refused
// before any parser sees it: MSXML then cannot fetch an external entity or
// DTD or expand an entity bomb, whether or not it honours "ProhibitDTD". The
// prolog is read in the encoding its first bytes show; anything but comments,
// processing instructions and white space before the root element is refused
// the same way (it is no document MSXML could take). `Incomplete` when the
// bytes end before the verdict: more bytes decide, and a reply that ends
// there is refused.
enum class PrologVerdict { Allowed, Refused, Incomplete };
PrologVerdict CheckProlog(const BYTE* data, size_t size);

// Loads a stream into the document. A parse error is a result: the document
// stays empty and the caller's lookups find nothing. MSXML answers it with
// S_FALSE, Wine's DOM with a failure code and the parse error set; only a
// failure without a parse error is the load's failure. `parsed` (optional)
// tells whether the document took the bytes. A memory stream's bytes are
// parsed in place, as a byte array (Wine's DOM reads a stream in 2 KB steps
// into a block it grows each time: minutes for a reply of 100 MB); UTF-16
// text and other streams are loaded as streams.
HRESULT LoadParsed(IXMLDOMDocument* document, IStream* stream, VARIANT_BOOL* parsed = nullptr);

// Parses `text` into the document as LoadParsed does, from a byte array of
// its UTF-8 bytes (with a byte order mark): Wine's DOM refuses loadXML of a
// text longer than 10,000,000 characters, a byte array it takes at any size. The
// text is freed as soon as its bytes are made, so the two are never held
// beside the parsed document.
HRESULT LoadText(IXMLDOMDocument* document, unique_bstr text, VARIANT_BOOL* parsed = nullptr);

// The XML text of a node with the namespace declarations it inherits from
// its ancestors: taken from a deep clone, since some DOMs (Wine's) serialise
// a node inside a document without them, and its prefixes would then no
// longer resolve wherever the text is parsed again.
HRESULT NodeXml(IXMLDOMNode* node, unique_bstr& text);

// Appends the XML text of a node that goes into a request (a host's node,
// sent as its `xml`) to `out`, so that the text parses where it lands: every
// prefix of an element or attribute name the text uses without declaring it,
// and the default namespace of an unprefixed element likewise, is declared
// on the node's own start tag with the binding it has in the node's
// document. Wine's DOM leaves out the declarations a sub-node inherits;
// MSXML on Windows writes those it uses, and nothing the text declares is
// declared twice. A name bound to no namespace gets no declaration. The text
// is read once and not copied: a chunk list holds a module's whole data. An
// empty text is the DOM's failure to hold it (E_OUTOFMEMORY).
HRESULT AppendNodeXml(IXMLDOMNode* node, std::wstring& out);

// The first node `xpath` selects under `node` (null when none does: S_OK).
HRESULT SelectNode(IXMLDOMNode* node, const wchar_t* xpath, com_ptr<IXMLDOMNode>& out);
// Text of the first node matching `xpath` under `node`; false when none matches.
HRESULT SelectNodeText(IXMLDOMNode* node, const wchar_t* xpath, bool& found, unique_bstr& text);

// The first element that the path of child element names selects under
// `node`, each name in namespace `ns`: what the XPath "/p:A/p:B/p:C" (`node`
// the document) or "p:A/p:B" (an element) selects with p bound to `ns`, in
// document order, found by walking the children instead of compiling a query
// (a query costs as much as parsing a small reply). None found: S_OK, null.
HRESULT SelectChildPath(IXMLDOMNode* node, const wchar_t* ns, std::initializer_list<const wchar_t*> path,
                        com_ptr<IXMLDOMNode>& out);

// Copies a result node into a free-threaded document of its own (with the
// selection namespaces) and gives out the copy's document element. A node
// that is no element (text, comment, attribute) has none in its copy:
// kNoElementToCopy. No helper here answers a success code other than S_OK,
// so none can pass for the session-expired signal (1) that only the fault
// check gives.
constexpr HRESULT kNoElementToCopy = static_cast<HRESULT>(0x80070490);  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
HRESULT CopyToFreeThreadedDocument(IXMLDOMNode* node, IXMLDOMElement** elementOut);

} // namespace lintrop
