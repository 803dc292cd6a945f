// SoapReader30: loads a reply envelope into an MSXML 4 document that refuses
// outside resources, and finds its envelope, body, fault and body entries.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "SoapToolkit30.h"
#include "bytes.h"
#include "standins/atl/object.h"

namespace soaptk {

class CSoapReader : public atl::Implements<CSoapReader, ISoapReader> {
public:
    STDMETHODIMP Load(IStream* pStream, BSTR bsSoapAction, VARIANT_BOOL* pbLoaded) override;
    STDMETHODIMP LoadWithParser(IStream* pStream, IUnknown* pParser, BSTR bsSoapAction,
                                VARIANT_BOOL* pbLoaded) override;
    STDMETHODIMP get_Dom(IXMLDOMDocument** ppDom) override;
    STDMETHODIMP get_Envelope(IXMLDOMElement** ppElement) override;
    STDMETHODIMP get_Body(IXMLDOMElement** ppElement) override;
    STDMETHODIMP get_Fault(IXMLDOMElement** ppElement) override;
    STDMETHODIMP get_BodyEntry(BSTR bsLocalName, BSTR bsNamespace, IXMLDOMElement** ppElement) override;
    STDMETHODIMP get_Attachments(IReceivedAttachments** ppAttachments) override;

private:
    HRESULT LoadDocument(IStream* stream, VARIANT_BOOL* loaded);
    HRESULT FindEnvelope(com_ptr<IXMLDOMElement>& out);
    HRESULT FindBody(com_ptr<IXMLDOMElement>& out);
    HRESULT FindBodyEntry(const wchar_t* localName, const wchar_t* ns, IXMLDOMElement** out);

    com_ptr<IXMLDOMDocument> dom_;
    com_ptr<IReceivedAttachments> attachments_;
};

} // namespace soaptk
