#include "account.h"

#include "operation.h"
#include "base/namespaces.h"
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

} // namespace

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
