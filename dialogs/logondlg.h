// The connect dialog: signs in silently with a known password, or lets the
// user sign in, sign up or ask for the password hint; keeps the credentials
// in the client's settings key after an interactive sign-in.
#pragma once

#include <windows.h>

#include "dialog.h"

namespace lintrop {

class CAltivoClient;

// End codes of the connect dialog.
constexpr int kLogonSignedIn = 1;
constexpr int kLogonCancelled = 2;
constexpr int kLogonSignedUp = 3;

class CLogonDlg : public CLintropDialog {
public:
    // Copies every text; throws alloc_failure when a copy fails.
    CLogonDlg(BSTR secureEndpoint, BSTR userName, BSTR password, BSTR machineId, BSTR connectText, LONG referrer,
              LONG marketingCode, bool storePassword, BSTR hintText, BSTR joinText, int showStorePassword,
              BSTR connectTitle, BSTR joinTitle, int showJoinButton, CAltivoClient& client,
              BSTR connectButtonText);

    int Run(HWND parent, bool popup) { return RunDialog(parent, popup); }
    const unique_bstr& SessionId() const { return sessionId_; }

private:
    LRESULT OnInitDialog(HWND proposedFocus) override;
    bool OnCommand(int id) override;
    // F1 asks the host for help as the Help button does.
    void OnHelp() override;
    void OnConnect();
    void OnSignUp();
    void OnPasswordHint();

    // The SignIn exchange; sets the session identifier on success.
    HRESULT DialogSignIn();
    void StoreCredentials();
    // After a failed sign-in: `text` shown, the password box emptied and focused.
    void SignInFailed(const std::wstring& text);
    // After the sign-up dialog: this dialog modal, active and focused again.
    void RegainControl();

    unique_bstr secureEndpoint_;
    unique_bstr userName_;
    unique_bstr password_;
    unique_bstr machineId_;
    unique_bstr sessionId_;
    unique_bstr connectText_;
    unique_bstr hintText_;
    unique_bstr connectTitle_;
    unique_bstr connectButtonText_;
    unique_bstr joinText_;
    unique_bstr joinTitle_;
    LONG referrer_;
    LONG marketingCode_;
    int showStorePassword_;
    int showJoinButton_;
    bool storePassword_;
    CAltivoClient& client_;
};

} // namespace lintrop
