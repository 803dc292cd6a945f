// A dialog whose handler throws ends at once with CLintropDialog::kEndFailed,
// in either mode, rather than stay up half set up: real windows on the
// connect dialog's template from the installed component.
#include "check.h"
#include "base/com.h"
#include "dialogs/dialog.h"
#include "standins/atl/atlmodule.h"

using namespace lintrop;

namespace {

enum class Throws { Nowhere, InInit, InCommand };

constexpr int kCommand = 1000;

class CTestDialog : public CLintropDialog {
public:
    explicit CTestDialog(Throws where) : CLintropDialog(105), where_(where) {}

private:
    LRESULT OnInitDialog(HWND) override
    {
        // What reaches the dialog next; a Cancel behind it ends a dialog
        // that is still up.
        if (where_ == Throws::InCommand) PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(kCommand, 0), 0);
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        if (where_ == Throws::InInit) throw alloc_failure();
        return TRUE;
    }
    bool OnCommand(int id) override
    {
        if (id == kCommand) throw alloc_failure();
        return false;
    }
    void OnHelp() override {}

    Throws where_;
};

} // namespace

TEST_CASE(throwing_handlers_end_the_dialog)
{
    HMODULE component = LoadLibraryW(L"C:\\lintrop\\Lintrop.DLL");
    if (!CHECK(component)) return;
    atl::Module::get().SetResourceInstance(component);
    HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                nullptr, nullptr, nullptr);
    if (!CHECK(host)) return;
    const struct {
        const char* name;
        Throws where;
        bool popup;
        int expected;
    } rows[] = {
        {"popup, nothing thrown: the Cancel ends it", Throws::Nowhere, true, IDCANCEL},
        {"child, nothing thrown: the Cancel ends it", Throws::Nowhere, false, IDCANCEL},
        {"popup, thrown in the initialisation", Throws::InInit, true, CLintropDialog::kEndFailed},
        {"child, thrown in the initialisation", Throws::InInit, false, CLintropDialog::kEndFailed},
        {"popup, thrown by a command", Throws::InCommand, true, CLintropDialog::kEndFailed},
        {"child, thrown by a command", Throws::InCommand, false, CLintropDialog::kEndFailed},
    };
    for (const auto& row : rows) {
        CTestDialog dialog(row.where);
        const int code = dialog.RunDialog(host, row.popup);
        TEST_ROW("%s", row.name);
        CHECK_MSG(code == row.expected,
                  "ended with " + std::to_string(code) + ", expected " + std::to_string(row.expected));
        CHECK_MSG(!dialog.m_hWnd, "the window is still there");
    }
    DestroyWindow(host);
}

TEST_MAIN()
