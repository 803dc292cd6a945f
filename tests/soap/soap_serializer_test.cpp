// SoapSerializer30: the exact envelope text, escaping, namespaces, and calls
// out of order.
#include <vector>

#include "soaptest.h"

namespace {

constexpr const wchar_t* kXsd = L"http://www.w3.org/2001/XMLSchema";
constexpr const wchar_t* kXsi = L"http://www.w3.org/2001/XMLSchema-instance";
constexpr const wchar_t* kWexo = L"http://schemas.example/WexoSchema1";
constexpr const wchar_t* kService = L"http://service.example/schema/altivo/";

enum Op { StartEnvelope, StartBody, Namespace, StartElement, DefaultNamespace, WriteXml, WriteString, EndElement,
          EndBody, EndEnvelope };

struct Step {
    Op op;
    const wchar_t* a = nullptr;
    const wchar_t* b = nullptr;
    const wchar_t* c = nullptr;
    const wchar_t* d = nullptr;
    HRESULT expected = S_OK;
};

HRESULT Call(ISoapSerializer* s, const Step& step)
{
    unique_bstr a = Bstr(step.a), b = Bstr(step.b), c = Bstr(step.c), d = Bstr(step.d);
    switch (step.op) {
    case StartEnvelope: return s->StartEnvelope(a.get(), b.get(), c.get());
    case StartBody: return s->StartBody(a.get());
    case Namespace: return s->SoapNamespace(a.get(), b.get());
    case StartElement: return s->StartElement(a.get(), b.get(), c.get(), d.get());
    case DefaultNamespace: return s->SoapDefaultNamespace(a.get());
    case WriteXml: return s->WriteXml(a.get());
    case WriteString: return s->WriteString(a.get());
    case EndElement: return s->EndElement();
    case EndBody: return s->EndBody();
    case EndEnvelope: return s->EndEnvelope();
    }
    return E_UNEXPECTED;
}

// Runs the steps on a serializer writing into a fresh stream; the text written.
std::string Serialize(const std::vector<Step>& steps)
{
    com_ptr<ISoapSerializer> serializer = Create<ISoapSerializer>(CLSID_SoapSerializer30, IID_ISoapSerializer);
    com_ptr<IStream> stream = StreamOf("");
    if (!serializer) return "";
    CHECK_HR(S_OK, serializer->Init(stream.get()));
    for (const Step& step : steps) CHECK_HR(step.expected, Call(serializer.get(), step));
    return WholeStream(stream.get());
}

// The component's own envelope, piece by piece.
std::string DirectRouteText(const std::string& operation, const std::string& ns, const std::string& body,
                            bool withWexo)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAPSDK1=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:SOAPSDK2=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAPSDK3=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
           std::string(withWexo ? " xmlns:wexo=\"http://schemas.example/WexoSchema1\"" : "") + ">" + "<" +
           operation + " xmlns=\"" + ns + "\">" + body + "</" + operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::vector<Step> EngineSteps(const wchar_t* operation, const wchar_t* body, bool withWexo)
{
    std::vector<Step> steps = {{StartEnvelope}, {StartBody}, {Namespace, L"xsi", kXsi}};
    if (withWexo) steps.push_back({Namespace, L"wexo", kWexo});
    steps.push_back({StartElement, operation});
    steps.push_back({DefaultNamespace, kService});
    if (body) steps.push_back({WriteXml, body});
    for (Op op : {EndElement, EndBody, EndEnvelope}) steps.push_back({op});
    return steps;
}

} // namespace

TEST_CASE(engine_sequence_writes_the_direct_route_text)
{
    const struct {
        const wchar_t* operation;
        const wchar_t* body;
        std::string expectedBody;
    } cases[] = {
        {L"GetSystemMetrics", L"<SessionID>s-1</SessionID>", "<SessionID>s-1</SessionID>"},
        {L"GetResource", L"<SessionID>s</SessionID><ResourceName>a&amp;b &lt; c &gt; \"q\"</ResourceName>",
         "<SessionID>s</SessionID><ResourceName>a&amp;b &lt; c &gt; \"q\"</ResourceName>"},
        {L"RenameFolder", L"<NewName>Caf\u00e9 \u20ac \U0001F600</NewName>",
         "<NewName>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</NewName>"},
        {L"SignOut", L"", ""},
        {L"SignOut", nullptr, ""},
    };
    for (const auto& c : cases) {
        std::string operation(c.operation, c.operation + wcslen(c.operation)); // ASCII names
        for (bool withWexo : {true, false}) {
            std::string text = Serialize(EngineSteps(c.operation, c.body, withWexo));
            std::string expected = DirectRouteText(operation, "http://service.example/schema/altivo/", c.expectedBody,
                                                   withWexo);
            CHECK(text == expected);
            if (text != expected) printf("  got      %s\n  expected %s\n", text.c_str(), expected.c_str());
        }
    }
}

