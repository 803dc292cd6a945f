// What each lintrop command does once its client is made and signed in:
// the calls it makes on the component and what it prints.
#pragma once

#include <windows.h>

#include "commandline.h"
#include "progress.h"
#include "run.h"

namespace cli {

struct CommandHandler {
    CommandId id;
    HRESULT (*run)(Run&);
    HRESULT (*check)(Run&) = nullptr;                       // local checks before the component is made
    void (*transfer)(Run&, CConsoleProgress&) = nullptr;    // names the call that carries the command's data
};

// The handler of a command; none for an id without one.
const CommandHandler* FindHandler(CommandId id);

} // namespace cli
