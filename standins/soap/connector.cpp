#include "connector.h"

#include "base/errors.h"
#include "base/gzip.h"
#include "base/handles.h"
#include "base/wininet.h"

#include <wininet.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace soaptk {

namespace {

constexpr const wchar_t* kCurrentUserProxy = L"<CURRENT_USER>";
constexpr const wchar_t* kUserAgent = L"SOAP Toolkit 3.0";
// Reads ask for what the reply's block has room for, at most kMaxRead bytes.
constexpr DWORD kMaxRead = 1u << 20;

enum class Prop { EndPointURL, ProxyServer, EnableAutoProxy, SoapAction, Timeout, HttpStatus, Unknown };

Prop FindProperty(BSTR name)
{
    static const struct {
        const wchar_t* name;
        Prop prop;
    } kProps[] = {{L"EndPointURL", Prop::EndPointURL},
                  {L"ProxyServer", Prop::ProxyServer},
                  {L"EnableAutoProxy", Prop::EnableAutoProxy},
                  {L"SoapAction", Prop::SoapAction},
                  {L"Timeout", Prop::Timeout},
                  {L"HTTPStatus", Prop::HttpStatus}};
    if (!name) return Prop::Unknown;
    for (const auto& p : kProps)
        if (_wcsicmp(name, p.name) == 0) return p.prop;
    return Prop::Unknown;
}

// Text properties end up in the request line and header lines: a control
// character (a line break above all) would let a value add headers of its own.
bool HasControlCharacter(BSTR s)
{
    UINT n = s ? SysStringLen(s) : 0;
    for (UINT i = 0; i < n; ++i)
        if (s[i] < 0x20 || s[i] == 0x7F) return true;
    return false;
}

struct Endpoint {
    bool secure = false;
    INTERNET_PORT port = 0;
    std::wstring host;
    std::wstring path; // path and query
};

// SOAPTK_E_CONNECT when the endpoint is missing or is no http(s) URL with a host.
HRESULT CrackEndpoint(BSTR url, Endpoint& out)
{
    if (!url || SysStringLen(url) == 0) return SOAPTK_E_CONNECT;
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(url, SysStringLen(url), 0, &parts)) return SOAPTK_E_CONNECT;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return SOAPTK_E_CONNECT;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return SOAPTK_E_CONNECT;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.port = parts.nPort;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath) out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    return S_OK;
}

// The connector's wire behaviour: HTTP/1.1, no cache, no interface, no
// cookies; redirects not followed (a POST must not be replayed elsewhere);
// the entity inside the send call (so that a proxy's tunnel carries it over
// TLS); the time-out bounds connecting too; any status but 200 and 500 (which
// carries a SOAP fault the caller reads from the reply) is a failure of the
// exchange. Certificate checks stay as WinInet makes them.
constexpr DWORD kAcceptedStatuses[] = {HTTP_STATUS_OK, HTTP_STATUS_SERVER_ERROR};
const lintrop::HttpRoute kConnectorRoute = {
    kUserAgent,
    L"HTTP/1.1",
    INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES |
        INTERNET_FLAG_NO_AUTO_REDIRECT,
    true,
    false,
    false,
    kAcceptedStatuses,
    _countof(kAcceptedStatuses),
    SOAPTK_E_HTTP_STATUS};

using lintrop::ContentCoding;
using lintrop::GrowingBlock;

// A failure of the exchange with its description, as the toolkit's own
// objects report theirs.
HRESULT Failure(const std::wstring& why, HRESULT hr)
{
    return lintrop::ReportError(CLSID_HttpConnector30, why.c_str(), hr, IID_ISoapConnector);
}

} // namespace

