#include "digest.h"

namespace quandix {

namespace {

HRESULT FromStatus(NTSTATUS status) { return status >= 0 ? S_OK : HRESULT_FROM_NT(status); }

} // namespace

Sha256::~Sha256()
{
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
}

HRESULT Sha256::Open()
{
    if (alg_) return S_OK;
    return FromStatus(BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
}

HRESULT Sha256::Digest(const void* data, size_t length, uint8_t (&out)[kSize])
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: the provider allocates the hash state itself.
    HRESULT hr = FromStatus(BCryptCreateHash(alg_, &hash, nullptr, 0, nullptr, 0, 0));
    if (FAILED(hr)) return hr;
    const UCHAR* p = static_cast<const UCHAR*>(data);
    while (SUCCEEDED(hr) && length > 0) {
        ULONG part = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        hr = FromStatus(BCryptHashData(hash, const_cast<UCHAR*>(p), part, 0));
        p += part;
        length -= part;
    }
    if (SUCCEEDED(hr)) hr = FromStatus(BCryptFinishHash(hash, out, kSize, 0));
    BCryptDestroyHash(hash);
    return hr;
}

} // namespace quandix
