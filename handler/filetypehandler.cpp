#include "filetypehandler.h"

#include <new>
#include <string>

#include "base/errors.h"

namespace quandix {

namespace {

HRESULT Report(const wchar_t* text, HRESULT hr, REFIID iid = IID_IVekFileTypeHandler)
{
    return lintrop::ReportError(CLSID_FileTypeHandler, text, hr, iid);
}

HRESULT CopyOut(const wchar_t* text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The checks both ways of listing a file make of their arguments. A list
// without data (TS_FALSE) is refused: no upload can store a chunk without
// its data, and the service would refuse it only after the module was made.
HRESULT CheckArguments(BSTR filename, long edits, REFIID iid, std::wstring& path)
{
    if (edits == TS_FALSE)
        return Report(L"tsEdits TS_FALSE (a list without the chunks' data) cannot be uploaded: "
                      L"pass TS_DEFAULT or TS_TRUE",
                      E_INVALIDARG, iid);
    if (edits != TS_DEFAULT && edits != TS_TRUE)
        return Report(L"tsEdits must be TS_DEFAULT or TS_TRUE", E_INVALIDARG, iid);
    if (SysStringLen(filename) == 0) return Report(L"No file name given", E_INVALIDARG, iid);
    path.assign(filename, SysStringLen(filename));
    if (path.find(L'\0') != std::wstring::npos) return Report(L"The file name holds a NUL character", E_INVALIDARG, iid);
    return S_OK;
}

} // namespace

STDMETHODIMP CFileTypeHandler::get_FileTypes(BSTR* pVal) { return CopyOut(L"*.*", pVal); }

STDMETHODIMP CFileTypeHandler::get_ModuleType(BSTR* pVal) { return CopyOut(L"QuandixFile", pVal); }

// tsEdits: TS_DEFAULT and TS_TRUE give the list for sending, with every
// chunk's data.
STDMETHODIMP CFileTypeHandler::BuildChunkList(BSTR bsFilename, TriState tsEdits, BSTR* pbsChunkList)
{
    if (!pbsChunkList) return E_POINTER;
    *pbsChunkList = nullptr;
    try {
        std::wstring path;
        RETURN_IF_FAILED(CheckArguments(bsFilename, tsEdits, IID_IVekFileTypeHandler, path));
        std::wstring error;
        HRESULT hr = BuildChunkListText(path.c_str(), pbsChunkList, error);
        if (FAILED(hr)) return Report(error.c_str(), hr);
        return hr;
    } catch (const std::bad_alloc&) {
        return Report(L"No memory for the chunk list", E_OUTOFMEMORY);
    }
}

STDMETHODIMP CFileTypeHandler::OpenChunkList(BSTR bsFilename, long lEdits, BSTR* pbsChunkList)
{
    if (!pbsChunkList) return E_POINTER;
    *pbsChunkList = nullptr;
    try {
        std::wstring path;
        RETURN_IF_FAILED(CheckArguments(bsFilename, lEdits, IID_IVekChunkSource, path));
        std::wstring error;
        HRESULT hr = open_.Open(path.c_str(), kLargestStreamedFile, error);
        if (SUCCEEDED(hr)) hr = open_.Text(false, pbsChunkList, error);
        if (FAILED(hr)) return Report(error.c_str(), hr, IID_IVekChunkSource);
        return hr;
    } catch (const std::bad_alloc&) {
        return Report(L"No memory for the chunk list", E_OUTOFMEMORY, IID_IVekChunkSource);
    }
}

STDMETHODIMP CFileTypeHandler::GetChunkLength(unsigned long ulChunk, unsigned long* pulLength)
{
    if (!pulLength) return E_POINTER;
    *pulLength = 0;
    if (ulChunk >= open_.Count()) return Report(L"No such chunk in the open list", E_INVALIDARG, IID_IVekChunkSource);
    *pulLength = open_.Length(ulChunk);
    return S_OK;
}

STDMETHODIMP CFileTypeHandler::ReadChunk(unsigned long ulChunk, unsigned long ulCapacity, byte* pbData)
{
    if (!pbData) return E_POINTER;
    if (ulChunk >= open_.Count()) return Report(L"No such chunk in the open list", E_INVALIDARG, IID_IVekChunkSource);
    if (ulCapacity < open_.Length(ulChunk))
        return Report(L"The buffer is smaller than the chunk", E_INVALIDARG, IID_IVekChunkSource);
    try {
        std::wstring error;
        HRESULT hr = open_.ReadChunk(ulChunk, pbData, error);
        if (FAILED(hr)) return Report(error.c_str(), hr, IID_IVekChunkSource);
        return hr;
    } catch (const std::bad_alloc&) {
        return Report(L"No memory to read the chunk", E_OUTOFMEMORY, IID_IVekChunkSource);
    }
}

} // namespace quandix
