// Small RAII layer for COM: owned interface pointers, BSTRs and VARIANTs, and
// HRESULT plumbing. Every interface, string and variant in the component lives
// in one of these holders so that no return path leaks or double-releases.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <new>
#include <utility>

#include "ignore.h"

#define RETURN_IF_FAILED(expr)                                                                     \
    do {                                                                                           \
        HRESULT hr_ = (expr);                                                                      \
        if (FAILED(hr_)) return hr_;                                                               \
    } while (0)

#define RETURN_HR_IF_NULL(hr, ptr)                                                                 \
    do {                                                                                           \
        if ((ptr) == nullptr) return (hr);                                                         \
    } while (0)

namespace lintrop {

// Thrown where a string copy fails inside members that answer through the
// catch-all ("Exception in Lintrop").
struct alloc_failure {};

template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    explicit com_ptr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    com_ptr(const com_ptr& o) noexcept : p_(o.p_) { if (p_) p_->AddRef(); }
    com_ptr(com_ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~com_ptr() { reset(); }

    com_ptr& operator=(const com_ptr& o) noexcept
    {
        if (o.p_) o.p_->AddRef();
        reset();
        p_ = o.p_;
        return *this;
    }
    com_ptr& operator=(com_ptr&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Takes ownership of an already counted pointer.
    static com_ptr attach(T* p) noexcept
    {
        com_ptr r;
        r.p_ = p;
        return r;
    }
    T* detach() noexcept
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset() noexcept
    {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    // Out place for functions that hand back a counted pointer. The place is
    // always empty: what the holder held is released first (as for every
    // holder here and in handles.h).
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // The object's interface U, its id taken from the type, so that the id
    // and the holder cannot disagree: E_POINTER for an empty holder, the
    // object's answer (E_NOINTERFACE, `out` empty) otherwise.
    template <class U>
    HRESULT query(com_ptr<U>& out) const noexcept
    {
        return query(__uuidof(U), out);
    }
    // The same, for a caller that only asks whether the object has it.
    template <class U>
    com_ptr<U> query() const noexcept
    {
        com_ptr<U> out;
        query(out);
        return out;
    }
    // For an id the type does not name: an IUnknown or IDispatch view of
    // another interface, or an interface whose header gives no __uuidof
    // (mingw's msxml2.h for the DOM interfaces).
    template <class U>
    HRESULT query(REFIID iid, com_ptr<U>& out) const noexcept
    {
        out = nullptr;
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out.put_void());
    }

    // Hands a counted copy to an out place.
    HRESULT copy_to(T** out) const noexcept
    {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

private:
    T* p_ = nullptr;
};

// An out place of an interface pointer: E_POINTER when missing, else cleared.
template <class T>
HRESULT ClearOut(T** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
}

template <class T>
HRESULT create_instance(REFCLSID clsid, REFIID iid, com_ptr<T>& out)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.put_void());
}

class unique_bstr {
public:
    unique_bstr() noexcept = default;
    explicit unique_bstr(BSTR b) noexcept : b_(b) {}
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;
    unique_bstr(unique_bstr&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    unique_bstr& operator=(unique_bstr&& o) noexcept
    {
        if (this != &o) {
            reset(o.b_);
            o.b_ = nullptr;
        }
        return *this;
    }
    ~unique_bstr() { reset(); }

    // Copies of wide text; nullptr on allocation failure (or null input).
    static unique_bstr copy(const OLECHAR* s) noexcept { return unique_bstr(s ? SysAllocString(s) : nullptr); }
    static unique_bstr copy(const OLECHAR* s, UINT len) noexcept { return unique_bstr(SysAllocStringLen(s, len)); }
    // A copy that keeps embedded NULs of a BSTR.
    static unique_bstr copy_bstr(BSTR s) noexcept
    {
        return unique_bstr(s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr);
    }
    // Same as copy_bstr but throws alloc_failure when a non-null source cannot be copied.
    static unique_bstr copy_or_throw(BSTR s)
    {
        unique_bstr r = copy_bstr(s);
        if (s && !r) throw alloc_failure();
        return r;
    }

    void reset(BSTR b = nullptr) noexcept
    {
        if (b_ && b_ != b) SysFreeString(b_);
        b_ = b;
    }
    BSTR* put() noexcept
    {
        reset();
        return &b_;
    }
    BSTR release() noexcept
    {
        BSTR b = b_;
        b_ = nullptr;
        return b;
    }
    BSTR get() const noexcept { return b_; }
    UINT length() const noexcept { return b_ ? SysStringLen(b_) : 0; }
    bool empty() const noexcept { return length() == 0; }
    explicit operator bool() const noexcept { return b_ != nullptr; }

private:
    BSTR b_ = nullptr;
};

class unique_variant {
public:
    unique_variant() noexcept { VariantInit(&v_); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    unique_variant(unique_variant&& o) noexcept
    {
        v_ = o.v_;
        VariantInit(&o.v_);
    }
    unique_variant& operator=(unique_variant&& o) noexcept
    {
        if (this != &o) {
            IgnoreFailure(VariantClear(&v_));  // an owned variant: only a bad type fails, and then nothing is held
            v_ = o.v_;
            VariantInit(&o.v_);
        }
        return *this;
    }
    ~unique_variant() { IgnoreFailure(VariantClear(&v_)); }

    VARIANT* put() noexcept
    {
        IgnoreFailure(VariantClear(&v_));
        return &v_;
    }
    VARIANT* get() noexcept { return &v_; }
    const VARIANT* get() const noexcept { return &v_; }
    VARIANT* operator->() noexcept { return &v_; }
    // Moves the value into a caller's place (which must be clear).
    void release_to(VARIANT* out) noexcept
    {
        *out = v_;
        VariantInit(&v_);
    }

private:
    VARIANT v_;
};

// Variants for property puts of the toolkit objects.
inline unique_variant variant_of(const wchar_t* s)
{
    unique_variant v;
    V_VT(v.get()) = VT_BSTR;
    V_BSTR(v.get()) = SysAllocString(s);
    if (!V_BSTR(v.get())) V_VT(v.get()) = VT_EMPTY;
    return v;
}

inline unique_variant variant_of(bool b)
{
    unique_variant v;
    V_VT(v.get()) = VT_BOOL;
    V_BOOL(v.get()) = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

} // namespace lintrop
