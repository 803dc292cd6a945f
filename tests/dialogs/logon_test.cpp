// The connect dialog as a person meets it, in real windows: shown when the
// given or stored credentials fail, typed into, ended by Connect, Cancel or
// Escape, in popup and child mode; what it sends, shows and stores.
#include "host.h"

using namespace host;

namespace {

const std::string kWrong = "Your password is not correct";

bool HasBytes(const std::string& data, const std::string& text)
{
    if (data.find(text) != std::string::npos) return true;
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return data.find(wide) != std::string::npos;
}

} // namespace

// The bar: a wrong password shows the service's fault text and empties the
// box; nothing is stored. The right one with the box ticked signs in and
// stores the name and the protected password; the next sign-in is silent.
TEST_CASE(popup_wrong_then_right_password_stores_credentials)
{
    Fixture f;
    if (!f.client) return;
    svc::Script(signin::FaultReply("q0:BadPassword", kWrong));
    HRESULT hr = f.Drive(
        [&](HWND d) {
            CHECK(GetWindow(d, GW_OWNER) == f.window.hwnd);
            CHECK(drive::ItemText(d, 205) == "user@example.com");
            CHECK(drive::ItemText(d, 206).empty()); // a password given to SignIn is not shown
            CHECK(!drive::Checked(d, 209));
            CHECK_EQ(206, drive::FocusId(f.thread));

            drive::Type(d, 206, "wrong-again");
            svc::Script(signin::FaultReply("q0:BadPassword", kWrong));
            drive::Press(d, 1);
            const std::string shown = drive::Dismiss(f.thread, d);
            th::check(shown == kWrong, "fault text shown", __FILE__, __LINE__, shown);
            CHECK(drive::ItemText(d, 206).empty());
            CHECK_EQ(206, drive::FocusId(f.thread));
            drive::Type(d, 206, "wrong-again");
            svc::Script(DetailFaultReply("Refused", kWrong));
            drive::Press(d, 1);
            const std::string detail = drive::Dismiss(f.thread, d);
            th::check(detail == kWrong, "the detail's message first", __FILE__, __LINE__, detail);
            DWORD type = 0;
            std::string value;
            CHECK(!f.settings.Read("Username", type, value));

            drive::Type(d, 206, "right-pw");
            drive::SetChecked(d, 209, true);
            svc::Script(signin::SignInReply("S-9"));
            drive::Press(d, 1);
        },
        [&] { return f.SignIn(L"user@example.com", L"wrong"); });
    CHECK_HR(S_OK, hr);
    CHECK(Session(f.client.get()) == L"S-9");
    CHECK_EQ(4, svc::Count());
    CHECK(Contains(svc::Body(3), "<Username>user@example.com</Username><Password>right-pw</Password>"));

    DWORD type = 0;
    std::string value;
    CHECK(f.settings.Read("Username", type, value) && type == REG_SZ && value == std::string("user@example.com", 17));
    CHECK(f.settings.Read("Password", type, value) && type == REG_BINARY);
    CHECK(!HasBytes(value, "right-pw"));

    // Silent next time: no window, the stored password is sent.
    com_ptr<IAltivoClient2> next;
    CHECK_HR(S_OK, signin::CreateClient(next.put()));
    if (!next) return;
    next->put_ParentWindow(f.window.handle());
    svc::Script(signin::SignInReply("S-10"));
    CHECK_HR(S_OK, next->SignIn(nullptr, nullptr));
    CHECK(Session(next.get()) == L"S-10");
    CHECK(Contains(svc::Body(4), "<Username>user@example.com</Username><Password>right-pw</Password>"));
    CHECK(!drive::FindDialog(f.thread, kLogonTitle, f.window.hwnd));
}

