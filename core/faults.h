// Service faults: whether a reply is a fault and what it means.
#pragma once

#include <windows.h>

#include <string>

#include "Lintrop.h"
#include "Soap30.h"
#include "base/com.h"

namespace lintrop {

// The fault check is the only source of LINTROP_S_SESSION_EXPIRED, the
// signal on which an operation signs in again: every other helper here
// answers S_OK or a failure, "nothing found" included.
//
// 0 without a fault; LINTROP_S_SESSION_EXPIRED for "q0:SessionNotFound";
// the resource codes for their faults; otherwise the fault string is reported
// (client class, GUID_NULL) and DISP_E_EXCEPTION returned.
HRESULT MapServiceFault(IXMLDOMNode* fault);
HRESULT CheckReaderFault(ISoapReader* reader);
// The document must carry the selection namespaces.
HRESULT CheckDocumentFault(IXMLDOMDocument* reply);

// Which text of a fault the dialogs show.
enum class FaultText {
    DetailFirst,  // "detail/e:message", else "faultstring"
    StringOnly,   // "faultstring"
};

// For the dialogs: whether the reply is a fault, and its text (empty when
// the fault has none).
HRESULT GetFaultText(IXMLDOMDocument* reply, bool& found, std::wstring& text,
                     FaultText which = FaultText::DetailFirst);

} // namespace lintrop
