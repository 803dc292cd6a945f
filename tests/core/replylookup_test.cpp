// The lookups of every reply document, on the prefix's real MSXML. The
// walked ones (the fault, the envelope's Body) against the XPath queries they
// stand for: for each reply of a table the walk finds the very node the query
// selects, or none when the query selects none, and the checks built on them
// answer as the queries did. The document form's reply takes XPath queries
// (the MSXML 3.0 class of its ProgID starts in XSLPattern).
#include <cstring>

#include "check.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "core/faults.h"
#include "core/soapcall.h"

using namespace lintrop;

namespace {

// Evaluates each argument a single time into a string of its own, so an argument may be a call
// that runs a query. A failed check prints both values, which tells a wrong node from a missing
// one. The do/while lets the macro stand as one statement after an if.
#define CHECK_ID(expected, actual)                                                                 \
    do {                                                                                           \
        const std::string e_ = (expected), a_ = (actual);                                          \
        th::check(e_ == a_, #actual, __FILE__, __LINE__, "expected " + e_ + ", got " + a_);        \
    } while (0)

// A macro rather than a constant, because the table joins it to the wide literals on both sides at
// compile time.
#define ENV L"http://schemas.xmlsoap.org/soap/envelope/"

// The ID values in the table differ from one another, so picking the wrong fault shows as another
// number instead of passing: with two faults the answer must be 9, and 10 would mean that the last
// one was taken. The fault and the body are given separately because a reply can have a Body
// without a fault. In the row with a second body the first Body holds no fault, so a walk that
// stopped there would miss 8.
const struct Reply {
    const char* name;
    const wchar_t* text;
    const wchar_t* fault;  // the ID of the fault the query selects; none: no fault
    bool body;             // whether "/soap:Envelope/soap:Body" selects a node
} kReplies[] = {
    {"fault", L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><soap:Fault ID='1'/></soap:Body></soap:Envelope>",
     L"1", true},
    {"result, no fault",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><R xmlns='urn:x'><Fault/></R></soap:Body></soap:Envelope>",
     nullptr, true},
    {"other prefix", L"<E:Envelope xmlns:E='" ENV L"'><E:Body><E:Fault ID='2'/></E:Body></E:Envelope>", L"2", true},
    {"default namespace", L"<Envelope xmlns='" ENV L"'><Body><Fault ID='3'/></Body></Envelope>", L"3", true},
    {"fault of another namespace",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><f:Fault xmlns:f='http://www.w3.org/2003/05/soap-envelope'"
     L" ID='4'/></soap:Body></soap:Envelope>",
     nullptr, true},
    {"unqualified fault",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><Fault ID='5'/></soap:Body></soap:Envelope>", nullptr, true},
    {"fault in the header",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Header><soap:Fault ID='6'/></soap:Header><soap:Body/>"
     L"</soap:Envelope>",
     nullptr, true},
    {"fault one level deeper",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><x><soap:Fault ID='7'/></x></soap:Body></soap:Envelope>",
     nullptr, true},
    {"fault in a second body",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><r/></soap:Body><soap:Body><soap:Fault ID='8'/></soap:Body>"
     L"</soap:Envelope>",
     L"8", true},
    {"two faults: the first",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><soap:Fault ID='9'/><soap:Fault ID='10'/></soap:Body>"
     L"</soap:Envelope>",
     L"9", true},
    {"comments, text and instructions between",
     L"<!--a--><?pi x?><soap:Envelope xmlns:soap='" ENV L"'> <!--b--> <soap:Body>\r\n <?pi y?>text"
     L"<![CDATA[c]]><soap:Fault ID='11'><soap:Fault ID='12'/></soap:Fault></soap:Body></soap:Envelope>",
     L"11", true},
    {"names that only begin alike",
     L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Bodyx><soap:Fault ID='13'/></soap:Bodyx><soap:Body>"
     L"<soap:Faults ID='14'/><soap:Fault2/></soap:Body></soap:Envelope>",
     nullptr, true},
    {"envelope of another namespace",
     L"<soap:Envelope xmlns:soap='http://www.w3.org/2003/05/soap-envelope'><soap:Body><soap:Fault ID='15'/>"
     L"</soap:Body></soap:Envelope>",
     nullptr, false},
    {"body of no namespace", L"<soap:Envelope xmlns:soap='" ENV L"'><Body><soap:Fault ID='16'/></Body></soap:Envelope>",
     nullptr, false},
    {"envelope without body", L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Header/></soap:Envelope>", nullptr, false},
    {"no envelope", L"<Body xmlns='" ENV L"'><Fault ID='17'/></Body>", nullptr, false},
    {"not well-formed", L"<soap:Envelope xmlns:soap='" ENV L"'><soap:Body><soap:Fault ID='18'>", nullptr, false},
};

// A reply document as the direct route makes it, with the query prefixes.
com_ptr<IXMLDOMDocument> Loaded(const wchar_t* text)
{
    // Starts as the null class, so that a ProgID that is not found leads to a failed creation
    // below and to an empty pointer.
    CLSID clsid = CLSID_NULL;
    CHECK_HR(S_OK, CLSIDFromProgID(L"MSXML.DOMDocument", &clsid));
    com_ptr<IXMLDOMDocument> document;
    CHECK_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                    reinterpret_cast<void**>(document.put())));
    // Callers test the pointer before they use it.
    if (!document) return document;
    unique_bstr xml = unique_bstr::copy(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // The outcome in "loaded" is left unchecked on purpose, since the table holds a text that must
    // fail to parse. Its row then runs against a document without a root, where neither lookup may
    // find anything.
    document->loadXML(xml.get(), &loaded);  // a text that is not well-formed leaves the document empty
    // Without this the prefix "soap" in the queries is bound to nothing and they fail, whatever
    // prefix the reply itself uses.
    CHECK_HR(S_OK, SetSelectionNamespaces(document.get()));
    return document;
}

// Expects S_OK for a path that selects nothing, too: no match is an empty pointer and not a
// failure code. The rows without a fault or a Body rely on this.
com_ptr<IXMLDOMNode> Query(IXMLDOMNode* node, const wchar_t* xpath)
{
    com_ptr<IXMLDOMNode> found;
    CHECK_HR(S_OK, SelectNode(node, xpath, found));
    return found;
}

// Turns each outcome into text, with a different one for no node, a node that is no element, and
// an element without an ID, so that CHECK_ID can compare them and show which one occurred.
std::string IdOf(IXMLDOMNode* node)
{
    if (!node) return "(none)";
    com_ptr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void()))) return "(no element)";
    unique_bstr name = unique_bstr::copy(L"ID");
    unique_variant value;
    // MSXML reports a missing attribute with a success code and a null variant, so testing the
    // HRESULT alone would let V_BSTR read a value that is no string.
    if (FAILED(element->getAttribute(name.get(), value.get())) || V_VT(value.get()) != VT_BSTR) return "(no ID)";
    return th::narrow(V_BSTR(value.get()));
}

