// The resource library a copy of the component chooses under the user locale
// of this process (set by the test run through LANG; LINTROP_EXPECT_LANGUAGE
// names its abbreviation): the one of the user's language beside the
// component, else the one of its primary language, else the component's own
// English resources. Each case loads its own copy from a folder of its own.
#include "component.h"
#include "dialog_template.h"
#include "core/messages.h"

using namespace frame;

namespace {

const wchar_t kGermanTitle[] = L"Verbindung mit Corvane";
const wchar_t kEnglishTitle[] = L"Connect to Corvane";
const wchar_t kGerman101[] = L"Verbindungsversuch fehlgeschlagen. Wenn Sie sicher sind, dass Ihre Angaben richtig "
                             L"sind, versuchen Sie es bitte sp\u00e4ter noch einmal";
const wchar_t kEnglish101[] =
    L"Connect attempt failed. If you're sure you've entered your details correctly please try again later";

std::string Expected()
{
    const char* e = getenv("LINTROP_EXPECT_LANGUAGE");
    return e ? e : "";
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A folder holding a copy of the component and the given language libraries
// (copies of qel_DEU.dll under the names given).
Component Prepare(const std::wstring& dir, const std::vector<std::wstring>& libraries)
{
    std::vector<std::pair<std::wstring, std::wstring>> files = {{kInstalledPath, L"Lintrop.DLL"}};
    for (const auto& name : libraries) files.push_back({BuildFile("resources/lang/qel_DEU.dll"), name});
    if (!th::check(PrepareFolder(dir, files), "prepare folder", __FILE__, __LINE__, th::narrow(dir.c_str())))
        return {};
    Component c = Component::Load(dir + L"\\Lintrop.DLL");
    th::check(!!c, "load the copy", __FILE__, __LINE__, th::narrow(dir.c_str()));
    return c;
}

// What SignIn reports when no session can be had: the connect dialog cannot be
// created (child mode under a window that does not exist), so no sign-in can
// succeed and nothing is shown.
void CheckSignInReport(const Component& c, const wchar_t* description)
{
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, c.Create(client));
    if (!client) return;
    client->put_PopupWindow(VARIANT_FALSE);
    client->put_ParentWindow(0x7FFFFFF0);
    unique_bstr user(SysAllocString(L"nobody@example.invalid"));
    SetErrorInfo(0, nullptr);
    CHECK_HR(E_FAIL, client->SignIn(user.get(), nullptr));
    com_ptr<IErrorInfo> info;
    if (!CHECK(GetErrorInfo(0, info.put()) == S_OK && info)) return;
    unique_bstr text, source;
    GUID iid = GUID_NULL;
    info->GetDescription(text.put());
    info->GetSource(source.put());
    info->GetGUID(&iid);
    CHECK_WSTR(description, text.get());
    CHECK_WSTR(kProgId, source.get());
    // Only the cancelled connect, the dialog's fault text and the sign-up
    // failure carry the client's interface.
    CHECK(iid == GUID_NULL);
}

// The library loaded into this process from `dir`, or none.
HMODULE LoadedFrom(const std::wstring& dir, const wchar_t* name)
{
    return GetModuleHandleW((dir + L"\\" + name).c_str());
}

// The abbreviation the component keeps for the sign-up dialog's country, as
// its own choice stores it for the copy in `c`'s folder: the user locale's, in
// upper case, whichever library serves.
void CheckStoredAbbreviation(const Component& c)
{
    lintrop::LoadResourceLibrary(c.module);
    th::check(Expected() == lintrop::LanguageAbbreviation(), "stored abbreviation", __FILE__, __LINE__,
              std::string("got ") + lintrop::LanguageAbbreviation());
}

void CheckGermanModule(HMODULE m)
{
    DialogTemplate t = LoadDialogTemplate(m, 105);
    CHECK(t.found && t.title == kGermanTitle);
    std::wstring cancelled;
    CHECK(LoadTableString(m, 118, cancelled) && cancelled == L"Verbindung abgebrochen");
}

} // namespace

TEST_CASE(user_locale)
{
    char abbreviation[16] = {};
    CHECK(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, abbreviation, sizeof abbreviation) > 0);
    th::check(!Expected().empty() && Expected() == abbreviation, "user locale", __FILE__, __LINE__,
              std::string("abbreviation ") + abbreviation + ", expected " + Expected());
    // The primary language of both German locales used here is German.
    char primary[16] = {};
    GetLocaleInfoA(GetUserDefaultLangID() & 0x3FF, LOCALE_SABBREVLANGNAME, primary, sizeof primary);
    CHECK(strcmp(primary, "DEU") == 0);
}

TEST_CASE(library_of_the_user_language)
{
    const std::wstring dir = L"C:\\lintrop-" + Wide(Expected());
    const std::wstring own = L"qel_" + Wide(Expected()) + L".dll";
    // The primary-language library lies there too, but the user's own wins.
    Component c = Prepare(dir, {own, L"qel_DEU.dll"});
    if (!c) return;
    HMODULE lib = LoadedFrom(dir, own.c_str());
    if (!CHECK(lib)) return;
    if (own != L"qel_DEU.dll") CHECK(!LoadedFrom(dir, L"qel_DEU.dll"));
    CheckGermanModule(lib);
    CheckSignInReport(c, kGerman101);
    CheckStoredAbbreviation(c);
}

TEST_CASE(library_of_the_primary_language)
{
    const std::wstring dir = L"C:\\lintrop-" + Wide(Expected()) + L"-primary";
    Component c = Prepare(dir, {L"qel_DEU.dll"});
    if (!c) return;
    HMODULE lib = LoadedFrom(dir, L"qel_DEU.dll");
    if (!CHECK(lib)) return;
    CheckGermanModule(lib);
    CheckSignInReport(c, kGerman101);
    CheckStoredAbbreviation(c);
}

TEST_CASE(no_library_beside_the_component)
{
    const std::wstring dir = L"C:\\lintrop-" + Wide(Expected()) + L"-none";
    Component c = Prepare(dir, {});
    if (!c) return;
    CHECK(!LoadedFrom(dir, L"qel_DEU.dll"));
    CHECK(!LoadedFrom(dir, (L"qel_" + Wide(Expected()) + L".dll").c_str()));
    DialogTemplate t = LoadDialogTemplate(c.module, 105);
    CHECK(t.found && t.title == kEnglishTitle);
    CheckSignInReport(c, kEnglish101);
    CheckStoredAbbreviation(c);
}

TEST_MAIN()
