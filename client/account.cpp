#include "account.h"

#include "operation.h"
#include "base/namespaces.h"
#include "core/soapcall.h"
#include "base/xml.h"

namespace lintrop {

namespace {

// Decimal text of a number through the platform's variant conversion.
HRESULT NumberText(LONG value, unique_variant& text)
{
    unique_variant number;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = value;
    return VariantChangeType(text.get(), number.get(), 0, VT_BSTR);
}

} // namespace

HRESULT RequestDocument(const wchar_t* endpoint, const wchar_t* operation, const std::wstring& body,
                        IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(SoapCall(endpoint, operation, kServiceNamespace, body, progress, 1, nullptr, false,
                              document.put()));
    RETURN_IF_FAILED(SetSelectionNamespaces(document.get()));
    reply = std::move(document);
    return S_OK;
}

HRESULT RequestCreateAccount(const wchar_t* endpoint, BSTR email, BSTR password, BSTR passwordHint, BSTR firstNames,
                             BSTR lastName, BSTR country, LONG referrer, LONG marketingCode, IQelProgress* progress,
                             com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    unique_variant referrerText, marketingText;
    RETURN_IF_FAILED(NumberText(referrer, referrerText));
    RETURN_IF_FAILED(NumberText(marketingCode, marketingText));
    RequestBody body;
    body.Escaped(L"Email", BstrView(email))
        .Escaped(L"Password", BstrView(password))
        .Escaped(L"PasswordHint", BstrView(passwordHint))
        .Escaped(L"FirstNames", BstrView(firstNames))
        .Escaped(L"LastName", BstrView(lastName))
        .Escaped(L"Country", BstrView(country))
        .Escaped(L"ReferrerID", BstrView(V_BSTR(referrerText.get())))
        .Escaped(L"MarketingCode", BstrView(V_BSTR(marketingText.get())));
    return RequestDocument(endpoint, L"CreateAccount", body.text(), progress, reply);
}

HRESULT RequestPasswordHint(const wchar_t* endpoint, BSTR userIdentity, IQelProgress* progress,
                            com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    RequestBody body;
    body.Escaped(L"UserIdentity", BstrView(userIdentity));
    return RequestDocument(endpoint, L"PasswordHint", body.text(), progress, reply);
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