// Every way out without signing in answers 0x80041000 "Connect cancelled".
TEST_CASE(cancel_escape_and_close)
{
    static const struct {
        const char* name;
        VARIANT_BOOL popup;
        int how;  // 0 Cancel button, 1 Escape key, 2 window closed
    } cases[] = {
        {"popup Cancel", VARIANT_TRUE, 0}, {"popup Escape", VARIANT_TRUE, 1}, {"popup closed", VARIANT_TRUE, 2},
        {"child Cancel", VARIANT_FALSE, 0}, {"child Escape", VARIANT_FALSE, 1},
    };
    for (const auto& c : cases) {
        Fixture f(c.popup);
        if (!f.client) return;
        HRESULT hr = f.Drive([&](HWND d) {
            if (c.how == 0) drive::Press(d, 2);
            if (c.how == 1) drive::Key(f.thread, VK_ESCAPE);
            if (c.how == 2) PostMessageA(d, WM_CLOSE, 0, 0);
        });
        TEST_ROW("%s", c.name);
        CHECK_MSG(hr == static_cast<HRESULT>(0x80041000), th::hex(hr));
        const std::string description = Description();
        CHECK_MSG(description == "Connect cancelled", description);
        CHECK(Session(f.client.get()).empty());
        CHECK_EQ(0, svc::Count());
    }
}

// Empty entries, the password hint in its four outcomes, then a Connect with
// long entries: sent whole, the boxes' limits those of the sign-up dialog;
// with the box unticked the name is stored, no password.
TEST_CASE(messages_hint_and_long_entries)
{
    Fixture f;
    if (!f.client) return;
    const std::string user60(60, 'u'), password25 = "abcdefghijklmnopqrstuvwxy";
    HRESULT hr = f.Drive([&](HWND d) {
        CHECK_EQ(205, drive::FocusId(f.thread));
        drive::Press(d, 1);
        CHECK(drive::Dismiss(f.thread, d) == "Please enter an email address or username and a password.");
        CHECK_EQ(205, drive::FocusId(f.thread));
        drive::Press(d, 4);
        CHECK(drive::Dismiss(f.thread, d) == "You must enter an email address or CorvaneClub user name.");

        drive::Type(d, 205, "a&b");
        svc::Script(signin::EmptyReply("PasswordHint"));
        drive::Press(d, 4);
        CHECK(drive::Dismiss(f.thread, d) == "Your password hint has been emailed to you. (a&b)");
        CHECK(svc::Listener(0) == "https");
        CHECK(Contains(svc::Body(0), "<UserIdentity>a&amp;b</UserIdentity>"));

        svc::Script(signin::FaultReply("q0:NoSuchUser", "No such user"));
        drive::Press(d, 4);
        CHECK(drive::Dismiss(f.thread, d) == "There was a problem with the request.  No such user");
        svc::Script(DetailFaultReply("No such user", "No account has that address"));
        drive::Press(d, 4);
        const std::string detail = drive::Dismiss(f.thread, d);
        th::check(detail == "There was a problem with the request.  No account has that address",
                  "the detail's message first", __FILE__, __LINE__, detail);

        svc::Reply unreadable = signin::EmptyReply("PasswordHint");
        unreadable.contentLength = "none";
        svc::Script(unreadable);
        drive::Press(d, 4);
        const std::string failed = drive::Dismiss(f.thread, d);
        // No answer (no declared length): what the problem is, not a code.
        th::check(failed == "There was a problem with the request.  Failed to connect to the Corvane server. "
                            "Please ensure you are connected to the internet or try again later",
                  "request failure says what it is", __FILE__, __LINE__, failed);
        CHECK(IsWindowVisible(d));

        CHECK_EQ(254, SendMessageA(GetDlgItem(d, 205), EM_GETLIMITTEXT, 0, 0));
        CHECK_EQ(128, SendMessageA(GetDlgItem(d, 206), EM_GETLIMITTEXT, 0, 0));

        drive::Type(d, 205, user60);
        drive::Type(d, 206, password25);
        svc::Script(signin::SignInReply("S-long"));
        drive::Press(d, 1);
    });
    CHECK_HR(S_OK, hr);
    const std::string body = svc::Body(-1);
    th::check(Contains(body, "<Username>" + user60 + "</Username><Password>" + password25 + "</Password>"),
              "whole entries", __FILE__, __LINE__, body);
    DWORD type = 0;
    std::string value;
    CHECK(f.settings.Read("Username", type, value) && value == user60 + std::string(1, '\0'));
    CHECK(!f.settings.Read("Password", type, value));
}

