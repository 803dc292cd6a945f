#include "dialogexchanges.h"

#include "account.h"
#include "base/errors.h"
#include "base/xml.h"
#include "core/faults.h"

namespace lintrop {

namespace {

// The node `xpath` selects under `node`: E_FAIL (no error information) when none does.
HRESULT SelectRequired(IXMLDOMNode* node, const std::wstring& xpath, com_ptr<IXMLDOMNode>& out)
{
    RETURN_IF_FAILED(SelectNode(node, xpath.c_str(), out));
    return out ? S_OK : E_FAIL;
}

} // namespace

HRESULT CDialogExchanges::SignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                                 unique_bstr& sessionId)
{
    sessionId.reset();
    com_ptr<IXMLDOMDocument> reply;
    RETURN_IF_FAILED(RequestSignIn(endpoint, userName, password, machineId, reply));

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

HRESULT CDialogExchanges::PasswordHint(const wchar_t* endpoint, BSTR userIdentity, com_ptr<IXMLDOMDocument>& reply)
{
    return RequestPasswordHint(endpoint, userIdentity, nullptr, reply);
}

HRESULT CDialogExchanges::CreateAccount(const wchar_t* endpoint, const NewAccount& account,
                                        com_ptr<IXMLDOMDocument>& reply)
{
    return RequestCreateAccount(endpoint, account.email, account.password, account.passwordHint, account.firstNames,
                                account.lastName, account.country, account.referrer, account.marketingCode, nullptr,
                                reply);
}

} // namespace lintrop
