/*
 * Implements the COM methods that list a file's chunks, either as one text with all data or as a
 * list without data followed by reads of single chunks. Each method checks its arguments first and
 * runs the work that may throw inside HandlerBoundary, so that failures come back as an HRESULT
 * with an error text. The streamed way keeps its file in open_: OpenChunkList must succeed before
 * GetChunkLength and ReadChunk have chunks to serve.
 */
#include "filetypehandler.h"

#include <new>
#include <string>

#include "base/errors.h"

namespace quandix {

namespace {

HRESULT ReportHandlerError(const wchar_t* text, HRESULT hr, REFIID iid = IID_IVekFileTypeHandler)
{
    return lintrop::ReportError(CLSID_FileTypeHandler, text, hr, iid);
}

// A member's body under the boundary: an exception is reported with
// `noMemory` when an allocation failed (the only one the bodies throw).
template <class F>
HRESULT HandlerBoundary(const wchar_t* noMemory, REFIID iid, F&& body) noexcept
{
    return lintrop::ExceptionBoundary(body, [&](HRESULT hr) {
        return ReportHandlerError(hr == E_OUTOFMEMORY ? noMemory : L"Unexpected failure", hr, iid);
    });
}

// Gives the caller a new string; a failed allocation leaves null in `*out`.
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
        return ReportHandlerError(L"tsEdits TS_FALSE (a list without the chunks' data) cannot be uploaded: "
                      L"pass TS_DEFAULT or TS_TRUE",
                      E_INVALIDARG, iid);
    if (edits != TS_DEFAULT && edits != TS_TRUE)
        return ReportHandlerError(L"tsEdits must be TS_DEFAULT or TS_TRUE", E_INVALIDARG, iid);
    // A null BSTR has length 0, so it is refused here together with the empty name.
    if (SysStringLen(filename) == 0) return ReportHandlerError(L"No file name given", E_INVALIDARG, iid);
    // Copied by length, so that a NUL inside the name survives to be found. The path is passed on
    // as c_str(), which would end at that NUL and name another file.
    path.assign(filename, SysStringLen(filename));
    if (path.find(L'\0') != std::wstring::npos) return ReportHandlerError(L"The file name holds a NUL character", E_INVALIDARG, iid);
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
    return HandlerBoundary(L"No memory for the chunk list", IID_IVekFileTypeHandler, [&]() -> HRESULT {
        std::wstring path;
        RETURN_IF_FAILED(CheckArguments(bsFilename, tsEdits, IID_IVekFileTypeHandler, path));
        std::wstring error;
        // This way does not touch open_, so a list opened for streaming stays readable.
        HRESULT hr = BuildChunkListText(path.c_str(), pbsChunkList, error);
        if (FAILED(hr)) return ReportHandlerError(error.c_str(), hr);
        return hr;
    });
}

STDMETHODIMP CFileTypeHandler::OpenChunkList(BSTR bsFilename, long lEdits, BSTR* pbsChunkList)
{
    if (!pbsChunkList) return E_POINTER;
    *pbsChunkList = nullptr;
    return HandlerBoundary(L"No memory for the chunk list", IID_IVekChunkSource, [&]() -> HRESULT {
        std::wstring path;
        RETURN_IF_FAILED(CheckArguments(bsFilename, lEdits, IID_IVekChunkSource, path));
        std::wstring error;
        // The larger limit applies because the text made here carries no chunk data. The file
        // stays in open_ after the call, since later calls address its chunks by index.
        HRESULT hr = open_.Open(path.c_str(), kLargestStreamedFile, error);
        if (SUCCEEDED(hr)) hr = open_.Text(false, pbsChunkList, error);
        if (FAILED(hr)) return ReportHandlerError(error.c_str(), hr, IID_IVekChunkSource);
        return hr;
    });
}

STDMETHODIMP CFileTypeHandler::GetChunkLength(unsigned long ulChunk, unsigned long* pulLength)
{
    if (!pulLength) return E_POINTER;
    *pulLength = 0;
    // Indexes run from 0 to Count() - 1: with three chunks, 3 is refused.
    if (ulChunk >= open_.Count()) return ReportHandlerError(L"No such chunk in the open list", E_INVALIDARG, IID_IVekChunkSource);
    *pulLength = open_.Length(ulChunk);
    return S_OK;
}

STDMETHODIMP CFileTypeHandler::ReadChunk(unsigned long ulChunk, unsigned long ulCapacity, byte* pbData)
{
    if (!pbData) return E_POINTER;
    if (ulChunk >= open_.Count()) return ReportHandlerError(L"No such chunk in the open list", E_INVALIDARG, IID_IVekChunkSource);
    // ChunkedFile::ReadChunk is not told the capacity, so this check is what keeps it from writing
    // past the buffer. A larger buffer is accepted.
    if (ulCapacity < open_.Length(ulChunk))
        return ReportHandlerError(L"The buffer is smaller than the chunk", E_INVALIDARG, IID_IVekChunkSource);
    return HandlerBoundary(L"No memory to read the chunk", IID_IVekChunkSource, [&]() -> HRESULT {
        std::wstring error;
        // A valid index can still fail here, for example when the file's bytes no longer match the
        // digest taken at opening.
        HRESULT hr = open_.ReadChunk(ulChunk, pbData, error);
        if (FAILED(hr)) return ReportHandlerError(error.c_str(), hr, IID_IVekChunkSource);
        return hr;
    });
}

} // namespace quandix