// A password kept as plain text by an earlier installation: tried at once;
// when refused, shown selected with the box ticked. Connect with the box
// ticked replaces it by the protected form; unticked deletes it.
TEST_CASE(stored_legacy_password)
{
    for (bool keep : {true, false}) {
        Fixture f;
        if (!f.client) return;
        f.settings.StoreLegacy("stored@example.com", "old-pw");
        svc::Script(signin::FaultReply("q0:BadPassword", kWrong));
        HRESULT hr = f.Drive([&](HWND d) {
            CHECK(drive::ItemText(d, 205) == "stored@example.com");
            CHECK(drive::ItemText(d, 206) == "old-pw");
            CHECK(drive::Checked(d, 209));
            DWORD start = 0, end = 0;
            SendMessageA(GetDlgItem(d, 206), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                         reinterpret_cast<LPARAM>(&end));
            CHECK(start == 0 && end == 6);
            CHECK_EQ(206, drive::FocusId(f.thread));
            drive::SetChecked(d, 209, keep);
            svc::Script(signin::SignInReply("S-legacy"));
            drive::Press(d, 1);
        });
        CHECK_HR(S_OK, hr);
        DWORD type = 0;
        std::string value;
        CHECK(f.settings.Read("Username", type, value) && type == REG_SZ);
        if (keep)
            CHECK(f.settings.Read("Password", type, value) && type == REG_BINARY && !HasBytes(value, "old-pw"));
        else
            CHECK(!f.settings.Read("Password", type, value));
    }
}

// The Help button and F1 ask the host's top-level window for help 33426
// (F1 as the Help button: the host can tell nothing else from the request);
// without a parent window nothing happens.
TEST_CASE(help_requests)
{
    for (VARIANT_BOOL popup : {VARIANT_TRUE, VARIANT_FALSE}) {
        Fixture f(popup);
        if (!f.client) return;
        f.Drive([&](HWND d) {
            drive::Press(d, 9);
            CHECK(drive::WaitFor([] { return Log().helps == 1; }));
            // What the dialog manager sends for F1 (the key itself: dialogs_x_session).
            HELPINFO f1{};
            f1.cbSize = sizeof f1;
            f1.iContextType = HELPINFO_WINDOW;
            f1.iCtrlId = 205;
            f1.dwContextId = 0;
            SendMessageA(d, WM_HELP, 0, reinterpret_cast<LPARAM>(&f1));
            CHECK_EQ(2, Log().helps);
            drive::Press(d, 2);
        });
        const HELPINFO& h = Log().help;
        CHECK_EQ(sizeof(HELPINFO), h.cbSize);
        CHECK_EQ(HELPINFO_WINDOW, h.iContextType);
        CHECK_EQ(0, h.iCtrlId);
        CHECK(h.hItemHandle == nullptr);
        CHECK_EQ(33426u, static_cast<unsigned>(h.dwContextId));
        CHECK(h.MousePos.x == 0 && h.MousePos.y == 0);
    }
    Fixture f;
    if (!f.client) return;
    f.client->put_ParentWindow(0);
    f.Drive(
        [&](HWND d) {
            CHECK(GetWindow(d, GW_OWNER) == nullptr);
            drive::Press(d, 9);
            drive::Press(d, 2);
        },
        [&] { return f.SignIn(nullptr, nullptr); }, kLogonTitle, false);
    CHECK_EQ(0, Log().helps);
}

