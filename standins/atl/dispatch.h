// IDispatch answered from a registered type library, and ISupportErrorInfo for
// one interface. Used as interface entries of atl::Implements:
//     atl::Implements<C, atl::SupportErrorInfo<IThing>, atl::Dispatch<IThing, LIBID_X>>
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>

#include "atlmodule.h"

namespace atl {

// One type description per interface, loaded on first need and kept until the
// module ends, with its member names cached for exact-case lookups.
class TypeInfoHolder {
public:
    TypeInfoHolder(const GUID& libid, const IID& iid, WORD major, WORD minor)
        : libid_(libid), iid_(iid), major_(major), minor_(minor)
    {
    }
    HRESULT Get(LCID lcid, ITypeInfo** out);
    HRESULT GetIDsOfNames(LCID lcid, LPOLESTR* names, UINT count, DISPID* ids);

private:
    HRESULT Load(LCID lcid);
    static void ReleaseAll();
    void Release();

    struct Name {
        BSTR name;
        DISPID id;
    };
    const GUID& libid_;
    const IID& iid_;
    WORD major_, minor_;
    // Published last, after the name cache: read without the lock.
    std::atomic<ITypeInfo*> typeInfo_{nullptr};
    Name* names_ = nullptr;
    UINT nameCount_ = 0;
    TypeInfoHolder* next_ = nullptr;
    static TypeInfoHolder* loaded_;
};

template <class I, const GUID& Libid, WORD Major = 1, WORD Minor = 0>
class Dispatch : public I {
public:
    using interface_type = I;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return holder().Get(lcid, out);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return holder().GetIDsOfNames(lcid, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override
    {
        // The identifier is reserved and must be IID_NULL, as the platform's own dispatch demands.
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = holder().Get(lcid, &ti);
        if (FAILED(hr)) return hr;
        hr = ti->Invoke(static_cast<I*>(this), id, flags, params, result, excep, argErr);
        ti->Release();
        return hr;
    }

private:
    static TypeInfoHolder& holder()
    {
        static TypeInfoHolder h(Libid, __uuidof(I), Major, Minor);
        return h;
    }
};

template <class I>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    using interface_type = ISupportErrorInfo;
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == __uuidof(I) ? S_OK : S_FALSE;
    }
};

} // namespace atl
