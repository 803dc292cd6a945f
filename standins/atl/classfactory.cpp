#include "classfactory.h"

namespace atl {

HRESULT GetClassObject(ClassEntry* table, size_t count, REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        ClassEntry& e = table[i];
        if (*e.clsid != clsid) continue;
        IClassFactory* factory = e.factory.load(std::memory_order_acquire);
        if (!factory) {
            ModuleLockGuard guard;
            factory = e.factory.load(std::memory_order_relaxed);
            if (!factory) {
                HRESULT hr = e.create(&factory);
                if (FAILED(hr)) return hr;
                e.factory.store(factory, std::memory_order_release);
            }
        }
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

void ReleaseClassObjects(ClassEntry* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (IClassFactory* f = table[i].factory.exchange(nullptr)) f->Release();
    }
}

} // namespace atl
