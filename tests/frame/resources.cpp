// The resources hosts see: the component's own (English) dialog templates and
// string table, and the German resource library qel_DEU.dll, which carries the
// same templates (ids, classes, styles, positions, font) and ids with German
// texts, and nothing but resources.
#include "component.h"
#include "dialog_template.h"
#include "pe.h"

using namespace frame;

namespace {

// How a control is checked: its class and the style bits that matter.
enum Kind { STATIC_TEXT, EDIT, PASSWORD, CHECK_BOX, DEFAULT_BUTTON, BUTTON, DROP_LIST };

struct Control {
    DWORD id;
    Kind kind;
    short x, y, cx, cy;
    const wchar_t* english;
    const wchar_t* german;
};

struct Dialog {
    WORD id;
    short cx, cy;
    const wchar_t* english;
    const wchar_t* german;
    std::vector<Control> controls; // in template (tab) order
};

const Dialog kConnect = {
    105, 248, 130, L"Connect to Corvane", L"Verbindung mit Corvane",
    {
        {214, STATIC_TEXT, 7, 7, 236, 24,
         L"Please enter your Corvane username and password.\n(If you purchased this software online you can use "
         L"that username and\npassword)",
         L"Bitte geben Sie Ihren Corvane-Benutzernamen und Ihr Kennwort ein.\n(Wenn Sie diese Software online "
         L"gekauft haben, k\u00f6nnen Sie diesen\nBenutzernamen und dieses Kennwort verwenden)"},
        {215, STATIC_TEXT, 7, 37, 231, 17,
         L"If you have no username and password, it costs nothing to sign-up.\nYou will gain access to a range of "
         L"free templates.",
         L"Noch kein Benutzername? Die Registrierung ist kostenlos.\nSie erhalten Zugang zu einer "
         L"Reihe kostenloser Vorlagen."},
        {207, STATIC_TEXT, 8, 60, 53, 8, L"Email/Username", L"E-Mail/Benutzer"},
        {205, EDIT, 66, 58, 118, 14, L"", L""},
        {208, STATIC_TEXT, 8, 77, 32, 8, L"Password", L"Kennwort"},
        {206, PASSWORD, 66, 75, 118, 14, L"", L""},
        {209, CHECK_BOX, 61, 94, 85, 10, L"Connect &Automatically", L"&Automatisch verbinden"},
        {1, DEFAULT_BUTTON, 10, 110, 50, 14, L"Connect", L"Verbinden"},
        {2, BUTTON, 69, 110, 50, 14, L"Cancel", L"Abbrechen"},
        {3, BUTTON, 128, 110, 50, 14, L"Sign-up", L"Registrieren"},
        {4, BUTTON, 187, 75, 50, 14, L"Password Hint", L"Kennworthinweis"},
        {9, BUTTON, 187, 110, 50, 14, L"Help", L"Hilfe"},
    }};

const Dialog kSignUp = {
    204, 218, 197, L"Connect & Download", L"Verbinden & Herunterladen",
    {
        {216, STATIC_TEXT, 6, 5, 206, 32,
         L"To download designs, templates and fonts, please provide a username (an email address) and password. The "
         L"password hint is emailed to you if you forget your password in future.\nThere is no charge for this.",
         L"F\u00fcr Designs, Vorlagen und Schriften geben Sie bitte einen Benutzernamen (E-Mail-Adresse) und ein "
         L"Kennwort an. Vergessen Sie Ihr Kennwort, erhalten Sie den Kennworthinweis per E-Mail.\nDies ist "
         L"kostenlos."},
        {217, STATIC_TEXT, 18, 46, 56, 8, L"Email Address", L"E-Mail-Adresse"},
        {205, EDIT, 77, 45, 118, 14, L"", L""},
        {218, STATIC_TEXT, 18, 62, 56, 8, L"Password", L"Kennwort"},
        {206, PASSWORD, 77, 61, 118, 14, L"", L""},
        {219, STATIC_TEXT, 18, 78, 56, 8, L"Verify Password", L"Kennwort best\u00e4tigen"},
        {212, PASSWORD, 77, 77, 118, 14, L"", L""},
        {220, STATIC_TEXT, 18, 94, 56, 8, L"Password hint", L"Kennworthinweis"},
        {210, EDIT, 77, 93, 118, 14, L"", L""},
        {221, STATIC_TEXT, 18, 110, 56, 8, L"First names", L"Vornamen"},
        {213, EDIT, 77, 109, 118, 14, L"", L""},
        {222, STATIC_TEXT, 18, 126, 56, 8, L"Last name", L"Nachname"},
        {214, EDIT, 77, 125, 118, 14, L"", L""},
        {223, STATIC_TEXT, 18, 142, 56, 8, L"Country", L"Land"},
        {211, DROP_LIST, 77, 141, 119, 58, L"", L""},
        {209, CHECK_BOX, 66, 160, 85, 10, L"Connect &Automatically", L"&Automatisch verbinden"},
        {1, DEFAULT_BUTTON, 18, 176, 50, 14, L"&Connect", L"&Verbinden"},
        {2, BUTTON, 84, 176, 50, 14, L"Cancel", L"Abbrechen"},
        {9, BUTTON, 150, 176, 50, 14, L"&Help", L"&Hilfe"},
    }};

struct Message {
    UINT id;
    const wchar_t* english;
    const wchar_t* german;
};

const Message kMessages[] = {
    {101, L"Connect attempt failed. If you're sure you've entered your details correctly please try again later",
     L"Verbindungsversuch fehlgeschlagen. Wenn Sie sicher sind, dass Ihre Angaben richtig sind, versuchen Sie es "
     L"bitte sp\u00e4ter noch einmal"},
    {102, L"Connect to Corvane", L"Verbindung mit Corvane"},
    {103, L"Sign-up attempt failed.", L"Registrierung fehlgeschlagen."},
    {104, L"Sign-up to Corvane", L"Bei Corvane registrieren"},
    {105, L"The password and confirmation do not match.",
     L"Das Kennwort und die Best\u00e4tigung stimmen nicht \u00fcberein."},
    {106, L"You must complete the %s entry.", L"Bitte f\u00fcllen Sie das Feld %s aus."},
    {107, L"Email", L"E-Mail"},
    {108, L"Password", L"Kennwort"},
    {109, L"Verify Password", L"Kennwort best\u00e4tigen"},
    {111, L"First names", L"Vornamen"},
    {112, L"Last name", L"Nachname"},
    {113, L"Country", L"Land"},
    {114, L"You must enter an email address or CorvaneClub user name.",
     L"Bitte geben Sie eine E-Mail-Adresse oder einen CorvaneClub-Benutzernamen ein."},
    {115, L"Your password hint has been emailed to you. (%s)",
     L"Ihr Kennworthinweis wurde Ihnen per E-Mail zugesandt. (%s)"},
    {116, L"There was a problem with the request.  (0x%08x)",
     L"Bei der Anfrage ist ein Problem aufgetreten.  (0x%08x)"},
    {117, L"There was a problem with the request.  %s", L"Bei der Anfrage ist ein Problem aufgetreten.  %s"},
    {118, L"Connect cancelled", L"Verbindung abgebrochen"},
    {119,
     L"Failed to connect to the Corvane server. Please ensure you are connected to the internet or try again later",
     L"Die Verbindung zum Corvane-Server ist fehlgeschlagen. Bitte pr\u00fcfen Sie Ihre Internetverbindung oder "
     L"versuchen Sie es sp\u00e4ter noch einmal"},
    {120, L"Unknown problem", L"Unbekanntes Problem"},
    {122, L"The password must be at least 5 characters long.", L"Das Kennwort muss mindestens 5 Zeichen lang sein."},
    {123, L"You must enter a valid email address.", L"Bitte geben Sie eine g\u00fcltige E-Mail-Adresse ein."},
    {124, L"Please enter an email address or username and a password.",
     L"Bitte geben Sie eine E-Mail-Adresse oder einen Benutzernamen und ein Kennwort ein."},
};

// The style bits the contract names for each kind of control.
bool StyleFits(Kind kind, DWORD style, std::string& why)
{
    const DWORD common = WS_CHILD | WS_VISIBLE;
    if ((style & common) != common) return why = "not a visible child", false;
    switch (kind) {
    case STATIC_TEXT:
        return (style & SS_TYPEMASK) == SS_LEFT || (why = "not left-aligned text", false);
    case EDIT:
    case PASSWORD: {
        DWORD want = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | (kind == PASSWORD ? ES_PASSWORD : 0);
        DWORD got = style & (WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD | ES_MULTILINE);
        return got == want || (why = "edit style", false);
    }
    case CHECK_BOX:
        return ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX && (style & WS_TABSTOP)) || (why = "check box style", false);
    case DEFAULT_BUTTON:
        return ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && (style & WS_TABSTOP)) ||
               (why = "default button style", false);
    case BUTTON:
        return ((style & BS_TYPEMASK) == BS_PUSHBUTTON && (style & WS_TABSTOP)) || (why = "button style", false);
    case DROP_LIST:
        return ((style & 3) == CBS_DROPDOWNLIST && (style & WS_VSCROLL) && (style & WS_TABSTOP) &&
                !(style & CBS_SORT)) ||
               (why = "combo box style", false);
    }
    return false;
}

