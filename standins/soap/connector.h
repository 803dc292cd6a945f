// HttpConnector30: posts one SOAP request at a time over WinInet and keeps the
// reply entity. Properties: EndPointURL, ProxyServer, EnableAutoProxy,
// SoapAction, Timeout (names without letter case).
#pragma once

#include <windows.h>

#include "SoapToolkit30.h"
#include "bytes.h"
#include "standins/atl/object.h"

namespace soaptk {

class CHttpConnector : public atl::Implements<CHttpConnector, ISoapConnector> {
public:
    STDMETHODIMP get_Property(BSTR bsName, VARIANT* pVal) override;
    STDMETHODIMP put_Property(BSTR bsName, VARIANT vValue) override;
    STDMETHODIMP Connect() override;
    STDMETHODIMP BeginMessage() override;
    STDMETHODIMP EndMessage() override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP get_InputStream(IStream** ppStream) override;
    STDMETHODIMP get_OutputStream(IStream** ppStream) override;

private:
    HRESULT Exchange(IStream* request, com_ptr<IStream>& reply);

    unique_bstr endpoint_;
    unique_bstr proxyServer_;
    unique_bstr soapAction_;
    VARIANT_BOOL autoProxy_ = VARIANT_FALSE;
    LONG timeout_ = 30000;
    bool connected_ = false;
    com_ptr<IStream> input_;   // the request being written, between BeginMessage and EndMessage
    com_ptr<IStream> output_;  // the last reply entity
    LONG status_ = 0;          // the last reply's HTTP status ("HTTPStatus", read only); 0: none
};

} // namespace soaptk
