/*
 * Signs a person in to the service, without asking when a password is already known and otherwise
 * through the dialog's boxes. Setup fills missing credentials from the settings key and may end
 * the dialog before its controls are laid out. Later, Connect copies the boxes, and a finished
 * sign-up the new account's values, into the same credential members, which one shared sign-in
 * step sends. Both routes clear the thread's error information before that step and read it right
 * after a failure. They store the credentials only once signed in, and before the dialog closes; a
 * failure leaves the dialog open for another try.
 */
#include "logondlg.h"

#include <msxml2.h>

#include <algorithm>

#include "base/errors.h"
#include "core/faults.h"
#include "core/settings.h"
#include "resources/resource.h"
#include "core/messages.h"
#include "joindlg.h"

namespace lintrop {

namespace {

// Help context of the connect dialog.
constexpr DWORD kLogonHelpContext = 33426;

// Controls below the two statics, moved when the statics change height.
constexpr std::initializer_list<int> kBelowConnectText = {IDC_LOGON_HINT_TEXT};
// These move by the height change of both statics, whereas the hint static itself moves only by
// that of the text above it.
constexpr std::initializer_list<int> kBelowHintText = {
    IDC_LOGON_USER_LABEL, IDC_LOGON_PASSWORD_LABEL, IDC_LOGON_USER, IDC_LOGON_PASSWORD, IDC_PASSWORD_HINT,
    IDC_AUTOCONNECT,      IDOK,                     IDCANCEL,       IDC_SIGNUP,         IDC_HELPBUTTON};

// Cancel takes the place the hidden Sign-up button leaves.
constexpr int kCancelShift = 40;

} // namespace

CLogonDlg::CLogonDlg(const LogonOptions& options, SettingsKey settings, AccountExchanges& exchanges)
    : CLintropDialog(IDD_LOGON),
      secureEndpoint_(unique_bstr::copy_or_throw(options.secureEndpoint)),
      userName_(unique_bstr::copy_or_throw(options.userName)),
      password_(unique_bstr::copy_or_throw(options.password)),
      machineId_(unique_bstr::copy_or_throw(options.machineId)),
      connectText_(unique_bstr::copy_or_throw(options.connectText)),
      hintText_(unique_bstr::copy_or_throw(options.hintText)),
      connectTitle_(unique_bstr::copy_or_throw(options.connectTitle)),
      connectButtonText_(unique_bstr::copy_or_throw(options.connectButtonText)),
      joinText_(unique_bstr::copy_or_throw(options.joinText)),
      joinTitle_(unique_bstr::copy_or_throw(options.joinTitle)),
      referrer_(options.referrer),
      marketingCode_(options.marketingCode),
      showStorePassword_(options.showStorePassword),
      showJoinButton_(options.showJoinButton),
      settings_(settings),
      exchanges_(exchanges)
{
}

bool CLogonDlg::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        OnConnect();
        return true;
    case IDC_SIGNUP:
        OnSignUp();
        return true;
    case IDC_PASSWORD_HINT:
        OnPasswordHint();
        return true;
    case IDC_HELPBUTTON:
        OnHelp();
        return true;
    }
    return false;
}

