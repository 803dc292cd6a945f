// The host's progress handler as the client object and the module client keep it.
#pragma once

#include <windows.h>

#include "Lintrop.h"
#include "base/com.h"

namespace lintrop {

// The `ProgressHandler` put by reference: none removes the handler; an object
// without IQelProgress gives E_NOINTERFACE and the held handler stays.
inline HRESULT AssignProgressHandler(IUnknown* value, com_ptr<IQelProgress>& handler)
{
    if (!value) {
        handler = nullptr;
        return S_OK;
    }
    com_ptr<IQelProgress> progress;
    if (FAILED(value->QueryInterface(IID_IQelProgress, progress.put_void()))) return E_NOINTERFACE;
    handler = std::move(progress);
    return S_OK;
}

// The `ProgressHandler` read: the handler as IUnknown, or none.
inline HRESULT ReadProgressHandler(const com_ptr<IQelProgress>& handler, IUnknown** out)
{
    RETURN_IF_FAILED(ClearOut(out));
    if (!handler) return S_OK;
    return handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

} // namespace lintrop
