// The connector route (SoapBegin, WriteXml, SoapFinish) through the SOAP
// toolkit's connector, serializer and reader registered in the test prefix,
// against the test service.
#include "check.h"
#include "core/soapcall.h"
#include "recorder.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

com_ptr<ISoapConnector> Connector(const std::wstring& url, bool connect = true)
{
    com_ptr<ISoapConnector> connector;
    CHECK_HR(S_OK, create_instance(CLSID_HttpConnector30, IID_ISoapConnector, connector));
    if (!connector) return connector;
    unique_bstr name = unique_bstr::copy(L"EndPointURL");
    CHECK_HR(S_OK, connector->put_Property(name.get(), *variant_of(url.c_str()).get()));
    if (connect) CHECK_HR(S_OK, connector->Connect());
    return connector;
}

struct Exchange {
    HRESULT begin = E_UNEXPECTED;
    HRESULT write = E_UNEXPECTED;
    HRESULT finish = E_UNEXPECTED;
    com_ptr<ISoapReader> reader;
};

// The three steps every connector-route operation makes.
Exchange Run(ISoapConnector* connector, const wchar_t* op, const wchar_t* ns, const wchar_t* body,
             IQelProgress* progress)
{
    Exchange x;
    com_ptr<ISoapSerializer> serializer;
    x.begin = SoapBegin(connector, op, ns, progress, serializer.put());
    if (FAILED(x.begin)) return x;
    unique_bstr text = unique_bstr::copy(body);
    x.write = serializer->WriteXml(text.get());
    x.finish = SoapFinish(connector, serializer.get(), progress, op, x.reader.put());
    return x;
}

using svc::Xml;

// The code the toolkit's own connector gives for an exchange that fails:
// SoapFinish must hand the same code back.
HRESULT ConnectorEndMessage(const std::wstring& url)
{
    com_ptr<ISoapConnector> connector = Connector(url);
    if (!connector || FAILED(connector->BeginMessage())) return E_UNEXPECTED;
    return connector->EndMessage();
}


} // namespace

TEST_CASE(request_text_and_reply)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(ReplyEnvelope("<GetModuleResponse xmlns=\"http://www.corvane.com/schema/altivo/\">"
                                        "<GetModuleResult>m-1</GetModuleResult></GetModuleResponse>"))));
    com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/svc/api.asmx"));
    rec::Log().clear();
    rec::ProgressRecorder progress;
    Exchange x = Run(connector.get(), L"GetModule", kServiceNs,
                     L"<SessionID>s-1</SessionID><ModuleID>7</ModuleID>", &progress);
    CHECK_HR(S_OK, x.begin);
    CHECK_HR(S_OK, x.write);
    CHECK_HR(S_OK, x.finish);

    // What the service received: the SOAP action, and the operation element
    // in the operation namespace around the body, inside a SOAP 1.1 envelope.
    std::vector<std::string> lines = svc::HeadLines();
    CHECK(!lines.empty() && lines[0].compare(0, 19, "POST /svc/api.asmx ") == 0);
    std::string action = svc::HeaderValue("SOAPAction");
    CHECK(action == "\"http://www.corvane.com/schema/altivo/GetModule\"" ||
          action == "http://www.corvane.com/schema/altivo/GetModule");
    const std::string body = svc::Body();
    // The toolkit's serializer writes the direct route's envelope, without
    // the body schema declaration that only the direct route carries.
    std::string expected = Envelope("GetModule", th::narrow(kServiceNs), "<SessionID>s-1</SessionID><ModuleID>7</ModuleID>");
    const std::string wexo = " xmlns:wexo=\"http://schemas.corvane.net/wexo/WexoSchema1\"";
    expected.erase(expected.find(wexo), wexo.size());
    CHECK_STR(expected, body);
    com_ptr<IXMLDOMDocument> sent;
    CHECK_HR(S_OK, CreateResultDocument(false, sent.put()));
    VARIANT_BOOL parsed = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(W(body).c_str());
    CHECK_HR(S_OK, sent->loadXML(text.get(), &parsed));
    CHECK_HR(S_OK, SetSelectionNamespaces(sent.get()));
    CHECK_STR("7", SelectText(sent.get(), L"/soap:Envelope/soap:Body/s:GetModule/s:ModuleID"));

    // The reader and its prefixes; progress 0 and 100 only.
    if (CHECK(x.reader)) {
        com_ptr<IXMLDOMDocument> dom;
        CHECK_HR(S_OK, x.reader->get_Dom(dom.put()));
        CHECK_STR("m-1", SelectText(dom.get(), L"/soap:Envelope/soap:Body/s:GetModuleResponse/s:GetModuleResult"));
    }
    CHECK(rec::Values("progress") == (std::vector<long long>{0, 100}));
    for (const std::wstring& op : progress.operations) CHECK_WSTR(L"GetModule", op.c_str());
}