// Host texts and switches, one row after another on the same client (so a
// text set to null after a text is absent again): statics fitted to their
// explicit lines, the controls below moved by the change, the window grown
// or shrunk by it and centred on the host.
TEST_CASE(texts_and_layout)
{
    static const struct {
        const wchar_t *connectText, *hintText, *title, *button;
        LONG showJoin, showStore;
        const char *shown214, *shown215, *shownTitle, *shownButton;
        int lines214, lines215;
    } rows[] = {
        {L"One line", L"Ahead\n", L"", L"Go", 65536 /* low 16 bits: 0 */, 0, "One line",
         "Ahead\nIf you have no username and password, it costs nothing to sign-up.\nYou will gain access to a "
         "range of free templates.",
         "", "Go", 1, 3},
        {nullptr, nullptr, nullptr, nullptr, -1, -1,
         "Please enter your Corvane username and password.\n(If you purchased this software online you can use that "
         "username and\npassword)",
         "If you have no username and password, it costs nothing to sign-up.\nYou will gain access to a range of free "
         "templates.",
         kLogonTitle, "Connect", 3, 2},
        {L"Mine\n", L"", nullptr, L"", 1, 1,
         "Mine\nPlease enter your Corvane username and password.\n(If you purchased this software online you can use "
         "that username and\npassword)",
         "", kLogonTitle, "", 4, 1},
    };
    Fixture f;
    if (!f.client) return;
    for (const auto& row : rows) {
        const std::string name = row.shown214;
        f.client->put_ConnectText(B(row.connectText).get());
        f.client->put_HintText(B(row.hintText).get());
        f.client->put_ConnectTitle(B(row.title).get());
        f.client->put_ConnectButtonText(B(row.button).get());
        f.client->put_ShowJoinButton(row.showJoin);
        f.client->put_ShowStorePassword(row.showStore);
        f.Drive(
            [&](HWND d) {
                TEST_ROW("%s", name.c_str());
                CHECK_MSG(drive::ItemText(d, 214) == row.shown214, "214");
                CHECK_MSG(drive::ItemText(d, 215) == row.shown215, "215");
                CHECK_MSG(drive::ItemText(d, 1) == row.shownButton, "button");
                const bool join = static_cast<SHORT>(row.showJoin) != 0;
                CHECK_MSG(drive::Visible(d, 3) == join, "Sign-up button");
                CHECK_MSG(drive::Visible(d, 209) == (static_cast<SHORT>(row.showStore) != 0), "box 209");
                CHECK(drive::Visible(d, 2));

                const RECT t214 = Dlu(d, 7, 7, 236, 24), t215 = Dlu(d, 7, 37, 231, 17);
                const int h1 = t214.bottom - t214.top, l1 = h1 / 3;
                const int h2 = t215.bottom - t215.top, l2 = h2 / 2;
                const int d1 = row.lines214 * l1 - h1, d2 = row.lines215 * l2 - h2;
                RECT r = ClientRect(d, 214);
                CHECK_MSG(r.top == t214.top && r.bottom - r.top == row.lines214 * l1,
                          "214 " + std::to_string(r.top) + "+" + std::to_string(r.bottom - r.top));
                r = ClientRect(d, 215);
                CHECK_MSG(r.top == t215.top + d1 && r.bottom - r.top == row.lines215 * l2,
                          "215 " + std::to_string(r.top) + "+" + std::to_string(r.bottom - r.top));
                CheckPlaces(d,
                            {{207, 8, 60}, {205, 66, 58}, {208, 8, 77}, {206, 66, 75}, {4, 187, 75}, {209, 61, 94},
                             {1, 10, 110}, {9, 187, 110}, {3, 128, 110}},
                            0, d1 + d2);
                // Cancel takes the hidden Sign-up button's place.
                CheckPlaces(d, {{2, 69, 110}}, join ? 0 : 40, d1 + d2);
                RECT client{};
                GetClientRect(d, &client);
                CHECK_EQ(Dlu(d, 0, 0, 248, 130).bottom + d1 + d2, client.bottom);

                RECT own{}, owner{};
                GetWindowRect(d, &own);
                GetWindowRect(f.window.hwnd, &owner);
                CHECK(abs((own.left + own.right) / 2 - (owner.left + owner.right) / 2) <= 1);
                CHECK(abs((own.top + own.bottom) / 2 - (owner.top + owner.bottom) / 2) <= 1);
                drive::Press(d, 2);
            },
            [&] { return f.SignIn(nullptr, nullptr); }, row.shownTitle);
    }
}

