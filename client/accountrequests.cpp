#include "accountrequests.h"

#include <cwctype>

#include "core/operation.h"
#include "base/errors.h"
#include "base/namespaces.h"
#include "base/wininet.h"
#include "core/settings.h"
#include "core/soapcall.h"
#include "base/xml.h"

namespace lintrop {

namespace {

constexpr int kAccountSendShare = 1;

constexpr Operation kSignIn = OnDirectRoute(L"SignIn", kServiceNamespace, kAccountSendShare);
constexpr Operation kSignOut = OnDirectRoute(L"SignOut", kServiceNamespace, kAccountSendShare);
constexpr Operation kCreateAccount = OnDirectRoute(L"CreateAccount", kServiceNamespace, kAccountSendShare);
constexpr Operation kPasswordHint = OnDirectRoute(L"PasswordHint", kServiceNamespace, kAccountSendShare);

// Decimal text of a number through the platform's variant conversion.
HRESULT NumberText(LONG value, unique_variant& text)
{
    unique_variant number;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = value;
    return VariantChangeType(text.get(), number.get(), 0, VT_BSTR);
}

HRESULT SendForDocument(const Operation& operation, const wchar_t* endpoint, const std::wstring& body,
                        IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(
        SoapCall(endpoint, operation.name, operation.ns, body, progress, operation.sendShare, document.put()));
    RETURN_IF_FAILED(SetSelectionNamespaces(document.get()));
    reply = std::move(document);
    return S_OK;
}

// The parameters as the request's body (wiped afterwards when it carries a
// password), then the exchange.
HRESULT Request(const Operation& operation, const wchar_t* endpoint, Parameters parameters, IQelProgress* progress,
                com_ptr<IXMLDOMDocument>& reply, bool secret = false)
{
    reply = nullptr;
    RequestBody body;
    if (secret) body.WipeWhenDone();
    RETURN_IF_FAILED(body.Add(parameters));
    return SendForDocument(operation, endpoint, body.text(), progress, reply);
}

// One of the four decimal numbers of a dotted IPv4 address, 0-255.
bool IsOctet(std::wstring_view text)
{
    if (text.empty() || text.size() > 3) return false;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value <= 255;
}

} // namespace

bool IsLoopbackHost(std::wstring_view host)
{
    std::wstring lower;
    for (wchar_t c : host) lower += static_cast<wchar_t>(std::towlower(c));
    if (lower == L"localhost" || lower == L"[::1]") return true;
    // 127.0.0.0/8 written out whole; shorter or numeric spellings are not taken for it.
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = lower.find(L'.', start);
        const bool last = i == 3;
        if (last != (dot == std::wstring::npos)) return false;
        const std::wstring_view octet = std::wstring_view(lower).substr(start, last ? std::wstring::npos : dot - start);
        if (!IsOctet(octet) || (i == 0 && octet != L"127")) return false;
        start = dot + 1;
    }
    return true;
}

HRESULT RequireSecureEndpoint(const wchar_t* endpoint)
{
    const std::string url = ToAnsi(endpoint, endpoint ? wcslen(endpoint) : 0);
    UrlParts parts;
    // What is no URL at all the transport refuses before it sends anything.
    if (!CWinInet::SplitUrl(url.c_str(), parts) || parts.secure) return S_OK;
    std::wstring_view host(endpoint);
    host.remove_prefix(host.find(L"//") + 2);
    host = host.substr(0, host.find(L'/'));
    const bool bracketed = !host.empty() && host.front() == L'[';
    const size_t port = bracketed ? host.find(L"]:") : host.find(L':');
    if (port != std::wstring_view::npos) host = host.substr(0, bracketed ? port + 1 : port);
    if (IsLoopbackHost(host)) return S_OK;
    return ReportError(CLSID_AltivoClient_1_0_2,
                       L"The secure endpoint (setting AltivoURLSecure) is not an https:// address: a password is "
                       L"sent only over TLS, or in the clear to this machine alone (127.0.0.0/8, localhost, ::1)",
                       E_INVALIDARG, IID_IAltivoClient2);
}

HRESULT RequestDocument(const wchar_t* endpoint, const wchar_t* operation, const std::wstring& body,
                        IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply)
{
    return SendForDocument(OnDirectRoute(operation, kServiceNamespace, kAccountSendShare), endpoint, body, progress,
                           reply);
}

HRESULT RequestCreateAccount(const wchar_t* endpoint, BSTR email, BSTR password, BSTR passwordHint, BSTR firstNames,
                             BSTR lastName, BSTR country, LONG referrer, LONG marketingCode, IQelProgress* progress,
                             com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    RETURN_IF_FAILED(RequireSecureEndpoint(endpoint));
    unique_variant referrerText, marketingText;
    RETURN_IF_FAILED(NumberText(referrer, referrerText));
    RETURN_IF_FAILED(NumberText(marketingCode, marketingText));
    return Request(kCreateAccount, endpoint,
                   {{L"Email", nullptr, email},
                    {L"Password", nullptr, password},
                    {L"PasswordHint", nullptr, passwordHint},
                    {L"FirstNames", nullptr, firstNames},
                    {L"LastName", nullptr, lastName},
                    {L"Country", nullptr, country},
                    {L"ReferrerID", nullptr, V_BSTR(referrerText.get())},
                    {L"MarketingCode", nullptr, V_BSTR(marketingText.get())}},
                   progress, reply, true);
}

HRESULT RequestPasswordHint(const wchar_t* endpoint, BSTR userIdentity, IQelProgress* progress,
                            com_ptr<IXMLDOMDocument>& reply)
{
    return Request(kPasswordHint, endpoint, {{L"UserIdentity", nullptr, userIdentity}}, progress, reply);
}

HRESULT RequestSignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                      com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    RETURN_IF_FAILED(RequireSecureEndpoint(endpoint));
    return Request(kSignIn, endpoint,
                   {{L"Username", nullptr, userName}, {L"Password", nullptr, password}, {L"MachineID", nullptr, machineId}},
                   nullptr, reply, true);
}

HRESULT RequestSignOut(const wchar_t* endpoint, BSTR session, IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply)
{
    return Request(kSignOut, endpoint, {{L"SessionID", nullptr, session}}, progress, reply);
}

std::wstring ServiceElementPath(const wchar_t* parent, const wchar_t* name)
{
    std::wstring path = parent;
    path += L"*[local-name()='";
    path += name;
    path += L"' and (namespace-uri()='" LINTROP_NS_SERVICE L"' or namespace-uri()='')]";
    return path;
}

} // namespace lintrop
