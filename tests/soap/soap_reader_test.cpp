// SoapReader30: envelope, body, fault and body entries of replies in every
// encoding; replies that are not well-formed or not SOAP; hostile DTDs; and
// LoadWithParser with DIME messages and plain envelopes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/xml.h"
#include "soaptest.h"

using lintrop::kIidXMLDOMDocument2;

namespace {

com_ptr<ISoapReader> NewReader() { return Create<ISoapReader>(CLSID_SoapReader30, IID_ISoapReader); }

// Loads the bytes through a new stream and returns the reader's verdict. HRESULT and verdict are
// separate results: text that is not SOAP still gives S_OK, with VARIANT_FALSE.
VARIANT_BOOL LoadBytes(ISoapReader* reader, const std::string& bytes, HRESULT expected = S_OK)
{
    com_ptr<IStream> stream = StreamOf(bytes);
    // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a Load that does not write its result
    // matches neither in the callers' checks.
    VARIANT_BOOL loaded = 2;
    CHECK_HR(expected, reader->Load(stream.get(), nullptr, &loaded));
    return loaded;
}

// A null node gives an empty string, so calls can be chained onto Entry or RootOf without a test.
// The length comes from the BSTR, so an embedded NUL would not cut the text.
std::wstring TextOf(IXMLDOMNode* node)
{
    unique_bstr text;
    if (!node || FAILED(node->get_text(text.put())) || !text) return L"";
    return std::wstring(text.get(), text.length());
}

std::wstring XmlOf(IXMLDOMNode* node)
{
    unique_bstr xml;
    if (!node || FAILED(node->get_xml(xml.put())) || !xml) return L"";
    return std::wstring(xml.get(), xml.length());
}

// Fails the test if the call itself fails, but a missing entry is no error: it is S_OK with a null
// element, which callers test for.
com_ptr<IXMLDOMElement> Entry(ISoapReader* reader, const wchar_t* name, const wchar_t* ns)
{
    com_ptr<IXMLDOMElement> entry;
    unique_bstr n = Bstr(name), u = Bstr(ns);
    CHECK_HR(S_OK, reader->get_BodyEntry(n.get(), u.get(), entry.put()));
    return entry;
}

// LoadWithParser with a new DimeParser30.
HRESULT LoadWithDimeParser(ISoapReader* reader, const std::string& bytes, VARIANT_BOOL* loaded)
{
    com_ptr<IUnknown> parser = Create<IUnknown>(CLSID_DimeParser30, IID_IUnknown);
    com_ptr<IStream> stream = StreamOf(bytes);
    *loaded = 2;
    // Without a parser object no load is attempted and E_FAIL comes back, which no caller expects,
    // so the test fails instead of going on with null.
    return parser ? reader->LoadWithParser(stream.get(), parser.get(), nullptr, loaded) : E_FAIL;
}

// The number of attachments the reader holds; -1 when it holds no collection.
long AttachmentCount(ISoapReader* reader)
{
    com_ptr<IReceivedAttachments> attachments;
    CHECK_HR(S_OK, reader->get_Attachments(attachments.put()));
    long count = -1;
    if (attachments) CHECK_HR(S_OK, attachments->get_Count(&count));
    return count;
}

com_ptr<IXMLDOMElement> FaultOf(ISoapReader* reader)
{
    com_ptr<IXMLDOMElement> fault;
    CHECK_HR(S_OK, reader->get_Fault(fault.put()));
    return fault;
}

com_ptr<IXMLDOMDocument> DomOf(ISoapReader* reader)
{
    com_ptr<IXMLDOMDocument> dom;
    CHECK_HR(S_OK, reader->get_Dom(dom.put()));
    return dom;
}

// The Dom's document element, or none (also when there is no Dom).
com_ptr<IXMLDOMElement> RootOf(ISoapReader* reader)
{
    com_ptr<IXMLDOMDocument> dom = DomOf(reader);
    com_ptr<IXMLDOMElement> root;
    if (dom) dom->get_documentElement(root.put());
    return root;
}

// Joins the serialized document and the root's text, because the content of an entity could turn
// up in either one.
std::wstring DocumentText(ISoapReader* reader)
{
    return XmlOf(DomOf(reader).get()) + L"|" + TextOf(RootOf(reader).get());
}

void WriteFileText(const wchar_t* path, const std::string& text)
{
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK(f != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

// Writes the BOM and then two bytes for each UTF-16 unit, independent of the host's byte order.
// The euro sign, U+20AC, becomes AC 20 in little endian and 20 AC in big endian.
std::string Utf16(const std::wstring& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// A stream that only reads forward, a few bytes per call: every Seek fails.
class ForwardStream : public IStream {
public:
    explicit ForwardStream(const std::string& bytes) : bytes_(bytes) {}
    virtual ~ForwardStream() = default;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream) &&
            !IsEqualIID(iid, IID_IStream))
            return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Hands out at most 7 bytes a call. A short count comes with S_OK while bytes remain and with
    // S_FALSE only at the end: 16 bytes read with size 4096 arrive as 7 and 7 with S_OK, then 2
    // with S_FALSE. A caller that takes the first short read for the end loses the rest.
    STDMETHODIMP Read(void* data, ULONG size, ULONG* got) override
    {
        ULONG n = static_cast<ULONG>(std::min<size_t>({size, 7, bytes_.size() - pos_}));
        memcpy(data, bytes_.data() + pos_, n);
        pos_ += n;
        if (got) *got = n;
        return n < size && pos_ == bytes_.size() ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    // Also denies the query for the current position, so a reader that looks ahead must keep the
    // bytes it has taken instead of going back.
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    ULONG refs_ = 1;
    std::string bytes_;
    size_t pos_ = 0;
};

const std::string kFaultReply = Envelope(
    "<soap:Fault><faultcode>q0:SessionNotFound</faultcode><faultstring>gone</faultstring></soap:Fault>");

} // namespace

TEST_CASE(fault_is_found_and_is_absent_from_a_plain_reply)
{
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), kFaultReply));
    com_ptr<IXMLDOMElement> fault = FaultOf(reader.get());
    CHECK(fault);
    // The text of an element joins the text of its children without a separator, hence faultcode
    // and faultstring run together.
    CHECK_TEXT(L"q0:SessionNotFoundgone", TextOf(fault.get()));

    // The same reader is loaded again, so this also shows that the fault of the first reply does
    // not linger.
    CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), Envelope("<OpResponse xmlns=\"urn:s/\"/>")));
    CHECK(!FaultOf(reader.get()));
    // A Fault outside the envelope namespace is no SOAP fault.
    CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), Envelope("<Fault xmlns=\"urn:s/\"/>")));
    CHECK(!FaultOf(reader.get()));
}

