// Both routes against a SOAP 1.1 server that no one here wrote: SOAP::Lite
// (tests/service/soaplite/peer.pl). It must accept our requests, and its
// replies (its own prefixes, indentation, UTF-8 or UTF-16) must be read.
#include "check.h"
#include "core/soapcall.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

// Reply shapes the peer can be asked for, through the request's <Style>.
const char* const kStyles[] = {"", "readable", "prefix:E", "utf16", "prefix:SOAP-ENV,readable,utf16"};

std::wstring PeerUrl()
{
    return svc::WUrl("soaplite", "/");
}

// The user name goes through AppendEscaped, so its & and < reach the peer as character data, while
// the é of the password is put in raw and has to survive the encoding of the request. The style
// selects the reply's shape and is pasted in without escaping, which suits the plain words in
// kStyles.
std::wstring SignInBody(const char* style)
{
    std::wstring body = L"<UserName>";
    AppendEscaped(body, L"a&b<c");
    body += L"</UserName><Password>p\u00e9</Password><Style>" + W(style) + L"</Style>";
    return body;
}

// What the peer's Text has to hold for SignInBody: name=value pairs joined by |, with Password
// ahead of UserName although the body sends them the other way round. Style is missing here but
// counted, hence the "3" that goes with it. The é is spelled as its two UTF-8 bytes because
// SelectText returns narrow text.
const char kSignInText[] = "Password=p\xc3\xa9|UserName=a&b<c";

// The peer's answer, whatever prefix or encoding it chose, read through the
// query prefixes.
void CheckAnswer(IXMLDOMNode* response, const char* op, const char* text, const char* count)
{
    // The union lets one helper serve both namespaces: SignIn answers in kServiceNs and matches
    // s:, GetModuleDetails answers in kModuleNs and matches m:. The prefixes must already be bound
    // on the node's document, or the query fails and "(none)" is compared.
    CHECK_STR(op, SelectText(response, L"s:Operation | m:Operation"));
    CHECK_STR(text, SelectText(response, L"s:Text | m:Text"));
    CHECK_STR(count, SelectText(response, L"s:Count | m:Count"));
}

com_ptr<IXMLDOMElement> BodyEntry(ISoapReader* reader, const wchar_t* name, const wchar_t* ns)
{
    com_ptr<IXMLDOMElement> entry;
    unique_bstr n = unique_bstr::copy(name), u = unique_bstr::copy(ns);
    // A success code can still come with no element, so callers test the returned pointer before
    // they read from it.
    CHECK(SUCCEEDED(reader->get_BodyEntry(n.get(), u.get(), entry.put())));
    return entry;
}

} // namespace

TEST_CASE(direct_route_as_document)
{
    // Without a running peer the case ends here, before the checks below.
    if (!svc::PeerRuns()) return;
    for (const char* style : kStyles) {
        com_ptr<IXMLDOMDocument> doc;
        HRESULT hr = SoapCall(PeerUrl().c_str(), L"SignIn", kServiceNs, SignInBody(style).c_str(), nullptr, 1,
                              doc.put());
        // th::check is used in place of CHECK_HR so that the message names the style. A style that
        // fails is left with continue, so the remaining shapes are still tried.
        th::check(hr == S_OK, "call", __FILE__, __LINE__, std::string(style) + " " + th::hex(hr));
        if (!doc) continue;
        // This has to come before the query, which uses soap: and s:. Matching then goes by
        // namespace URI, so a reply written with E: or SOAP-ENV: is found by the same path.
        CHECK_HR(S_OK, SetSelectionNamespaces(doc.get()));
        com_ptr<IXMLDOMNode> response;
        unique_bstr query = unique_bstr::copy(L"/soap:Envelope/soap:Body/s:SignInResponse");
        CHECK_HR(S_OK, doc->selectSingleNode(query.get(), response.put()));
        if (!th::check(static_cast<bool>(response), "response element", __FILE__, __LINE__, style)) continue;
        CheckAnswer(response.get(), "SignIn", kSignInText, "3");
    }
}