const wchar_t* ClassOf(Kind kind)
{
    switch (kind) {
    case STATIC_TEXT:
        return L"Static";
    case EDIT:
    case PASSWORD:
        return L"Edit";
    case DROP_LIST:
        return L"ComboBox";
    default:
        return L"Button";
    }
}

void CheckDialog(HMODULE module, const Dialog& want, bool german)
{
    std::string name = std::string(german ? "German " : "English ") + std::to_string(want.id);
    DialogTemplate t = LoadDialogTemplate(module, want.id);
    TEST_ROW("%s", name.c_str());
    if (!CHECK_MSG(t.found, "template missing")) return;
    CHECK_MSG(t.style == 0x80C000C0 && t.exStyle == 0, "window style");
    // Widths and horizontal places are each language's own, to suit its texts
    // (dialogs_fit measures them); the rest is common to every language.
    CHECK_MSG((german || t.cx == want.cx) && t.cy == want.cy, "size");
    CHECK_MSG(t.font == L"MS Sans Serif" && t.pointSize == 8, "font");
    const wchar_t* title = german ? want.german : want.english;
    CHECK_MSG(t.title == title, "title \"" + th::narrow(t.title.c_str()) + "\"");
    if (!CHECK_MSG(t.items.size() == want.controls.size(), "control count " + std::to_string(t.items.size()))) return;
    for (size_t i = 0; i < t.items.size(); ++i) {
        const DialogItem& got = t.items[i];
        const Control& c = want.controls[i];
        std::string what = name + " control " + std::to_string(c.id);
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(got.id == c.id, "found id " + std::to_string(got.id));
        CHECK_MSG(_wcsicmp(got.cls.c_str(), ClassOf(c.kind)) == 0, "class " + th::narrow(got.cls.c_str()));
        CHECK_MSG((german || (got.x == c.x && got.cx == c.cx)) && got.y == c.y && got.cy == c.cy, "position");
        std::string why;
        CHECK_MSG(StyleFits(c.kind, got.style, why) && got.exStyle == 0, why);
        const wchar_t* text = german ? c.german : c.english;
        CHECK_MSG(got.text == text, "text \"" + th::narrow(got.text.c_str()) + "\"");
    }
}

