#include "moduleclient.h"

#include <new>

#include "client/altivoclient.h"
#include "base/errors.h"
#include "base/namespaces.h"
#include "core/progress.h"
#include "core/settings.h"
#include "client/operation.h"

namespace lintrop {

namespace {

// The class has no registered ProgID, so its reports carry no source.
const CLSID& kClass = CLSID_ModuleClient_1_0_2;

// Chunk data goes out in 2000-byte writes with 98 % of the progress scale.
constexpr int kSetModuleDataSendShare = 98;

// The body of each module operation: session and module identifier, then
// the XML text of the chunk list when one is given.
HRESULT ModuleBody(BSTR session, BSTR moduleId, IXMLDOMNode* chunkList, RequestBody& body)
{
    body.Escaped(L"SessionID", BstrView(session)).Escaped(L"ModuleID", BstrView(moduleId));
    if (!chunkList) return S_OK;
    unique_bstr list;
    RETURN_IF_FAILED(chunkList->get_xml(list.put()));
    // An element's text is never empty: an empty one is the DOM's failure to
    // hold it (Wine's answers so when memory runs out), never a request.
    if (list.empty()) return E_OUTOFMEMORY;
    body.Fragment(list.get(), list.length());
    return S_OK;
}

// The body of a streamed SetModuleData: the identifiers, then the list.
class StreamedBody : public BodySource {
public:
    StreamedBody(const std::wstring& head, ChunkListSource& list) : head_(head), list_(list) {}
    HRESULT Prepare()
    {
        RETURN_IF_FAILED(list_.Restart());
        return pieces_.Prepare({head_}) ? S_OK : E_OUTOFMEMORY;
    }
    uint64_t Length() const override { return pieces_.length() + list_.Length(); }
    HRESULT Read(char* out, size_t count) override
    {
        const size_t n = pieces_.Read(out, count);
        return n == count ? S_OK : list_.Read(out + n, count - n);
    }

private:
    const std::wstring& head_;
    ChunkListSource& list_;
    Utf8Pieces pieces_;
};

} // namespace

CModuleClient::~CModuleClient() = default;

HRESULT CModuleClient::Create(CAltivoClient* client, BSTR url, com_ptr<IModuleClient>& out)
{
    out = nullptr;
    auto* object = new (std::nothrow) atl::ComObject<CModuleClient>();
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, object);
    // Counted from here on: a failure below lets the object die.
    com_ptr<IModuleClient> made(static_cast<IModuleClient*>(object));
    RETURN_IF_FAILED(object->Initialize(client, url));
    return made.query(IID_IModuleClient, out);
}

HRESULT CModuleClient::Initialize(CAltivoClient* client, BSTR url)
{
    RETURN_HR_IF_NULL(E_POINTER, client);
    url_ = unique_bstr::copy_bstr(url);
    if (url && !url_) return E_OUTOFMEMORY;
    client_ = client;
    RETURN_IF_FAILED(static_cast<IAltivoClient2*>(client)->QueryInterface(IID_IAltivoClient2,
                                                                           clientInterface_.put_void()));
    // The module service is reached through a connector of its own, without
    // the automatic proxy detection of the client's.
    com_ptr<ISoapConnector> connector;
    RETURN_IF_FAILED(CreateConnector(connector, url_.get(), false));
    connector_ = std::move(connector);
    client->get_SessionID(session_.put());  // a client without a session gives an empty copy
    return S_OK;
}

template <class Exchange>
HRESULT CModuleClient::Run(Exchange&& exchange)
{
    // A copy taken before the client had a session is empty: take the
    // session the client signs in with rather than send none.
    bool renew = session_.empty();
    // The client's connector plays no part: the exchanges use the module's own.
    return client_->RunOperation(CAltivoClient::Route::Direct, [&]() -> HRESULT {
        if (renew) {
            unique_bstr fresh;
            RETURN_IF_FAILED(client_->get_SessionID(fresh.put()));
            session_ = std::move(fresh);
        }
        renew = true;  // the loop repeats only after the session was lost
        return exchange();
    });
}

HRESULT CModuleClient::ReadChunkList(const wchar_t* operation, const wchar_t* response, BSTR moduleId,
                                     IXMLDOMNode* sent, IXMLDOMNode** out)
{
    com_ptr<ISoapReader> reply;
    RETURN_IF_FAILED(Run([&]() -> HRESULT {
        RequestBody body;
        RETURN_IF_FAILED(ModuleBody(session_.get(), moduleId, sent, body));
        return ExchangeOnConnector(connector_.get(), operation, kModuleNamespace, body.text(), progress_.get(), reply);
    }));
    // The list belongs to the reply's document: FreeThreadedDOM plays no part.
    return ReadNode(reply.get(), {response, kModuleNamespace, L"m:ChunkList", Absence::Allowed}, false, out);
}

STDMETHODIMP CModuleClient::GetModuleDetails(BSTR bsModuleId, IXMLDOMNode** ppChunkList)
{
    RETURN_IF_FAILED(ClearOut(ppChunkList));
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleId", bsModuleId}}));
    return Guarded(kClass, [&] {
        return ReadChunkList(L"GetModuleDetails", L"GetModuleDetailsResponse", bsModuleId, nullptr, ppChunkList);
    });
}

STDMETHODIMP CModuleClient::GetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList, IXMLDOMNode** ppChunkList)
{
    RETURN_IF_FAILED(ClearOut(ppChunkList));
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleId", bsModuleId}}));
    return Guarded(kClass, [&] {
        return ReadChunkList(L"GetModuleData", L"GetModuleDataResponse", bsModuleId, pChunkList, ppChunkList);
    });
}

STDMETHODIMP CModuleClient::SetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList)
{
    // Without a list there is no request to build.
    RETURN_HR_IF_NULL(E_POINTER, pChunkList);
    RETURN_IF_FAILED(RefuseEmbeddedNul(kClass, {{L"bsModuleId", bsModuleId}}));
    return Guarded(kClass, [&]() -> HRESULT {
        com_ptr<ISoapReader> reply;
        return Run([&]() -> HRESULT {
            // Built per attempt and dropped with the attempt: the body holds
            // the whole chunk data.
            RequestBody body;
            RETURN_IF_FAILED(ModuleBody(session_.get(), bsModuleId, pChunkList, body));
            return ExchangeDirect(url_.get(), L"SetModuleData", kModuleNamespace, body.text(), progress_.get(),
                                  kSetModuleDataSendShare, false, reply);
        });
    });
}

HRESULT CModuleClient::SetModuleDataFrom(BSTR moduleId, ChunkListSource& list)
{
    com_ptr<ISoapReader> reply;
    return Run([&]() -> HRESULT {
        RequestBody body;
        RETURN_IF_FAILED(ModuleBody(session_.get(), moduleId, nullptr, body));
        StreamedBody streamed(body.text(), list);
        RETURN_IF_FAILED(streamed.Prepare());
        return ExchangeDirect(url_.get(), L"SetModuleData", kModuleNamespace, streamed, progress_.get(),
                              kSetModuleDataSendShare, reply);
    });
}

STDMETHODIMP CModuleClient::get_AltivoClient(IDispatch** pVal)
{
    RETURN_IF_FAILED(ClearOut(pVal));
    if (!clientInterface_) return S_OK;
    return clientInterface_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
}

STDMETHODIMP CModuleClient::get_ProgressHandler(IUnknown** pVal) { return ReadProgressHandler(progress_, pVal); }

STDMETHODIMP CModuleClient::putref_ProgressHandler(IUnknown* newVal)
{
    return AssignProgressHandler(newVal, progress_);
}

} // namespace lintrop
