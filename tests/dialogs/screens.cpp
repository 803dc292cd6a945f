// Shows one scene of the dialogs for tools/screenshots.sh: the connect dialog
// as a popup or as a child of the host window, the sign-up dialog, or a
// validation message over it. Writes the screen rectangle to photograph into
// "$LINTROP_DISPLAY_DIR/ready" and closes everything once "done" appears.
// LINTROP_SCREEN_LANGUAGE=DEU loads a copy of the component with the German
// resource library beside it.
#include "host.h"

using namespace host;

namespace {

// The screen rectangle to photograph, as "WxH+X+Y"; then waits for the photograph.
void Ready(RECT r)
{
    Signal("ready", std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                        std::to_string(r.left) + "+" + std::to_string(r.top) + "\n");
    AwaitSignal("done");
}

RECT Union(HWND a, HWND b)
{
    RECT ra{}, rb{}, u{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    UnionRect(&u, &ra, &rb);
    return u;
}

RECT Of(HWND w)
{
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

// A dialog owned by `owner` other than `other`.
HWND OtherDialog(DWORD thread, HWND owner, HWND other)
{
    HWND found = nullptr;
    drive::WaitFor([&] {
        HWND seen = nullptr;
        drive::VisitWindows(thread, nullptr, [&](HWND w) {
            if (w != other && drive::IsDialog(w) && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == owner) seen = w;
            return seen != nullptr;
        });
        return (found = seen) != nullptr;
    });
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    const std::string scene = argc > 1 ? argv[1] : "logon";
    const char* language = getenv("LINTROP_SCREEN_LANGUAGE");
    frame::Component component =
        LoadComponent(language && strcmp(language, "DEU") == 0, L"C:\\lintrop-screens");
    signin::SettingsKey settings;
    Window window;
    com_ptr<IAltivoClient2> client;
    if (!component || FAILED(component.Create(client))) return 1;
    client->put_RegistryKey(B(signin::kRegistryKey).get());
    client->put_ParentWindow(window.handle());
    client->put_PopupWindow(scene == "child" ? VARIANT_FALSE : VARIANT_TRUE);
    const DWORD thread = GetCurrentThreadId();
    drive::WhileDriving(
        [&] {
            HWND d = drive::WaitForDialog(thread, nullptr, window.hwnd);
            if (!d) return;
            drive::Type(d, 205, "anna@example.com");
            if (scene == "logon") Ready(Of(d));
            if (scene == "child") Ready(Of(window.hwnd));
            if (scene == "join" || scene == "message") {
                drive::Press(d, 3);
                HWND j = OtherDialog(thread, window.hwnd, d);
                if (!j) return;
                drive::Type(j, 205, "anna.example.com");
                if (scene == "join") Ready(Of(j));
                if (scene == "message") {
                    drive::Press(j, 1);
                    HWND box = drive::WaitForMessageBox(thread, j);
                    if (box) Ready(Union(j, box));
                    drive::Dismiss(thread, j);
                }
                drive::Press(j, 2);
                drive::WaitFor([&] { return !IsWindow(j); });
            }
            drive::Press(d, 2);
        },
        [&] { return client->SignIn(nullptr, nullptr); });
    client = nullptr;
    CoUninitialize();
    return 0;
}
