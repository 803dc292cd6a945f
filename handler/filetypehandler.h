// The file type handler (Quandix.FileTypeHandler.1): turns any file into the
// chunk list that the upload sends, and names the module type it serves.
#pragma once

#include <windows.h>

#include "Lintrop.h"
#include "QuandixHandler.h"
#include "platform/atl/dispatch.h"
#include "platform/atl/object.h"

namespace quandix {

class CFileTypeHandler
    : public atl::Implements<CFileTypeHandler, atl::SupportErrorInfo<IVekFileTypeHandler>,
                             atl::Dispatch<IVekFileTypeHandler, LIBID_LINTROPLib>> {
public:
    // IVekFileTypeHandler
    STDMETHODIMP get_FileTypes(BSTR* pVal) override;
    STDMETHODIMP BuildChunkList(BSTR bsFilename, TriState tsEdits, BSTR* pbsChunkList) override;
    STDMETHODIMP get_ModuleType(BSTR* pVal) override;
};

} // namespace quandix
