// --no-dialog: a script has nobody to answer the connect dialog. The client
// is given (RegistryKey) a copy of the settings key made for this run: a
// volatile key holding the values of the user's key and Interactive = 0, so
// the component makes no dialog and a failed silent sign-in answers its own
// code and cause. The user's key, which other programs read at the same
// time, is left as it is; the copy is deleted when the run ends (and by the
// system at logoff, should the process die first). With no dialog the
// component stores nothing, so nothing written to the copy is lost.
#pragma once

#include <windows.h>

#include <string>

namespace cli {

class DialogRefusal {
public:
    DialogRefusal() = default;
    ~DialogRefusal();
    DialogRefusal(const DialogRefusal&) = delete;
    DialogRefusal& operator=(const DialogRefusal&) = delete;

    // Copies the values of `key` (as NormalizeRegistryKey gives it): S_OK or why not.
    HRESULT Prepare(const std::wstring& key);
    // The copy, in the form RegistryKey takes.
    std::wstring Key() const { return L"\\HKEY_CURRENT_USER\\" + subKey_; }

    // The sign-in failed, and no dialog was shown for it.
    bool refused = false;

private:
    std::wstring subKey_;
};

} // namespace cli