// Child mode: a borderless child inside the host's client area, its own
// loop dispatching the host's messages, Tab through IsDialogMessage;
// PopupWindow 1 is child mode as well.
TEST_CASE(child_mode_window_and_loop)
{
    Fixture f(1);
    if (!f.client) return;
    svc::Script(signin::FaultReply("q0:BadPassword", kWrong));
    HRESULT hr = f.Drive(
        [&](HWND d) {
            const LONG style = GetWindowLongA(d, GWL_STYLE);
            CHECK((style & WS_CHILD) && !(style & WS_CAPTION) && !(style & WS_POPUP));
            CHECK(GetParent(d) == f.window.hwnd);
            RECT own{}, area{};
            GetWindowRect(d, &own);
            GetClientRect(f.window.hwnd, &area);
            MapWindowPoints(f.window.hwnd, nullptr, reinterpret_cast<POINT*>(&area), 2);
            CHECK(own.left >= area.left && own.top >= area.top && own.right <= area.right &&
                  own.bottom <= area.bottom);
            for (int i = 0; i < 3; ++i) PostMessageA(f.window.hwnd, kPing, 0, 0);
            CHECK(drive::WaitFor([] { return Log().pings == 3; }));

            CHECK_EQ(206, drive::FocusId(f.thread));
            drive::Key(f.thread, VK_TAB);
            CHECK(drive::WaitFor([&] { return drive::FocusId(f.thread) == 209; }));
            drive::Type(d, 206, "right-pw");
            svc::Script(signin::SignInReply("S-child"));
            drive::Press(d, 1);
        },
        [&] { return f.SignIn(L"user@example.com", L"wrong"); });
    CHECK_HR(S_OK, hr);
    CHECK(Session(f.client.get()) == L"S-child");
    CHECK(!drive::FindDialog(f.thread, kLogonTitle, f.window.hwnd));
}

// Child mode, the thread's loop told to quit before the dialog ended: no
// session ("Connect attempt failed"), the window gone, the quit left for the
// host's own loop.
TEST_CASE(child_mode_quit)
{
    Fixture f(VARIANT_FALSE);
    if (!f.client) return;
    HRESULT hr = f.Drive([&](HWND) {
        PostThreadMessageA(f.thread, WM_QUIT, 5, 0);
    });
    CHECK_HR(E_FAIL, hr);
    CHECK(Description().rfind("Connect attempt failed.", 0) == 0);
    CHECK(!drive::FindDialog(f.thread, kLogonTitle, f.window.hwnd));
    MSG msg;
    CHECK(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.wParam == 5);
}

// A known password, Shift not held: signed in without a window in every
// mode (a child run ends during its creation, a popup run with 1), and
// nothing stored.
TEST_CASE(silent_sign_in)
{
    static const struct {
        const char* name;
        VARIANT_BOOL popup;
    } modes[] = {{"popup", VARIANT_TRUE}, {"child", VARIANT_FALSE}, {"PopupWindow 1", 1}};
    for (const auto& m : modes) {
        Fixture f(m.popup);
        if (!f.client) return;
        svc::Script(signin::SignInReply("S-silent"));
        const HRESULT hr = f.SignIn(L"user@example.com", L"pw");
        TEST_ROW("%s", m.name);
        CHECK_MSG(hr == S_OK, th::hex(hr));
        CHECK_MSG(Session(f.client.get()) == L"S-silent", "session");
        CHECK_MSG(svc::Count() == 1 &&
                      Contains(svc::Body(0), "<Username>user@example.com</Username><Password>pw</Password>"),
                  "one SignIn");
        CHECK_MSG(!drive::FindDialog(f.thread, nullptr, f.window.hwnd), "a window");
        DWORD type = 0;
        std::string value;
        CHECK_MSG(!f.settings.Read("Username", type, value), "stored");
    }
}

