// One holder for every kind of handle the component owns: registry keys,
// WinInet handles, files, events and threads, and the blocks the platform
// allocates for its callers (LocalAlloc, CoTaskMemAlloc). A kind is its
// traits: the handle type, the value that means none, and the call that
// closes one.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <wininet.h>

#include "ignore.h"

namespace lintrop {

template <class Traits>
class unique_any {
public:
    using type = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(type h) noexcept : h_(h) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& o) noexcept : h_(o.release()) {}
    unique_any& operator=(unique_any&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~unique_any() { reset(); }

    type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::none(); }

    // Takes `h` and closes what was held before (unless it is `h` itself).
    void reset(type h = Traits::none()) noexcept
    {
        const type old = h_;
        h_ = h;
        // A caller that acts on a failed close calls close() instead.
        if (old != Traits::none() && old != h) IgnoreFailure(Traits::close(old));
    }
    type release() noexcept
    {
        const type h = h_;
        h_ = Traits::none();
        return h;
    }
    // Closes now and says whether the close itself succeeded (true when
    // nothing was held): a file's last bytes can still fail there.
    bool close() noexcept
    {
        const type old = release();
        return old == Traits::none() || Traits::close(old);
    }
    // The out place of a call that hands back a handle. The place is always
    // empty: whatever the holder held is closed first, so nothing leaks and a
    // call that fails without writing leaves the holder empty, never stale.
    type* put() noexcept
    {
        reset();
        return &h_;
    }

private:
    type h_ = Traits::none();
};

struct hkey_traits {
    using type = HKEY;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept { return RegCloseKey(h) == ERROR_SUCCESS; }
};

struct hinternet_traits {
    using type = HINTERNET;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept { return InternetCloseHandle(h) != FALSE; }
};

// Files: CreateFile answers INVALID_HANDLE_VALUE for none.
struct file_traits {
    using type = HANDLE;
    static type none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool close(type h) noexcept { return CloseHandle(h) != FALSE; }
};

// Events, threads and the other kernel objects whose calls answer null for none.
struct kernel_traits {
    using type = HANDLE;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept { return CloseHandle(h) != FALSE; }
};

struct bcrypt_algorithm_traits {
    using type = BCRYPT_ALG_HANDLE;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept { return BCryptCloseAlgorithmProvider(h, 0) >= 0; }
};

struct bcrypt_hash_traits {
    using type = BCRYPT_HASH_HANDLE;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept { return BCryptDestroyHash(h) >= 0; }
};

template <class T>
struct local_memory_traits {
    using type = T*;
    static type none() noexcept { return nullptr; }
    static bool close(type p) noexcept { return LocalFree(p) == nullptr; }
};

template <class T>
struct task_memory_traits {
    using type = T*;
    static type none() noexcept { return nullptr; }
    static bool close(type p) noexcept
    {
        CoTaskMemFree(p);
        return true;
    }
};

// A moveable global block, held locked while its bytes are in use (the
// holder's owner unlocks it around a reallocation or a hand-over).
struct locked_global_traits {
    using type = HGLOBAL;
    static type none() noexcept { return nullptr; }
    static bool close(type h) noexcept
    {
        GlobalUnlock(h);
        return GlobalFree(h) == nullptr;
    }
};

using unique_hkey = unique_any<hkey_traits>;
using unique_hinternet = unique_any<hinternet_traits>;
using unique_file = unique_any<file_traits>;
using unique_kernel = unique_any<kernel_traits>;
using unique_locked_hglobal = unique_any<locked_global_traits>;
using unique_bcrypt_algorithm = unique_any<bcrypt_algorithm_traits>;
using unique_bcrypt_hash = unique_any<bcrypt_hash_traits>;
// FormatMessage's and CryptProtectData's blocks.
template <class T>
using unique_local = unique_any<local_memory_traits<T>>;
// ProgIDFromCLSID's and the other COM out strings.
template <class T>
using unique_cotaskmem = unique_any<task_memory_traits<T>>;

} // namespace lintrop
