// The exchange of the client object's service operations: the client's
// connector, or its endpoint on the direct route, in the service namespace,
// with the client's progress handler.
#include "base/namespaces.h"
#include "altivoclient.h"

namespace lintrop {

HRESULT CAltivoClient::ExchangeRequest(const Call& call, const std::wstring& body, com_ptr<ISoapReader>& reply)
{
    if (call.route == Route::Connector)
        return ExchangeOnConnector(connector_.get(), call.operation, kServiceNamespace, body, progress_.get(), reply);
    return ExchangeDirect(endpoint_.get(), call.operation, kServiceNamespace, body, progress_.get(), call.sendShare,
                          call.withAttachments, reply);
}

} // namespace lintrop
