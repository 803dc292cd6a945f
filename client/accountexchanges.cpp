#include "accountexchanges.h"

#include <wininet.h>

#include <cwchar>

#include "accountrequests.h"
#include "base/errors.h"
#include "base/wininet.h"
#include "base/xml.h"
#include "core/faults.h"
#include "core/settings.h"
#include "core/soapcall.h"

namespace lintrop {

namespace {

// The node `xpath` selects under `node`: E_FAIL (no error information) when none does.
HRESULT SelectRequired(IXMLDOMNode* node, const std::wstring& xpath, com_ptr<IXMLDOMNode>& out)
{
    RETURN_IF_FAILED(SelectNode(node, xpath.c_str(), out));
    return out ? S_OK : E_FAIL;
}

// "host:port" of the endpoint as the transport reads it.
std::wstring HostPort(const wchar_t* endpoint)
{
    UrlParts parts;
    const std::string url = ToAnsi(endpoint, endpoint ? wcslen(endpoint) : 0);
    if (!CWinInet::SplitUrl(url.c_str(), parts)) return std::wstring(endpoint ? endpoint : L"");
    const INTERNET_PORT port =
        parts.port ? parts.port : (parts.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    return FromAnsi(parts.host, strlen(parts.host)) + L":" + std::to_wstring(port);
}

// What a failed exchange's code means, for a person who must mend it: the
// certificate check that failed, or why the service cannot be reached.
std::wstring FailureCause(const wchar_t* endpoint, HRESULT hr)
{
    const std::wstring where = HostPort(endpoint);
    const std::wstring certificate = L"The service's certificate at " + where;
    switch (HRESULT_CODE(hr)) {
    case ERROR_INTERNET_INVALID_CA:
        return certificate + L" is not trusted: its issuer is no trusted certification authority";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return certificate + L" names another host";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return certificate + L" has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_REVOKED: return certificate + L" has been revoked";
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED: return certificate + L" could not be checked for revocation";
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_ERRORS: return certificate + L" is not valid";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return L"No secure connection could be made with " + where;
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return L"cannot reach " + where + L" (the host name does not resolve)";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return L"cannot reach " + where + L" (the connection is refused or nothing answers there)";
    case ERROR_INTERNET_TIMEOUT: return where + L" gave no answer in time";
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET: return where + L" ended the connection without an answer";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return where + L" gave no HTTP answer (an https service addressed with http://?)";
    case ERROR_INTERNET_INVALID_URL:
        if (!endpoint || !*endpoint) return L"No secure endpoint is set (settings AltivoURLSecure and AltivoURL)";
        return L"The secure endpoint (setting AltivoURLSecure) is no usable URL: " + std::wstring(endpoint);
    }
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring why = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? SystemMessage(hr, GetModuleHandleW(L"wininet.dll"))
                                                               : std::wstring();
    if (why.empty()) why = SystemMessage(hr);
    return L"Signing in at " + where + L" failed: " + (why.empty() ? std::wstring(code) : why + L" (" + code + L")");
}

// A failed exchange is told in a person's words for its cause. The codes
// that say only that the opening failed or that no reply came (E_FAIL,
// E_POINTER) give way to the cause kept beneath them, so that a sign-in says
// why it failed; a description of the exchange's own without a kept cause
// stays.
HRESULT DescribeFailure(const wchar_t* endpoint, HRESULT hr)
{
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        const HRESULT cause = ErrorCause(info.get());
        if (FAILED(cause)) hr = hr == E_FAIL || hr == E_POINTER ? cause : hr;
        else {
            IgnoreFailure(SetErrorInfo(0, info.get()));
            return hr;
        }
    }
    return ReportError(CLSID_AltivoClient_1_0_2, FailureCause(endpoint, hr).c_str(), hr, IID_IAltivoClient2);
}

} // namespace

HRESULT CAccountExchanges::SignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                                 unique_bstr& sessionId)
{
    sessionId.reset();
    com_ptr<IXMLDOMDocument> reply;
    // Only this exchange's own report may describe its failure.
    IgnoreFailure(SetErrorInfo(0, nullptr));
    const HRESULT sent = RequestSignIn(endpoint, userName, password, machineId, reply);
    if (FAILED(sent)) return DescribeFailure(endpoint, sent);

    bool fault = false;
    std::wstring text;
    if (SUCCEEDED(GetFaultText(reply.get(), fault, text)) && fault) {
        if (text.empty()) text = L"No faultstring returned";
        return ReportError(CLSID_AltivoClient_1_0_2, text.c_str(), 0, IID_IAltivoClient2);
    }

    com_ptr<IXMLDOMNode> response, session;
    RETURN_IF_FAILED(
        SelectRequired(reply.get(), ServiceElementPath(L"/soap:Envelope/soap:Body/", L"SignInResponse"), response));
    RETURN_IF_FAILED(SelectRequired(response.get(), ServiceElementPath(L"", L"SessionID"), session));
    unique_bstr id;
    RETURN_IF_FAILED(session->get_text(id.put()));
    sessionId = std::move(id);
    return S_OK;
}

HRESULT CAccountExchanges::PasswordHint(const wchar_t* endpoint, BSTR userIdentity, com_ptr<IXMLDOMDocument>& reply)
{
    return RequestPasswordHint(endpoint, userIdentity, nullptr, reply);
}

HRESULT CAccountExchanges::CreateAccount(const wchar_t* endpoint, const NewAccount& account,
                                        com_ptr<IXMLDOMDocument>& reply)
{
    return RequestCreateAccount(endpoint, account.email, account.password, account.passwordHint, account.firstNames,
                                account.lastName, account.country, account.referrer, account.marketingCode, nullptr,
                                reply);
}

} // namespace lintrop
