// The XML document operations on the real MSXML 4 of the test prefix.
#include <ocidl.h>

#include "check.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

// Compared character by character with the constant and with the property read back, so the order
// of the declarations and the single spaces between them count. The two literals join into one
// string.
const char kSelectionList[] =
    "xmlns:m='http://www.corvane.com/schema/module/' xmlns:s='http://www.corvane.com/schema/altivo/' "
    "xmlns:e='http://www.corvane.com/Errors/' xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'";

// A reply whose result is in the service namespace through a prefix declared
// on the envelope, with a module-namespace child declared as default higher up.
const wchar_t kReply[] =
    L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'"
    L" xmlns:q='http://www.corvane.com/schema/altivo/'>"
    L"<soap:Body xmlns='http://www.corvane.com/schema/module/'>"
    L"<q:GetModuleResponse><q:GetModuleResult><q:Name>Plan &amp; notes</q:Name>"
    L"<ChunkList><Chunk ID='1'><DataCRC>7</DataCRC></Chunk></ChunkList>"
    L"</q:GetModuleResult></q:GetModuleResponse></soap:Body></soap:Envelope>";

// Parses a text that has to be well-formed: a parse error fails the check on "ok". The query
// prefixes are not bound here, so a test that uses them calls SetSelectionNamespaces on the result
// first.
com_ptr<IXMLDOMDocument> Loaded(const wchar_t* text, bool freeThreaded = false)
{
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, CreateResultDocument(freeThreaded, doc.put()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr xml = unique_bstr::copy(text);
    CHECK_HR(S_OK, doc->loadXML(xml.get(), &ok));
    CHECK(ok == VARIANT_TRUE);
    return doc;
}

// MSXML 4 documents; Wine's free-threaded document names the plain class.
bool IsVersion4Document(IUnknown* object, bool freeThreaded)
{
    // The plain class passes for both kinds, but the free-threaded class passes just when it was
    // asked for. A plain request answered by a free-threaded document therefore fails.
    CLSID clsid = ClassOf(object);
    return IsEqualCLSID(clsid, kClsidDOMDocument40) ||
           (freeThreaded && IsEqualCLSID(clsid, kClsidFreeThreadedDOMDocument40));
}

std::string ProgIdOf(REFCLSID clsid)
{
    LPOLESTR progId = nullptr;
    // On failure no string was handed out, so there is nothing to free.
    if (FAILED(ProgIDFromCLSID(clsid, &progId))) return "(none)";
    std::string text = th::narrow(progId);
    // ProgIDFromCLSID allocates the string with the COM task allocator and the caller owns it, so
    // it is freed here once its text has been copied.
    CoTaskMemFree(progId);
    return text;
}

// For paths that are expected to match. MSXML answers S_FALSE with no node when nothing matches,
// so requiring S_OK here reports a miss at the query itself.
com_ptr<IXMLDOMNode> Select(IXMLDOMNode* node, const wchar_t* xpath)
{
    com_ptr<IXMLDOMNode> found;
    unique_bstr query = unique_bstr::copy(xpath);
    CHECK_HR(S_OK, node->selectSingleNode(query.get(), found.put()));
    return found;
}

} // namespace

TEST_CASE(result_documents_by_class)
{
    for (bool freeThreaded : {false, true}) {
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, CreateResultDocument(freeThreaded, doc.put()));
        if (!CHECK(doc)) continue;
        // Both start with the opposite of the value expected, so a getter that writes nothing
        // cannot pass.
        VARIANT_BOOL validate = VARIANT_FALSE, async = VARIANT_TRUE;
        CHECK_HR(S_OK, doc->get_validateOnParse(&validate));
        CHECK_HR(S_OK, doc->get_async(&async));
        CHECK(validate == VARIANT_TRUE);
        // With async off, a load has finished when it returns, and its result can be read at once.
        CHECK(async == VARIANT_FALSE);
        CHECK(!HasDocumentElement(doc.get()));
        CHECK(IsVersion4Document(doc.get(), freeThreaded));
    }
    CHECK_STR("Msxml2.DOMDocument.4.0", ProgIdOf(kClsidDOMDocument40));
    CHECK_STR("Msxml2.FreeThreadedDOMDocument.4.0", ProgIdOf(kClsidFreeThreadedDOMDocument40));
    CHECK_HR(E_POINTER, CreateResultDocument(true, nullptr));
}