LRESULT CLogonDlg::OnInitDialog(HWND proposedFocus)
{
    // Stored values only fill gaps, each on its own: a user name given by the host is kept even
    // when the password comes from the settings key.
    StoredCredentials stored = ReadStoredCredentials(settings_.root, settings_.subKey);
    if (userName_.empty() && stored.userNameStored) {
        unique_bstr copy = unique_bstr::copy(stored.userName.c_str(), static_cast<UINT>(stored.userName.size()));
        if (!copy) throw alloc_failure();
        userName_ = std::move(copy);
    }
    if (password_.empty() && stored.passwordStored) {
        unique_bstr copy = unique_bstr::copy(stored.password.c_str(), static_cast<UINT>(stored.password.size()));
        // Wiped ahead of the null check, so that a failed copy cannot throw past it.
        SecureZeroMemory(&stored.password[0], stored.password.size() * sizeof(wchar_t));
        if (!copy) throw alloc_failure();
        password_ = std::move(copy);
        // Set only for a stored password. One given by the host leaves the flag false, so if its
        // automatic sign-in fails, the connect-automatically box stays unchecked and the password
        // box empty.
        storePassword_ = true;
    }
    const int focusTarget = userName_.empty() ? IDC_LOGON_USER : IDC_LOGON_PASSWORD;

    bool automaticFailed = false;
    // The high bit means Shift is down at this moment, so holding it skips the automatic sign-in
    // and brings up the dialog. The low bit, an earlier press, is masked out: 0x0001 & 0x8000 is
    // 0.
    if (!password_.empty() && !(GetAsyncKeyState(VK_SHIFT) & 0x8000)) {
        if (SUCCEEDED(DialogSignIn())) {
            CloseDialog(kLogonSignedIn);
            return TRUE;
        }
        // No message here: the dialog simply appears, with a stored password selected so that
        // typing replaces it.
        automaticFailed = true;
    }

    LimitBox(IDC_LOGON_USER, kUserNameLimit, false);
    LimitBox(IDC_LOGON_PASSWORD, kPasswordLimit, true);
    SetItemText(IDC_LOGON_USER, userName_);
    if (storePassword_) {
        CheckDlgButton(m_hWnd, IDC_AUTOCONNECT, BST_CHECKED);
        SetItemText(IDC_LOGON_PASSWORD, password_);
        if (automaticFailed) SendDlgItemMessageA(m_hWnd, IDC_LOGON_PASSWORD, EM_SETSEL, 0, -1);
    }
    if (connectButtonText_) SetItemText(IDOK, connectButtonText_);
    if (connectTitle_) SetTitle(connectTitle_);

    int d1 = FitStaticText(IDC_LOGON_CONNECT_TEXT, 3, connectText_);
    int d2 = FitStaticText(IDC_LOGON_HINT_TEXT, 2, hintText_);
    // Host texts too long for the screen are cut, not the buttons pushed off it.
    const int excess = (d1 + d2) - FittingGrowth(d1 + d2);
    // The first static gives up height before the second. With d1 = 30, d2 = 20 and room for 10,
    // the excess is 40: if the first can give all 30, the second gives the other 10, leaving d1 =
    // 0 and d2 = 10. The moves below must use these reduced values.
    if (excess > 0) {
        const int cut1 = ShrinkControl(IDC_LOGON_CONNECT_TEXT, std::min(excess, d1));
        d1 -= cut1;
        d2 -= ShrinkControl(IDC_LOGON_HINT_TEXT, std::min(excess - cut1, d2));
    }
    MoveControls(kBelowConnectText, d1);
    MoveControls(kBelowHintText, d1 + d2);
    GrowWindow(d1 + d2);

    // Only 0 hides; the default of -1 counts as shown.
    if (showStorePassword_ == 0) ShowWindow(GetDlgItem(m_hWnd, IDC_AUTOCONNECT), SW_HIDE);
    if (showJoinButton_ == 0) {
        ShowWindow(GetDlgItem(m_hWnd, IDC_SIGNUP), SW_HIDE);
        MoveControl(IDCANCEL, kCancelShift, 0);
    }
    // Placed only after GrowWindow, because centring depends on the final height.
    PositionDialog();
    SetForegroundWindow(m_hWnd);

    // FALSE must follow our own SetFocus; after TRUE the dialog manager would put the focus on its
    // proposed control instead.
    if (proposedFocus && GetDlgCtrlID(proposedFocus) == focusTarget) return TRUE;
    SetFocus(GetDlgItem(m_hWnd, focusTarget));
    return FALSE;
}

// The identifier arrives in a local, so a failed attempt leaves sessionId_ as it was. Locals end
// in reverse order: the exchange drops pending input while the wait cursor still shows.
HRESULT CLogonDlg::DialogSignIn()
{
    WaitCursor wait;
    DialogExchange exchange;
    unique_bstr id;
    RETURN_IF_FAILED(exchanges_.SignIn(secureEndpoint_.get(), userName_.get(), password_.get(), machineId_.get(), id));
    sessionId_ = std::move(id);
    return S_OK;
}

// GetErrorInfo takes the error object off the thread, so call this once per failure, before other
// COM calls can replace it. It answers S_FALSE, a success code, when there is none, hence the
// comparison with S_OK.
std::wstring CLogonDlg::FailureText()
{
    std::wstring text;
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        unique_bstr description;
        if (SUCCEEDED(info->GetDescription(description.put()))) text = TextOf(description);
    }
    return text.empty() ? Message(IDS_CONNECT_FAILED) : text;
}

void CLogonDlg::SignInFailed(const std::wstring& text)
{
    ShowMessage(text, IDS_CONNECT_TITLE);
    SetDlgItemTextW(m_hWnd, IDC_LOGON_PASSWORD, L"");
    SetFocus(GetDlgItem(m_hWnd, IDC_LOGON_PASSWORD));
}

void CLogonDlg::OnConnect()
{
    userName_ = GetItemText(IDC_LOGON_USER);
    password_ = GetItemText(IDC_LOGON_PASSWORD);
    storePassword_ = IsDlgButtonChecked(m_hWnd, IDC_AUTOCONNECT) == BST_CHECKED;
    // The focus goes to the user name box even when only the password is missing.
    if (userName_.empty() || password_.empty()) {
        ShowMessage(Message(IDS_ENTER_CREDENTIALS), IDS_CONNECT_TITLE);
        SetFocus(GetDlgItem(m_hWnd, IDC_LOGON_USER));
        return;
    }
    // Only this attempt's error may be shown, not one an earlier call left on
    // the thread; clearing cannot fail in a way that matters here.
    IgnoreFailure(SetErrorInfo(0, nullptr));
    if (FAILED(DialogSignIn())) {
        SignInFailed(FailureText());
        return;
    }
    // Stored before closing, since a failure to store shows a message box owned by this dialog.
    StoreCredentials();
    CloseDialog(kLogonSignedIn);
}

