/*
 * Builds the XML bodies of service requests and sends them. The two specific requests append their
 * elements to one string in a fixed order and pass it to RequestDocument, which makes the SOAP
 * call and readies the answer for queries. `reply` is cleared on entry and set only on success, so
 * after a failure it holds no older document.
 */
#include "requests.h"

#include "../core/namespaces.h"
#include "../core/soapcall.h"
#include "../core/xml.h"

namespace lintrop {

namespace {

// Decimal text of a number through the platform's variant conversion.
HRESULT AppendNumber(std::wstring& body, LONG value)
{
    // The wrappers free the converted string on every return. A value of -12 is appended as "-12".
    unique_variant number, text;
    V_VT(number.get()) = VT_I4;
    V_I4(number.get()) = value;
    RETURN_IF_FAILED(VariantChangeType(text.get(), number.get(), 0, VT_BSTR));
    body.append(V_BSTR(text.get()), SysStringLen(V_BSTR(text.get())));
    return S_OK;
}

// Only the value is escaped; `name` goes in as it stands and must be a valid XML name.
void AppendElement(std::wstring& body, const wchar_t* name, const wchar_t* value)
{
    body += L'<';
    body += name;
    body += L'>';
    AppendEscaped(body, value);
    body += L"</";
    body += name;
    body += L'>';
}

} // namespace

HRESULT RequestDocument(const wchar_t* endpoint, const wchar_t* operation, const std::wstring& body,
                        IQelProgress* progress, com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    com_ptr<IXMLDOMDocument> document;
    RETURN_IF_FAILED(SoapCall(endpoint, operation, kServiceNamespace, body, progress, 1, nullptr, false,
                              document.put()));
    // Done before the document is handed over, so no caller gets one without its selection
    // namespaces.
    SetSelectionNamespaces(document.get());
    reply = std::move(document);
    return S_OK;
}

HRESULT RequestCreateAccount(const wchar_t* endpoint, const wchar_t* email, const wchar_t* password,
                             const wchar_t* passwordHint, const wchar_t* firstNames, const wchar_t* lastName,
                             const wchar_t* country, LONG referrer, LONG marketingCode, IQelProgress* progress,
                             com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    std::wstring body;
    AppendElement(body, L"Email", email);
    AppendElement(body, L"Password", password);
    AppendElement(body, L"PasswordHint", passwordHint);
    AppendElement(body, L"FirstNames", firstNames);
    AppendElement(body, L"LastName", lastName);
    AppendElement(body, L"Country", country);
    body += L"<ReferrerID>";
    // A failed conversion returns here, before anything is sent.
    RETURN_IF_FAILED(AppendNumber(body, referrer));
    body += L"</ReferrerID><MarketingCode>";
    RETURN_IF_FAILED(AppendNumber(body, marketingCode));
    body += L"</MarketingCode>";
    return RequestDocument(endpoint, L"CreateAccount", body, progress, reply);
}

HRESULT RequestPasswordHint(const wchar_t* endpoint, const wchar_t* userIdentity, IQelProgress* progress,
                            com_ptr<IXMLDOMDocument>& reply)
{
    reply = nullptr;
    std::wstring body;
    AppendElement(body, L"UserIdentity", userIdentity);
    return RequestDocument(endpoint, L"PasswordHint", body, progress, reply);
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
