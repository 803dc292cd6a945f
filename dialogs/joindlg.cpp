#include "joindlg.h"

#include <msxml2.h>

#include <cstring>

#include "base/errors.h"
#include "core/faults.h"
#include "core/settings.h"
#include "resources/resource.h"
#include "core/messages.h"

namespace lintrop {

namespace {

// Help context of the sign-up dialog.
constexpr DWORD kJoinHelpContext = 33427;

// Fewer characters than this make a password too short.
constexpr UINT kMinPasswordLength = 5;

constexpr std::initializer_list<int> kBelowJoinText = {
    IDC_JOIN_EMAIL_LABEL, IDC_JOIN_PASSWORD_LABEL, IDC_JOIN_VERIFY_LABEL, IDC_JOIN_HINT_LABEL, IDC_JOIN_FIRST_LABEL,
    IDC_JOIN_LAST_LABEL,  IDC_JOIN_COUNTRY_LABEL,  IDC_JOIN_EMAIL,        IDC_JOIN_PASSWORD,   IDC_JOIN_VERIFY,
    IDC_JOIN_HINT,        IDC_JOIN_FIRST,          IDC_JOIN_LAST,         IDC_JOIN_COUNTRY,    IDC_AUTOCONNECT,
    IDOK,                 IDCANCEL,                IDC_HELPBUTTON};

// The country a language opens the list on; English names, compared exactly.
const wchar_t* DefaultCountry(const char* language)
{
    static const struct {
        const char* language;
        const wchar_t* country;
    } table[] = {
        {"DEU", L"Germany"}, {"DEA", L"Austria"}, {"DEC", L"Liechtenstein"},
        {"DEL", L"Luxembourg"}, {"DES", L"Switzerland"},
    };
    for (const auto& row : table)
        if (strcmp(language, row.language) == 0) return row.country;
    return nullptr;
}

} // namespace

bool IsPlausibleEmail(const wchar_t* text)
{
    const std::string ansi = ToAnsi(text, text ? wcslen(text) : 0);
    const char* begin = ansi.c_str();
    // Positions of characters, stepping over the trail bytes of multi-byte ones.
    long at = -1, dot = -1;
    const char* last = nullptr;
    for (const char* p = begin; *p; p = CharNextExA(CP_ACP, p, 0)) {
        const long position = static_cast<long>(p - begin);
        if (at < 0 && *p == '@') at = position;
        else if (at >= 0 && dot < 0 && *p == '.') dot = position;
        last = p;
    }
    if (at <= 0) return false;
    if (dot < 0 || dot == at + 1) return false;
    if (last && *last == '.') return false;
    return true;
}

CJoinDlg::CJoinDlg(const JoinOptions& options, AccountExchanges& exchanges)
    : CLintropDialog(IDD_JOIN),
      secureEndpoint_(unique_bstr::copy_or_throw(options.secureEndpoint)),
      joinText_(unique_bstr::copy_or_throw(options.joinText)),
      joinTitle_(unique_bstr::copy_or_throw(options.joinTitle)),
      connectButtonText_(unique_bstr::copy_or_throw(options.connectButtonText)),
      referrer_(options.referrer),
      marketingCode_(options.marketingCode),
      showStorePassword_(options.showStorePassword),
      exchanges_(exchanges)
{
}

bool CJoinDlg::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        OnConnect();
        return true;
    case IDC_HELPBUTTON:
        OnHelp();
        return true;
    }
    return false;
}

void CJoinDlg::OnHelp() { SendHelp(kJoinHelpContext); }

LRESULT CJoinDlg::OnInitDialog(HWND)
{
    countryList_ = GetDlgItem(m_hWnd, IDC_JOIN_COUNTRY);
    const wchar_t* wanted = DefaultCountry(LanguageAbbreviation());
    WPARAM selected = 0;
    std::wstring country;
    for (UINT i = 0; LoadMessageW(IDS_COUNTRY_FIRST + i, country) && !country.empty(); ++i) {
        SendMessageW(countryList_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(country.c_str()));
        if (wanted && country == wanted && selected == 0) selected = i;
    }
    SendMessageW(countryList_, CB_SETCURSEL, selected, 0);
    LimitBox(IDC_JOIN_EMAIL, kUserNameLimit, false);
    LimitBox(IDC_JOIN_PASSWORD, kPasswordLimit, true);
    LimitBox(IDC_JOIN_VERIFY, kPasswordLimit, true);

    if (!showStorePassword_) ShowWindow(GetDlgItem(m_hWnd, IDC_AUTOCONNECT), SW_HIDE);
    if (joinTitle_) SetTitle(joinTitle_);
    if (connectButtonText_) SetItemText(IDOK, connectButtonText_);

    int d = FitStaticText(IDC_JOIN_TEXT, 4, joinText_);
    // A host text too long for the screen is cut, not the buttons pushed off it.
    d -= ShrinkControl(IDC_JOIN_TEXT, d - FittingGrowth(d));
    MoveControls(kBelowJoinText, d);
    GrowWindow(d);
    PositionDialog();
    SetForegroundWindow(m_hWnd);
    return TRUE;
}

