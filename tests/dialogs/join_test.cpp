// The sign-up dialog opened from the connect dialog, in real windows: the
// country list, the checks in their order with their messages, faults, and
// an account that is created and signed in at once.
#include "host.h"

#include <cstdlib>

using namespace host;

namespace {

std::string Selected(HWND j)
{
    HWND list = GetDlgItem(j, 211);
    const LRESULT index = SendMessageA(list, CB_GETCURSEL, 0, 0);
    char text[128] = {};
    SendMessageA(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

// Opens the sign-up dialog from a connect dialog shown for a client without
// credentials, runs `steps` on it, and answers SignIn's result.
HRESULT WithJoinDialog(Fixture& f, const std::function<void(HWND logon, HWND join)>& steps)
{
    return f.Drive([&](HWND d) {
        drive::Press(d, 3);
        HWND j = drive::WaitForDialog(f.thread, kJoinTitle, f.window.hwnd);
        if (!CHECK(j)) {
            drive::Press(d, 2);
            return;
        }
        steps(d, j);
    });
}

} // namespace

// The checks run in their fixed order; the first that fails shows its
// message and takes the focus.
TEST_CASE(validation_order)
{
    static const struct {
        Entries entries;
        const char* message;
        int focus;
    } cases[] = {
        {{"", "", "", "", "", ""}, "You must complete the Email entry.", 205},
        {{"@x.com", "", "", "", "", ""}, "You must enter a valid email address.", 205},
        {{"a@b.c", "", "", "", "", ""}, "You must complete the Password entry.", 206},
        {{"a@b.c", "abcd", "abcd", "", "", ""}, "The password must be at least 5 characters long.", 206},
        {{"a@b.c", "abcde", "", "", "", ""}, "You must complete the Verify Password entry.", 212},
        {{"a@b.c", "abcde", "abcdE", "", "", ""}, "The password and confirmation do not match.", 206},
        {{"a@b.c", "abcde", "abcde", "", "", ""}, "You must complete the First names entry.", 213},
        {{"a@b.c", "abcde", "abcde", "", "Ann", ""}, "You must complete the Last name entry.", 214},
    };
    Fixture f;
    if (!f.client) return;
    WithJoinDialog(f, [&](HWND d, HWND j) {
        CHECK(GetWindow(j, GW_OWNER) == f.window.hwnd);
        CHECK_EQ(205, drive::FocusId(f.thread));
        CHECK_EQ(205, SendMessageA(GetDlgItem(j, 211), CB_GETCOUNT, 0, 0));
        CHECK(!drive::Checked(j, 209));
        for (const auto& c : cases) {
            Fill(j, c.entries);
            drive::Press(j, 1);
            const std::string shown = drive::Dismiss(f.thread, j);
            TEST_ROW("%s", c.message);
            CHECK_MSG(shown == std::string("Sign-up attempt failed. ") + c.message, shown);
            CHECK_MSG(drive::FocusId(f.thread) == c.focus, std::to_string(drive::FocusId(f.thread)));
        }
        // After the mismatch both password boxes were emptied.
        Fill(j, {"a@b.c", "abcde", "abcdE", "", "", ""});
        drive::Press(j, 1);
        drive::Dismiss(f.thread, j);
        CHECK(drive::ItemText(j, 206).empty() && drive::ItemText(j, 212).empty());
        CHECK(drive::ItemText(j, 205) == "a@b.c");
        CHECK_EQ(0, svc::Count());
        // Help 33427 to the host; Cancel leaves the connect dialog as it was.
        drive::Press(j, 9);
        CHECK(drive::WaitFor([] { return Log().helps == 1; }));
        CHECK_EQ(33427u, static_cast<unsigned>(Log().help.dwContextId));
        drive::Press(j, 2);
        CHECK(drive::WaitFor([&] { return !IsWindow(j); }));
        CHECK(IsWindowVisible(d) && drive::ItemText(d, 205).empty());
        drive::Press(d, 2);
    });
}

// Faults keep the dialog open with its entries; a created account signs in
// at once and is stored as the box says.
TEST_CASE(faults_then_account_created)
{
    Fixture f;
    if (!f.client) return;
    f.client->put_Referrer(-5);
    f.client->put_MarketingCode(7);
    HRESULT hr = WithJoinDialog(f, [&](HWND d, HWND j) {
        Fill(j, {"new@example.com", "pw<&>1", "pw<&>1", "", "Ann", "O'Neil"});
        svc::Script(signin::FaultReply("q0:Exists", "That address is taken"));
        drive::Press(j, 1);
        CHECK(drive::Dismiss(f.thread, j) == "Sign-up attempt failed. That address is taken");
        svc::Script(signin::FaultReply("q0:Exists", ""));
        drive::Press(j, 1);
        CHECK(drive::Dismiss(f.thread, j) == "Sign-up attempt failed. Unknown problem");
        svc::Script(DetailFaultReply("Address taken", "Try another address"));
        drive::Press(j, 1);
        const std::string shown = drive::Dismiss(f.thread, j);
        th::check(shown == "Sign-up attempt failed. Address taken", "the fault string, not the detail", __FILE__,
                  __LINE__, shown);
        CHECK(drive::ItemText(j, 206) == "pw<&>1" && drive::ItemText(j, 213) == "Ann");

        SendMessageA(GetDlgItem(j, 211), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>("Trinidad & Tobago"));
        drive::SetChecked(j, 209, true);
        svc::Script({signin::EmptyReply("CreateAccount"), signin::SignInReply("S-new")});
        drive::Press(j, 1);
        CHECK(drive::WaitFor([&] { return !IsWindow(d); }));
    });
    CHECK_HR(S_OK, hr);
    CHECK(Session(f.client.get()) == L"S-new");
    CHECK_EQ(5, svc::Count());
    const std::string body = svc::Body(3);
    th::check(Contains(body, "<Email>new@example.com</Email><Password>pw&lt;&amp;>1</Password><PasswordHint>"
                             "</PasswordHint><FirstNames>Ann</FirstNames><LastName>O'Neil</LastName>"
                             "<Country>Trinidad &amp; Tobago</Country><ReferrerID>-5</ReferrerID>"
                             "<MarketingCode>7</MarketingCode>"),
              "CreateAccount body", __FILE__, __LINE__, body);
    CHECK(svc::Listener(3) == "https");
    CHECK(Contains(svc::Body(4), "<Username>new@example.com</Username><Password>pw&lt;&amp;>1</Password>"));
    DWORD type = 0;
    std::string value;
    CHECK(f.settings.Read("Username", type, value) && value == std::string("new@example.com", 16));
    CHECK(f.settings.Read("Password", type, value) && type == REG_BINARY);
}

// Host texts, one row after another on the same client: a join text ending
// in a line feed goes ahead of the template's text and counts its explicit
// lines only (3 of 4 design lines: one line shorter, everything below up by
// one line); none keeps the template's four; title, button and box.
TEST_CASE(texts_and_layout)
{
    static const struct {
        const wchar_t *joinText, *title, *button;
        LONG showStore;
        const char *shown216, *shownTitle, *shownButton;
        int lines216;
    } rows[] = {
        {L"Mine\n", L"Join us", L"Go", 65536 /* low 16 bits: 0 */,
         "Mine\nTo download designs, templates and fonts, please provide a username (an email address) and password. "
         "The password hint is emailed to you if you forget your password in future.\nThere is no charge for this.",
         "Join us", "Go", 3},
        {nullptr, nullptr, nullptr, -1,
         "To download designs, templates and fonts, please provide a username (an email address) and password. The "
         "password hint is emailed to you if you forget your password in future.\nThere is no charge for this.",
         kJoinTitle, "&Connect", 4},
        {L"", L"", L"", 1, "", "", "", 1},
    };
    Fixture f;
    if (!f.client) return;
    for (const auto& row : rows) {
        const std::string name = row.shown216;
        f.client->put_JoinText(B(row.joinText).get());
        f.client->put_JoinTitle(B(row.title).get());
        f.client->put_ConnectButtonText(B(row.button).get());
        f.client->put_ShowStorePassword(row.showStore);
        f.Drive([&](HWND d) {
            drive::Press(d, 3);
            HWND j = drive::WaitForDialog(f.thread, row.shownTitle, f.window.hwnd);
            TEST_ROW("%s", name.c_str());
            if (!CHECK_MSG(j != nullptr, "no sign-up dialog")) return;
            CHECK_MSG(drive::ItemText(j, 216) == row.shown216, "216");
            CHECK_MSG(drive::ItemText(j, 1) == row.shownButton, "button");
            CHECK_MSG(drive::Visible(j, 209) == (static_cast<SHORT>(row.showStore) != 0), "box 209");
            const RECT t = Dlu(j, 6, 5, 206, 32);
            const int h = t.bottom - t.top, l = h / 4, delta = row.lines216 * l - h;
            const RECT r = ClientRect(j, 216);
            CHECK_MSG(r.top == t.top && r.bottom - r.top == row.lines216 * l,
                      "216 " + std::to_string(r.top) + "+" + std::to_string(r.bottom - r.top));
            CheckPlaces(j, {{205, 77, 45}, {211, 77, 141}, {1, 18, 176}, {2, 84, 176}, {9, 150, 176}, {223, 18, 142}},
                        0, delta);
            RECT client{};
            GetClientRect(j, &client);
            CHECK_EQ(Dlu(j, 0, 0, 218, 197).bottom + delta, client.bottom);
            drive::Press(j, 2);
            CHECK(drive::WaitFor([&] { return !IsWindow(j); }));
            drive::Press(d, 2);
        });
    }
}

// The list opens on the country of the user's language (LINTROP_EXPECT_COUNTRY).
TEST_CASE(default_country)
{
    const char* expected = getenv("LINTROP_EXPECT_COUNTRY");
    Fixture f;
    if (!f.client) return;
    WithJoinDialog(f, [&](HWND d, HWND j) {
        const std::string selected = Selected(j);
        th::check(selected == (expected ? expected : "United States"), "default country", __FILE__, __LINE__,
                  selected);
        drive::Press(j, 2);
        CHECK(drive::WaitFor([&] { return !IsWindow(j); }));
        drive::Press(d, 2);
    });
}

// However the sign-up dialog ends, the connect dialog has the focus again,
// so Escape and Enter reach it; as a popup it is modal (the host disabled)
// and active again, as a child the host stays usable.
TEST_CASE(connect_dialog_regains_control)
{
    static const char* const ends[] = {"Cancel", "Escape", "Alt+F4"};
    for (VARIANT_BOOL popup : {VARIANT_TRUE, VARIANT_FALSE}) {
        for (int end = 0; end < 3; ++end) {
            for (bool enter : {false, true}) {
                const std::string name = std::string(popup ? "popup, " : "child, ") + ends[end] +
                                         (enter ? " then Enter" : " then Escape");
                Fixture f(popup);
                if (!f.client) return;
                HRESULT hr = WithJoinDialog(f, [&](HWND d, HWND j) {
                    if (end == 0) drive::Press(j, 2);
                    if (end == 1) drive::Key(f.thread, VK_ESCAPE);
                    if (end == 2) PostMessageA(j, WM_SYSCOMMAND, SC_CLOSE, 0);
                    CHECK(drive::WaitFor([&] { return !IsWindow(j); }));
                    const bool focused =
                        drive::WaitFor([&] { return IsChild(d, drive::Focus(f.thread)) != FALSE; }, 3000);
                    TEST_ROW("%s", name.c_str());
                    CHECK_MSG(focused, "focus not in the connect dialog");
                    CHECK_MSG(IsWindowEnabled(f.window.hwnd) == !popup, popup ? "host enabled" : "host disabled");
                    GUITHREADINFO info{};
                    info.cbSize = sizeof info;
                    GetGUIThreadInfo(f.thread, &info);
                    CHECK_MSG(info.hwndActive == (popup ? d : f.window.hwnd), "active window");
                    if (!enter) {
                        drive::Key(f.thread, VK_ESCAPE);
                        return;
                    }
                    drive::Key(f.thread, VK_RETURN);  // Connect with nothing entered
                    // A child's message box is owned by the child's top-level window.
                    const std::string shown = drive::Dismiss(f.thread, popup ? d : f.window.hwnd);
                    CHECK_MSG(shown == "Please enter an email address or username and a password.", shown);
                    drive::Press(d, 2);
                });
                TEST_ROW("%s", name.c_str());
                CHECK_MSG(hr == static_cast<HRESULT>(0x80041000), th::hex(hr));
            }
        }
    }
}

// Credentials reach the service and the settings key exactly as typed, in
// both dialogs: long ones (the connect dialog takes what sign-up took) and
// ones outside the ANSI code page. The account is created, its first sign-in
// refused (message 101, the connect dialog modal again), the password typed
// again, and the stored credentials sign in silently later.
TEST_CASE(credentials_kept_exactly)
{
    static const struct {
        const wchar_t* email;
        const wchar_t* password;
        const wchar_t* first;   // typed key by key
        const char* emailUtf8;
        const char* passwordUtf8;
        const char* firstUtf8;
    } cases[] = {
        {L"a.very.long.address.of.fifty.six.characters@example.com", L"twenty-four-characters!!", L"Ann",
         "a.very.long.address.of.fifty.six.characters@example.com", "twenty-four-characters!!", "Ann"},
        {L"\u674e@example.com", L"\u043f\u0430\u0440\u043e\u043b\u044c-123", L"\u0141ukasz",
         "\xe6\x9d\x8e@example.com", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c-123", "\xc5\x81ukasz"},
    };
    for (const auto& c : cases) {
        const std::string name = th::narrow(c.email);
        Fixture f;
        if (!f.client) return;
        HRESULT hr = WithJoinDialog(f, [&](HWND d, HWND j) {
            CHECK_EQ(SendMessageA(GetDlgItem(d, 205), EM_GETLIMITTEXT, 0, 0),
                     SendMessageA(GetDlgItem(j, 205), EM_GETLIMITTEXT, 0, 0));
            for (int box : {206, 212})
                CHECK_EQ(SendMessageA(GetDlgItem(d, 206), EM_GETLIMITTEXT, 0, 0),
                         SendMessageA(GetDlgItem(j, box), EM_GETLIMITTEXT, 0, 0));
            drive::TypeW(j, 205, c.email);
            drive::TypeW(j, 206, c.password);
            drive::TypeW(j, 212, c.password);
            drive::TypeW(j, 213, L"");
            drive::Chars(j, 213, c.first);
            drive::Type(j, 214, "Nowak");
            drive::SetChecked(j, 209, true);
            svc::Script({signin::EmptyReply("CreateAccount"), signin::FaultReply("q0:BadPassword", "refused")});
            drive::Press(j, 1);
            HWND box = nullptr;
            drive::WaitFor([&] { return (box = drive::FindDialog(f.thread, nullptr, d)) != nullptr; });
            TEST_ROW("%s", name.c_str());
            if (!CHECK_MSG(box != nullptr, "no message")) return;
            // The sign-in's own cause, the service's fault text, not "try again later".
            CHECK(drive::MessageText(box) == "refused");
            CHECK_MSG(!IsWindowEnabled(f.window.hwnd), "host enabled");
            drive::Dismiss(f.thread, d);
            CHECK_EQ(206, drive::FocusId(f.thread));
            drive::TypeW(d, 206, c.password);
            svc::Script(signin::SignInReply("S-exact"));
            drive::Press(d, 1);
        });
        TEST_ROW("%s", name.c_str());
        CHECK_MSG(hr == S_OK, th::hex(hr));
        const std::string wanted = std::string("<Email>") + c.emailUtf8 + "</Email><Password>" + c.passwordUtf8 +
                                   "</Password><PasswordHint></PasswordHint><FirstNames>" + c.firstUtf8 +
                                   "</FirstNames>";
        CHECK_MSG(Contains(svc::Body(0), wanted), svc::Body(0));
        const std::string signIn =
            std::string("<Username>") + c.emailUtf8 + "</Username><Password>" + c.passwordUtf8 + "</Password>";
        CHECK_MSG(Contains(svc::Body(2), signIn), svc::Body(2));

        wchar_t stored[300] = {};
        DWORD size = sizeof stored, type = 0;
        CHECK(RegQueryValueExW(f.settings.key, L"Username", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) ==
                  ERROR_SUCCESS &&
              type == REG_SZ);
        CHECK_MSG(std::wstring(stored) == c.email, "stored name");

        com_ptr<IAltivoClient2> next;
        CHECK_HR(S_OK, signin::CreateClient(next.put()));
        if (!next) return;
        svc::Script(signin::SignInReply("S-stored"));
        CHECK_HR(S_OK, next->SignIn(nullptr, nullptr));
        CHECK_MSG(Contains(svc::Body(3), signIn), svc::Body(3));
    }
}

TEST_MAIN()