TEST_CASE(selection_namespaces_bind_the_query_prefixes)
{
    CHECK_STR(kSelectionList, th::narrow(kSelectionNamespaces));
    // The reply uses other prefixes than the queries, or none: "x" for the errors namespace and
    // default declarations for the other two. The queries below can therefore match only through
    // the bindings on the document, not through the prefixes in its text.
    com_ptr<IXMLDOMDocument> doc = Loaded(
        L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
        L"<soap:Fault><detail><x:message xmlns:x='http://www.corvane.com/Errors/'>E</x:message></detail></soap:Fault>"
        L"<GetModuleResponse xmlns='http://www.corvane.com/schema/altivo/'><GetModuleResult>S</GetModuleResult>"
        L"<ChunkList xmlns='http://www.corvane.com/schema/module/'>M</ChunkList></GetModuleResponse>"
        L"</soap:Body></soap:Envelope>");
    CHECK_HR(S_OK, SetSelectionNamespaces(doc.get()));

    com_ptr<IXMLDOMDocument2> doc2;
    CHECK_HR(S_OK, doc->QueryInterface(kIidXMLDOMDocument2, doc2.put_void()));
    unique_variant value;
    unique_bstr name = unique_bstr::copy(L"SelectionNamespaces");
    CHECK_HR(S_OK, doc2->getProperty(name.get(), value.put()));
    CHECK(V_VT(value.get()) == VT_BSTR);
    // The type is tested again because a failed check does not stop the test, and V_BSTR on
    // another type would read the wrong member of the variant.
    if (V_VT(value.get()) == VT_BSTR) CHECK_STR(kSelectionList, th::narrow(V_BSTR(value.get())));

    CHECK_STR("E", SelectText(doc.get(), L"/soap:Envelope/soap:Body/soap:Fault/detail/e:message"));
    CHECK_STR("S", SelectText(doc.get(), L"//s:GetModuleResponse/s:GetModuleResult"));
    // The ChunkList redeclares the default namespace, so it is matched with "m" although its
    // parent is matched with "s".
    CHECK_STR("M", SelectText(doc.get(), L"//s:GetModuleResponse/m:ChunkList"));
    CHECK_HR(E_POINTER, SetSelectionNamespaces(nullptr));
}

TEST_CASE(free_threaded_copy_keeps_inherited_namespaces)
{
    // The element to be copied depends on two ancestors: "q" is declared on the envelope, and the
    // default namespace of ChunkList on the Body.
    com_ptr<IXMLDOMDocument> reply = Loaded(kReply);
    CHECK_HR(S_OK, SetSelectionNamespaces(reply.get()));
    com_ptr<IXMLDOMNode> result = Select(reply.get(), L"//s:GetModuleResult");
    if (!CHECK(result)) return;

    com_ptr<IXMLDOMElement> copy;
    // The test binds the query prefixes on the reply alone, never on the copy, so the copying
    // itself must bind them for the lookups below to work.
    CHECK_HR(S_OK, CopyToFreeThreadedDocument(result.get(), copy.put()));
    if (!CHECK(copy)) return;
    // The prefixes resolve on the copy although the declarations were on
    // ancestors that the copy does not have.
    CHECK_STR("Plan & notes", SelectText(copy.get(), L"s:Name"));
    // Chunk and DataCRC have no declaration of their own; they are in the module namespace through
    // ChunkList. The attribute ID has no prefix and so belongs to no namespace.
    CHECK_STR("7", SelectText(copy.get(), L"m:ChunkList/m:Chunk[@ID='1']/m:DataCRC"));
    // The leading slash starts at the document, which shows that the copied element is the root of
    // its new document and has no envelope above it.
    CHECK_STR("7", SelectText(copy.get(), L"/s:GetModuleResult/m:ChunkList/m:Chunk/m:DataCRC"));

    com_ptr<IXMLDOMDocument> owner;
    CHECK_HR(S_OK, copy->get_ownerDocument(owner.put()));
    CHECK(IsVersion4Document(owner.get(), true));
    com_ptr<IXMLDOMElement> root;
    CHECK_HR(S_OK, owner->get_documentElement(root.put()));
    // The same node may be handed out as another object, so equal text counts when the pointers
    // differ.
    CHECK(root.get() == copy.get() || (root && XmlOf(root.get()) == XmlOf(copy.get())));

    // A copy: changing the reply afterwards leaves it alone.
    com_ptr<IXMLDOMNode> name = Select(reply.get(), L"//s:GetModuleResult/s:Name");
    unique_bstr changed = unique_bstr::copy(L"changed");
    if (CHECK(name)) CHECK_HR(S_OK, name->put_text(changed.get()));
    CHECK_STR("Plan & notes", SelectText(copy.get(), L"s:Name"));
}