TEST_CASE(body_entries_by_local_name_and_namespace_under_any_prefix)
{
    // Comments, line breaks and indentation stand between the elements, the envelope prefix is S,
    // and the three body entries share two local names. An entry counts only as a direct child of
    // the body, not below another entry or in the header.
    const std::string spaced =
        "<?xml version=\"1.0\"?>\r\n<!-- reply -->\n<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
        "  <S:Header><h xmlns=\"urn:h\"/></S:Header>\n  <S:Body>\n    <!-- first -->\n"
        "    <q0:OpResponse xmlns:q0=\"urn:svc/\">\n <q0:OpResult>one</q0:OpResult></q0:OpResponse>\n"
        "    <OpResponse xmlns=\"urn:other/\">two</OpResponse>\n    <Plain>three</Plain>\n  </S:Body>\n</S:Envelope>\n";
    // Name and namespace must both match exactly, with case. The name is the local one, so a
    // prefixed name finds nothing, and an empty or null namespace finds only entries in no
    // namespace.
    const struct {
        const wchar_t* name;
        const wchar_t* ns;
        const wchar_t* text; // none: no such entry
    } cases[] = {
        {L"OpResponse", L"urn:svc/", L"one"},
        {L"OpResponse", L"urn:other/", L"two"},
        {L"Plain", L"", L"three"},
        {L"Plain", nullptr, L"three"},
        {L"OpResponse", L"urn:none/", nullptr},
        {L"OpResponse", L"", nullptr},
        {L"q0:OpResponse", L"urn:svc/", nullptr},
        {L"OpResult", L"urn:svc/", nullptr},
        {L"opresponse", L"urn:svc/", nullptr},
        {L"h", L"urn:h", nullptr},
    };
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), spaced));
    for (const auto& c : cases) {
        com_ptr<IXMLDOMElement> entry = Entry(reader.get(), c.name, c.ns);
        if (c.text)
            CHECK_TEXT(c.text, TextOf(entry.get()));
        else
            CHECK(!entry);
    }
    com_ptr<IXMLDOMElement> envelope, body;
    CHECK_HR(S_OK, reader->get_Envelope(envelope.put()));
    CHECK_HR(S_OK, reader->get_Body(body.put()));
    unique_bstr name;
    if (envelope) envelope->get_nodeName(name.put());
    CHECK_WSTR(L"S:Envelope", name.get());
    if (body) body->get_nodeName(name.put());
    CHECK_WSTR(L"S:Body", name.get());
}