STDMETHODIMP CHttpConnector::get_Property(BSTR bsName, VARIANT* pVal)
{
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    auto text = [&](const unique_bstr& value) -> HRESULT {
        V_BSTR(pVal) = value ? SysAllocStringLen(value.get(), value.length()) : SysAllocString(L"");
        if (!V_BSTR(pVal)) return E_OUTOFMEMORY;
        V_VT(pVal) = VT_BSTR;
        return S_OK;
    };
    switch (FindProperty(bsName)) {
    case Prop::EndPointURL: return text(endpoint_);
    case Prop::ProxyServer: return text(proxyServer_);
    case Prop::SoapAction: return text(soapAction_);
    case Prop::EnableAutoProxy:
        V_VT(pVal) = VT_BOOL;
        V_BOOL(pVal) = autoProxy_;
        return S_OK;
    case Prop::Timeout:
        V_VT(pVal) = VT_I4;
        V_I4(pVal) = timeout_;
        return S_OK;
    case Prop::HttpStatus:
        V_VT(pVal) = VT_I4;
        V_I4(pVal) = status_;
        return S_OK;
    case Prop::Unknown: break;
    }
    return E_INVALIDARG;
}

STDMETHODIMP CHttpConnector::put_Property(BSTR bsName, VARIANT vValue)
{
    Prop prop = FindProperty(bsName);
    // The reply's status is read only.
    if (prop == Prop::Unknown || prop == Prop::HttpStatus) return E_INVALIDARG;
    VARTYPE wanted = prop == Prop::EnableAutoProxy ? VT_BOOL : prop == Prop::Timeout ? VT_I4 : VT_BSTR;
    unique_variant value;
    RETURN_IF_FAILED(VariantChangeType(value.get(), &vValue, 0, wanted));
    switch (prop) {
    case Prop::EnableAutoProxy:
        autoProxy_ = V_BOOL(value.get()) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case Prop::Timeout:
        if (V_I4(value.get()) < 0) return E_INVALIDARG;
        timeout_ = V_I4(value.get());
        return S_OK;
    default: break;
    }
    if (HasControlCharacter(V_BSTR(value.get()))) return E_INVALIDARG;
    unique_bstr text(V_BSTR(value.get()));
    V_VT(value.get()) = VT_EMPTY;
    if (prop == Prop::EndPointURL) endpoint_ = std::move(text);
    else if (prop == Prop::ProxyServer) proxyServer_ = std::move(text);
    else soapAction_ = std::move(text);
    return S_OK;
}

STDMETHODIMP CHttpConnector::Connect()
{
    return ExceptionBoundary([&]() -> HRESULT {
        connected_ = false;
        Endpoint endpoint;
        RETURN_IF_FAILED(CrackEndpoint(endpoint_.get(), endpoint));
        connected_ = true;
        return S_OK;
    });
}

STDMETHODIMP CHttpConnector::BeginMessage()
{
    if (!connected_) return SOAPTK_E_NOT_CONNECTED;
    com_ptr<IStream> stream;
    RETURN_IF_FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    input_ = std::move(stream);
    output_ = nullptr;
    return S_OK;
}

STDMETHODIMP CHttpConnector::EndMessage()
{
    if (!connected_) return SOAPTK_E_NOT_CONNECTED;
    if (!input_) return SOAPTK_E_NO_MESSAGE;
    // The message is used up whatever happens: the next one starts with BeginMessage.
    com_ptr<IStream> request = std::move(input_);
    status_ = 0;
    return ExceptionBoundary([&]() -> HRESULT {
        com_ptr<IStream> reply;
        RETURN_IF_FAILED(Exchange(request.get(), reply));
        output_ = std::move(reply);
        return S_OK;
    });
}

