// SoapSerializer30: writes a SOAP 1.1 envelope as UTF-8 text into a stream.
// The text matches the component's own envelope byte for byte: XML declaration,
// Envelope with the four SOAPSDK/SOAP-ENV declarations, Body, operation element.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SoapToolkit30.h"
#include "bytes.h"
#include "standins/atl/object.h"

namespace soaptk {

class CSoapSerializer : public atl::Implements<CSoapSerializer, ISoapSerializer> {
public:
    STDMETHODIMP Init(IUnknown* pOutput) override;
    STDMETHODIMP StartEnvelope(BSTR bsPrefix, BSTR bsEncodingStyle, BSTR bsEncoding) override;
    STDMETHODIMP EndEnvelope() override;
    STDMETHODIMP StartBody(BSTR bsEncodingStyle) override;
    STDMETHODIMP EndBody() override;
    STDMETHODIMP StartElement(BSTR bsName, BSTR bsNamespace, BSTR bsEncodingStyle, BSTR bsPrefix) override;
    STDMETHODIMP EndElement() override;
    STDMETHODIMP SoapNamespace(BSTR bsPrefix, BSTR bsNamespace) override;
    STDMETHODIMP SoapDefaultNamespace(BSTR bsNamespace) override;
    STDMETHODIMP WriteString(BSTR bsText) override;
    STDMETHODIMP WriteXml(BSTR bsXml) override;

private:
    enum class Stage { Uninitialised, Ready, Envelope, Body, AfterBody, Done, Broken };

    HRESULT Write(const std::string& text);
    HRESULT CloseStartTag();
    // Adds xmlns[:prefix]="uri" to the open start tag; E_INVALIDARG when the tag
    // already declares that prefix.
    HRESULT Declare(const std::string& prefix, const std::string& uri);
    HRESULT WriteEncodingStyle(BSTR style);

    com_ptr<IStream> out_;
    Stage stage_ = Stage::Uninitialised;
    bool tagOpen_ = false;
    std::vector<std::string> declared_;  // prefixes declared on the open start tag ("" = default)
    std::vector<std::string> elements_;  // open elements inside the Body, innermost last
    std::string envelopePrefix_;
};

} // namespace soaptk
