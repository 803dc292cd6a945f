// Fault mapping: the fault code table, descriptions and error information,
// and the dialogs' fault text, on real MSXML 4 documents.
#include "check.h"
#include "helpers.h"

#include <string>

#include "base/errors.h"
#include "core/faults.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "standins/atl/atlmodule.h"
#include "core/messages.h"

using namespace lintrop;

namespace {

com_ptr<IXMLDOMDocument2> Load(const std::wstring& xml)
{
    com_ptr<IXMLDOMDocument2> doc;
    create_instance(kClsidDOMDocument40, kIidXMLDOMDocument2, doc);
    if (!doc) return doc;
    doc->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(xml.c_str());
    doc->loadXML(text.get(), &ok);
    SetSelectionNamespaces(doc.get());
    return doc;
}

std::wstring Fault(const std::wstring& inner)
{
    return L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
           L"<soap:Fault>" +
           inner + L"</soap:Fault></soap:Body></soap:Envelope>";
}

using ErrorInfoRecord = th::ErrorRecord<>;
using th::TakeErrorInfo;

} // namespace

TEST_CASE(fault_code_table)
{
    static const struct {
        const wchar_t* inner;
        HRESULT result;
        const wchar_t* description; // null: no error information set
    } cases[] = {
        {L"<faultcode>q0:SessionNotFound</faultcode><faultstring>gone</faultstring>", LINTROP_S_SESSION_EXPIRED, nullptr},
        {L"<faultcode>q0:ResourceNotFound</faultcode><faultstring>no</faultstring>", LINTROP_E_RESOURCE_NOT_FOUND, nullptr},
        {L"<faultcode>q0:ResourceNotAvailable</faultcode><faultstring>no</faultstring>", LINTROP_E_RESOURCE_NOT_AVAILABLE, nullptr},
        {L"<faultcode>q0:sessionnotfound</faultcode><faultstring>case differs</faultstring>", DISP_E_EXCEPTION,
         L"case differs"},
        {L"<faultcode>q1:SessionNotFound</faultcode><faultstring>prefix differs</faultstring>", DISP_E_EXCEPTION,
         L"prefix differs"},
        {L"<faultcode>soap:Server</faultcode><faultstring>Module not found</faultstring>", DISP_E_EXCEPTION,
         L"Module not found"},
        {L"<faultstring>no code at all</faultstring>", DISP_E_EXCEPTION, L"no code at all"},
        {L"<faultcode>soap:Server</faultcode><faultstring></faultstring>", DISP_E_EXCEPTION,
         L"No faultstring returned"},
        {L"<faultcode>soap:Server</faultcode>", DISP_E_EXCEPTION, L"No faultstring returned"},
        {L"<faultcode>soap:Server</faultcode><faultstring>Tom &amp; Jerry &lt;3</faultstring>", DISP_E_EXCEPTION,
         L"Tom & Jerry <3"},
        // The description passes through the ANSI code page (1252 here).
        {L"<faultcode>soap:Server</faultcode><faultstring>caf\u00e9 \u20ac \u4e2d</faultstring>", DISP_E_EXCEPTION,
         L"caf\u00e9 \u20ac ?"},
    };
    for (const auto& c : cases) {
        com_ptr<IXMLDOMDocument2> doc = Load(Fault(c.inner));
        SetErrorInfo(0, nullptr);
        HRESULT hr = CheckDocumentFault(doc.get());
        std::string name = th::narrow(c.inner);
        TEST_ROW("%s", name.c_str());
        CHECK_MSG(hr == c.result, "got " + th::hex(hr));
        ErrorInfoRecord info = TakeErrorInfo();
        CHECK_MSG(info.present == (c.description != nullptr), "error info");
        if (c.description && info.present) {
            CHECK_MSG(info.description == c.description, "description " + th::narrow(info.description.c_str()));
            CHECK_MSG(info.source == L"Lintrop.AltivoClient_1_0_2.1", "source " + th::narrow(info.source.c_str()));
            CHECK_MSG(IsEqualGUID(info.iid, GUID_NULL), "interface id");
        }
    }
}

TEST_CASE(no_fault)
{
    com_ptr<IXMLDOMDocument2> doc = Load(
        L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body><SignOutResponse/>"
        L"</soap:Body></soap:Envelope>");
    CHECK_HR(S_OK, CheckDocumentFault(doc.get()));
    CHECK_HR(S_OK, MapServiceFault(nullptr));
    // A fault outside the Body is not the reply's fault.
    doc = Load(L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Fault>"
               L"<faultcode>q0:ResourceNotFound</faultcode></soap:Fault></soap:Envelope>");
    CHECK_HR(S_OK, CheckDocumentFault(doc.get()));
}