HMODULE German()
{
    static HMODULE h = LoadLibraryW(BuildFile("resources/lang/qel_DEU.dll").c_str());
    return h;
}

} // namespace

TEST_CASE(english_dialogs)
{
    HMODULE own = Installed().module;
    if (!CHECK(own)) return;
    CheckDialog(own, kConnect, false);
    CheckDialog(own, kSignUp, false);
}

TEST_CASE(german_dialogs)
{
    if (!CHECK(German())) return;
    CheckDialog(German(), kConnect, true);
    CheckDialog(German(), kSignUp, true);

    // Beyond the table: the German templates are the English ones but for
    // their texts and the widths and horizontal places those need.
    for (WORD id : {WORD(105), WORD(204)}) {
        DialogTemplate en = LoadDialogTemplate(Installed().module, id), de = LoadDialogTemplate(German(), id);
        if (!CHECK(en.found && de.found && en.items.size() == de.items.size())) continue;
        CHECK(en.style == de.style && en.exStyle == de.exStyle && en.x == de.x && en.y == de.y && en.cy == de.cy &&
              en.font == de.font && en.pointSize == de.pointSize);
        for (size_t i = 0; i < en.items.size(); ++i) {
            const DialogItem &a = en.items[i], &b = de.items[i];
            TEST_ROW("%s", ("template " + std::to_string(id) + " control " + std::to_string(a.id)).c_str());
            CHECK_MSG(a.id == b.id && a.cls == b.cls && a.style == b.style && a.exStyle == b.exStyle && a.y == b.y &&
                          a.cy == b.cy,
                      "differs from the English template");
        }
    }
}

