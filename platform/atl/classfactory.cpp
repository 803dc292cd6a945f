#include "classfactory.h"

namespace atl {

HRESULT GetClassObject(ClassEntry* table, size_t count, REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        ClassEntry& e = table[i];
        if (*e.clsid != clsid) continue;
        if (!e.factory) {
            ModuleLockGuard guard;
            if (!e.factory) {
                IClassFactory* f = nullptr;
                HRESULT hr = e.create(&f);
                if (FAILED(hr)) return hr;
                e.factory = f;
            }
        }
        return e.factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

void ReleaseClassObjects(ClassEntry* table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].factory) {
            IClassFactory* f = table[i].factory;
            table[i].factory = nullptr;
            f->Release();
        }
    }
}

} // namespace atl