// Where nothing is found the helpers answer S_OK: the session-expired
// signal (1) comes from the fault check's "q0:SessionNotFound" row alone
// (fault_code_table), so an operation signs in again only on that.
TEST_CASE(nothing_found_is_no_signal)
{
    const std::wstring empty = L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body/>"
                               L"</soap:Envelope>";
    // What the fault check answers: an empty document is no fault; a fault
    // without code or text is still a fault.
    const struct {
        std::wstring text;
        HRESULT fault;
    } rows[] = {
        {empty, S_OK},
        {L"not xml", S_OK},
        {Fault(L""), DISP_E_EXCEPTION},
    };
    for (const auto& row : rows) {
        const std::wstring& text = row.text;
        const std::string name = th::narrow(text.c_str());
        TEST_ROW("%s", name.c_str());
        com_ptr<IXMLDOMDocument2> doc = Load(text);
        if (!CHECK(doc)) continue;
        bool found = true;
        unique_bstr value;
        HRESULT hr = SelectNodeText(doc.get(), L"/soap:Envelope/soap:Body/s:Nothing", found, value);
        CHECK_MSG(hr == S_OK && !found && !value, "SelectNodeText " + th::hex(hr));
        std::wstring faultText = L"stale";
        hr = GetFaultText(doc.get(), found, faultText);
        CHECK_MSG(hr == S_OK && faultText.empty(), "GetFaultText " + th::hex(hr));
        SetErrorInfo(0, nullptr);
        hr = CheckDocumentFault(doc.get());
        CHECK_MSG(hr == row.fault, "CheckDocumentFault: expected " + th::hex(row.fault) + ", got " + th::hex(hr));
        hr = SetSelectionNamespaces(doc.get());
        CHECK_MSG(hr == S_OK, "SetSelectionNamespaces " + th::hex(hr));
    }
}

TEST_CASE(dialog_fault_text)
{
    // The connect dialog's text (detail first) and the sign-up dialog's (the fault string only).
    static const struct {
        const wchar_t* inner;
        const wchar_t* detailFirst;
        const wchar_t* stringOnly;
    } cases[] = {
        {L"<faultcode>x</faultcode><faultstring>plain</faultstring>"
         L"<detail><e:message xmlns:e='" LINTROP_NS_ERRORS L"'>from detail</e:message></detail>",
         L"from detail", L"plain"},
        {L"<faultcode>x</faultcode><faultstring>plain</faultstring>"
         L"<detail><e:message xmlns:e='" LINTROP_NS_ERRORS L"'></e:message></detail>",
         L"plain", L"plain"},
        {L"<faultcode>x</faultcode><faultstring>plain</faultstring>"
         L"<detail><message>no namespace</message></detail>",
         L"plain", L"plain"},
        {L"<faultcode>x</faultcode><detail><e:message xmlns:e='" LINTROP_NS_ERRORS L"'>only detail</e:message>"
         L"</detail>",
         L"only detail", L""},
        {L"<faultcode>x</faultcode>", L"", L""},
        // The code table plays no part here.
        {L"<faultcode>q0:SessionNotFound</faultcode><faultstring>expired</faultstring>", L"expired", L"expired"},
    };
    for (const auto& c : cases) {
        com_ptr<IXMLDOMDocument2> doc = Load(Fault(c.inner));
        const std::string name = th::narrow(c.inner);
        for (FaultText which : {FaultText::DetailFirst, FaultText::StringOnly}) {
            const std::wstring expected = which == FaultText::DetailFirst ? c.detailFirst : c.stringOnly;
            bool found = false;
            std::wstring text = L"stale";
            const HRESULT hr = GetFaultText(doc.get(), found, text, which);
            TEST_ROW("%s", name.c_str());
            CHECK_MSG(hr == S_OK && found, th::hex(hr));
            CHECK_MSG(text == expected, th::narrow(text.c_str()));
        }
    }
    com_ptr<IXMLDOMDocument2> result = Load(
        L"<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body><SignInResponse/>"
        L"</soap:Body></soap:Envelope>");
    bool found = true;
    std::wstring text = L"stale";
    CHECK_HR(S_OK, GetFaultText(result.get(), found, text));
    CHECK(!found);
    CHECK(text.empty());
}