// The same node: Wine's DOM answers a new object for each lookup of a node,
// so nodes are told apart by their text (every node of the table differs).
bool Same(IXMLDOMNode* a, IXMLDOMNode* b)
{
    // Two empty pointers count as the same, which is the right answer where both lookups find
    // nothing; one empty pointer against a node does not.
    if (!a || !b) return a == b;
    unique_bstr x, y;
    // A text that could not be read makes the nodes differ, so two failed reads never pass as a
    // match.
    return SUCCEEDED(a->get_xml(x.put())) && SUCCEEDED(b->get_xml(y.put())) && x && y && wcscmp(x.get(), y.get()) == 0;
}

// The bytes as the direct route's document form gives them out.
com_ptr<IXMLDOMDocument> Received(const char* bytes)
{
    // The length without the closing zero, used both for filling the block and for parsing, so the
    // parser gets no stray byte after the root element.
    const size_t size = strlen(bytes);
    GrowingBlock block;
    CHECK(block.Append(bytes, size));
    detail::ReplyBuffer reply;
    // The block must be filled before the reply takes it over, and the reply is what the document
    // is then parsed from.
    CHECK_HR(S_OK, reply.Adopt(block));
    com_ptr<IXMLDOMDocument> document;
    CHECK_HR(S_OK, detail::LoadDocumentReply(reply, size, 200, document));
    if (document) CHECK_HR(S_OK, SetSelectionNamespaces(document.get()));
    return document;
}

