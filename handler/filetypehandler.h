// The file type handler (Quandix.FileTypeHandler.1): turns any file into the
// chunk list that the upload sends, and names the module type it serves;
// through IVekChunkSource it gives the list without data and then each
// chunk's bytes, for an upload that streams the file.
#pragma once

#include <windows.h>

#include <vector>

#include "Lintrop.h"
#include "QuandixHandler.h"
#include "chunklist.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/object.h"

namespace quandix {

class CFileTypeHandler
    : public atl::Implements<CFileTypeHandler, atl::SupportErrorInfo<IVekFileTypeHandler>,
                             atl::Dispatch<IVekFileTypeHandler, LIBID_LINTROPLib>, IVekChunkSource> {
public:
    // IVekFileTypeHandler
    STDMETHODIMP get_FileTypes(BSTR* pVal) override;
    STDMETHODIMP BuildChunkList(BSTR bsFilename, TriState tsEdits, BSTR* pbsChunkList) override;
    STDMETHODIMP get_ModuleType(BSTR* pVal) override;

    // IVekChunkSource
    STDMETHODIMP OpenChunkList(BSTR bsFilename, long lEdits, BSTR* pbsChunkList) override;
    STDMETHODIMP GetChunkLength(unsigned long ulChunk, unsigned long* pulLength) override;
    STDMETHODIMP ReadChunk(unsigned long ulChunk, unsigned long ulCapacity, byte* pbData) override;

    // IVekChunkSource is answered unless the environment variable
    // QUANDIX_TEXT_LIST_ONLY is set when the object is made: hosts can then
    // try the upload that takes the whole list as one text.
    void* FindInterface(REFIID iid)
    {
        if (iid == IID_IVekChunkSource && textOnly_) return nullptr;
        return Implements::FindInterface(iid);
    }

private:
    bool textOnly_ = GetEnvironmentVariableW(L"QUANDIX_TEXT_LIST_ONLY", nullptr, 0) > 0;
    ChunkedFile open_;
};

} // namespace quandix