TEST_CASE(encoding_is_taken_from_the_bytes)
{
    // The wide text and the UTF-8 bytes spell the same characters: U+00E9 is C3 A9, U+20AC is E2
    // 82 AC and U+00FC is C3 BC. Written as escapes, they do not depend on the encoding of the
    // source.
    const std::wstring text = L"caf\u00e9 \u20ac \u00fc";
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xC3\xBC";
    auto body = [](const std::string& t) { return "<m:R xmlns:m=\"urn:m\">" + t + "</m:R>"; };
    // The declaration names UTF-16 without a byte order, and both UTF-16 rows use this same text,
    // so the order has to come from the bytes themselves.
    std::wstring wideEnvelope =
        L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
        L"envelope/\"><soap:Body><m:R xmlns:m=\"urn:m\">" +
        text + L"</m:R></soap:Body></soap:Envelope>";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8 without BOM", Envelope(body(utf8))},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + Envelope(body(utf8))},
        {"UTF-16 LE with BOM", Utf16(wideEnvelope, false)},
        {"UTF-16 BE with BOM", Utf16(wideEnvelope, true)},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        com_ptr<ISoapReader> reader = NewReader();
        if (!reader) return;
        CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), c.bytes));
        CHECK_TEXT(text, TextOf(Entry(reader.get(), L"R", L"urn:m").get()));
    }
}

