// A file type handler for the upload tests only: its chunk list is the file's
// own text, so a test writes exactly the list it needs. A file whose name ends
// in ".locked" fails as a file held by another process would. Registered by
// the tests under the handler's ProgID for their run, never installed.
#include <windows.h>
#include <ole2.h>

#include <cwchar>
#include <string>

#include "Lintrop.h"
#include "standins/atl/classfactory.h"
#include "standins/atl/dispatch.h"
#include "standins/atl/atlmodule.h"
#include "standins/atl/object.h"
#include "standins/atl/server.h"
#include "testhandler.h"

namespace {

class CTestHandler
    : public atl::Implements<CTestHandler, atl::Dispatch<IVekFileTypeHandler, LIBID_LINTROPLib>> {
public:
    STDMETHODIMP get_FileTypes(BSTR* pVal) override { return Text(L"*.*", pVal); }
    STDMETHODIMP get_ModuleType(BSTR* pVal) override { return Text(kTestModuleType, pVal); }
    STDMETHODIMP BuildChunkList(BSTR bsFilename, TriState, BSTR* pbsChunkList) override
    {
        if (!pbsChunkList) return E_POINTER;
        *pbsChunkList = nullptr;
        const size_t length = bsFilename ? wcslen(bsFilename) : 0;
        if (length >= 7 && wcscmp(bsFilename + length - 7, L".locked") == 0)
            return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
        HANDLE file = CreateFileW(bsFilename ? bsFilename : L"", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
        std::string bytes;
        char block[65536];
        DWORD got = 0;
        while (ReadFile(file, block, sizeof block, &got, nullptr) && got) bytes.append(block, got);
        CloseHandle(file);
        int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        *pbsChunkList = SysAllocStringLen(nullptr, static_cast<UINT>(n));
        if (!*pbsChunkList) return E_OUTOFMEMORY;
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), *pbsChunkList, n);
        return S_OK;
    }

private:
    static HRESULT Text(const wchar_t* text, BSTR* out)
    {
        if (!out) return E_POINTER;
        *out = SysAllocString(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

atl::ClassEntry g_classes[] = {
    {&CLSID_TestFileTypeHandler, &atl::CreateClassFactory<CTestHandler>, nullptr},
};

// The tests write the class's registry entries themselves, for their run only.
HRESULT NoScripts(bool) { return S_OK; }

const atl::Server kServer = {g_classes, 1, &NoScripts, nullptr};

} // namespace

ATL_SERVER_EXPORTS(kServer)
