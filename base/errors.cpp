#include "errors.h"

#include <string>

namespace lintrop {

namespace {

// The error information last set with a cause on this thread, and the cause.
// Only compared, never called: a record set since by anyone else is another.
struct CauseRecord {
    IErrorInfo* info = nullptr;
    HRESULT cause = S_OK;
};
thread_local CauseRecord lastCause;

HRESULT SetError(REFCLSID cls, const wchar_t* text, HRESULT hr, HRESULT cause, REFIID iid)
{
    lastCause = CauseRecord();
    if (hr == 0) hr = DISP_E_EXCEPTION;
    com_ptr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return hr;
    // The record is best effort: the code is the answer whether it is set or not.
    IgnoreFailure(create->SetGUID(iid));
    unique_cotaskmem<OLECHAR> progId;
    if (SUCCEEDED(ProgIDFromCLSID(cls, progId.put())) && progId) IgnoreFailure(create->SetSource(progId.get()));
    IgnoreFailure(create->SetDescription(const_cast<LPOLESTR>(text ? text : L"")));
    com_ptr<IErrorInfo> info;
    if (SUCCEEDED(create.query(info)) && SUCCEEDED(SetErrorInfo(0, info.get())) && FAILED(cause))
        lastCause = {info.get(), cause};
    return hr;
}

} // namespace

HRESULT ReportError(REFCLSID cls, const wchar_t* text, HRESULT hr, REFIID iid)
{
    return SetError(cls, text, hr, S_OK, iid);
}

HRESULT ReportErrorCause(REFCLSID cls, const wchar_t* text, HRESULT hr, HRESULT cause, REFIID iid)
{
    return SetError(cls, text, hr, cause, iid);
}

HRESULT ErrorCause(IErrorInfo* info)
{
    return info && info == lastCause.info ? lastCause.cause : S_OK;
}

} // namespace lintrop
