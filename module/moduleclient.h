// The module client (ModuleClient_1_0_2): reads and stores one module's
// chunk data at the module service that GetModuleAPI named. Handed out only
// by the client object; keeps it alive and signs in again through it.
#pragma once

#include <windows.h>

#include "../core/com.h"
#include "Lintrop.h"
#include "Soap30.h"
#include "../platform/atl/dispatch.h"
#include "../platform/atl/object.h"

namespace lintrop {

class CAltivoClient;

class CModuleClient
    : public atl::Implements<CModuleClient, atl::SupportErrorInfo<IModuleClient>,
                             atl::Dispatch<IModuleClient, LIBID_LINTROPLib>> {
public:
    CModuleClient() = default;
    ~CModuleClient() override;

    // A new module client bound to `client` and the module service `url`.
    static HRESULT Create(CAltivoClient* client, BSTR url, com_ptr<IModuleClient>& out);

    // IModuleClient
    STDMETHODIMP SetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList) override;
    STDMETHODIMP GetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP GetModuleDetails(BSTR bsModuleId, IXMLDOMNode** ppChunkList) override;
    STDMETHODIMP get_AltivoClient(IDispatch** pVal) override;
    STDMETHODIMP get_ProgressHandler(IUnknown** pVal) override;
    STDMETHODIMP putref_ProgressHandler(IUnknown* newVal) override;

private:
    HRESULT Initialize(CAltivoClient* client, BSTR url);
    // Runs one exchange under the client's re-sign-in rule, with the session
    // copy renewed from the client before a repeat.
    template <class Exchange>
    HRESULT Run(Exchange&& exchange);
    HRESULT ReadChunkList(const wchar_t* operation, const wchar_t* response, BSTR moduleId, IXMLDOMNode* sent,
                          IXMLDOMNode** out);

    unique_bstr session_;
    unique_bstr url_;
    CAltivoClient* client_ = nullptr;  // not counted: clientInterface_ keeps it alive
    com_ptr<IAltivoClient2> clientInterface_;
    com_ptr<ISoapConnector> connector_;
    com_ptr<IQelProgress> progress_;
};

} // namespace lintrop