// Wide text as UTF-16 bytes (little or big endian), with or without a BOM.
std::string Utf16Bytes(const std::wstring& text, bool bigEndian, bool bom)
{
    std::string bytes;
    // The mark is FE FF for big endian and FF FE for little endian.
    if (bom) bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // A wchar_t on Windows is one UTF-16 unit, so each is split into two bytes as it stands. For
    // '<' (0x003C) hi is 0x00 and lo is 0x3C, which gives 3C 00 in little endian and 00 3C in big
    // endian.
    for (wchar_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        // The braces build a string from the two characters, so a zero byte is kept and not taken
        // for an end.
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

TEST_CASE(prolog_verdicts)
{
    using V = PrologVerdict;
    // Plain ASCII, so the rows can widen it character by character for the UTF-16 forms. As a
    // std::string it can also be joined to a literal with "+".
    const std::string dtd = "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>";
    // The bytes are held as std::string because the UTF-16 rows contain zeros and need a stored
    // length. Incomplete means that the bytes so far do not decide: "<r>" with 3 bytes is
    // Incomplete, while "<r/>" with 4 is Allowed. The odd row has 2 bytes of mark, 20 of comment
    // and a single one after them, 23 in all, so its last unit is only half there.
    const struct {
        const char* name;
        std::string bytes;
        PrologVerdict verdict;
    } cases[] = {
        {"root at once", "<r/>", V::Allowed},
        {"declaration, comment, PI, white space", "<?xml version=\"1.0\"?>\r\n<!-- c --> <?pi x?>\t<r/>",
         V::Allowed},
        {"UTF-8 BOM", "\xEF\xBB\xBF<r/>", V::Allowed},
        {"UTF-16 LE with BOM", Utf16Bytes(L"<?xml version='1.0'?><r/>", false, true), V::Allowed},
        {"UTF-16 BE with BOM", Utf16Bytes(L"<r/>", true, true), V::Allowed},
        {"UTF-16 LE without BOM", Utf16Bytes(L"<r/>", false, false), V::Allowed},
        {"DTD", dtd, V::Refused},
        {"DTD after declaration and comment", "<?xml version=\"1.0\"?><!-- c -->" + dtd, V::Refused},
        {"DTD after a BOM", "\xEF\xBB\xBF" + dtd, V::Refused},
        {"DTD in UTF-16 LE", Utf16Bytes(L"<!-- c -->" + std::wstring(dtd.begin(), dtd.end()), false, true),
         V::Refused},
        {"DTD in UTF-16 BE without BOM", Utf16Bytes(std::wstring(dtd.begin(), dtd.end()), true, false),
         V::Refused},
        // "<!-->" opens a comment; it does not close one.
        {"comment closed on its opening", "<!--> <r/> -->" + dtd, V::Refused},
        {"PI closed on its opening", "<?> <r/> ?>" + dtd, V::Refused},
        {"CDATA before the root", "<![CDATA[x]]><r/>", V::Refused},
        {"text before the root", "HTTP error page", V::Refused},
        {"empty", "", V::Incomplete},
        {"shorter than a document", "<r>", V::Incomplete},
        {"inside the declaration", "<?xml version=", V::Incomplete},
        {"inside a comment", "<?xml version=\"1.0\"?><!-- c -", V::Incomplete},
        {"inside a comment opening", "<?xml version=\"1.0\"?><!-", V::Incomplete},
        {"after the prolog", "<?xml version=\"1.0\"?> ", V::Incomplete},
        {"at a lone '<'", "<?xml version=\"1.0\"?><", V::Incomplete},
        {"odd UTF-16 byte", Utf16Bytes(L"<!-- c -->", false, true) + "<", V::Incomplete},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        CHECK_EQ(static_cast<int>(c.verdict),
                 static_cast<int>(CheckProlog(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size())));
    }
    // No bytes at all is the start of a document yet to come, not an error, even with a null
    // pointer.
    CHECK_EQ(static_cast<int>(V::Incomplete), static_cast<int>(CheckProlog(nullptr, 0)));
}

TEST_CASE(copy_arguments)
{
    com_ptr<IXMLDOMElement> copy;
    CHECK_HR(E_POINTER, CopyToFreeThreadedDocument(nullptr, copy.put()));
    CHECK(!copy);
    com_ptr<IXMLDOMDocument> reply = Loaded(kReply);
    // The source is a valid node here, so the failure can come only from the missing out place.
    CHECK_HR(E_POINTER, CopyToFreeThreadedDocument(reply.get(), nullptr));
}

// A node that is no element has no element to hand out: a failure of its
// own, never a success code (1 would be the session-expired signal), and no node.
TEST_CASE(copy_of_a_node_that_is_no_element)
{
    // One node of each kind that the paths below select: an attribute, a comment, an instruction
    // and a text.
    com_ptr<IXMLDOMDocument> reply = Loaded(
        L"<r a='1'><!--remark--><?pi data?>text</r>");
    CHECK_HR(S_OK, SetSelectionNamespaces(reply.get()));
    for (const wchar_t* xpath : {L"/r/text()", L"/r/comment()", L"/r/processing-instruction()", L"/r/@a"}) {
        com_ptr<IXMLDOMNode> node = Select(reply.get(), xpath);
        TEST_ROW("%s", th::narrow(xpath).c_str());
        if (!CHECK_MSG(!!node, "no node")) continue;
        // A made-up address that is not null, so that a call which leaves the out place untouched
        // shows below. It is held in a raw pointer because a com_ptr would try to release it.
        IXMLDOMElement* copy = reinterpret_cast<IXMLDOMElement*>(static_cast<uintptr_t>(0x1234));
        HRESULT hr = CopyToFreeThreadedDocument(node.get(), &copy);
        CHECK_MSG(hr == kNoElementToCopy, th::hex(hr));
        CHECK_MSG(copy == nullptr, "out place");
        // Released just on success, since after a failure the pointer could still be the made-up
        // address.
        if (SUCCEEDED(hr) && copy) copy->Release();
    }
}

TEST_MAIN()