TEST_CASE(replies_that_are_not_soap_load_with_success_and_find_nothing)
{
    // hasRoot separates text that the XML parser rejects, which leaves a document without a root,
    // from XML that parses but is no SOAP, which stays available through the Dom. The verdict is
    // VARIANT_FALSE for both.
    const struct {
        const char* name;
        std::string bytes;
        bool hasRoot;
    } cases[] = {
        {"not well-formed", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>",
         false},
        {"not XML", "HTTP error page", false},
        {"empty", "", false},
        {"well-formed, not SOAP", "<html><body>Fault</body></html>", true},
        {"envelope in another namespace", "<Envelope xmlns=\"urn:x\"><Body><Fault/></Body></Envelope>", true},
        {"envelope without a body",
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", true},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        com_ptr<ISoapReader> reader = NewReader();
        if (!reader) return;
        CHECK_EQ(VARIANT_FALSE, LoadBytes(reader.get(), c.bytes));
        CHECK(DomOf(reader.get()));
        CHECK(!!RootOf(reader.get()) == c.hasRoot);
        CHECK(!FaultOf(reader.get()));
        CHECK(!Entry(reader.get(), L"Fault", kEnvNs));
        com_ptr<IXMLDOMElement> body;
        CHECK_HR(S_OK, reader->get_Body(body.put()));
        CHECK(!body);
    }
}

TEST_CASE(external_entities_and_dtds_are_never_read)
{
    // Real files with recognisable content, so that an entity that is resolved after all puts the
    // word SECRET into the result instead of failing unnoticed.
    const wchar_t* secretPath = L"C:\\soap-reader-secret.txt";
    const wchar_t* dtdPath = L"C:\\soap-reader-evil.dtd";
    WriteFileText(secretPath, "SECRET-FILE-CONTENT");
    WriteFileText(dtdPath, "<!ENTITY leak \"SECRET-FROM-DTD\">");
    // Builds an otherwise valid SOAP message around the given DOCTYPE, so the DTD is the ground
    // for refusing it. The entity reference sits in the body entry R, where the test looks for the
    // content.
    auto withDoctype = [&](const std::string& doctype, const std::string& ref) {
        return "<?xml version=\"1.0\"?>" + doctype +
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><m:R "
               "xmlns:m=\"urn:m\">[" +
               ref + "]</m:R></soap:Body></soap:Envelope>";
    };
    // The calls of substr(21) drop the 21 characters of the XML declaration, which may stand only
    // at the very start of a document. In the row with "<!-->", the comment runs to the final
    // "-->" and includes <r/>; a scan that ended it at "<!-->" would take <r/> for the root and
    // miss the DOCTYPE. The last row drops the two BOM bytes but keeps two bytes per character, so
    // a search for the ASCII text alone does not find its DOCTYPE.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"general entity with a file URL",
         withDoctype("<!DOCTYPE soap:Envelope [<!ENTITY e SYSTEM \"file:///C:/soap-reader-secret.txt\">]>", "&e;")},
        {"general entity with a path",
         withDoctype("<!DOCTYPE soap:Envelope [<!ENTITY e SYSTEM \"C:\\soap-reader-secret.txt\">]>", "&e;")},
        {"external DTD subset",
         withDoctype("<!DOCTYPE soap:Envelope SYSTEM \"file:///C:/soap-reader-evil.dtd\">", "&leak;")},
        {"parameter entity",
         withDoctype("<!DOCTYPE soap:Envelope [<!ENTITY % p SYSTEM \"file:///C:/soap-reader-evil.dtd\"> %p;]>",
                     "&leak;")},
        {"after a BOM, a comment and a processing instruction",
         "\xEF\xBB\xBF <!-- c --><?pi x?>\n" +
             withDoctype("<!DOCTYPE soap:Envelope [<!ENTITY e SYSTEM \"file:///C:/soap-reader-secret.txt\">]>", "&e;")
                 .substr(21)},
        {"after a comment that \"<!-->\" opens",
         "<!--> <r/> -->" +
             withDoctype("<!DOCTYPE soap:Envelope [<!ENTITY e SYSTEM \"file:///C:/soap-reader-secret.txt\">]>", "&e;")
                 .substr(21)},
        {"in UTF-16",
         Utf16(L"<!-- c --><!DOCTYPE r SYSTEM \"file:///C:/soap-reader-evil.dtd\"><r>&leak;</r>", false)},
        {"in UTF-16 without a BOM",
         Utf16(L"<!DOCTYPE r SYSTEM \"file:///C:/soap-reader-evil.dtd\"><r>&leak;</r>", false).substr(2)},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        com_ptr<ISoapReader> reader = NewReader();
        if (!reader) return;
        // A SOAP message has no DTD: the reply is refused as not well-formed.
        CHECK_EQ(VARIANT_FALSE, LoadBytes(reader.get(), c.bytes));
        CHECK(DomOf(reader.get()) && !RootOf(reader.get()));
        // Looks in the serialized document, the root's text and the entry R, so leaked content is
        // caught wherever it lands.
        std::wstring seen = DocumentText(reader.get()) + TextOf(Entry(reader.get(), L"R", L"urn:m").get());
        CHECK(seen.find(L"SECRET") == std::wstring::npos);
    }
    DeleteFileW(secretPath);
    DeleteFileW(dtdPath);
}

