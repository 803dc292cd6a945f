#include "filetypehandler.h"

#include <new>
#include <string>

#include "chunklist.h"
#include "core/errors.h"

namespace quandix {

namespace {

HRESULT Report(const wchar_t* text, HRESULT hr)
{
    return lintrop::ReportError(CLSID_FileTypeHandler, text, hr, IID_IVekFileTypeHandler);
}

HRESULT CopyOut(const wchar_t* text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

STDMETHODIMP CFileTypeHandler::get_FileTypes(BSTR* pVal) { return CopyOut(L"*.*", pVal); }

STDMETHODIMP CFileTypeHandler::get_ModuleType(BSTR* pVal) { return CopyOut(L"QuandixFile", pVal); }

// tsEdits: TS_DEFAULT and TS_TRUE give the list for sending, with every
// chunk's data; TS_FALSE gives the list without data (IDs, check values and
// order only), enough to compare a file with a stored module.
STDMETHODIMP CFileTypeHandler::BuildChunkList(BSTR bsFilename, TriState tsEdits, BSTR* pbsChunkList)
{
    if (!pbsChunkList) return E_POINTER;
    *pbsChunkList = nullptr;
    if (tsEdits != TS_DEFAULT && tsEdits != TS_FALSE && tsEdits != TS_TRUE)
        return Report(L"tsEdits must be TS_DEFAULT, TS_FALSE or TS_TRUE", E_INVALIDARG);
    if (SysStringLen(bsFilename) == 0) return Report(L"No file name given", E_INVALIDARG);
    try {
        std::wstring path(bsFilename, SysStringLen(bsFilename));
        if (path.find(L'\0') != std::wstring::npos) return Report(L"The file name holds a NUL character", E_INVALIDARG);
        std::wstring error;
        HRESULT hr = BuildChunkListText(path.c_str(), tsEdits != TS_FALSE, pbsChunkList, error);
        if (FAILED(hr)) return Report(error.c_str(), hr);
        return hr;
    } catch (const std::bad_alloc&) {
        return Report(L"No memory for the chunk list", E_OUTOFMEMORY);
    }
}

} // namespace quandix
