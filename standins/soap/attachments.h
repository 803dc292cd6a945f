// The received-attachments collection of a DIME reply: automation objects that
// a host or a script reads late-bound (Count, Item, For Each; Id, Type, Size,
// Contents, SaveToFile on each attachment).
#pragma once

#include <windows.h>

#include <vector>

#include "SoapToolkit30.h"
#include "bytes.h"
#include "dime.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/object.h"

namespace soaptk {

class CReceivedAttachment
    : public atl::Implements<CReceivedAttachment, atl::Dispatch<IReceivedAttachment, LIBID_SoapToolkit30, 3, 0>> {
public:
    explicit CReceivedAttachment(DimeRecord&& record) : record_(std::move(record)) {}

    STDMETHODIMP get_Id(BSTR* pVal) override;
    STDMETHODIMP get_Type(BSTR* pVal) override;
    STDMETHODIMP get_TypeNameFormat(long* pVal) override;
    STDMETHODIMP get_Size(long* pVal) override;
    STDMETHODIMP get_Contents(VARIANT* pVal) override;
    STDMETHODIMP SaveToFile(BSTR bsFileName, VARIANT_BOOL bOverwrite) override;

private:
    DimeRecord record_;
};

class CReceivedAttachments
    : public atl::Implements<CReceivedAttachments, atl::Dispatch<IReceivedAttachments, LIBID_SoapToolkit30, 3, 0>> {
public:
    explicit CReceivedAttachments(std::vector<com_ptr<IReceivedAttachment>>&& items) : items_(std::move(items)) {}

    STDMETHODIMP get_Item(long lIndex, IReceivedAttachment** ppItem) override;
    STDMETHODIMP get_Count(long* pVal) override;
    STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;

private:
    std::vector<com_ptr<IReceivedAttachment>> items_;
};

// A collection holding one attachment per record, in order.
HRESULT CreateAttachments(std::vector<DimeRecord>&& records, com_ptr<IReceivedAttachments>& out);

} // namespace soaptk
