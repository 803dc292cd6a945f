// COM object machinery: a class states its interfaces once,
//     class CThing : public atl::Implements<CThing, ISupportErrorInfo, IThing> { ... };
// and is created as atl::ComObject<CThing> (stand-alone) or atl::ComAggObject<CThing>
// (aggregated by an outer object). Interfaces derived from IDispatch also answer
// IID_IDispatch; IUnknown and IDispatch give the first dispatch interface listed.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <new>
#include <tuple>
#include <type_traits>

#include "atlmodule.h"
#include "base/errors.h"

namespace atl {

// The interface a base class implements: the class itself, or the interface
// named by its `interface_type` (implementation helpers such as Dispatch<I>).
template <class T, class = void>
struct interface_of {
    using type = T;
};
template <class T>
struct interface_of<T, std::void_t<typename T::interface_type>> {
    using type = typename T::interface_type;
};

template <class Derived, class... Interfaces>
class Implements : public Interfaces... {
public:
    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;

protected:
    Implements() { Module::get().Lock(); }
    virtual ~Implements() { Module::get().Unlock(); }

    // Non-delegating QueryInterface over the listed interfaces; no AddRef.
    void* FindInterface(REFIID iid)
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) return Identity(iid);
        void* found = nullptr;
        ((found || !(iid == __uuidof(typename interface_of<Interfaces>::type)) ? 0 : (found = static_cast<typename interface_of<Interfaces>::type*>(static_cast<Interfaces*>(this)), 0)),
         ...);
        return found;
    }

    // The controlling IUnknown of a delegating object, or none when stand-alone.
    IUnknown* outer_ = nullptr;

public:
    // The body of an automation member, run as one call of the host's:
    // - the thread's error information is cleared first (and again after a
    //   success), so that what a host reads after the call is this call's: a
    //   success, or a failure that describes nothing, leaves none;
    // - the object holds a reference to itself until the body returns: a
    //   host may release its last one from inside anything the body calls
    //   out to (a progress report, a dialog's message loop), and the call
    //   still ends on a live object, the object going afterwards;
    // - any exception is answered with "Exception in Lintrop" and
    //   DISP_E_EXCEPTION, the class's ErrorClass() reporting.
    template <class F>
    HRESULT Member(F&& body) noexcept
    {
        lintrop::IgnoreFailure(SetErrorInfo(0, nullptr));  // it only fails without COM, where none is held
        IUnknown* self = static_cast<IUnknown*>(Identity(IID_IUnknown));
        self->AddRef();
        const HRESULT hr = lintrop::MemberBoundary(Derived::ErrorClass(), static_cast<F&&>(body));
        // A success leaves none either, whatever a step on its way reported.
        if (SUCCEEDED(hr)) lintrop::IgnoreFailure(SetErrorInfo(0, nullptr));
        self->Release();  // possibly the last: nothing of the object is touched after it
        return hr;
    }

protected:

    template <class, class...>
    friend class Implements;
    template <class>
    friend class ComObject;
    template <class>
    friend class ComContained;
    template <class>
    friend class ComAggObject;

private:
    template <class I>
    void* AsDispatch()
    {
        using Itf = typename interface_of<I>::type;
        if constexpr (std::is_base_of<IDispatch, Itf>::value)
            return static_cast<IDispatch*>(static_cast<Itf*>(static_cast<I*>(this)));
        else
            return nullptr;
    }

    void* Identity(REFIID iid)
    {
        void* dispatch = nullptr;
        ((dispatch = dispatch ? dispatch : AsDispatch<Interfaces>()), ...);
        if (dispatch) return dispatch;
        if (iid == IID_IDispatch) return nullptr;
        return static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
    }
};

namespace detail {

// Makes an object, answers `iid` and lets the object die when that fails. A
// constructor that runs out of memory answers E_OUTOFMEMORY, never throws.
template <class Make>
HRESULT Deliver(Make&& make, REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    IUnknown* obj = nullptr;
    RETURN_IF_FAILED(lintrop::ExceptionBoundary([&]() -> HRESULT {
        obj = make();
        return S_OK;
    }));
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

} // namespace detail

// Stand-alone object: owns its reference count (plain counter: apartment objects).
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(static_cast<Args&&>(args)...)
    {
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = this->FindInterface(iid);
        if (!*out) return E_NOINTERFACE;
        ++refs_;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

    // Creates an object and answers one of its interfaces; the object dies on failure.
    template <class... Args>
    static HRESULT CreateInstance(REFIID iid, void** out, Args&&... args)
    {
        return detail::Deliver(
            [&]() -> IUnknown* {
                auto* obj = new (std::nothrow) ComObject<T>(static_cast<Args&&>(args)...);
                return obj ? static_cast<IUnknown*>(obj->FindInterface(IID_IUnknown)) : nullptr;
            },
            iid, out);
    }

private:
    ULONG refs_ = 0;
};

// The object inside an aggregate: every interface it hands out delegates to the outer object.
template <class T>
class ComContained final : public T {
public:
    explicit ComContained(IUnknown* outer) { this->outer_ = outer; }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->outer_->Release(); }
};

// Aggregatable object: this IUnknown is the inner, non-delegating one given to the outer object.
template <class T>
class ComAggObject final : public IUnknown {
public:
    explicit ComAggObject(IUnknown* outer) : contained_(outer) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = contained_.FindInterface(iid);
        if (!*out) return E_NOINTERFACE;
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out)
    {
        return detail::Deliver([&]() -> IUnknown* { return new (std::nothrow) ComAggObject<T>(outer); }, iid, out);
    }

    T& object() { return contained_; }

private:
    virtual ~ComAggObject() = default;
    ULONG refs_ = 0;
    ComContained<T> contained_;
};

} // namespace atl
