#include "bytes.h"

#include <cstdint>

namespace soaptk {

HRESULT ReadUpTo(IStream* stream, size_t limit, std::vector<BYTE>& out, bool& ended)
{
    ended = false;
    RETURN_HR_IF_NULL(E_POINTER, stream);
    // Grows with what actually arrives; nothing is sized from a declared length.
    BYTE block[65536];
    while (limit > 0) {
        const ULONG want = limit < sizeof block ? static_cast<ULONG>(limit) : static_cast<ULONG>(sizeof block);
        ULONG got = 0;
        HRESULT hr = stream->Read(block, want, &got);
        if (FAILED(hr)) return hr;
        if (got > want) return E_UNEXPECTED;
        out.insert(out.end(), block, block + got);
        limit -= got;
        if (got == 0 || hr == S_FALSE) {
            ended = true;
            break;
        }
    }
    return S_OK;
}

HRESULT ReadAll(IStream* stream, std::vector<BYTE>& out)
{
    out.clear();
    bool ended = false;
    return ReadUpTo(stream, SIZE_MAX, out, ended);
}

HRESULT WriteAll(IStream* stream, const void* data, size_t size)
{
    RETURN_HR_IF_NULL(E_POINTER, stream);
    const BYTE* p = static_cast<const BYTE*>(data);
    while (size > 0) {
        ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        ULONG written = 0;
        RETURN_IF_FAILED(stream->Write(p, chunk, &written));
        if (written == 0) return STG_E_MEDIUMFULL;
        p += written;
        size -= written;
    }
    return S_OK;
}

HRESULT Rewind(IStream* stream)
{
    LARGE_INTEGER zero{};
    return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT StreamOnBytes(const BYTE* data, size_t size, com_ptr<IStream>& out)
{
    com_ptr<IStream> stream;
    RETURN_IF_FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    RETURN_IF_FAILED(WriteAll(stream.get(), data, size));
    RETURN_IF_FAILED(Rewind(stream.get()));
    out = std::move(stream);
    return S_OK;
}

std::string ToUtf8(const wchar_t* text, size_t length)
{
    std::string out = lintrop::Narrow(CP_UTF8, text, length);
    if (out.empty() && text && length) throw std::bad_alloc();
    return out;
}

HRESULT BstrOut(const std::wstring& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace soaptk
