// Class object for an atl::Implements class, with aggregation. Its count is
// interlocked; while any holder besides the class-object table has it, it keeps
// the module locked.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>

#include "atlmodule.h"
#include "object.h"

namespace atl {

template <class T>
class ClassFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        LONG r = InterlockedIncrement(&refs_);
        if (r == 2) Module::get().Lock();
        return static_cast<ULONG>(r);
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG r = InterlockedDecrement(&refs_);
        if (r == 1) Module::get().Unlock();
        if (r == 0) delete this;
        return static_cast<ULONG>(r);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        if (outer) return ComAggObject<T>::CreateInstance(outer, iid, out);
        return ComObject<T>::CreateInstance(iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            Module::get().Lock();
        else
            Module::get().Unlock();
        return S_OK;
    }

private:
    volatile LONG refs_ = 0;
};

// One entry of a DLL's class-object table; the class object is made on first
// request under the module lock and kept until the module ends.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*create)(IClassFactory** out);
    // Published once made: read without the lock.
    std::atomic<IClassFactory*> factory;
};

template <class T>
HRESULT CreateClassFactory(IClassFactory** out)
{
    auto* f = new (std::nothrow) ClassFactory<T>();
    if (!f) return E_OUTOFMEMORY;
    f->AddRef();
    *out = f;
    return S_OK;
}

HRESULT GetClassObject(ClassEntry* table, size_t count, REFCLSID clsid, REFIID iid, void** out);
void ReleaseClassObjects(ClassEntry* table, size_t count);

} // namespace atl