// Reads a property through IXMLDOMDocument2, since the first document interface has no
// getProperty. A property that is no string reads as "(none)", like one that fails.
std::string Property(IXMLDOMDocument* document, const wchar_t* name)
{
    com_ptr<IXMLDOMDocument2> document2;
    if (FAILED(document->QueryInterface(kIidXMLDOMDocument2, document2.put_void()))) return "(no IXMLDOMDocument2)";
    unique_bstr property = unique_bstr::copy(name);
    unique_variant value;
    if (FAILED(document2->getProperty(property.get(), value.get())) || V_VT(value.get()) != VT_BSTR) return "(none)";
    return th::narrow(V_BSTR(value.get()));
}

} // namespace

TEST_CASE(document_replies_take_xpath)
{
    com_ptr<IXMLDOMDocument> document = Received(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope xmlns:soap=\"" "http://schemas.xmlsoap.org/soap/envelope/"
        "\"><soap:Body><SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"><SessionID>s-1</SessionID>"
        "<Item>one</Item><Item>two</Item></SignInResponse></soap:Body></soap:Envelope>");
    if (!CHECK(document)) return;
    // The test itself never sets the language, so this value has to come from the calls in
    // Received.
    CHECK_ID("XPath", Property(document.get(), L"SelectionLanguage"));
    // Each row has an answer that depends on the language or on the bound prefixes. XSLPattern
    // counts positions from 0, so Item[1] would give "two" there; XPath gives "one".
    const struct {
        const char* name;
        const wchar_t* xpath;
        const char* text;
    } rows[] = {
        {"functions of XPath",
         L"/soap:Envelope/soap:Body/*[local-name()='SignInResponse' and (namespace-uri()='" LINTROP_NS_SERVICE
         L"' or namespace-uri()='')]/*[local-name()='SessionID']",
         "s-1"},
        {"positions count from 1", L"/soap:Envelope/soap:Body/s:SignInResponse/s:Item[1]", "one"},
        {"last()", L"/soap:Envelope/soap:Body/s:SignInResponse/s:Item[last()]", "two"},
        {"prefixed path", L"/soap:Envelope/soap:Body/s:SignInResponse/s:SessionID", "s-1"},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        // Starts as false, so a lookup that leaves it untouched fails the check below.
        bool found = false;
        unique_bstr text;
        CHECK_HR(S_OK, SelectNodeText(document.get(), row.xpath, found, text));
        CHECK(found);
        CHECK_ID(row.text, text ? th::narrow(text.get()) : std::string("(none)"));
    }
}

