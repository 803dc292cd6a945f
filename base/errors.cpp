#include "errors.h"

#include <string>

namespace lintrop {

HRESULT ReportError(REFCLSID cls, const wchar_t* text, HRESULT hr, REFIID iid)
{
    if (hr == 0) hr = DISP_E_EXCEPTION;
    com_ptr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return hr;
    // The record is best effort: the code is the answer whether it is set or not.
    IgnoreFailure(create->SetGUID(iid));
    unique_cotaskmem<OLECHAR> progId;
    if (SUCCEEDED(ProgIDFromCLSID(cls, progId.put())) && progId) IgnoreFailure(create->SetSource(progId.get()));
    IgnoreFailure(create->SetDescription(const_cast<LPOLESTR>(text ? text : L"")));
    com_ptr<IErrorInfo> info;
    if (SUCCEEDED(create.query(info))) IgnoreFailure(SetErrorInfo(0, info.get()));
    return hr;
}

} // namespace lintrop
