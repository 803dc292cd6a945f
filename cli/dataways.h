// The ways the download command asks for chunk data: the run's own module
// client, and a second client beside it, on the download's second thread,
// so that one request is on the wire while the other's reply is written.
#pragma once

#include <memory>
#include <string>

#include "download.h"
#include "nodialog.h"
#include "run.h"

namespace cli {

// `modules` asking for chunks of the module `moduleId`; what a failed call
// reported is kept in `r`.
FetchChunks DataFetch(Run& r, const lintrop::com_ptr<IModuleClient>& modules, const std::wstring& moduleId);

// A client of its own, made and signed in on the thread that opens it, as
// the run's client was (its own session: a client's session cannot be
// handed to another client), and signed out on that thread at the end. Its
// sign-in is silent: a connect dialog it would show is refused, and the
// download then goes on with one request at a time.
class SecondClient {
public:
    SecondClient(const Run& r, const std::wstring& moduleType, const std::wstring& moduleId);
    SecondClient(const SecondClient&) = delete;
    SecondClient& operator=(const SecondClient&) = delete;

    // Only when lintrop has a password to give (on the command line or
    // stored in the settings key): without one its sign-in needs the dialog.
    bool Possible() const;
    SecondWay Way();
    // The run's report replaced by what this client's failed call reported.
    void PassFailureTo(Run& r) const;

private:
    HRESULT Open(FetchChunks& fetch);
    void Close();

    Run run_;
    std::wstring type_, id_;
    lintrop::com_ptr<IModuleClient> modules_;
};

} // namespace cli