void CJoinDlg::ShowProblem(const std::wstring& problem)
{
    ShowMessage(Message(IDS_SIGNUP_FAILED) + L" " + problem, IDS_SIGNUP_TITLE);
}

bool CJoinDlg::ValidateField(const unique_bstr& text, int id, UINT nameId)
{
    std::wstring problem;
    if (text.empty())
        problem = FormatMessageText(IDS_COMPLETE_ENTRY, Message(nameId));
    else if (id == IDC_JOIN_EMAIL && !IsPlausibleEmail(text.get()))
        problem = Message(IDS_INVALID_EMAIL);
    else if (id == IDC_JOIN_PASSWORD && text.length() < kMinPasswordLength)
        problem = Message(IDS_PASSWORD_TOO_SHORT);
    if (problem.empty()) return true;
    ShowProblem(problem);
    SetFocus(GetDlgItem(m_hWnd, id));
    return false;
}

void CJoinDlg::OnConnect()
{
    email_ = GetItemText(IDC_JOIN_EMAIL);
    password_ = GetItemText(IDC_JOIN_PASSWORD);
    verifyPassword_ = GetItemText(IDC_JOIN_VERIFY);
    passwordHint_ = GetItemText(IDC_JOIN_HINT);
    firstNames_ = GetItemText(IDC_JOIN_FIRST);
    lastName_ = GetItemText(IDC_JOIN_LAST);
    country_ = GetItemText(IDC_JOIN_COUNTRY);
    connectAutomatically_ = IsDlgButtonChecked(m_hWnd, IDC_AUTOCONNECT) == BST_CHECKED;

    if (!ValidateField(email_, IDC_JOIN_EMAIL, IDS_ENTRY_EMAIL) ||
        !ValidateField(password_, IDC_JOIN_PASSWORD, IDS_ENTRY_PASSWORD) ||
        !ValidateField(verifyPassword_, IDC_JOIN_VERIFY, IDS_ENTRY_VERIFY))
        return;
    if (VarBstrCmp(password_.get(), verifyPassword_.get(), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
        ShowProblem(Message(IDS_PASSWORD_MISMATCH));
        SetDlgItemTextW(m_hWnd, IDC_JOIN_PASSWORD, L"");
        SetDlgItemTextW(m_hWnd, IDC_JOIN_VERIFY, L"");
        SetFocus(GetDlgItem(m_hWnd, IDC_JOIN_PASSWORD));
        return;
    }
    if (!ValidateField(firstNames_, IDC_JOIN_FIRST, IDS_ENTRY_FIRST_NAMES) ||
        !ValidateField(lastName_, IDC_JOIN_LAST, IDS_ENTRY_LAST_NAME) ||
        !ValidateField(country_, IDC_JOIN_COUNTRY, IDS_ENTRY_COUNTRY))
        return;
    if (SUCCEEDED(SubmitAccount())) CloseDialog(kJoinCreated);
}

HRESULT CJoinDlg::SubmitAccount()
{
    WaitCursor wait;
    com_ptr<IXMLDOMDocument> reply;
    std::wstring text;
    HRESULT code;
    {
        DialogExchange exchange;
        const NewAccount account = {email_.get(),    password_.get(), passwordHint_.get(), firstNames_.get(),
                                    lastName_.get(), country_.get(),  referrer_,           marketingCode_};
        code = exchanges_.CreateAccount(secureEndpoint_.get(), account, reply);
    }
    if (FAILED(code)) {
        text = Message(IDS_SERVER_UNREACHABLE);
    } else {
        // The fault's own words only: the detail the connect dialog prefers is not read here.
        bool fault = false;
        code = GetFaultText(reply.get(), fault, text, FaultText::StringOnly);
        if (FAILED(code)) {
            // The reply could not be examined: its code, not an empty message.
            text = FormatMessageCode(IDS_REQUEST_CODE, code);
        } else if (fault) {
            if (text.empty()) text = Message(IDS_UNKNOWN_PROBLEM);
            code = E_FAIL;
        }
    }
    if (FAILED(code)) {
        ShowProblem(text);
        return ReportError(CLSID_AltivoClient_1_0_2, text.c_str(), code, IID_IAltivoClient2);
    }
    return code;
}

} // namespace lintrop