HRESULT CHttpConnector::Exchange(IStream* request, com_ptr<IStream>& reply)
{
    // Every message is sent with the properties as they are now.
    Endpoint endpoint;
    RETURN_IF_FAILED(CrackEndpoint(endpoint_.get(), endpoint));
    std::vector<BYTE> entity;
    RETURN_IF_FAILED(Rewind(request));
    RETURN_IF_FAILED(ReadAll(request, entity));
    if (entity.size() > MAXDWORD) return E_OUTOFMEMORY;

    // "<CURRENT_USER>" takes the user's system proxy settings; another value
    // names the proxy; without one the settings apply only when automatic
    // configuration is allowed.
    DWORD access = INTERNET_OPEN_TYPE_DIRECT;
    const wchar_t* proxy = nullptr;
    if (proxyServer_.length() > 0 && wcscmp(proxyServer_.get(), kCurrentUserProxy) != 0) {
        access = INTERNET_OPEN_TYPE_PROXY;
        proxy = proxyServer_.get();
    } else if (proxyServer_.length() > 0 || autoProxy_ == VARIANT_TRUE) {
        access = INTERNET_OPEN_TYPE_PRECONFIG;
    }
    lintrop::HttpExchange exchange(kConnectorRoute, static_cast<DWORD>(timeout_), access, proxy);
    // What failed, in the exchange's words (the step and the Win32 cause).
    auto failed = [&](HRESULT hr) { return exchange.Why().empty() ? hr : Failure(exchange.Why(), hr); };
    // Replies may come compressed (a module's stored chunk list shrinks to
    // about a quarter); they are decoded below, not by WinInet, which would
    // take a compressed stream cut short for a whole one.
    std::wstring headers = L"SOAPAction: \"";
    if (soapAction_) headers.append(soapAction_.get(), soapAction_.length());
    headers += L"\"\r\nContent-Type: text/xml; charset=\"UTF-8\"\r\nAccept-Encoding: gzip\r\n";
    const lintrop::HttpTarget target = {endpoint.host.c_str(), endpoint.port, endpoint.path.c_str(), endpoint.secure};
    HRESULT hr = exchange.Open(target, headers.c_str(), static_cast<DWORD>(headers.size()), 0);
    if (SUCCEEDED(hr)) hr = exchange.Send(entity.empty() ? nullptr : entity.data(), static_cast<DWORD>(entity.size()));
    if (FAILED(hr)) return failed(hr);
    status_ = static_cast<LONG>(exchange.Status());
    hr = exchange.CheckStatus();
    if (FAILED(hr)) return failed(hr);

    // One ceiling for every reply (lintrop::kMaxReplySize): a declared length
    // above it is refused before reading, and a chunked or close-delimited
    // reply is cut off there, so a hostile server cannot grow the host's memory.
    const long long declared = exchange.Chunked() ? -1 : exchange.ContentLength();
    if (declared >= 0 && static_cast<unsigned long long>(declared) > lintrop::kMaxReplySize)
        return Failure(lintrop::ReplyTooLargeText(static_cast<unsigned long long>(declared)), lintrop::kReplyTooLarge);
    const ContentCoding coding = exchange.ReplyCoding();
    if (coding == ContentCoding::Other) return lintrop::kDecodingFailed;
    // One block, sized from the declared length and doubled when a reply
    // without one outgrows it, read into in place.
    GrowingBlock raw;
    hr = lintrop::ReadEntity(
        [&](void* into, DWORD capacity, DWORD* got) { return exchange.Read(into, capacity, got); }, raw, declared,
        kMaxRead, [](size_t) { return S_OK; });
    if (hr == lintrop::kReplyTooLarge) return Failure(lintrop::ReplyTooLargeText(0), hr);
    // WinInet reports a connection that ends early as the end of the entity; a
    // reply shorter than its declared length is a failed exchange, not a reply.
    if (hr == lintrop::kReplyCutShort)
        return Failure(lintrop::ReplyCutText(raw.size(), static_cast<unsigned long long>(declared)), hr);
    if (hr == E_OUTOFMEMORY && declared >= 0)
        return Failure(lintrop::NoRoomText(static_cast<unsigned long long>(declared)), hr);
    if (FAILED(hr)) return failed(hr);
    hr = lintrop::DecodeEntity(coding, raw);
    if (hr == lintrop::kReplyTooLarge) return Failure(lintrop::ReplyTooLargeText(0), hr);
    RETURN_IF_FAILED(hr);
    com_ptr<IStream> body;
    RETURN_IF_FAILED(raw.DetachToStream(body));
    reply = std::move(body);
    return S_OK;
}

STDMETHODIMP CHttpConnector::Reset()
{
    input_ = nullptr;
    output_ = nullptr;
    return S_OK;
}

STDMETHODIMP CHttpConnector::get_InputStream(IStream** ppStream)
{
    RETURN_IF_FAILED(ClearOut(ppStream));
    if (!input_) return SOAPTK_E_NO_MESSAGE;
    return input_.copy_to(ppStream);
}

STDMETHODIMP CHttpConnector::get_OutputStream(IStream** ppStream)
{
    RETURN_IF_FAILED(ClearOut(ppStream));
    if (!output_) return SOAPTK_E_NO_MESSAGE;
    return output_.copy_to(ppStream);
}

} // namespace soaptk
