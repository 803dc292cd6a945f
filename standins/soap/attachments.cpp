#include "attachments.h"

#include <climits>

#include "base/handles.h"

namespace soaptk {

namespace {

// For Each over the collection: VT_DISPATCH items in index order.
class CAttachmentEnum : public atl::Implements<CAttachmentEnum, IEnumVARIANT> {
public:
    CAttachmentEnum(IReceivedAttachments* collection, long position)
        : collection_(collection), position_(position)
    {
    }

    STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override
    {
        if (pCeltFetched) *pCeltFetched = 0;
        if (celt == 0) return S_OK;
        if (!rgVar || (celt > 1 && !pCeltFetched)) return E_POINTER;
        for (ULONG i = 0; i < celt; ++i) VariantInit(&rgVar[i]);
        long count = 0;
        RETURN_IF_FAILED(collection_->get_Count(&count));
        ULONG fetched = 0;
        while (fetched < celt && position_ < count) {
            com_ptr<IReceivedAttachment> item;
            HRESULT hr = collection_->get_Item(position_, item.put());
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i) lintrop::IgnoreFailure(VariantClear(&rgVar[i]));  // filled here
                return hr;
            }
            V_VT(&rgVar[fetched]) = VT_DISPATCH;
            V_DISPATCH(&rgVar[fetched]) = item.detach();
            ++fetched;
            ++position_;
        }
        if (pCeltFetched) *pCeltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override
    {
        long count = 0;
        RETURN_IF_FAILED(collection_->get_Count(&count));
        long left = count - position_;
        if (celt > static_cast<ULONG>(left)) {
            position_ = count;
            return S_FALSE;
        }
        position_ += static_cast<long>(celt);
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override
    {
        RETURN_IF_FAILED(ClearOut(ppEnum));
        return atl::ComObject<CAttachmentEnum>::CreateInstance(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum),
                                                               collection_.get(), position_);
    }

private:
    com_ptr<IReceivedAttachments> collection_;
    long position_;
};

} // namespace

// Out places are set to none before the text is converted, which may fail.
STDMETHODIMP CReceivedAttachment::get_Id(BSTR* pVal)
{
    RETURN_IF_FAILED(ClearOut(pVal));
    return ExceptionBoundary([&] { return BstrOut(FromUtf8(record_.id.data(), record_.id.size()), pVal); });
}

STDMETHODIMP CReceivedAttachment::get_Type(BSTR* pVal)
{
    RETURN_IF_FAILED(ClearOut(pVal));
    return ExceptionBoundary([&] { return BstrOut(FromUtf8(record_.type.data(), record_.type.size()), pVal); });
}

STDMETHODIMP CReceivedAttachment::get_TypeNameFormat(long* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = record_.typeFormat;
    return S_OK;
}

STDMETHODIMP CReceivedAttachment::get_Size(long* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (record_.data.size() > static_cast<size_t>(LONG_MAX)) return DISP_E_OVERFLOW;
    *pVal = static_cast<long>(record_.data.size());
    return S_OK;
}

STDMETHODIMP CReceivedAttachment::get_Contents(VARIANT* pVal)
{
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    if (record_.data.size() > static_cast<size_t>(LONG_MAX)) return DISP_E_OVERFLOW;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(record_.data.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, array);
    if (!record_.data.empty()) {
        void* place = nullptr;
        HRESULT hr = SafeArrayAccessData(array, &place);
        if (FAILED(hr)) {
            lintrop::IgnoreFailure(SafeArrayDestroy(array));  // made here, never locked
            return hr;
        }
        memcpy(place, record_.data.data(), record_.data.size());
        lintrop::IgnoreFailure(SafeArrayUnaccessData(array));  // accessed just above
    }
    V_VT(pVal) = VT_ARRAY | VT_UI1;
    V_ARRAY(pVal) = array;
    return S_OK;
}

STDMETHODIMP CReceivedAttachment::SaveToFile(BSTR bsFileName, VARIANT_BOOL bOverwrite)
{
    if (!bsFileName || !*bsFileName) return E_INVALIDARG;
    // Overwriting is destructive, so only an exact VARIANT_TRUE asks for it.
    DWORD disposition = bOverwrite == VARIANT_TRUE ? CREATE_ALWAYS : CREATE_NEW;
    lintrop::unique_file file(
        CreateFileW(bsFileName, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    const BYTE* p = record_.data.data();
    size_t left = record_.data.size();
    while (left > 0) {
        DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), p, chunk, &written, nullptr)) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            break;
        }
        // A write that takes nothing would never end the loop.
        if (written == 0 || written > chunk) {
            hr = STG_E_MEDIUMFULL;
            break;
        }
        p += written;
        left -= written;
    }
    // The last bytes may fail only at the close.
    if (!file.close() && SUCCEEDED(hr)) hr = HRESULT_FROM_WIN32(GetLastError());
    // A partly written file is not left behind as if it were the attachment.
    if (FAILED(hr)) lintrop::IgnoreFailure(DeleteFileW(bsFileName));  // the write's failure is the answer
    return hr;
}

STDMETHODIMP CReceivedAttachments::get_Item(long lIndex, IReceivedAttachment** ppItem)
{
    RETURN_IF_FAILED(ClearOut(ppItem));
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= items_.size()) return DISP_E_BADINDEX;
    return items_[static_cast<size_t>(lIndex)].copy_to(ppItem);
}

STDMETHODIMP CReceivedAttachments::get_Count(long* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = static_cast<long>(items_.size());
    return S_OK;
}

STDMETHODIMP CReceivedAttachments::get__NewEnum(IUnknown** ppEnum)
{
    RETURN_IF_FAILED(ClearOut(ppEnum));
    return atl::ComObject<CAttachmentEnum>::CreateInstance(IID_IUnknown, reinterpret_cast<void**>(ppEnum),
                                                           static_cast<IReceivedAttachments*>(this), 0L);
}

HRESULT CreateAttachments(std::vector<DimeRecord>&& records, com_ptr<IReceivedAttachments>& out)
{
    std::vector<com_ptr<IReceivedAttachment>> items;
    items.reserve(records.size());
    for (DimeRecord& record : records) {
        com_ptr<IReceivedAttachment> item;
        RETURN_IF_FAILED(atl::ComObject<CReceivedAttachment>::CreateInstance(
            IID_IReceivedAttachment, item.put_void(), std::move(record)));
        items.push_back(std::move(item));
    }
    return atl::ComObject<CReceivedAttachments>::CreateInstance(IID_IReceivedAttachments, out.put_void(),
                                                                std::move(items));
}

} // namespace soaptk
