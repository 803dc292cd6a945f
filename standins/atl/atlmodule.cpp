#include "atlmodule.h"

namespace atl {

Module& Module::get()
{
    static Module module;
    return module;
}

Module::Module() { InitializeCriticalSection(&cs_); }

void Module::Start(HINSTANCE instance)
{
    instance_ = instance;
    resourceInstance_ = instance;
    started_ = true;
}

void Module::AtEnd(void (*fn)())
{
    ModuleLockGuard guard;
    if (endCount_ < static_cast<int>(sizeof(endFns_) / sizeof(endFns_[0]))) endFns_[endCount_++] = fn;
}

void Module::End()
{
    if (!started_) return;
    while (endCount_ > 0) endFns_[--endCount_]();
    started_ = false;
    DeleteCriticalSection(&cs_);
}

} // namespace atl
