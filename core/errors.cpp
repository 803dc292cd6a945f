#include "errors.h"

#include <string>

#include "../server/reslib.h"

namespace lintrop {

HRESULT ReportError(REFCLSID cls, const wchar_t* text, HRESULT hr, REFIID iid)
{
    if (hr == 0) hr = DISP_E_EXCEPTION;
    com_ptr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return hr;
    create->SetGUID(iid);
    LPOLESTR progId = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(cls, &progId)) && progId) {
        create->SetSource(progId);
        CoTaskMemFree(progId);
    }
    create->SetDescription(const_cast<LPOLESTR>(text ? text : L""));
    com_ptr<IErrorInfo> info;
    if (SUCCEEDED(create.query(IID_IErrorInfo, info))) SetErrorInfo(0, info.get());
    return hr;
}

HRESULT ReportErrorId(REFCLSID cls, UINT id, HRESULT hr, REFIID iid)
{
    char text[1024];
    if (LoadStringA(ResourceInstance(), id, text, sizeof(text)) <= 0) lstrcpyA(text, "Unknown Error");
    if (hr == 0) hr = static_cast<HRESULT>(0x80040000 + id);
    wchar_t wide[1024];
    if (!MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide, 1024)) wide[0] = 0;
    return ReportError(cls, wide, hr, iid);
}

} // namespace lintrop