TEST_CASE(nested_entity_expansion_stays_bounded)
{
    // Each level names the one before it ten times, so l1 stands for 150 characters and l4 for
    // 150,000, while the input itself grows only by one short declaration per level.
    std::string dtd = "<!DOCTYPE soap:Envelope [<!ENTITY l0 \"laughlaughlaugh\">";
    for (int i = 1; i <= 10; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    std::string bomb = "<?xml version=\"1.0\"?>" + dtd +
                       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><m:R "
                       "xmlns:m=\"urn:m\">&l10;</m:R></soap:Body></soap:Envelope>";
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    // Refused for its DTD; the size checks below then bound what the reader keeps. Their limit of
    // 1,000,000 lies under the 1,500,000 characters that five expanded levels would give.
    CHECK_EQ(VARIANT_FALSE, LoadBytes(reader.get(), bomb));
    // 15 * 10^10 characters if expanded; whatever the parser keeps must be small.
    CHECK(DocumentText(reader.get()).size() < 1000000);
    CHECK(TextOf(Entry(reader.get(), L"R", L"urn:m").get()).size() < 1000000);
}

TEST_CASE(dom_takes_the_selection_namespaces_the_engine_sets)
{
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    LoadBytes(reader.get(), kFaultReply);
    com_ptr<IXMLDOMDocument> dom = DomOf(reader.get());
    com_ptr<IXMLDOMDocument2> dom2;
    CHECK_HR(S_OK, dom.query(kIidXMLDOMDocument2, dom2));
    if (!dom2) return;
    unique_bstr property = Bstr(L"SelectionNamespaces");
    // The prefix in the query is bound by this list and not by the document, so the list has to be
    // set before selectSingleNode.
    unique_variant list = lintrop::variant_of(L"xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
    CHECK_HR(S_OK, dom2->setProperty(property.get(), *list.get()));
    unique_bstr path = Bstr(L"/soap:Envelope/soap:Body/soap:Fault/faultstring");
    com_ptr<IXMLDOMNode> node;
    // A query without a match returns S_FALSE, so S_OK already says that a node was found.
    // faultstring has no prefix in the path because it stands in no namespace.
    CHECK_HR(S_OK, dom2->selectSingleNode(path.get(), node.put()));
    CHECK_TEXT(L"gone", TextOf(node.get()));
}

TEST_CASE(load_checks_its_arguments_and_starts_empty)
{
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    // A reader that has loaded nothing answers S_OK with null for the Dom, the fault and the
    // attachments.
    CHECK(!DomOf(reader.get()));
    CHECK(!FaultOf(reader.get()));
    CHECK_EQ(-1L, AttachmentCount(reader.get()));
    // Set to true first, so the VARIANT_FALSE below proves that Load writes its result even when
    // it rejects the stream argument.
    VARIANT_BOOL loaded = VARIANT_TRUE;
    com_ptr<IStream> stream = StreamOf(kFaultReply);
    CHECK_HR(E_POINTER, reader->Load(nullptr, nullptr, &loaded));
    CHECK_EQ(VARIANT_FALSE, loaded);
    CHECK_HR(E_POINTER, reader->Load(stream.get(), nullptr, nullptr));
    CHECK_HR(E_POINTER, reader->get_Dom(nullptr));
    CHECK_HR(E_POINTER, reader->get_Fault(nullptr));
}

TEST_CASE(load_reads_from_where_the_stream_stands_with_or_without_seeking)
{
    const std::string reply = Envelope("<m:R xmlns:m=\"urn:m\">x</m:R>");
    // A prolog longer than the first read ahead.
    const std::string longComment = "<!--" + std::string(5000, 'c') + "-->";
    const std::string dtd = "<!DOCTYPE r [<!ENTITY e \"SECRET\">]>";
    // The first row puts a DOCTYPE before the stream position, so a reader that rewound to the
    // start would see it and refuse the reply. The long comment takes 5007 characters, so a DTD
    // behind it is found only by reading on, and the row cut at 3000 ends inside the open comment.
    const struct {
        const char* name;
        std::string skipped;  // before the stream's position
        std::string bytes;
        bool forwardOnly;
        VARIANT_BOOL loaded;
    } cases[] = {
        {"positioned after other bytes", "no XML here <!DOCTYPE", reply, false, VARIANT_TRUE},
        {"long prolog", "", longComment + reply.substr(38), false, VARIANT_TRUE},
        {"long prolog, then a DTD", "", longComment + dtd + reply.substr(38), false, VARIANT_FALSE},
        {"forward only", "", reply, true, VARIANT_TRUE},
        {"forward only, long prolog", "", longComment + reply.substr(38), true, VARIANT_TRUE},
        {"forward only, long prolog, then a DTD", "", longComment + dtd + reply.substr(38), true, VARIANT_FALSE},
        {"forward only, cut in the prolog", "", longComment.substr(0, 3000), true, VARIANT_FALSE},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        com_ptr<ISoapReader> reader = NewReader();
        if (!reader) return;
        com_ptr<IStream> stream;
        if (c.forwardOnly) {
            // Uses only c.bytes, so a forward-only row must leave skipped empty. attach takes over
            // the reference the new object starts with.
            stream = com_ptr<IStream>::attach(new ForwardStream(c.bytes));
        } else {
            stream = StreamOf(c.skipped + c.bytes);
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(c.skipped.size());
            CHECK_HR(S_OK, stream->Seek(at, STREAM_SEEK_SET, nullptr));
        }
        VARIANT_BOOL loaded = 2;
        CHECK_HR(S_OK, reader->Load(stream.get(), nullptr, &loaded));
        CHECK_EQ(c.loaded, loaded);
        CHECK_TEXT(c.loaded ? L"x" : L"", TextOf(Entry(reader.get(), L"R", L"urn:m").get()));
        CHECK(!!RootOf(reader.get()) == (c.loaded == VARIANT_TRUE));
        CHECK(DocumentText(reader.get()).find(L"SECRET") == std::wstring::npos);
    }
}

TEST_CASE(load_with_parser_splits_a_dime_reply)
{
    const std::string env = Envelope("<s:GetResourcesResponse xmlns:s=\"urn:s/\">ok</s:GetResourcesResponse>");
    const std::string message = DimeRecordBytes(MB, T_URI, "", kEnvelopeType, env) +
                                DimeRecordBytes(0, T_MEDIA, "uuid:1", "image/gif", "GIF89a") +
                                DimeRecordBytes(ME, T_MEDIA, "uuid:2", "text/plain", "second");
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CHECK_HR(S_OK, LoadWithDimeParser(reader.get(), message, &loaded));
    CHECK_EQ(VARIANT_TRUE, loaded);
    CHECK_TEXT(L"ok", TextOf(Entry(reader.get(), L"GetResourcesResponse", L"urn:s/").get()));
    CHECK_EQ(2L, AttachmentCount(reader.get()));

    // A later plain load keeps no attachments of the earlier reply.
    CHECK_EQ(VARIANT_TRUE, LoadBytes(reader.get(), env));
    CHECK_EQ(-1L, AttachmentCount(reader.get()));
}

TEST_CASE(load_with_parser_of_an_envelope_only_message_gives_an_empty_collection)
{
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CHECK_HR(S_OK, LoadWithDimeParser(reader.get(), DimeRecordBytes(MB | ME, T_URI, "", kEnvelopeType, kFaultReply),
                                      &loaded));
    CHECK(FaultOf(reader.get()));
    // 0 and not -1: a DIME message without attachments still yields a collection.
    CHECK_EQ(0L, AttachmentCount(reader.get()));
}

TEST_CASE(load_with_parser_of_a_plain_envelope_answers_invalidarg_and_keeps_nothing)
{
    const std::string env = Envelope("<s:R xmlns:s=\"urn:s/\">plain</s:R>");
    // Correct but for the missing ME on its only record, so the parser accepts the start and then
    // runs out of records.
    const std::string corrupt = DimeRecordBytes(MB, T_URI, "", kEnvelopeType, env);
    // On a new reader, and on one that holds an earlier DIME reply.
    for (bool earlier : {false, true}) {
        com_ptr<ISoapReader> reader = NewReader();
        if (!reader) return;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (earlier)
            CHECK_HR(S_OK, LoadWithDimeParser(reader.get(), DimeRecordBytes(MB | ME, T_URI, "", kEnvelopeType, env),
                                              &loaded));
        // The cast gives both pairs the same type, as the braced list requires; the value is that
        // of E_INVALIDARG. With an earlier reply loaded, it is the first pair that finds the
        // reader filled, and it must leave it empty for the second.
        for (const auto& c : {std::make_pair(env, static_cast<HRESULT>(0x80070057)),
                              std::make_pair(corrupt, SOAPTK_E_BAD_DIME)}) {
            CHECK_HR(c.second, LoadWithDimeParser(reader.get(), c.first, &loaded));
            CHECK_EQ(VARIANT_FALSE, loaded);
            // Failure has to clear the earlier document too, so that no caller can mistake it for
            // the new reply.
            CHECK(!DomOf(reader.get()));
            CHECK_EQ(-1L, AttachmentCount(reader.get()));
        }
        // What the engine does next: rewind the same stream and load it as a plain envelope.
        com_ptr<IUnknown> parser = Create<IUnknown>(CLSID_DimeParser30, IID_IUnknown);
        com_ptr<IStream> stream = StreamOf(env);
        if (!parser) return;
        CHECK_HR(E_INVALIDARG, reader->LoadWithParser(stream.get(), parser.get(), nullptr, &loaded));
        LARGE_INTEGER zero{};
        // Load reads from the current position, and the attempt with the parser may have moved it,
        // so the stream has to go back to 0 first.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        CHECK_HR(S_OK, reader->Load(stream.get(), nullptr, &loaded));
        CHECK_EQ(VARIANT_TRUE, loaded);
        CHECK_TEXT(L"plain", TextOf(Entry(reader.get(), L"R", L"urn:s/").get()));
    }
}

TEST_CASE(load_with_parser_needs_a_dime_parser)
{
    com_ptr<ISoapReader> reader = NewReader();
    // A live COM object without IDimeParser, to separate the wrong kind of parser, E_NOINTERFACE,
    // from none at all, E_POINTER.
    com_ptr<IUnknown> notParser = Create<IUnknown>(CLSID_SoapSerializer30, IID_IUnknown);
    if (!reader || !notParser) return;
    com_ptr<IStream> stream = StreamOf(DimeRecordBytes(MB | ME, T_URI, "", kEnvelopeType, kFaultReply));
    VARIANT_BOOL loaded = VARIANT_TRUE;
    CHECK_HR(E_NOINTERFACE, reader->LoadWithParser(stream.get(), notParser.get(), nullptr, &loaded));
    CHECK_HR(E_POINTER, reader->LoadWithParser(stream.get(), nullptr, nullptr, &loaded));
}

TEST_CASE(dime_envelope_that_is_not_well_formed_keeps_the_attachments)
{
    com_ptr<ISoapReader> reader = NewReader();
    if (!reader) return;
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // The framing is intact and only the XML inside is broken, so the call succeeds, loaded turns
    // to VARIANT_FALSE and the attachment stays. Broken framing, in contrast, fails the call and
    // keeps nothing.
    CHECK_HR(S_OK, LoadWithDimeParser(reader.get(),
                                      DimeRecordBytes(MB, T_URI, "", kEnvelopeType, "<broken") +
                                          DimeRecordBytes(ME, T_MEDIA, "uuid:1", "text/plain", "x"),
                                      &loaded));
    CHECK_EQ(VARIANT_FALSE, loaded);
    CHECK_EQ(1L, AttachmentCount(reader.get()));
}

TEST_MAIN()
