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

// Chunk data goes out in 2000-byte writes with 98 % of the progress scale.
constexpr Operation kSetModuleData = OnDirectRoute(L"SetModuleData", kModuleNamespace, 98);
constexpr Operation kGetModuleDetails = OnConnector(L"GetModuleDetails", kModuleNamespace, L"m:ChunkList");
constexpr Operation kGetModuleData = OnConnector(L"GetModuleData", kModuleNamespace, L"m:ChunkList");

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
    IgnoreFailure(client->get_SessionID(session_.put()));  // a client without a session gives an empty copy
    return S_OK;
}

template <class Exchange>
HRESULT CModuleClient::RunOperation(Route, Exchange&& exchange)
{
    // A copy taken before the client had a session is empty: take the
    // session the client signs in with rather than send none.
    bool renew = session_.empty();
    return client_->RunOperation(Route::Direct, [&]() -> HRESULT {
        if (renew) {
            unique_bstr fresh;
            RETURN_IF_FAILED(client_->get_SessionID(fresh.put()));
            session_ = std::move(fresh);
        }
        renew = true;  // the loop repeats only after the session was lost
        return exchange();
    });
}

STDMETHODIMP CModuleClient::GetModuleDetails(BSTR bsModuleId, IXMLDOMNode** ppChunkList)
{
    return Member([&] {
        return CallForNode(*this, kGetModuleDetails, ppChunkList, {{L"ModuleID", L"bsModuleId", bsModuleId}});
    });
}

STDMETHODIMP CModuleClient::GetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList, IXMLDOMNode** ppChunkList)
{
    return Member([&] {
        return CallForNode(*this, kGetModuleData, ppChunkList,
                           {{L"ModuleID", L"bsModuleId", bsModuleId}, Parameter::XmlOf(pChunkList)});
    });
}

STDMETHODIMP CModuleClient::SetModuleData(BSTR bsModuleId, IXMLDOMNode* pChunkList)
{
    return Member([&]() -> HRESULT {
        // Without a list there is no request to build.
        RETURN_HR_IF_NULL(E_POINTER, pChunkList);
        // The body is built per exchange and dropped with it: it holds the
        // whole chunk data.
        return CallForNothing(*this, kSetModuleData,
                              {{L"ModuleID", L"bsModuleId", bsModuleId}, Parameter::XmlOf(pChunkList)});
    });
}

HRESULT CModuleClient::SetModuleDataFrom(BSTR moduleId, ChunkListSource& list)
{
    com_ptr<ISoapReader> reply;
    return RunOperation(Route::Direct, [&]() -> HRESULT {
        RequestBody head;
        head.Escaped(L"SessionID", BstrView(session_.get())).Escaped(L"ModuleID", BstrView(moduleId));
        StreamedBody streamed(head.text(), list);
        RETURN_IF_FAILED(streamed.Prepare());
        return ExchangeDirect(url_.get(), kSetModuleData.name, kSetModuleData.ns, streamed, progress_.get(),
                              kSetModuleData.sendShare, reply);
    });
}

STDMETHODIMP CModuleClient::get_AltivoClient(IDispatch** pVal)
{
    return Member([&]() -> HRESULT {
        RETURN_IF_FAILED(ClearOut(pVal));
        if (!clientInterface_) return S_OK;
        return clientInterface_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal));
    });
}

STDMETHODIMP CModuleClient::get_ProgressHandler(IUnknown** pVal)
{
    return Member([&] { return ReadProgressHandler(progress_, pVal); });
}

STDMETHODIMP CModuleClient::putref_ProgressHandler(IUnknown* newVal)
{
    return Member([&] { return AssignProgressHandler(newVal, progress_); });
}

} // namespace lintrop
