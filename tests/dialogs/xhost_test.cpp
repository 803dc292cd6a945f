// The host side of the end-to-end cases that go through X itself
// (x_session.sh types, clicks and holds keys with xdotool while this program
// runs one case): the program checks what the dialog shows and what the
// calls answer.
#include "host.h"

using namespace host;

namespace {

// The screen point at the middle of a control, as "x y".
std::string Middle(HWND dialog, int id)
{
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

} // namespace

// Typed credentials and Enter on the default button.
TEST_CASE(x_type)
{
    Fixture f;
    if (!f.client) return;
    svc::Script(signin::SignInReply("S-typed"));
    HRESULT hr = f.Drive([&](HWND) { Signal("dialog"); });
    CHECK_HR(S_OK, hr);
    CHECK(Session(f.client.get()) == L"S-typed");
    CHECK(Contains(svc::Body(0), "<Username>typed@example.com</Username><Password>secret-pw</Password>"));
}

// Shift held while the stored password would sign in: the dialog is shown
// filled in, box ticked, password not selected, focus on the password;
// Escape then cancels.
TEST_CASE(x_shift)
{
    Fixture f;
    if (!f.client) return;
    f.settings.StoreLegacy("stored@example.com", "kept-pw");
    Signal("host");
    CHECK(drive::WaitFor([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }, 60000));
    HRESULT hr = f.Drive([&](HWND d) {
        CHECK(drive::ItemText(d, 205) == "stored@example.com");
        CHECK(drive::ItemText(d, 206) == "kept-pw");
        CHECK(drive::Checked(d, 209));
        CHECK_EQ(206, drive::FocusId(f.thread));
        DWORD start = 0, end = 0;
        SendMessageA(GetDlgItem(d, 206), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        th::check(start == end, "password not selected", __FILE__, __LINE__,
                  std::to_string(start) + ".." + std::to_string(end));
        Signal("dialog");
    });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
    CHECK(Description() == "Connect cancelled");
    CHECK_EQ(0, svc::Count());
}

// Child mode through the keyboard: Tab moves on, F1 asks the host for help,
// Escape cancels.
TEST_CASE(x_child)
{
    Fixture f(VARIANT_FALSE);
    if (!f.client) return;
    HRESULT hr = f.Drive([&](HWND d) {
        CHECK_EQ(205, drive::FocusId(f.thread));
        Signal("dialog", Middle(d, 205));
        CHECK(drive::WaitFor([&] { return drive::FocusId(f.thread) == 206; }, 30000));
        CHECK(drive::WaitFor([] { return Log().helps == 1; }, 30000));
        CHECK_EQ(33426u, static_cast<unsigned>(Log().help.dwContextId));
        Signal("help");
    });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
}

// Enter and Escape pressed while a slow refusal is on its way: the message
// still shows (the keys are not taken for its OK), the password box has the
// focus afterwards, and a real Escape then cancels.
TEST_CASE(x_keys_during_wait)
{
    Fixture f;
    if (!f.client) return;
    svc::Reply slow = signin::FaultReply("q0:BadPassword", "Your password is not correct");
    slow.chunk = 10;
    slow.pauseMs = 250;  // some 7 s for the whole reply
    svc::Script(slow);
    HRESULT hr = f.Drive(
        [&](HWND d) {
            Signal("dialog");
            HWND box = nullptr;
            drive::WaitFor([&] { return (box = drive::FindDialog(f.thread, nullptr, d)) != nullptr; }, 60000);
            if (!CHECK(box)) return;
            CHECK(drive::MessageText(box) == "Your password is not correct");
            CHECK(AwaitSignal("keys"));  // the script's keys were all sent before the reply ended
            CHECK(IsWindow(box) && IsWindowVisible(box));
            drive::Dismiss(f.thread, d);
            CHECK(drive::WaitFor([&] { return drive::FocusId(f.thread) == 206; }, 5000));
            Signal("message");
            if (!CHECK(drive::WaitFor([&] { return Log().returned; }, 20000))) drive::Press(d, 2);
        },
        [&] { return f.SignInNoted(); });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
    CHECK_EQ(1, svc::Count());
}

// Shift+Del and Ctrl+Insert in the password box put nothing on the clipboard.
TEST_CASE(x_password_clipboard)
{
    Fixture f;
    if (!f.client) return;
    HRESULT hr = f.Drive([&](HWND d) {
        drive::SetClipboard("before");
        Signal("dialog", Middle(d, 206));
        CHECK(AwaitSignal("keys"));
        CHECK(drive::Clipboard() == "before");
        CHECK(drive::ItemText(d, 206) == "secret-x");
        drive::Press(d, 2);
    });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
}

// The sign-up dialog ended by Escape or Alt+F4 from the keyboard: the next
// Escape reaches the connect dialog and cancels it.
TEST_CASE(x_signup_then_escape)
{
    Fixture f;
    if (!f.client) return;
    HRESULT hr = f.Drive(
        [&](HWND d) {
            drive::Press(d, 3);
            HWND j = drive::WaitForDialog(f.thread, kJoinTitle, f.window.hwnd);
            if (!CHECK(j)) return;
            Signal("dialog");
            CHECK(drive::WaitFor([&] { return !IsWindow(j); }, 30000));
            if (!CHECK(drive::WaitFor([&] { return Log().returned; }, 30000))) drive::Press(d, 2);
        },
        [&] { return f.SignInNoted(); });
    CHECK_HR(static_cast<HRESULT>(0x80041000), hr);
}

TEST_MAIN()
