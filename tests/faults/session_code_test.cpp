// The session-expired signal: a success code of its own that no S_FALSE of
// the platform can be taken for, and what the fault check answers on either
// reply form.
#include "check.h"
#include "helpers.h"

#include <string>

#include "base/errors.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "core/faults.h"

using namespace lintrop;

namespace {

const std::string kEnvelopeHead = "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body>";
const std::string kEnvelopeTail = "</s:Body></s:Envelope>";

std::string Fault(const std::string& code)
{
    return "<s:Fault><faultcode>" + code + "</faultcode><faultstring>why</faultstring></s:Fault>";
}

HRESULT CheckAsDocument(const std::string& xml)
{
    com_ptr<IXMLDOMDocument2> doc;
    if (FAILED(create_instance(kClsidDOMDocument40, kIidXMLDOMDocument2, doc))) return E_UNEXPECTED;
    doc->put_async(VARIANT_FALSE);
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_bstr text = unique_bstr::copy(std::wstring(xml.begin(), xml.end()).c_str());
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok || FAILED(SetSelectionNamespaces(doc.get())))
        return E_UNEXPECTED;
    return CheckDocumentFault(doc.get());
}

HRESULT CheckAsReader(const std::string& xml)
{
    com_ptr<ISoapReader> reader;
    com_ptr<IStream> stream;
    if (FAILED(create_instance(CLSID_SoapReader30, IID_ISoapReader, reader)) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())))
        return E_UNEXPECTED;
    ULONG written = 0;
    stream->Write(xml.data(), static_cast<ULONG>(xml.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (FAILED(reader->Load(stream.get(), nullptr, &loaded))) return E_UNEXPECTED;
    return CheckReaderFault(reader.get());
}

} // namespace

TEST_CASE(session_code_is_its_own)
{
    CHECK(SUCCEEDED(LINTROP_S_SESSION_EXPIRED));
    CHECK(LINTROP_S_SESSION_EXPIRED != S_OK);
    CHECK(LINTROP_S_SESSION_EXPIRED != S_FALSE);
    CHECK_EQ(FACILITY_ITF, HRESULT_FACILITY(LINTROP_S_SESSION_EXPIRED));
    CHECK((static_cast<unsigned long>(LINTROP_S_SESSION_EXPIRED) & 0x20000000UL) != 0);  // the customer bit
}

// Only "q0:SessionNotFound" gives the signal, on both reply forms; a reply
// without a fault is S_OK, never another success.
TEST_CASE(fault_check_gives_the_signal_only_for_a_lost_session)
{
    const struct {
        const char* name;
        std::string body;
        HRESULT code;
    } rows[] = {
        {"session lost", Fault("q0:SessionNotFound"), LINTROP_S_SESSION_EXPIRED},
        {"another fault", Fault("s:Server"), DISP_E_EXCEPTION},
        {"a resource fault", Fault("q0:ResourceNotFound"), LINTROP_E_RESOURCE_NOT_FOUND},
        {"no fault", "<R xmlns='urn:x'/>", S_OK},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        const std::string xml = kEnvelopeHead + row.body + kEnvelopeTail;
        CHECK_HR(row.code, CheckAsDocument(xml));
        CHECK_HR(row.code, CheckAsReader(xml));
    }
}

TEST_MAIN()
