#include "faults.h"

#include <cwchar>

#include "base/errors.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "settings.h"

namespace lintrop {

namespace {

// "/soap:Envelope/soap:Body/soap:Fault", walked: every reply is checked.
HRESULT FindFault(IXMLDOMDocument* reply, com_ptr<IXMLDOMNode>& fault)
{
    return SelectChildPath(reply, kSoapEnvelopeNamespace, {L"Envelope", L"Body", L"Fault"}, fault);
}

} // namespace

HRESULT MapServiceFault(IXMLDOMNode* fault)
{
    if (!fault) return S_OK;
    bool found = false;
    unique_bstr code;
    RETURN_IF_FAILED(SelectNodeText(fault, L"faultcode", found, code));
    static const struct {
        const wchar_t* code;
        HRESULT result;
    } table[] = {
        {L"q0:SessionNotFound", LINTROP_S_SESSION_EXPIRED},
        {L"q0:ResourceNotFound", LINTROP_E_RESOURCE_NOT_FOUND},
        {L"q0:ResourceNotAvailable", LINTROP_E_RESOURCE_NOT_AVAILABLE},
    };
    if (found && code) {
        for (const auto& row : table)
            if (wcscmp(code.get(), row.code) == 0) return row.result;
    }
    unique_bstr faultString;
    RETURN_IF_FAILED(SelectNodeText(fault, L"faultstring", found, faultString));
    // The description passes through the ANSI code page, as every message of the component.
    std::wstring text = faultString.empty()
                            ? std::wstring(L"No faultstring returned")
                            : [&] {
                                  std::string ansi = ToAnsi(faultString.get(), faultString.length());
                                  return FromAnsi(ansi.data(), ansi.size());
                              }();
    return ReportError(CLSID_AltivoClient_1_0_2, text.c_str(), 0, GUID_NULL);
}

HRESULT CheckReaderFault(ISoapReader* reader)
{
    com_ptr<IXMLDOMElement> fault;
    RETURN_IF_FAILED(reader->get_Fault(fault.put()));
    return MapServiceFault(fault.get());
}

HRESULT CheckDocumentFault(IXMLDOMDocument* reply)
{
    com_ptr<IXMLDOMNode> fault;
    RETURN_IF_FAILED(FindFault(reply, fault));
    return MapServiceFault(fault.get());
}

HRESULT GetFaultText(IXMLDOMDocument* reply, bool& found, std::wstring& text, FaultText which)
{
    found = false;
    text.clear();
    com_ptr<IXMLDOMNode> fault;
    RETURN_IF_FAILED(FindFault(reply, fault));
    if (!fault) return S_OK;
    found = true;
    bool present = false;
    unique_bstr value;
    if (which == FaultText::DetailFirst)
        RETURN_IF_FAILED(SelectNodeText(fault.get(), L"detail/e:message", present, value));
    if (!present || value.empty()) RETURN_IF_FAILED(SelectNodeText(fault.get(), L"faultstring", present, value));
    if (value) text.assign(value.get(), value.length());
    return S_OK;
}

} // namespace lintrop
