// --no-dialog: a script has nobody to answer the connect dialog. While a
// DialogRefusal lives, a popup dialog created on its thread gets a Cancel
// posted at once; it reaches the dialog only if the dialog's silent sign-in
// did not end it first, and when it does, the error that silent sign-in left
// on the thread is kept (the cancel replaces it with "Connect cancelled").
#pragma once

#include <windows.h>
#include <ole2.h>

#include "base/com.h"

namespace cli {

class DialogRefusal {
public:
    DialogRefusal();
    ~DialogRefusal();
    DialogRefusal(const DialogRefusal&) = delete;
    DialogRefusal& operator=(const DialogRefusal&) = delete;

    bool refused = false;
    lintrop::com_ptr<IErrorInfo> signInError;

private:
    static LRESULT CALLBACK OnCbt(int code, WPARAM w, LPARAM l);
    static LRESULT CALLBACK OnMessage(int code, WPARAM w, LPARAM l);

    static thread_local DialogRefusal* self_;  // one a thread
    HHOOK cbt_ = nullptr, messages_ = nullptr;
    HWND dialog_ = nullptr;
};

} // namespace cli