TEST_CASE(walked_paths_select_what_the_queries_select)
{
    for (const Reply& row : kReplies) {
        TEST_ROW("%s", row.name);
        com_ptr<IXMLDOMDocument> document = Loaded(row.text);
        if (!CHECK(document)) continue;
        com_ptr<IXMLDOMNode> walked;
        // S_OK is expected for each row, including those where the path ends nowhere; only the
        // pointer tells whether a node was found.
        CHECK_HR(S_OK, SelectChildPath(document.get(), kSoapEnvelopeNamespace, {L"Envelope", L"Body", L"Fault"},
                                       walked));
        com_ptr<IXMLDOMNode> queried = Query(document.get(), L"/soap:Envelope/soap:Body/soap:Fault");
        // Ties the query to the table first, then the walk to the query. Comparing just the two
        // lookups would also pass if both wrongly found nothing.
        CHECK_ID(row.fault ? th::narrow(row.fault) : std::string("(none)"), IdOf(queried.get()));
        CHECK_ID(IdOf(queried.get()), IdOf(walked.get()));
        CHECK(Same(queried.get(), walked.get()));

        com_ptr<IXMLDOMNode> body;
        CHECK_HR(S_OK, SelectChildPath(document.get(), kSoapEnvelopeNamespace, {L"Envelope", L"Body"}, body));
        CHECK(!!Query(document.get(), L"/soap:Envelope/soap:Body") == row.body);
        // The temporary pointer from Query lives until the whole expression ends, so the raw
        // pointer taken from it is valid during the comparison.
        CHECK(Same(Query(document.get(), L"/soap:Envelope/soap:Body").get(), body.get()));
        // The envelope check depends on the Body alone: a Body with no fault in it passes, and so
        // does one with a fault.
        CHECK_HR(row.body ? S_OK : kNoSoapReply, detail::RequireEnvelope(document.get(), 200));

        // From an element, the path is relative, as "soap:Body/soap:Fault" is.
        com_ptr<IXMLDOMElement> root;
        // The document that failed to parse has no root, so the pointer stays empty and the
        // relative part is skipped for it.
        document->get_documentElement(root.put());
        if (!root) continue;
        com_ptr<IXMLDOMNode> fromRoot;
        // The root's own name is not part of the path. In the row whose root is a Body, the walk
        // looks for a Body among that element's children and finds none.
        CHECK_HR(S_OK, SelectChildPath(root.get(), kSoapEnvelopeNamespace, {L"Body", L"Fault"}, fromRoot));
        CHECK(Same(Query(root.get(), L"soap:Body/soap:Fault").get(), fromRoot.get()));
    }
}

TEST_CASE(fault_checks_find_the_fault_the_query_finds)
{
    for (const Reply& row : kReplies) {
        TEST_ROW("%s", row.name);
        com_ptr<IXMLDOMDocument> document = Loaded(row.text);
        if (!CHECK(document)) continue;
        // Both outputs start with the opposite of a clean answer, so the checks below also show
        // that GetFaultText resets them when there is no fault.
        bool found = true;
        std::wstring text = L"left";
        CHECK_HR(S_OK, GetFaultText(document.get(), found, text));
        CHECK(found == (row.fault != nullptr));
        // Holds for the rows with a fault as well, because no fault in the table carries a code, a
        // string or a detail message.
        CHECK(text.empty());
        // A fault without a code or a string is reported with the stock text.
        CHECK_HR(row.fault ? DISP_E_EXCEPTION : S_OK, CheckDocumentFault(document.get()));
    }
}

TEST_CASE(walk_arguments)
{
    com_ptr<IXMLDOMNode> out;
    CHECK_HR(E_POINTER, SelectChildPath(nullptr, kSoapEnvelopeNamespace, {L"Envelope"}, out));
    CHECK(!out);
    com_ptr<IXMLDOMDocument> document = Loaded(kReplies[0].text);
    if (!CHECK(document)) return;
    // An empty path names no node to look for, so it is refused as an argument instead of
    // answering the start node.
    CHECK_HR(E_INVALIDARG, SelectChildPath(document.get(), kSoapEnvelopeNamespace, {}, out));
    // Fills the pointer for the next step, which needs an old node in it to show that a lookup
    // without a match clears it.
    CHECK_HR(S_OK, SelectChildPath(document.get(), kSoapEnvelopeNamespace, {L"Envelope"}, out));
    CHECK(!!out);
    // A node found before is let go when nothing is found.
    CHECK_HR(S_OK, SelectChildPath(document.get(), L"urn:other", {L"Envelope"}, out));
    CHECK(!out);
}

TEST_MAIN()
