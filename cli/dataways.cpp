/*
 * Builds the functions through which a download requests chunk data, either on the run's own
 * module client or on a second client with a session of its own. The second client is driven
 * through the two callbacks of its SecondWay, one to open it and one to close it.
 */
#include "dataways.h"

using lintrop::com_ptr;

namespace cli {

FetchChunks DataFetch(Run& r, const com_ptr<IModuleClient>& modules, const std::wstring& moduleId)
{
    // The run is captured by reference and must outlive the function; the module client and ID are
    // held by copy.
    return [&r, modules, moduleId](IXMLDOMNode* asked, com_ptr<IXMLDOMNode>& list) -> HRESULT {
        list.reset();
        return r.Check(L"GetModuleData", modules->GetModuleData(B(moduleId).get(), asked, list.put()), modules.get(),
                       __uuidof(IModuleClient));
    };
}

SecondClient::SecondClient(const Run& r, const std::wstring& moduleType, const std::wstring& moduleId)
    : run_(static_cast<const CommandLine&>(r)), type_(moduleType), id_(moduleId)
{
    // The constructor got the command line part alone, so the settings are copied separately.
    run_.settings = r.settings;
}

bool SecondClient::Possible() const { return run_.Has(L"password") || run_.settings.passwordStored; }

SecondWay SecondClient::Way()
{
    // Both callbacks capture this object, so it must outlive the SecondWay.
    return SecondWay{[this](FetchChunks& fetch) { return Open(fetch); }, [this] { Close(); }};
}

HRESULT SecondClient::Open(FetchChunks& fetch)
{
    // Nobody answers a dialog of this thread's: it signs in silently or not at all.
    RETURN_IF_FAILED(NewClient(run_, run_.settings.key, true));
    RETURN_IF_FAILED(SignIn(run_));
    RETURN_IF_FAILED(run_.Check(L"GetModuleAPI", run_.client->GetModuleAPI(B(type_).get(), modules_.put())));
    fetch = DataFetch(run_, modules_, id_);
    return S_OK;
}

void SecondClient::Close()
{
    modules_.reset();
    EndSession(run_);
    run_.client.reset();
    run_.noDialog.reset();
}

void SecondClient::PassFailureTo(Run& r) const
{
    r.failedCall = run_.failedCall;
    r.description = run_.description;
    r.source = run_.source;
}

} // namespace cli