TEST_CASE(message_tables)
{
    HMODULE own = Installed().module;
    if (!CHECK(own && German())) return;
    for (const auto& m : kMessages) {
        std::wstring en, de;
        std::string what = "message " + std::to_string(m.id);
        bool hasEn = LoadTableString(own, m.id, en), hasDe = LoadTableString(German(), m.id, de);
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(hasEn && en == m.english, "English \"" + th::narrow(en.c_str()) + "\"");
        CHECK_MSG(hasDe && de == m.german, "German \"" + th::narrow(de.c_str()) + "\"");
    }
    // Ids without a message in either table.
    for (UINT id : {100U, 110U, 121U, 125U}) {
        std::wstring s;
        TEST_ROW("%s", ("no message " + std::to_string(id)).c_str());
        CHECK(!LoadTableString(own, id, s) && !LoadTableString(German(), id, s));
    }
}

TEST_CASE(country_lists)
{
    HMODULE own = Installed().module;
    if (!CHECK(own && German())) return;
    // Ids 400 to 604 and no further; the German list keeps the English names,
    // by which the sign-up dialog finds the default country.
    UINT count = 0;
    for (UINT id = 400;; ++id) {
        std::wstring en, de;
        bool hasEn = LoadTableString(own, id, en), hasDe = LoadTableString(German(), id, de);
        TEST_ROW("%s", ("country " + std::to_string(id)).c_str());
        CHECK(hasEn == hasDe && en == de);
        if (!hasEn) break;
        ++count;
    }
    CHECK_EQ(205U, count);
    struct {
        UINT id;
        const wchar_t* name;
    } const samples[] = {{400, L"United States"}, {401, L"United Kingdom"},     {410, L"Austria"},
                         {470, L"Germany"},       {507, L"Liechtenstein"},      {509, L"Luxembourg"},
                         {575, L"Switzerland"},   {581, L"Trinidad & Tobago"}, {589, L"United Kingdom"},
                         {592, L"Usa"},           {604, L"Zimbabwe"}};
    for (const auto& s : samples) {
        std::wstring de;
        bool has = LoadTableString(German(), s.id, de);
        TEST_ROW("%s", th::narrow(s.name).c_str());
        CHECK_MSG(has && de == s.name, "\"" + th::narrow(de.c_str()) + "\"");
    }
}

TEST_CASE(german_library_is_resources_only)
{
    PeFile file(BuildFile("resources/lang/qel_DEU.dll"));
    if (!CHECK(file.valid())) return;
    CHECK(file.headers().FileHeader.Characteristics & IMAGE_FILE_DLL);
    CHECK_EQ(0UL, file.headers().OptionalHeader.AddressOfEntryPoint);
    CHECK(file.Imports().empty());
    std::string module;
    std::vector<std::string> names;
    DWORD functions = 0;
    if (file.Exports(module, names, functions)) CHECK(functions == 0 && names.empty());
    // It still loads as a library and serves its resources.
    CHECK(German() != nullptr);
    CHECK(FindResourceW(German(), MAKEINTRESOURCEW(105), reinterpret_cast<LPCWSTR>(RT_DIALOG)) != nullptr);
    CHECK(FindResourceW(German(), MAKEINTRESOURCEW(1), L"TYPELIB") == nullptr);
    CHECK(FindResourceW(German(), MAKEINTRESOURCEW(107), L"REGISTRY") == nullptr);
}

TEST_MAIN()
