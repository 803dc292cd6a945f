// The client's side of the dialogs' exchanges: the sign-in, password-hint
// and account requests of client/accountrequests, as the dialogs ask for them.
#pragma once

#include "dialogs/exchanges.h"

namespace lintrop {

class CAccountExchanges final : public AccountExchanges {
public:
    HRESULT SignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                   unique_bstr& sessionId) override;
    HRESULT PasswordHint(const wchar_t* endpoint, BSTR userIdentity, com_ptr<IXMLDOMDocument>& reply) override;
    HRESULT CreateAccount(const wchar_t* endpoint, const NewAccount& account,
                          com_ptr<IXMLDOMDocument>& reply) override;
};

} // namespace lintrop
