#include "joindlg.h"

#include <msxml2.h>

#include <cstring>

#include "../core/errors.h"
#include "../core/settings.h"
#include "../resources/resource.h"
#include "../server/reslib.h"
#include "requests.h"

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

CJoinDlg::CJoinDlg(BSTR secureEndpoint, LONG referrer, LONG marketingCode, BSTR joinText, bool showStorePassword,
                   BSTR joinTitle, BSTR connectButtonText)
    : CLintropDialog(IDD_JOIN),
      secureEndpoint_(unique_bstr::copy_or_throw(secureEndpoint)),
      joinText_(unique_bstr::copy_or_throw(joinText)),
      joinTitle_(unique_bstr::copy_or_throw(joinTitle)),
      connectButtonText_(unique_bstr::copy_or_throw(connectButtonText)),
      referrer_(referrer),
      marketingCode_(marketingCode),
      showStorePassword_(showStorePassword)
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
        SendMessageA(countryList_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(AnsiOf(country.c_str()).c_str()));
        if (wanted && country == wanted && selected == 0) selected = i;
    }
    SendMessageA(countryList_, CB_SETCURSEL, selected, 0);

    if (!showStorePassword_) ShowWindow(GetDlgItem(m_hWnd, IDC_AUTOCONNECT), SW_HIDE);
    if (joinTitle_) SetWindowTextA(m_hWnd, AnsiOf(joinTitle_.get()).c_str());
    if (connectButtonText_) SetItemText(IDOK, connectButtonText_);

    const int d = FitStaticText(IDC_JOIN_TEXT, 4, joinText_);
    MoveControls(kBelowJoinText, d);
    GrowWindow(d);
    PositionDialog();
    SetForegroundWindow(m_hWnd);
    return TRUE;
}

void CJoinDlg::ShowProblem(const std::string& problem)
{
    ShowMessage(LoadMessageA(IDS_SIGNUP_FAILED) + " " + problem, IDS_SIGNUP_TITLE);
}

bool CJoinDlg::ValidateField(const unique_bstr& text, int id, UINT nameId)
{
    std::string problem;
    if (text.empty())
        problem = FormatMessageText(IDS_COMPLETE_ENTRY, LoadMessageA(nameId));
    else if (id == IDC_JOIN_EMAIL && !IsPlausibleEmail(text.get()))
        problem = LoadMessageA(IDS_INVALID_EMAIL);
    else if (id == IDC_JOIN_PASSWORD && text.length() < kMinPasswordLength)
        problem = LoadMessageA(IDS_PASSWORD_TOO_SHORT);
    if (problem.empty()) return true;
    ShowProblem(problem);
    SetFocus(GetDlgItem(m_hWnd, id));
    return false;
}

namespace {

// The whole text of a control.
unique_bstr WholeText(HWND dialog, int id)
{
    const int length = GetWindowTextLengthA(GetDlgItem(dialog, id));
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    GetDlgItemTextA(dialog, id, &buffer[0], length + 1);
    return TextFromAnsi(buffer.c_str());
}

} // namespace

void CJoinDlg::OnConnect()
{
    email_ = WholeText(m_hWnd, IDC_JOIN_EMAIL);
    password_ = WholeText(m_hWnd, IDC_JOIN_PASSWORD);
    verifyPassword_ = WholeText(m_hWnd, IDC_JOIN_VERIFY);
    passwordHint_ = WholeText(m_hWnd, IDC_JOIN_HINT);
    firstNames_ = WholeText(m_hWnd, IDC_JOIN_FIRST);
    lastName_ = WholeText(m_hWnd, IDC_JOIN_LAST);
    country_ = WholeText(m_hWnd, IDC_JOIN_COUNTRY);
    connectAutomatically_ = IsDlgButtonChecked(m_hWnd, IDC_AUTOCONNECT) == BST_CHECKED;

    if (!ValidateField(email_, IDC_JOIN_EMAIL, IDS_ENTRY_EMAIL) ||
        !ValidateField(password_, IDC_JOIN_PASSWORD, IDS_ENTRY_PASSWORD) ||
        !ValidateField(verifyPassword_, IDC_JOIN_VERIFY, IDS_ENTRY_VERIFY))
        return;
    if (VarBstrCmp(password_.get(), verifyPassword_.get(), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
        ShowProblem(LoadMessageA(IDS_PASSWORD_MISMATCH));
        SetDlgItemTextA(m_hWnd, IDC_JOIN_PASSWORD, "");
        SetDlgItemTextA(m_hWnd, IDC_JOIN_VERIFY, "");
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
    std::string text;
    HRESULT code = RequestCreateAccount(secureEndpoint_.get(), email_.get(), password_.get(), passwordHint_.get(),
                                        firstNames_.get(), lastName_.get(), country_.get(), referrer_,
                                        marketingCode_, nullptr, reply);
    if (FAILED(code)) {
        text = LoadMessageA(IDS_SERVER_UNREACHABLE);
    } else {
        com_ptr<IXMLDOMNode> fault;
        unique_bstr query = unique_bstr::copy(L"/soap:Envelope/soap:Body/soap:Fault");
        if (!query) return E_OUTOFMEMORY;
        code = reply->selectSingleNode(query.get(), fault.put());
        if (fault) {
            com_ptr<IXMLDOMNode> faultString;
            unique_bstr faultText;
            unique_bstr name = unique_bstr::copy(L"faultstring");
            if (name && SUCCEEDED(fault->selectSingleNode(name.get(), faultString.put())) && faultString)
                faultString->get_text(faultText.put());
            text = faultText.empty() ? LoadMessageA(IDS_UNKNOWN_PROBLEM) : AnsiOf(faultText.get());
            code = E_FAIL;
        }
    }
    if (FAILED(code)) {
        ShowProblem(text);
        std::wstring description = FromAnsi(text.data(), text.size());
        return ReportError(CLSID_AltivoClient_1_0_2, description.c_str(), code, IID_IAltivoClient2);
    }
    return code;
}

} // namespace lintrop