// The session expires during an operation and the renewal needs the dialog:
// cancelling it ends the operation with 0x80041000.
TEST_CASE(cancel_during_renewal)
{
    Fixture f;
    if (!f.client) return;
    CHECK_HR(S_OK, signin::SignIn(f.client.get(), "S-1"));
    svc::Script({signin::FaultReply("q0:SessionNotFound", "gone"), signin::FaultReply("q0:BadPassword", kWrong)});
    HRESULT hr = f.Drive(
        [&](HWND d) {
            drive::Press(d, 2);
        },
        [&] {
            return f.client->CreateAccount(B(L"n@x.com").get(), B(L"pw").get(), nullptr, B(L"A").get(),
                                           B(L"B").get(), B(L"Chad").get(), 0, 0);
        });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
    CHECK_EQ(3, svc::Count());
}

// Child mode, the host's window closed under the dialog: the dialog is gone
// with it and SignIn answers "Connect cancelled"; a host that ends its loop
// when its window goes still gets its quit.
TEST_CASE(child_mode_host_window_closed)
{
    for (bool quitOnDestroy : {false, true}) {
        Fixture f(VARIANT_FALSE);
        if (!f.client) return;
        Log().quitOnDestroy = quitOnDestroy;
        HRESULT hr = f.Drive(
            [&](HWND d) {
                PostMessageA(f.window.hwnd, WM_CLOSE, 0, 0);
                // Without an end the call never returns: close the dialog so the test can report.
                if (!CHECK(drive::WaitFor([&] { return Log().returned; }, 10000))) PostMessageA(d, WM_CLOSE, 0, 0);
            },
            [&] { return f.SignInNoted(); });
        TEST_ROW("%s", quitOnDestroy ? "quit on destroy" : "plain host");
        CHECK_MSG(hr == static_cast<HRESULT>(0x80041000), th::hex(hr));
        CHECK(Description() == "Connect cancelled");
        CHECK(!IsWindow(f.window.hwnd));
        MSG msg;
        const bool quit = PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        th::check(quit == quitOnDestroy && (!quit || msg.wParam == 7), "the host's quit", __FILE__, __LINE__);
        Log().quitOnDestroy = false;
    }
}

// After the silent sign-in failed, Connect tells the person why it fails
// again: the certificate check, or the service that cannot be reached, not
// "try again later" for every reason.
TEST_CASE(connect_shows_the_cause)
{
    const int closed = svc::ClosedPort();
    const struct {
        const char* name;
        std::string secure;
        std::string says;
    } rows[] = {
        {"untrusted certificate", svc::Url("https_untrusted", signin::kServicePath),
         "The service's certificate at localhost:" + std::to_string(svc::Port("https_untrusted")) +
             " is not trusted: its issuer is no trusted certification authority"},
        {"stopped service", "https://localhost:" + std::to_string(closed) + signin::kServicePath,
         "cannot reach localhost:" + std::to_string(closed) +
             " (the connection is refused or nothing answers there)"},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        Fixture f;
        if (!f.client) return;
        f.settings.SetString("AltivoURLSecure", row.secure);
        HRESULT hr = f.Drive(
            [&](HWND d) {
                drive::Type(d, 206, "pw-again");
                drive::Press(d, 1);
                const std::string shown = drive::Dismiss(f.thread, d);
                th::check(shown == row.says, "the cause", __FILE__, __LINE__, shown);
                drive::Press(d, 2);
            },
            [&] { return f.SignIn(L"user@example.com", L"pw"); });
        CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
    }
}