TEST_CASE(same_connector_carries_successive_messages)
{
    com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/m"));
    CHECK(svc::Reset());
    CHECK(svc::Script({Xml(ReplyEnvelope("<A/>")), Xml(ReplyEnvelope("<B/>"))}));
    Exchange first = Run(connector.get(), L"GetModuleDetails", kModuleNs, L"<ModuleID>1</ModuleID>", nullptr);
    Exchange second = Run(connector.get(), L"GetModuleData", kModuleNs, L"<ModuleID>2</ModuleID>", nullptr);
    CHECK_HR(S_OK, first.finish);
    CHECK_HR(S_OK, second.finish);
    CHECK_EQ(2, svc::Count());
    CHECK(svc::HeaderValue("SOAPAction").find("http://www.corvane.com/schema/module/GetModuleData") != std::string::npos);
    CHECK(svc::Body(0).find("<ModuleID>1</ModuleID>") != std::string::npos);
    CHECK(svc::Body(1).find("<GetModuleData xmlns=\"http://www.corvane.com/schema/module/\"><ModuleID>2</ModuleID>") !=
          std::string::npos);
}

TEST_CASE(fault_reply_is_a_successful_exchange)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(FaultEnvelope(), 500)));
    com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/m"));
    Exchange x = Run(connector.get(), L"DeleteModule", kServiceNs, L"<ModuleID>1</ModuleID>", nullptr);
    CHECK_HR(S_OK, x.finish);
    if (!CHECK(x.reader)) return;
    com_ptr<IXMLDOMElement> fault;
    CHECK_HR(S_OK, x.reader->get_Fault(fault.put()));
    CHECK_STR("gone", SelectText(fault.get(), L"detail/e:message"));
}

TEST_CASE(toolkit_failures_come_back_unchanged)
{
    // Before Connect: BeginMessage's code ends SoapBegin.
    {
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/m"), false);
        com_ptr<ISoapSerializer> serializer;
        HRESULT expected = E_UNEXPECTED;
        {
            com_ptr<ISoapConnector> probe = Connector(svc::WUrl("http", "/m"), false);
            expected = probe->BeginMessage();
        }
        CHECK(FAILED(expected));
        rec::Log().clear();
        rec::ProgressRecorder progress;
        CHECK_HR(expected, SoapBegin(connector.get(), L"GetModule", kServiceNs, &progress, serializer.put()));
        CHECK(!serializer);
        CHECK(rec::Values("progress") == std::vector<long long>{0});
    }
    // EndMessage's code ends SoapFinish: an endpoint nothing listens on; a
    // status the connector refuses is no SOAP answer, as on the direct route.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(svc::ClosedPort()) + L"/m";
    for (const std::wstring& url : {closed, svc::WUrl("http", "/missing")}) {
        CHECK(svc::Reset());
        CHECK(svc::Script({Xml("<html>not here</html>", 404), Xml("<html>not here</html>", 404)}));
        HRESULT expected = ConnectorEndMessage(url);
        CHECK(FAILED(expected));
        if (expected == SOAPTK_E_HTTP_STATUS) expected = kNoSoapReply;
        com_ptr<ISoapConnector> connector = Connector(url);
        rec::Log().clear();
        rec::ProgressRecorder progress;
        Exchange x = Run(connector.get(), L"GetModule", kServiceNs, L"<ModuleID>1</ModuleID>", &progress);
        CHECK_HR(S_OK, x.begin);
        CHECK_HR(expected, x.finish);
        CHECK(!x.reader);
        CHECK(rec::Values("progress") == std::vector<long long>{0});
    }
}

TEST_CASE(arguments)
{
    com_ptr<ISoapSerializer> serializer;
    com_ptr<ISoapReader> reader;
    CHECK_HR(E_POINTER, SoapBegin(nullptr, L"Op", kServiceNs, nullptr, serializer.put()));
    CHECK_HR(E_POINTER, SoapBegin(nullptr, L"Op", kServiceNs, nullptr, nullptr));
    CHECK_HR(E_POINTER, SoapFinish(nullptr, nullptr, nullptr, L"Op", reader.put()));
    CHECK(!serializer);
    CHECK(!reader);
}

TEST_MAIN()
