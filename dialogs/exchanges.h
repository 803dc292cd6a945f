// What the dialogs need from the component above them: the service exchanges
// they run and the settings key they keep the credentials in. Whoever opens
// a dialog gives these; the dialogs know nothing of the client object.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

#include "base/com.h"

namespace lintrop {

// The key the connect dialog reads and stores the credentials under: the
// opener's own root and sub key, looked at each time the key is opened.
struct SettingsKey {
    const HKEY& root;
    const std::string& subKey;
};

// A new account as the sign-up dialog sends it.
struct NewAccount {
    BSTR email;
    BSTR password;
    BSTR passwordHint;
    BSTR firstNames;
    BSTR lastName;
    BSTR country;
    LONG referrer;
    LONG marketingCode;
};

// The service exchanges of the dialogs, each sent to `endpoint` without
// progress reports. The texts go out whole.
class AccountExchanges {
public:
    // Signs in: S_OK with the session identifier. A service fault is reported
    // as error information (its text, IAltivoClient2) and answers
    // DISP_E_EXCEPTION; a reply without a session identifier answers E_FAIL
    // without error information; a failed exchange answers its code.
    virtual HRESULT SignIn(const wchar_t* endpoint, BSTR userName, BSTR password, BSTR machineId,
                           unique_bstr& sessionId) = 0;
    // The reply, with the query prefixes bound; a fault is a reply as any other.
    virtual HRESULT PasswordHint(const wchar_t* endpoint, BSTR userIdentity, com_ptr<IXMLDOMDocument>& reply) = 0;
    virtual HRESULT CreateAccount(const wchar_t* endpoint, const NewAccount& account,
                                  com_ptr<IXMLDOMDocument>& reply) = 0;

protected:
    ~AccountExchanges() = default;
};

} // namespace lintrop
