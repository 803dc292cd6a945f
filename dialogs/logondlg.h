// The connect dialog: signs in silently with a known password, or lets the
// user sign in, sign up or ask for the password hint; keeps the credentials
// in the client's settings key after an interactive sign-in.
#pragma once

#include <windows.h>

#include "dialog.h"
#include "exchanges.h"

namespace lintrop {

// End codes of the connect dialog.
constexpr int kLogonSignedIn = 1;
constexpr int kLogonCancelled = 2;
constexpr int kLogonSignedUp = 3;

// What the connect dialog starts from. A text left null is absent: the
// template's text stays; the sign-up dialog gets the join texts, the numbers
// and the connect button text.
struct LogonOptions {
    BSTR secureEndpoint = nullptr;  // the SignIn, PasswordHint and CreateAccount requests go here
    BSTR userName = nullptr;        // empty: the stored one
    BSTR password = nullptr;        // empty: the stored one
    BSTR machineId = nullptr;
    BSTR connectText = nullptr;     // static 214, 3 design lines
    BSTR hintText = nullptr;        // static 215, 2 design lines
    BSTR connectTitle = nullptr;
    BSTR connectButtonText = nullptr;
    BSTR joinText = nullptr;
    BSTR joinTitle = nullptr;
    LONG referrer = 0;
    LONG marketingCode = 0;
    int showStorePassword = -1;     // 0 hides the connect-automatically box (in both dialogs)
    int showJoinButton = -1;        // 0 hides the Sign-up button
};

class CLogonDlg : public CLintropDialog {
public:
    // Copies every text; throws alloc_failure when a copy fails. What
    // `settings` refers to and `exchanges` must outlive the dialog.
    CLogonDlg(const LogonOptions& options, SettingsKey settings, AccountExchanges& exchanges);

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
    // Why the last sign-in failed: its error description (the service's
    // fault text, the certificate check, the unreachable service), else the
    // general "try again later".
    std::wstring FailureText();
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
    bool storePassword_ = false;
    SettingsKey settings_;
    AccountExchanges& exchanges_;
};

} // namespace lintrop
