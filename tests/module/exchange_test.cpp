// The module client's exchanges in process, through the operations' shared
// layer: request bodies, the module connector, chunk list reading on the
// connector route and SetModuleData on the direct route, against the test
// service.
#include "check.h"
#include "base/errors.h"
#include "core/settings.h"
#include "core/operation.h"
#include "recorder.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

// Ends in a slash, so the expected SOAPAction values are formed by appending the operation name
// directly. It is the narrow counterpart of kModuleNs: the exchanges send that one and the checks
// compare with this one, so the two must agree.
const std::string kModuleNsText = "http://www.corvane.com/schema/module/";

// The caller supplies doc and so holds the document alongside the returned root. Malformed XML
// makes loadXML return S_FALSE, which the comparison with S_OK catches without a look at ok.
com_ptr<IXMLDOMElement> Parse(const std::string& xml, com_ptr<IXMLDOMDocument>& doc)
{
    com_ptr<IXMLDOMElement> root;
    CHECK_HR(S_OK, CreateResultDocument(false, doc.put()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    CHECK_HR(S_OK, doc->loadXML(unique_bstr::copy(W(xml).c_str()).get(), &ok));
    CHECK_HR(S_OK, doc->get_documentElement(root.put()));
    return root;
}

// Turns a property into text for CHECK_STR. A failed read or an unexpected variant type gives a
// bracketed string that equals none of the expected values, so it shows up as a mismatch.
std::string Property(ISoapConnector* connector, const wchar_t* name)
{
    unique_variant value;
    if (FAILED(connector->get_Property(unique_bstr::copy(name).get(), value.put()))) return "(error)";
    if (V_VT(value.get()) == VT_BOOL) return V_BOOL(value.get()) ? "true" : "false";
    if (V_VT(value.get()) == VT_BSTR) return th::narrow(V_BSTR(value.get()));
    return "(vt " + std::to_string(V_VT(value.get())) + ")";
}

// Both arguments go into the markup as they are, so a caller must pass text that is already valid
// XML content.
std::string Fault(const std::string& code, const std::string& text)
{
    return ReplyEnvelope("<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                         "</faultstring></soap:Fault>");
}

} // namespace

TEST_CASE(request_bodies)
{
    // Identifiers travel escaped like every value: markup in one cannot add
    // elements, and a NUL does not end it.
    RequestBody identifiers, none;
    identifiers.Escaped(L"SessionID", L"s&1<").Escaped(L"ModuleID", L"m<&>");
    CHECK_WSTR(L"<SessionID>s&amp;1&lt;</SessionID><ModuleID>m&lt;&amp;></ModuleID>", identifiers.text().c_str());
    // A default string_view has a null data pointer and zero length; the element must still be
    // written, just empty.
    none.Escaped(L"SessionID", std::wstring_view()).Escaped(L"ModuleID", std::wstring_view());
    CHECK_WSTR(L"<SessionID></SessionID><ModuleID></ModuleID>", none.text().c_str());
    RequestBody whole;
    // The explicit length 4 keeps the NUL and the two characters after it. The expected text is 10
    // + 4 + 11 = 25 characters, and whole strings are compared because c_str() would stop at the
    // NUL.
    whole.Escaped(L"ModuleID", std::wstring_view(L"7\0/8", 4));
    CHECK(whole.text() == std::wstring(L"<ModuleID>7\0/8</ModuleID>", 25));
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<IXMLDOMElement> list = Parse("<m:ChunkList xmlns:m=\"" + kModuleNsText + "\"/>", doc);
    unique_bstr xml;
    CHECK_HR(S_OK, list->get_xml(xml.put()));
    RequestBody body;
    // Fragment adds the serialized list as markup, in contrast to Escaped, which would turn its
    // angle brackets into text.
    body.Escaped(L"SessionID", L"s").Escaped(L"ModuleID", L"7").Fragment(xml.get(), xml.length());
    CHECK_STR("<SessionID>s</SessionID><ModuleID>7</ModuleID><m:ChunkList xmlns:m=\"" + kModuleNsText + "\"/>",
              th::narrow(body.text().c_str()));
}

// The module connector keeps the user's proxy settings but does without the
// client connector's proxy detection.
TEST_CASE(module_connector)
{
    com_ptr<ISoapConnector> module, client;
    CHECK_HR(S_OK, CreateConnector(module, svc::WUrl("http", "/module.asmx").c_str(), false));
    CHECK_HR(S_OK, EnsureConnector(client, svc::WUrl("http", "/api.asmx").c_str()));
    // The property reads below dereference both pointers.
    if (!module || !client) return;
    CHECK_STR(svc::Url("http", "/module.asmx"), Property(module.get(), L"EndPointURL"));
    CHECK_STR("<CURRENT_USER>", Property(module.get(), L"ProxyServer"));
    CHECK_STR("false", Property(module.get(), L"EnableAutoProxy"));
    CHECK_STR("true", Property(client.get(), L"EnableAutoProxy"));
}

TEST_CASE(chunk_list_reading)
{
    const std::string list = "<ChunkList><Chunk ID=\"a\"><DataCRC>AAAA</DataCRC></Chunk></ChunkList>";
    const struct {
        const char* name;
        std::string reply;
        int status;
        HRESULT hr;
        const char* found;  // ID of the first chunk of the list handed out; "" for none
    } rows[] = {
        {"present", ReplyEnvelope("<GetModuleDetailsResponse xmlns=\"" + kModuleNsText + "\">" + list +
                                  "</GetModuleDetailsResponse>"),
         200, S_OK, "a"},
        {"missing body entry", ReplyEnvelope("<OtherResponse xmlns=\"" + kModuleNsText + "\">" + list +
                                             "</OtherResponse>"),
         200, S_OK, ""},
        {"body entry in the service namespace",
         ReplyEnvelope("<GetModuleDetailsResponse xmlns=\"http://www.corvane.com/schema/altivo/\">" + list +
                       "</GetModuleDetailsResponse>"),
         200, S_OK, ""},
        {"missing list", ReplyEnvelope("<GetModuleDetailsResponse xmlns=\"" + kModuleNsText +
                                       "\"><Other/></GetModuleDetailsResponse>"),
         200, S_OK, ""},
        {"session lost", Fault("q0:SessionNotFound", "gone"), 500, LINTROP_S_SESSION_EXPIRED, ""},
        {"module not found", Fault("q0:ResourceNotFound", "no"), 500, LINTROP_E_RESOURCE_NOT_FOUND, ""},
        {"other fault", Fault("soap:Server", "Disk full"), 500, DISP_E_EXCEPTION, ""},
    };
    com_ptr<ISoapConnector> connector;
    CHECK_HR(S_OK, CreateConnector(connector, svc::WUrl("http", "/module.asmx").c_str(), false));
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        CHECK(svc::Script(svc::Xml(row.reply, row.status)));
        rec::Log().clear();
        rec::ProgressRecorder progress;
        com_ptr<ISoapReader> reply;
        CHECK_HR(row.hr, ExchangeOnConnector(connector.get(), L"GetModuleDetails", kModuleNs,
                                             L"<SessionID>s-1</SessionID><ModuleID>7</ModuleID>", &progress, reply));
        CHECK(rec::Values("progress") == (std::vector<long long>{0, 100}));
        std::string sent = svc::Body();
        CHECK(sent.find("<GetModuleDetails xmlns=\"" + kModuleNsText +
                        "\"><SessionID>s-1</SessionID><ModuleID>7</ModuleID></GetModuleDetails>") !=
              std::string::npos);
        CHECK_STR("\"" + kModuleNsText + "GetModuleDetails\"", svc::HeaderValue("SOAPAction"));
        CHECK(!reply == (row.hr != S_OK));
        com_ptr<IXMLDOMNode> node;
        if (reply)
            CHECK_HR(S_OK, FindResult(reply.get(), OnConnector(L"GetModuleDetails", kModuleNs, L"m:ChunkList"), node));
        CHECK_STR(row.found, node ? SelectText(node.get(), L"m:Chunk/@ID") : "");
    }
    // An unlisted fault's text is the description.
    CHECK(svc::Reset());
    CHECK(svc::Script(svc::Xml(Fault("soap:Server", "Disk full"), 500)));
    com_ptr<ISoapReader> reply;
    SetErrorInfo(0, nullptr);
    CHECK_HR(DISP_E_EXCEPTION,
             ExchangeOnConnector(connector.get(), L"GetModuleDetails", kModuleNs, L"", nullptr, reply));
    com_ptr<IErrorInfo> info;
    unique_bstr description;
    CHECK(GetErrorInfo(0, info.put()) == S_OK && info && SUCCEEDED(info->GetDescription(description.put())));
    CHECK_WSTR(L"Disk full", description.get());
}

// SetModuleData on the direct route: the engine's envelope, 2000-byte
// writes, 98 % of the progress scale for sending.
TEST_CASE(set_module_data_direct)
{
    std::wstring body = L"<SessionID>s-1</SessionID><ModuleID>7</ModuleID><m:ChunkList xmlns:m=\"" +
                        W(kModuleNsText) + L"\"><m:Chunk ID=\"a\"><m:Data>" + std::wstring(9000, L'Q') +
                        L"</m:Data></m:Chunk></m:ChunkList>";
    const std::string expected = Envelope("SetModuleData", kModuleNsText, th::narrow(body.c_str()));
    const long long length = static_cast<long long>(expected.size());
    // Expected progress: one value at the start of each full 2000-byte write, scaled to 98 and
    // rounded down, repeats dropped. A length of 9500, for example, gives 0, 20, 41 and 61; the
    // partial last write adds none, and 98 closes the sending.
    std::vector<long long> values{0};
    for (long long k = 0; (k + 1) * 2000 <= length; ++k) {
        long long v = k * 2000 * 98 / length;
        if (v > values.back()) values.push_back(v);
    }
    values.push_back(98);

    CHECK(svc::Reset());
    CHECK(svc::Script(svc::Xml(ReplyEnvelope("<SetModuleDataResponse xmlns=\"" + kModuleNsText + "\"/>"))));
    rec::Log().clear();
    rec::ProgressRecorder progress;
    com_ptr<ISoapReader> reply;
    CHECK_HR(S_OK, ExchangeDirect(svc::WUrl("http", "/module.asmx").c_str(), L"SetModuleData", kModuleNs, body,
                                  &progress, 98, false, reply));
    CHECK(reply);
    CHECK_STR(expected, svc::Body());
    CHECK_STR(kModuleNsText + "SetModuleData", svc::HeaderValue("soapaction"));
    std::vector<long long> seen = rec::Values("progress");
    // At least one more value must follow the sending part, and the last must be 100. What comes
    // between is left open.
    CHECK(seen.size() >= values.size() + 1 && seen.back() == 100);
    // The min keeps the range inside seen when too few values were recorded, so the check fails
    // instead of reading past the end.
    CHECK(std::vector<long long>(seen.begin(), seen.begin() + static_cast<long>(std::min(seen.size(), values.size()))) == values);
    for (const std::wstring& op : progress.operations) CHECK_WSTR(L"SetModuleData", op.c_str());

    // A handler that answers a failure stops the sending; that is the result.
    CHECK(svc::Reset());
    rec::Log().clear();
    // Accepts the initial 0 and refuses the first positive value, which falls within the sending.
    // No reply is scripted, as the exchange should end before one is needed.
    progress.answer = [](long value) { return value > 0 ? E_ABORT : S_OK; };
    CHECK_HR(E_ABORT, ExchangeDirect(svc::WUrl("http", "/module.asmx").c_str(), L"SetModuleData", kModuleNs, body,
                                     &progress, 98, false, reply));
    // The variable still held the first exchange's reader, so this also shows that a failed call
    // clears it.
    CHECK(!reply);
    // Has comes first because back() on an empty vector is undefined.
    CHECK(!rec::Has("progress") || rec::Values("progress").back() != 100);
}

TEST_MAIN()