TEST_CASE(written_envelope_reads_back_through_the_reader)
{
    std::string text = Serialize(EngineSteps(L"GetModule", L"<Path>a/b</Path>", false));
    com_ptr<ISoapReader> reader = Create<ISoapReader>(CLSID_SoapReader30, IID_ISoapReader);
    if (!reader) return;
    com_ptr<IStream> stream = StreamOf(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    CHECK_HR(S_OK, reader->Load(stream.get(), nullptr, &loaded));
    CHECK_EQ(VARIANT_TRUE, loaded);
    unique_bstr name = Bstr(L"GetModule"), ns = Bstr(kService), value;
    com_ptr<IXMLDOMElement> entry;
    CHECK_HR(S_OK, reader->get_BodyEntry(name.get(), ns.get(), entry.put()));
    if (entry) entry->get_text(value.put());
    CHECK_WSTR(L"a/b", value.get());
}

TEST_CASE(elements_strings_namespaces_and_prefixes)
{
    const struct {
        const char* name;
        std::vector<Step> body; // between StartBody and EndBody
        std::string expected;   // the Body element
    } cases[] = {
        {"escaped text", {{StartElement, L"v"}, {WriteString, L"a<b&c>\"d'"}, {EndElement}},
         "<v>a&lt;b&amp;c&gt;\"d'</v>"},
        {"namespace and prefix", {{StartElement, L"Op", L"urn:x", nullptr, L"p"}, {EndElement}},
         "<p:Op xmlns:p=\"urn:x\"></p:Op>"},
        {"namespace without prefix", {{StartElement, L"Op", L"urn:x"}, {EndElement}}, "<Op xmlns=\"urn:x\"></Op>"},
        {"escaped namespace", {{StartElement, L"Op"}, {DefaultNamespace, L"urn:a&b\"<c"}, {EndElement}},
         "<Op xmlns=\"urn:a&amp;b&quot;&lt;c\"></Op>"},
        {"nested elements",
         {{StartElement, L"a"}, {StartElement, L"b"}, {WriteString, L"1"}, {EndElement}, {StartElement, L"c"},
          {EndElement}, {EndElement}},
         "<a><b>1</b><c></c></a>"},
        {"namespace on an element",
         {{StartElement, L"a"}, {Namespace, L"q", L"urn:q"}, {StartElement, L"b", nullptr, nullptr, L"q"}, {EndElement},
          {EndElement}},
         "<a xmlns:q=\"urn:q\"><q:b></q:b></a>"},
        {"xml and string after each other",
         {{StartElement, L"a"}, {WriteXml, L"<x/>"}, {WriteString, L"&"}, {WriteXml, L"<y>&amp;</y>"}, {EndElement}},
         "<a><x/>&amp;<y>&amp;</y></a>"},
        {"encoding style", {{StartElement, L"a", nullptr, L"urn:enc"}, {EndElement}},
         "<a SOAP-ENV:encodingStyle=\"urn:enc\"></a>"},
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><SOAP-ENV:Envelope "
                             "xmlns:SOAPSDK1=\"http://www.w3.org/2001/XMLSchema\" "
                             "xmlns:SOAPSDK2=\"http://www.w3.org/2001/XMLSchema-instance\" "
                             "xmlns:SOAPSDK3=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>";
    const std::string tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        std::vector<Step> steps = {{StartEnvelope}, {StartBody}};
        steps.insert(steps.end(), c.body.begin(), c.body.end());
        steps.push_back({EndBody});
        steps.push_back({EndEnvelope});
        std::string text = Serialize(steps);
        CHECK(text == head + c.expected + tail);
        if (text != head + c.expected + tail) printf("  got %s\n", text.c_str());
    }
}

TEST_CASE(envelope_prefix_and_encoding_style)
{
    std::string text = Serialize({{StartEnvelope, L"soap", L"urn:enc", L"utf-8"},
                                  {StartBody, L"urn:body"},
                                  {EndBody},
                                  {EndEnvelope}});
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><soap:Envelope "
        "xmlns:SOAPSDK1=\"http://www.w3.org/2001/XMLSchema\" xmlns:SOAPSDK2=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:SOAPSDK3=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" soap:encodingStyle=\"urn:enc\">"
        "<soap:Body soap:encodingStyle=\"urn:body\"></soap:Body></soap:Envelope>";
    CHECK(text == expected);
}

TEST_CASE(calls_out_of_order_fail_with_state)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"body before envelope", {{StartBody, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"element before body", {{StartEnvelope}, {StartElement, L"a", nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"xml before body", {{StartEnvelope}, {WriteXml, L"<a/>", nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"string before body", {{StartEnvelope}, {WriteString, L"a", nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"envelope twice", {{StartEnvelope}, {StartEnvelope, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"body twice", {{StartEnvelope}, {StartBody}, {StartBody, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"end element with none open",
         {{StartEnvelope}, {StartBody}, {EndElement, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"end body with an element open",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a"}, {EndBody, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"end envelope before end body",
         {{StartEnvelope}, {StartBody}, {EndEnvelope, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"namespace once the start tag is closed",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a"}, {WriteXml, L"x"},
          {Namespace, L"p", L"urn:p", nullptr, nullptr, SOAPTK_E_STATE},
          {DefaultNamespace, L"urn:p", nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
        {"anything after the envelope is closed",
         {{StartEnvelope}, {StartBody}, {EndBody}, {EndEnvelope},
          {StartBody, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE},
          {WriteXml, L"x", nullptr, nullptr, nullptr, SOAPTK_E_STATE},
          {EndEnvelope, nullptr, nullptr, nullptr, nullptr, SOAPTK_E_STATE}}},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        Serialize(c.steps);
    }

    com_ptr<ISoapSerializer> serializer = Create<ISoapSerializer>(CLSID_SoapSerializer30, IID_ISoapSerializer);
    if (!serializer) return;
    unique_bstr none;
    CHECK_HR(SOAPTK_E_STATE, serializer->StartEnvelope(none.get(), none.get(), none.get()));
    CHECK_HR(SOAPTK_E_STATE, serializer->EndEnvelope());
}

TEST_CASE(bad_names_and_arguments_are_refused)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"element name with markup",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a><b", nullptr, nullptr, nullptr, E_INVALIDARG}}},
        {"element name with a space",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a b", nullptr, nullptr, nullptr, E_INVALIDARG}}},
        {"empty element name", {{StartEnvelope}, {StartBody}, {StartElement, L"", nullptr, nullptr, nullptr, E_INVALIDARG}}},
        {"prefix with a colon",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a", L"urn:a", nullptr, L"p:q", E_INVALIDARG}}},
        {"namespace prefix with a quote",
         {{StartEnvelope}, {StartBody}, {Namespace, L"x\"y", L"urn:x", nullptr, nullptr, E_INVALIDARG}}},
        {"prefix declared twice on one tag",
         {{StartEnvelope}, {StartBody}, {Namespace, L"x", L"urn:x"},
          {Namespace, L"x", L"urn:y", nullptr, nullptr, E_INVALIDARG}}},
        {"default namespace twice",
         {{StartEnvelope}, {StartBody}, {StartElement, L"a", L"urn:a"},
          {DefaultNamespace, L"urn:b", nullptr, nullptr, nullptr, E_INVALIDARG}}},
        {"envelope prefix taken by the schema declarations",
         {{StartEnvelope, L"SOAPSDK1", nullptr, nullptr, nullptr, E_INVALIDARG}}},
        {"other encoding", {{StartEnvelope, nullptr, nullptr, L"UTF-16", nullptr, E_INVALIDARG}}},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        Serialize(c.steps);
    }

    com_ptr<ISoapSerializer> serializer = Create<ISoapSerializer>(CLSID_SoapSerializer30, IID_ISoapSerializer);
    com_ptr<IUnknown> notStream = Create<IUnknown>(CLSID_SoapReader30, IID_IUnknown);
    if (!serializer || !notStream) return;
    CHECK_HR(E_POINTER, serializer->Init(nullptr));
    CHECK_HR(E_NOINTERFACE, serializer->Init(notStream.get()));
}

TEST_CASE(init_starts_over_on_a_new_stream)
{
    com_ptr<ISoapSerializer> serializer = Create<ISoapSerializer>(CLSID_SoapSerializer30, IID_ISoapSerializer);
    if (!serializer) return;
    com_ptr<IStream> first = StreamOf(""), second = StreamOf("");
    unique_bstr none, name = Bstr(L"a");
    CHECK_HR(S_OK, serializer->Init(first.get()));
    CHECK_HR(S_OK, serializer->StartEnvelope(none.get(), none.get(), none.get()));
    CHECK_HR(S_OK, serializer->StartBody(none.get()));
    CHECK_HR(S_OK, serializer->StartElement(name.get(), none.get(), none.get(), none.get()));
    CHECK_HR(S_OK, serializer->Init(second.get()));
    CHECK_HR(S_OK, serializer->StartEnvelope(none.get(), none.get(), none.get()));
    CHECK_HR(S_OK, serializer->StartBody(none.get()));
    CHECK_HR(S_OK, serializer->EndBody());
    CHECK_HR(S_OK, serializer->EndEnvelope());
    std::string text = WholeStream(second.get());
    CHECK(text.find("<a") == std::string::npos && text.find("</SOAP-ENV:Envelope>") != std::string::npos);
}

TEST_MAIN()