// A reply that trickles a byte a second would hold the dialog for minutes:
// the exchange ends 60 s after it started and the dialog says why the
// sign-in failed, staying open for another try or Cancel.
TEST_CASE(trickling_service_bounded)
{
    Fixture f;
    if (!f.client) return;
    HRESULT hr = f.Drive([&](HWND d) {
        svc::Reply slow = signin::SignInReply("S-slow");
        slow.chunk = 1;
        slow.pauseMs = 1000;  // some 300 s for the whole reply
        svc::Script(slow);
        drive::Type(d, 205, "user@example.com");
        drive::Type(d, 206, "pw-slow");
        drive::Press(d, 1);
        HWND box = nullptr;
        drive::WaitFor([&] { return (box = drive::FindDialog(f.thread, nullptr, d)) != nullptr; }, 120000);
        if (!CHECK(box)) return;
        th::check(drive::MessageText(box) == "localhost:" + std::to_string(svc::Port("https")) +
                                                 " gave no answer in time",
                  "the cause", __FILE__, __LINE__, drive::MessageText(box));
        drive::Dismiss(f.thread, d);
        CHECK(IsWindowVisible(d));
        CHECK_EQ(206, drive::FocusId(f.thread));
        drive::Press(d, 2);
    });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
    CHECK(Session(f.client.get()).empty());
}

// A password box gives nothing to the clipboard, whatever asks: the cut and
// copy messages (Shift+Del and Ctrl+Insert through the keyboard:
// dialogs_x_session) leave the clipboard and the box as they were.
TEST_CASE(password_box_keeps_clipboard)
{
    Fixture f;
    if (!f.client) return;
    f.Drive([&](HWND d) {
        drive::SetClipboard("before");
        drive::Type(d, 206, "secret-clip");
        HWND box = GetDlgItem(d, 206);
        SendMessageA(box, EM_SETSEL, 0, -1);
        SendMessageA(box, WM_COPY, 0, 0);
        SendMessageA(box, WM_CUT, 0, 0);
        CHECK(drive::Clipboard() == "before");
        CHECK(drive::ItemText(d, 206) == "secret-clip");
        // The user name box copies as any box does.
        drive::Type(d, 205, "name@example.com");
        SendMessageA(GetDlgItem(d, 205), EM_SETSEL, 0, -1);
        SendMessageA(GetDlgItem(d, 205), WM_COPY, 0, 0);
        CHECK(drive::Clipboard() == "name@example.com");
        drive::Press(d, 2);
    });
}

// A host text taller than the screen: the dialog stays inside the work area
// with its buttons on it (the text is cut instead).
TEST_CASE(tall_host_text_kept_on_screen)
{
    Fixture f;
    if (!f.client) return;
    std::wstring tall;
    for (int i = 0; i < 80; ++i) tall += L"A line of the host's own text\n";
    tall += L"End";
    f.client->put_ConnectText(B(tall.c_str()).get());
    f.client->put_HintText(B(L"Terms & Conditions apply").get());
    f.Drive([&](HWND d) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoA(MonitorFromWindow(d, MONITOR_DEFAULTTONEAREST), &info);
        RECT own{};
        GetWindowRect(d, &own);
        CHECK(own.top >= info.rcWork.top && own.bottom <= info.rcWork.bottom);
        for (int id : {1, 2, 3, 4, 9, 205, 206}) {
            RECT r{};
            GetWindowRect(GetDlgItem(d, id), &r);
            TEST_ROW("%s", std::to_string(id).c_str());
            CHECK(r.top >= info.rcWork.top && r.bottom <= own.bottom);
        }
        // A host's "&" is shown as it stands, not as a mnemonic.
        for (int id : {214, 215})
            CHECK(GetWindowLongA(GetDlgItem(d, id), GWL_STYLE) & SS_NOPREFIX);
        drive::Press(d, 2);
    });
}

TEST_MAIN()
