// Per-DLL server module: lock count, module lock, instance handles and the
// functions to run when the module ends. Each DLL that links this library has
// its own module.
#pragma once

#include <windows.h>

namespace atl {

class Module {
public:
    static Module& get();

    void Start(HINSTANCE instance);
    // Runs the registered end functions (last registered first) and frees the lock.
    void End();

    LONG Lock() { return InterlockedIncrement(&lockCount_); }
    LONG Unlock() { return InterlockedDecrement(&lockCount_); }
    LONG LockCount() const { return lockCount_; }

    HINSTANCE Instance() const { return instance_; }
    HINSTANCE ResourceInstance() const { return resourceInstance_; }
    void SetResourceInstance(HINSTANCE h)
    {
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&resourceInstance_), h);
    }

    // Guards first creation of class objects and first load of type descriptions.
    void EnterLock() { EnterCriticalSection(&cs_); }
    void LeaveLock() { LeaveCriticalSection(&cs_); }

    void AtEnd(void (*fn)());

private:
    Module();
    volatile LONG lockCount_ = 0;
    HINSTANCE instance_ = nullptr;
    HINSTANCE resourceInstance_ = nullptr;
    CRITICAL_SECTION cs_;
    bool started_ = false;
    void (*endFns_[16])() = {};
    int endCount_ = 0;
};

class ModuleLockGuard {
public:
    ModuleLockGuard() { Module::get().EnterLock(); }
    ~ModuleLockGuard() { Module::get().LeaveLock(); }
    ModuleLockGuard(const ModuleLockGuard&) = delete;
    ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};

} // namespace atl
