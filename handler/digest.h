// SHA-256 from the platform's CNG provider, kept open for one chunk list.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>

namespace quandix {

class Sha256 {
public:
    static constexpr size_t kSize = 32;

    Sha256() = default;
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    HRESULT Open();
    HRESULT Digest(const void* data, size_t length, uint8_t (&out)[kSize]);

private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
};

} // namespace quandix