TEST_CASE(report_error_records)
{
    SetErrorInfo(0, nullptr);
    CHECK_HR(DISP_E_EXCEPTION, ReportError(CLSID_AltivoClient_1_0_2, L"Exception in Lintrop", 0, GUID_NULL));
    ErrorInfoRecord info = TakeErrorInfo();
    CHECK(info.present && info.description == L"Exception in Lintrop");
    CHECK(info.source == L"Lintrop.AltivoClient_1_0_2.1");

    // The module client's class has no ProgID: no source.
    CHECK_HR(E_FAIL, ReportError(CLSID_ModuleClient_1_0_2, L"x", E_FAIL, IID_IModuleClient));
    info = TakeErrorInfo();
    CHECK(info.present && info.source.empty());
    CHECK(IsEqualGUID(info.iid, IID_IModuleClient));

    // The catch-all: whatever escapes a member body.
    CHECK_HR(DISP_E_EXCEPTION, MemberBoundary(CLSID_AltivoClient_1_0_2, []() -> HRESULT { throw alloc_failure(); }));
    info = TakeErrorInfo();
    CHECK(info.present && info.description == L"Exception in Lintrop");
    CHECK(IsEqualGUID(info.iid, GUID_NULL));
    CHECK_HR(E_ACCESSDENIED, MemberBoundary(CLSID_AltivoClient_1_0_2, [] { return E_ACCESSDENIED; }));

    // A message id missing from the resources: "Unknown Error", 0x80040000 + id for code 0.
    CHECK_HR(static_cast<HRESULT>(0x80040000 + 999), ReportErrorId(CLSID_AltivoClient_1_0_2, 999, 0, IID_IAltivoClient2));
    info = TakeErrorInfo();
    CHECK(info.present && info.description == L"Unknown Error");
    CHECK(IsEqualGUID(info.iid, IID_IAltivoClient2));
}

namespace {

com_ptr<ISoapReader> LoadReader(const std::string& utf8)
{
    com_ptr<ISoapReader> reader;
    create_instance(CLSID_SoapReader30, IID_ISoapReader, reader);
    com_ptr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    ULONG written = 0;
    stream->Write(utf8.data(), static_cast<ULONG>(utf8.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (reader) reader->Load(stream.get(), nullptr, &loaded);
    return reader;
}

} // namespace

TEST_CASE(reader_fault)
{
    const std::string envelope = "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body>";
    com_ptr<ISoapReader> reader =
        LoadReader(envelope + "<s:Fault><faultcode>q0:SessionNotFound</faultcode></s:Fault></s:Body></s:Envelope>");
    CHECK(reader);
    if (!reader) return;
    CHECK_HR(LINTROP_S_SESSION_EXPIRED, CheckReaderFault(reader.get()));

    reader = LoadReader(envelope +
                        "<s:Fault><faultcode>s:Server</faultcode><faultstring>Folder is full</faultstring></s:Fault>"
                        "</s:Body></s:Envelope>");
    SetErrorInfo(0, nullptr);
    CHECK_HR(DISP_E_EXCEPTION, CheckReaderFault(reader.get()));
    CHECK(TakeErrorInfo().description == L"Folder is full");

    reader = LoadReader(envelope + "<GetModuleResponse xmlns='" + "urn:x" + "'/></s:Body></s:Envelope>");
    CHECK_HR(S_OK, CheckReaderFault(reader.get()));
}

TEST_CASE(messages_from_the_resource_instance)
{
    // The component's own resources, as the resource instance.
    HMODULE component = LoadLibraryExW(L"C:\\lintrop\\Lintrop.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    CHECK(component);
    if (!component) return;
    HINSTANCE before = atl::Module::get().ResourceInstance();
    atl::Module::get().SetResourceInstance(component);

    static const struct {
        UINT id;
        const char* text; // null: missing
    } cases[] = {
        {118, "Connect cancelled"},
        {117, "There was a problem with the request.  %s"},
        {119, "Failed to connect to the Corvane server. Please ensure you are connected to the internet or try "
              "again later"},
        {400, "United States"},
        {604, "Zimbabwe"},
        {605, nullptr},
        {110, nullptr},
    };
    for (const auto& c : cases) {
        std::string narrow = LoadMessageA(c.id);
        std::wstring wide;
        bool found = LoadMessageW(c.id, wide);
        std::string name = std::to_string(c.id);
        TEST_ROW("%s", name.c_str());
        CHECK_MSG(narrow == (c.text ? c.text : ""), "narrow: " + narrow);
        CHECK_MSG(found == (c.text != nullptr), "wide found");
        if (c.text) CHECK_MSG(th::narrow(wide.c_str()) == c.text, "wide");
    }
    // ReportErrorId takes its text from the same place.
    SetErrorInfo(0, nullptr);
    CHECK_HR(LINTROP_E_CONNECT_CANCELLED,
             ReportErrorId(CLSID_AltivoClient_1_0_2, 118, LINTROP_E_CONNECT_CANCELLED, IID_IAltivoClient2));
    CHECK(TakeErrorInfo().description == L"Connect cancelled");

    atl::Module::get().SetResourceInstance(before);
    FreeLibrary(component);
}

TEST_MAIN()
