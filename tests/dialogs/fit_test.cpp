// Every label a person reads must be whole: each static and button text of
// both dialogs and of their message boxes is measured with DrawText in the
// control's own font against the control, in every state a table below
// reaches. LINTROP_FIT_LANGUAGE=DEU runs a copy of the component with the
// German resource library beside it (under a German user locale).
#include "host.h"

#include <vector>

using namespace host;

namespace {

bool German()
{
    const char* language = getenv("LINTROP_FIT_LANGUAGE");
    return language && strcmp(language, "DEU") == 0;
}

const char* LogonTitle() { return German() ? "Verbindung mit Corvane" : kLogonTitle; }
const char* JoinTitle() { return German() ? "Verbinden & Herunterladen" : kJoinTitle; }

std::string ClassOf(HWND w)
{
    char name[32] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::wstring WideText(HWND w)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, &text[0], static_cast<int>(text.size()))));
    return text;
}

// The room a control's text has, and what the text needs, in pixels.
struct Fit {
    SIZE room{}, need{};
    bool measured = false;
};

Fit Measure(HWND control)
{
    Fit fit;
    const std::wstring text = WideText(control);
    if (text.empty()) return fit;
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    const std::string cls = ClassOf(control);
    RECT client{};
    GetClientRect(control, &client);
    UINT flags = DT_CALCRECT | DT_EXPANDTABS;
    int width = client.right, height = client.bottom;
    if (_stricmp(cls.c_str(), "Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT) return fit;
        flags |= DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
    } else if (_stricmp(cls.c_str(), "Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        flags |= DT_SINGLELINE;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
            // The button's frame and focus rectangle take a few pixels each side.
            width -= 2 * (GetSystemMetrics(SM_CXEDGE) + 1);
            height -= 2 * GetSystemMetrics(SM_CYEDGE);
        } else if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) {
            width -= GetSystemMetrics(SM_CXMENUCHECK) + 4;  // the box and the gap after it
        } else {
            return fit;
        }
    } else {
        return fit;
    }
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT need{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, flags);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    fit.room = SIZE{width, height};
    fit.need = SIZE{need.right - need.left, need.bottom - need.top};
    fit.measured = true;
    return fit;
}

// Checks every visible text control of `window`; answers how many it measured.
int CheckWindow(HWND window, const std::string& state)
{
    int measured = 0;
    std::vector<HWND> controls;
    drive::VisitWindows(0, window, [&](HWND w) {
        if (GetParent(w) == window) controls.push_back(w);
        return false;
    });
    for (HWND control : controls) {
        if (!IsWindowVisible(control)) continue;
        const Fit fit = Measure(control);
        if (!fit.measured) continue;
        ++measured;
        const std::string what = state + ": control " + std::to_string(GetDlgCtrlID(control)) + " \"" +
                                 drive::Text(control) + "\"";
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(fit.need.cx <= fit.room.cx && fit.need.cy <= fit.room.cy,
                  "needs " + std::to_string(fit.need.cx) + "x" + std::to_string(fit.need.cy) + " px, has " +
                      std::to_string(fit.room.cx) + "x" + std::to_string(fit.room.cy));
    }
    return measured;
}

// Checks the message box that `dialog` shows next, then dismisses it.
void CheckMessage(DWORD thread, HWND dialog, const std::string& state)
{
    HWND box = drive::WaitForMessageBox(thread, dialog);
    TEST_ROW("%s", state.c_str());
    if (!CHECK_MSG(box != nullptr, "no message box")) return;
    CHECK(CheckWindow(box, state + " message") >= 2);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    drive::WaitFor([&] { return !IsWindow(box); });
}

// A reply without a declared length: the exchange fails, as with no answer.
svc::Reply Unanswered(const char* operation)
{
    svc::Reply reply = signin::EmptyReply(operation);
    reply.contentLength = "none";
    return reply;
}

// Presses `button` of `dialog` with `reply` queued (none: nothing is sent)
// and checks the message box it brings.
void PressAndCheck(DWORD thread, HWND dialog, int button, const svc::Reply* reply, const std::string& state)
{
    if (reply) svc::Script(*reply);
    drive::Press(dialog, button);
    CheckMessage(thread, dialog, state);
}

