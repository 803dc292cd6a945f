// DIME messages (draft-nielsen-dime-02): the record framing and the parser
// object that splits a reply into its SOAP envelope and its attachments.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SoapToolkit30.h"
#include "bytes.h"
#include "standins/atl/object.h"

namespace soaptk {

// One record after its chunks are joined.
struct DimeRecord {
    BYTE typeFormat = 0; // TYPE_T: 1 media type, 2 absolute URI, 3 unknown, 4 none
    std::string id;
    std::string type;
    std::vector<BYTE> data;
};

// E_INVALIDARG when the bytes do not start like a DIME message; SOAPTK_E_BAD_DIME
// when they start like one but break the framing anywhere.
HRESULT ParseDime(const BYTE* bytes, size_t size, std::vector<DimeRecord>& records);

class CDimeParser : public atl::Implements<CDimeParser, IDimeParser> {
public:
    STDMETHODIMP Parse(IStream* pMessage, IStream** ppEnvelope, IReceivedAttachments** ppAttachments) override;
};

} // namespace soaptk
