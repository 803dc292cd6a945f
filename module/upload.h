// The upload: stores a local file as a module, sending only the chunks whose
// check values the service does not already hold. Run by the client object's
// UploadFile, inside its member's boundary.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include "base/com.h"
#include "Lintrop.h"
#include "moduleclient.h"

namespace lintrop {

// What the upload needs of the client object it runs for: its progress
// handler, and its module operations, each with the client's whole sequence
// (session, re-sign-in rule, progress) but without a member's boundary.
class UploadClient {
public:
    virtual IQelProgress* Progress() const = 0;
    // GetModule: the module's node, or none.
    virtual HRESULT FindModule(BSTR pathOrId, com_ptr<IXMLDOMNode>& module) = 0;
    // CreateModule: the new module's node, or none.
    virtual HRESULT MakeModule(BSTR moduleType, BSTR name, BSTR folder, com_ptr<IXMLDOMNode>& module) = 0;
    // GetModuleAPI: a module client for the module type.
    virtual HRESULT OpenModuleClient(BSTR moduleType, ModuleClientRef& client) = 0;
    // One DeleteModule in the session at hand, without sign-in or dialog.
    virtual HRESULT DeleteModuleOnce(BSTR moduleId) = 0;

protected:
    ~UploadClient() = default;
};

// The host's arguments, their NULs already refused.
struct UploadRequest {
    BSTR filename;
    BSTR moduleId;
    BSTR folderPath;
    TriState edits;
};

// The module's node on success; none on failure.
HRESULT Upload(UploadClient& client, const UploadRequest& request, com_ptr<IXMLDOMNode>& module);

} // namespace lintrop
