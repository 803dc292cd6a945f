// The module client's exchanges: request bodies, one exchange on either
// route with its fault check, and the lookup of a result under a body entry.
// The client object's operations share the same steps; these are the
// module-side forms of them.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "../core/com.h"
#include "Lintrop.h"
#include "Soap30.h"

namespace lintrop {

// "<SessionID>" session "</SessionID><ModuleID>" id "</ModuleID>", both
// plain, then the XML text of `chunkList` when one is given.
HRESULT ModuleRequestBody(const wchar_t* session, const wchar_t* moduleId, IXMLDOMNode* chunkList,
                          std::wstring& body);

// One connector-route exchange and its fault check. S_OK with the reply,
// LINTROP_S_SESSION_EXPIRED (no reply kept), or a failure code.
HRESULT ConnectorExchange(ISoapConnector* connector, const wchar_t* operation, const wchar_t* ns,
                          const std::wstring& body, IQelProgress* progress, com_ptr<ISoapReader>& reply);

// One direct-route exchange (reply reader, no attachments) and its fault
// check; results as ConnectorExchange.
HRESULT DirectExchange(const wchar_t* url, const wchar_t* operation, const wchar_t* ns, const std::wstring& body,
                       IQelProgress* progress, int sendShare, com_ptr<ISoapReader>& reply);

// The node that `xpath` selects under the body entry `response` (in `ns`);
// none with S_OK when the entry or the node is absent.
HRESULT ReadResultNode(ISoapReader* reply, const wchar_t* response, const wchar_t* ns, const wchar_t* xpath,
                       com_ptr<IXMLDOMNode>& node);

} // namespace lintrop
