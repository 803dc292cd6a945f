// The sign-up dialog: checks the new account's entries in a fixed order and
// creates the account; hands the address, password and connect-automatically
// state back to the connect dialog.
#pragma once

#include <windows.h>

#include "dialog.h"
#include "exchanges.h"

namespace lintrop {

// End code of the sign-up dialog when the account was created.
constexpr int kJoinCreated = 1;

// Whether an e-mail address looks usable: something before one "@", a "."
// later but not right after it, and no "." at the end.
bool IsPlausibleEmail(const wchar_t* text);

// What the sign-up dialog starts from (the connect dialog's values). A text
// left null is absent: the template's text stays.
struct JoinOptions {
    BSTR secureEndpoint = nullptr;  // the CreateAccount request goes here
    BSTR joinText = nullptr;        // static 216, 4 design lines
    BSTR joinTitle = nullptr;
    BSTR connectButtonText = nullptr;
    LONG referrer = 0;
    LONG marketingCode = 0;
    bool showStorePassword = true;  // false hides the connect-automatically box
};

class CJoinDlg : public CLintropDialog {
public:
    // Copies every text; throws alloc_failure when a copy fails. `exchanges`
    // must outlive the dialog.
    CJoinDlg(const JoinOptions& options, AccountExchanges& exchanges);

    const unique_bstr& Email() const { return email_; }
    const unique_bstr& Password() const { return password_; }
    bool ConnectAutomatically() const { return connectAutomatically_; }

private:
    // The platform sets the first focus: box 205.
    LRESULT OnInitDialog(HWND proposedFocus) override;
    bool OnCommand(int id) override;
    void OnHelp() override;
    void OnConnect();
    bool ValidateField(const unique_bstr& text, int id, UINT nameId);
    HRESULT SubmitAccount();
    void ShowProblem(const std::wstring& problem);

    unique_bstr secureEndpoint_;
    unique_bstr email_;
    unique_bstr password_;
    unique_bstr verifyPassword_;
    unique_bstr passwordHint_;
    unique_bstr firstNames_;
    unique_bstr lastName_;
    unique_bstr country_;
    unique_bstr joinText_;
    unique_bstr joinTitle_;
    unique_bstr connectButtonText_;
    LONG referrer_;
    LONG marketingCode_;
    bool showStorePassword_;
    bool connectAutomatically_ = false;
    HWND countryList_ = nullptr;
    AccountExchanges& exchanges_;
};

} // namespace lintrop