void CLogonDlg::RegainControl()
{
    // Ending the sign-up dialog enabled and activated the owner both share:
    // modal again, and active with the focus where a person expects it.
    if (popup_) {
        if (parent_) EnableWindow(parent_, FALSE);
        SetActiveWindow(m_hWnd);
        SetForegroundWindow(m_hWnd);
    }
    HWND target = GetDlgItem(m_hWnd, GetWindowTextLengthW(GetDlgItem(m_hWnd, IDC_LOGON_USER)) > 0
                                         ? IDC_LOGON_PASSWORD
                                         : IDC_LOGON_USER);
    // Unlike SetFocus, WM_NEXTDLGCTL also updates the default button and selects the edit box's
    // text.
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
}

// Runs the sign-up dialog as a popup on this dialog's own parent, even when this one is a child
// window. The options only borrow the members' texts. If the account is created but signing in
// fails, the dialog stays open with the new user name in its box.
void CLogonDlg::OnSignUp()
{
    JoinOptions options;
    options.secureEndpoint = secureEndpoint_.get();
    options.joinText = joinText_.get();
    options.joinTitle = joinTitle_.get();
    options.connectButtonText = connectButtonText_.get();
    options.referrer = referrer_;
    options.marketingCode = marketingCode_;
    options.showStorePassword = showStorePassword_ != 0;
    CJoinDlg join(options, exchanges_);
    const int result = join.RunDialog(parent_, true);
    if (result != kJoinCreated) {
        RegainControl();
        return;
    }
    userName_ = unique_bstr::copy_or_throw(join.Email().get());
    SetItemText(IDC_LOGON_USER, userName_);
    password_ = unique_bstr::copy_or_throw(join.Password().get());
    SetItemText(IDC_LOGON_PASSWORD, password_);
    storePassword_ = join.ConnectAutomatically();
    SendDlgItemMessageW(m_hWnd, IDC_AUTOCONNECT, BM_SETCHECK, storePassword_ ? BST_CHECKED : BST_UNCHECKED, 0);
    // Comes before the sign-in, so that a failure message appears over an active dialog.
    RegainControl();
    IgnoreFailure(SetErrorInfo(0, nullptr));
    if (FAILED(DialogSignIn())) {
        SignInFailed(FailureText());
        return;
    }
    StoreCredentials();
    CloseDialog(kLogonSignedUp);
}

void CLogonDlg::OnPasswordHint()
{
    userName_ = GetItemText(IDC_LOGON_USER);
    if (userName_.empty()) {
        ShowMessage(Message(IDS_HINT_NEED_USER), IDS_CONNECT_TITLE);
        return;
    }
    com_ptr<IXMLDOMDocument> reply;
    HRESULT hr;
    {
        // The inner scope ends the exchange before a message box opens; otherwise keys pressed
        // while waiting could dismiss it.
        DialogExchange exchange;
        hr = exchanges_.PasswordHint(secureEndpoint_.get(), userName_.get(), reply);
    }
    if (FAILED(hr)) {
        // No answer from the service: say so, as the sign-up dialog does.
        ShowMessage(FormatMessageText(IDS_REQUEST_PROBLEM, Message(IDS_SERVER_UNREACHABLE)), IDS_CONNECT_TITLE);
        return;
    }
    bool fault = false;
    std::wstring text;
    // Three outcomes: a reply that cannot be evaluated shows its code, a fault shows the service's
    // text, and anything else confirms the hint for the name typed.
    hr = GetFaultText(reply.get(), fault, text);
    if (FAILED(hr))
        ShowMessage(FormatMessageCode(IDS_REQUEST_CODE, hr), IDS_CONNECT_TITLE);
    else if (fault)
        ShowMessage(FormatMessageText(IDS_REQUEST_PROBLEM, text), IDS_CONNECT_TITLE);
    else
        ShowMessage(FormatMessageText(IDS_HINT_SENT, TextOf(userName_)), IDS_CONNECT_TITLE);
}

void CLogonDlg::OnHelp() { SendHelp(kLogonHelpContext); }

void CLogonDlg::StoreCredentials()
{
    // The qualification is needed because the member of the same name hides the free function. A
    // null password stands for an unchecked box; a checked one passes at least an empty string.
    const HRESULT hr =
        lintrop::StoreCredentials(settings_.root, settings_.subKey, userName_.get() ? userName_.get() : L"",
                                  storePassword_ ? (password_.get() ? password_.get() : L"") : nullptr);
    // Signed in all the same; but "Connect Automatically" must not fail unseen.
    if (FAILED(hr)) ShowMessage(SystemMessageWithCode(hr), IDS_CONNECT_TITLE);
}

} // namespace lintrop
