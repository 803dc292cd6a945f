#include "dispatch.h"

#include <new>

namespace atl {

TypeInfoHolder* TypeInfoHolder::loaded_ = nullptr;

HRESULT TypeInfoHolder::Load(LCID lcid)
{
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, lcid, &lib);
    // Type libraries register under their own locale only (0x409); Wine finds
    // them for that locale alone, so a caller's other locale falls back to it.
    if (FAILED(hr) && lcid != 0x409) hr = LoadRegTypeLib(libid_, major_, minor_, 0x409, &lib);
    if (FAILED(hr)) return hr;
    ITypeInfo* ti = nullptr;
    hr = lib->GetTypeInfoOfGuid(iid_, &ti);
    lib->Release();
    if (FAILED(hr)) return hr;

    TYPEATTR* attr = nullptr;
    hr = ti->GetTypeAttr(&attr);
    if (FAILED(hr)) {
        ti->Release();
        return hr;
    }
    UINT funcs = attr->cFuncs;
    ti->ReleaseTypeAttr(attr);
    names_ = new (std::nothrow) Name[funcs ? funcs : 1];
    nameCount_ = 0;
    if (names_) {
        for (UINT i = 0; i < funcs; ++i) {
            FUNCDESC* fd = nullptr;
            if (FAILED(ti->GetFuncDesc(i, &fd))) continue;
            BSTR name = nullptr;
            UINT got = 0;
            if (SUCCEEDED(ti->GetNames(fd->memid, &name, 1, &got)) && got == 1)
                names_[nameCount_++] = Name{name, fd->memid};
            ti->ReleaseFuncDesc(fd);
        }
    }
    typeInfo_.store(ti, std::memory_order_release);
    if (!loaded_) Module::get().AtEnd(&TypeInfoHolder::ReleaseAll);
    next_ = loaded_;
    loaded_ = this;
    return S_OK;
}

HRESULT TypeInfoHolder::Get(LCID lcid, ITypeInfo** out)
{
    if (!typeInfo_.load(std::memory_order_acquire)) {
        ModuleLockGuard guard;
        if (!typeInfo_.load(std::memory_order_relaxed)) {
            HRESULT hr = Load(lcid);
            if (FAILED(hr)) return hr;
        }
    }
    ITypeInfo* ti = typeInfo_.load(std::memory_order_acquire);
    ti->AddRef();
    *out = ti;
    return S_OK;
}

HRESULT TypeInfoHolder::GetIDsOfNames(LCID lcid, LPOLESTR* names, UINT count, DISPID* ids)
{
    ITypeInfo* ti = nullptr;
    HRESULT hr = Get(lcid, &ti);
    if (FAILED(hr)) return hr;
    if (count == 1 && names && names[0] && ids) {
        for (UINT i = nameCount_; i-- > 0;) {
            if (wcscmp(names_[i].name, names[0]) == 0) {
                ids[0] = names_[i].id;
                ti->Release();
                return S_OK;
            }
        }
    }
    hr = ti->GetIDsOfNames(names, count, ids);
    ti->Release();
    return hr;
}

void TypeInfoHolder::Release()
{
    for (UINT i = 0; i < nameCount_; ++i) SysFreeString(names_[i].name);
    delete[] names_;
    names_ = nullptr;
    nameCount_ = 0;
    if (ITypeInfo* ti = typeInfo_.exchange(nullptr)) ti->Release();
}

void TypeInfoHolder::ReleaseAll()
{
    for (TypeInfoHolder* h = loaded_; h; h = h->next_) h->Release();
    loaded_ = nullptr;
}

} // namespace atl