TEST_CASE(direct_route_as_reader)
{
    if (!svc::PeerRuns()) return;
    for (const char* style : kStyles) {
        // Each of the five styles is called with and without attachments, ten calls in all, and
        // the answer expected is the same for both.
        for (bool withAttachments : {false, true}) {
            com_ptr<ISoapReader> reader;
            HRESULT hr = SoapCall(PeerUrl().c_str(), L"GetLatestResourceList", kServiceNs,
                                  (L"<SessionID>s</SessionID><ProductCode>P-1</ProductCode><Style>" + W(style) +
                                   L"</Style>").c_str(),
                                  nullptr, 5, withAttachments, reader.put());
            th::check(hr == S_OK, "call", __FILE__, __LINE__, std::string(style) + " " + th::hex(hr));
            if (!reader) continue;
            com_ptr<IXMLDOMElement> response = BodyEntry(reader.get(), L"GetLatestResourceListResponse", kServiceNs);
            if (!th::check(static_cast<bool>(response), "body entry", __FILE__, __LINE__, style)) continue;
            // SessionID is sent first but ProductCode is expected first; Style again appears only
            // in the count of 3.
            CheckAnswer(response.get(), "GetLatestResourceList", "ProductCode=P-1|SessionID=s", "3");
        }
    }
}

TEST_CASE(connector_route)
{
    if (!svc::PeerRuns()) return;
    // One connector carries all the exchanges of the loop, while the serializer and the reader are
    // new for each style. A connector left unusable by one exchange would therefore show up in the
    // next.
    com_ptr<ISoapConnector> connector;
    CHECK_HR(S_OK, create_instance(CLSID_HttpConnector30, IID_ISoapConnector, connector));
    if (!connector) return;
    unique_bstr name = unique_bstr::copy(L"EndPointURL");
    // The address has to be set before Connect, which works from the connector's properties.
    CHECK_HR(S_OK, connector->put_Property(name.get(), *variant_of(PeerUrl().c_str()).get()));
    CHECK_HR(S_OK, connector->Connect());
    for (const char* style : kStyles) {
        com_ptr<ISoapSerializer> serializer;
        // The order is fixed: SoapBegin hands out the serializer, WriteXml adds the parameters,
        // and SoapFinish takes the same connector and serializer and returns the reader. WriteXml
        // takes markup as it stands, so values with & or < would have to be escaped beforehand.
        CHECK_HR(S_OK, SoapBegin(connector.get(), L"GetModuleDetails", kModuleNs, nullptr, serializer.put()));
        if (!serializer) continue;
        unique_bstr body = unique_bstr::copy((L"<SessionID>s</SessionID><ModuleID>42</ModuleID><Style>" + W(style) +
                                              L"</Style>").c_str());
        CHECK_HR(S_OK, serializer->WriteXml(body.get()));
        com_ptr<ISoapReader> reader;
        HRESULT hr = SoapFinish(connector.get(), serializer.get(), nullptr, L"GetModuleDetails", reader.put());
        th::check(hr == S_OK, "exchange", __FILE__, __LINE__, std::string(style) + " " + th::hex(hr));
        if (!reader) continue;
        com_ptr<IXMLDOMElement> response = BodyEntry(reader.get(), L"GetModuleDetailsResponse", kModuleNs);
        if (!th::check(static_cast<bool>(response), "body entry", __FILE__, __LINE__, style)) continue;
        CheckAnswer(response.get(), "GetModuleDetails", "ModuleID=42|SessionID=s", "3");
    }
}

TEST_CASE(peer_fault_reaches_both_forms)
{
    if (!svc::PeerRuns()) return;
    com_ptr<IXMLDOMDocument> doc;
    // A SOAP fault is a reply like others to SoapCall: it returns S_OK, and only the content of
    // the Body tells the caller that the operation failed.
    CHECK_HR(S_OK, SoapCall(PeerUrl().c_str(), L"Fail", kServiceNs, L"<SessionID>s</SessionID>", nullptr, 1, doc.put()));
    if (doc) {
        CHECK_HR(S_OK, SetSelectionNamespaces(doc.get()));
        // In SOAP 1.1 the children of Fault have no namespace, so detail goes without a prefix;
        // the message inside it is in the errors namespace and needs e:.
        CHECK_STR("peer fault", SelectText(doc.get(), L"/soap:Envelope/soap:Body/soap:Fault/detail/e:message"));
    }
    com_ptr<ISoapReader> reader;
    CHECK_HR(S_OK, SoapCall(PeerUrl().c_str(), L"Fail", kServiceNs, L"<SessionID>s</SessionID>", nullptr, 5,
                            false, reader.put()));
    if (reader) {
        com_ptr<IXMLDOMElement> fault;
        CHECK_HR(S_OK, reader->get_Fault(fault.put()));
        // This is the faultstring, a different text from the detail message read above. Had
        // get_Fault given no element, SelectText would return "(no node)" and the comparison would
        // fail without a crash.
        CHECK_STR("Fail requested", SelectText(fault.get(), L"faultstring"));
    }
}

TEST_MAIN()