struct World {
    frame::Component component;
    signin::SettingsKey settings;
    Window window;
    com_ptr<IAltivoClient2> client;
    DWORD thread = GetCurrentThreadId();

    World()
    {
        component = LoadComponent(German(), std::wstring(L"C:\\lintrop-fit-") + th::kArch);
        svc::Reset();
        if (!CHECK(component) || FAILED(component.Create(client))) return;
        client->put_RegistryKey(B(signin::kRegistryKey).get());
        client->put_ParentWindow(window.handle());
        client->put_PopupWindow(VARIANT_TRUE);
    }

    // Runs `steps` on the connect dialog of a SignIn that needs it.
    void WithLogon(const std::function<void(HWND)>& steps)
    {
        drive::WhileDriving(
            [&] {
                HWND d = drive::WaitForDialog(thread, LogonTitle(), window.hwnd);
                if (!CHECK(d)) return;
                steps(d);
                if (IsWindow(d)) drive::Press(d, 2);
            },
            [&] { return client->SignIn(nullptr, nullptr); });
    }
};

} // namespace

// The connect dialog as it opens (with and without its optional controls)
// and with each of its messages.
TEST_CASE(logon_texts_fit)
{
    for (bool optional : {true, false}) {
        World w;
        if (!w.client) return;
        if (!optional) {
            w.client->put_ShowJoinButton(0);
            w.client->put_ShowStorePassword(0);
        }
        w.WithLogon([&](HWND d) {
            const std::string state = optional ? "connect dialog" : "connect dialog without optional controls";
            CHECK(CheckWindow(d, state) >= 10 - (optional ? 0 : 2));
            if (!optional) return;
            PressAndCheck(w.thread, d, 1, nullptr, "connect, empty entries");
            PressAndCheck(w.thread, d, 4, nullptr, "hint, no user name");
            drive::Type(d, 205, "anna@example.com");
            const svc::Reply sent = signin::EmptyReply("PasswordHint"), failed = Unanswered("PasswordHint");
            PressAndCheck(w.thread, d, 4, &sent, "hint sent");
            PressAndCheck(w.thread, d, 4, &failed, "hint failed");
            drive::Type(d, 206, "secret-pw");
            const svc::Reply noSession = signin::EmptyReply("SignIn");  // message 101
            PressAndCheck(w.thread, d, 1, &noSession, "sign-in failed");
        });
    }
}

// The sign-up dialog as it opens and with each of its messages.
TEST_CASE(join_texts_fit)
{
    static const struct {
        Entries entries;
        const char* state;
    } cases[] = {
        {{"", "", "", "", "", ""}, "no address"},
        {{"anna.example.com", "", "", "", "", ""}, "implausible address"},
        {{"a@b.c", "abcd", "abcd", "", "", ""}, "short password"},
        {{"a@b.c", "abcde", "abcdE", "", "", ""}, "mismatch"},
        {{"a@b.c", "abcde", "abcde", "", "", ""}, "no first names"},
        {{"a@b.c", "abcde", "abcde", "", "Ann", ""}, "no last name"},
    };
    World w;
    if (!w.client) return;
    w.WithLogon([&](HWND d) {
        drive::Press(d, 3);
        HWND j = drive::WaitForDialog(w.thread, JoinTitle(), w.window.hwnd);
        if (!CHECK(j)) return;
        CHECK(CheckWindow(j, "sign-up dialog") >= 11);
        for (const auto& c : cases) {
            Fill(j, c.entries);
            PressAndCheck(w.thread, j, 1, nullptr, std::string("sign-up, ") + c.state);
        }
        drive::Type(j, 206, "abcde");
        drive::Type(j, 212, "abcde");
        drive::Type(j, 214, "Smith");
        const svc::Reply fault = signin::FaultReply("q0:Exists", ""), failed = Unanswered("CreateAccount");
        PressAndCheck(w.thread, j, 1, &fault, "sign-up, fault without text");
        PressAndCheck(w.thread, j, 1, &failed, "sign-up, no answer");
        drive::Press(j, 2);
        drive::WaitFor([&] { return !IsWindow(j); });
    });
}

TEST_MAIN()
