// Helpers of the toolkit tests: objects created through the registered DLL,
// byte streams, and DIME messages built record by record.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <string>

#include "SoapToolkit30.h"
#include "arch.h"
#include "check.h"
#include "helpers.h"
#include "base/com.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

template <class T>
com_ptr<T> Create(REFCLSID clsid, REFIID iid)
{
    com_ptr<T> object;
    CHECK_HR(S_OK, lintrop::create_instance(clsid, iid, object));
    return object;
}

// CHECK_WSTR for texts held by value (temporaries would die before the check).
#define CHECK_TEXT(expected, actual)                                                               \
    do {                                                                                           \
        std::wstring e_text_ = (expected), a_text_ = (actual);                                     \
        CHECK_WSTR(e_text_.c_str(), a_text_.c_str());                                              \
    } while (0)

inline unique_bstr Bstr(const wchar_t* text) { return unique_bstr::copy(text); }

inline com_ptr<IStream> StreamOf(const std::string& bytes)
{
    com_ptr<IStream> stream;
    CHECK_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    ULONG written = 0;
    if (!bytes.empty()) CHECK_HR(S_OK, stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written));
    LARGE_INTEGER zero{};
    CHECK_HR(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    return stream;
}

// The bytes from the stream's current position to its end.
inline std::string StreamBytes(IStream* stream)
{
    std::string out;
    if (!stream) return out;
    char block[4096];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(block, sizeof block, &got)) || got == 0) break;
        out.append(block, got);
    }
    return out;
}

// The whole content of a stream, whatever its position.
inline std::string WholeStream(IStream* stream)
{
    LARGE_INTEGER zero{};
    if (stream) stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return StreamBytes(stream);
}

inline std::wstring Wide(const std::string& utf8)
{
    std::wstring out(utf8.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0],
                                static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

// DIME framing: flags (MB 4, ME 2, CF 1), TYPE_T, then options, id, type and
// data, each padded with zeros to a multiple of four bytes.
enum : int { MB = 4, ME = 2, CF = 1 };
enum : int { T_UNCHANGED = 0, T_MEDIA = 1, T_URI = 2, T_UNKNOWN = 3, T_NONE = 4 };

inline std::string Padded(const std::string& field) { return field + std::string((4 - field.size() % 4) % 4, '\0'); }

inline std::string DimeRecordBytes(int flags, int typeFormat, const std::string& id, const std::string& type,
                                   const std::string& data, const std::string& options = std::string())
{
    std::string h(12, '\0');
    h[0] = static_cast<char>(1 << 3 | flags);
    h[1] = static_cast<char>(typeFormat << 4);
    auto put16 = [&](size_t at, size_t v) {
        h[at] = static_cast<char>(v >> 8 & 0xFF);
        h[at + 1] = static_cast<char>(v & 0xFF);
    };
    put16(2, options.size());
    put16(4, id.size());
    put16(6, type.size());
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>(data.size() >> (24 - 8 * i) & 0xFF);
    return h + Padded(options) + Padded(id) + Padded(type) + Padded(data);
}

constexpr const char* kEnvelopeType = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const wchar_t* kEnvNs = L"http://schemas.xmlsoap.org/soap/envelope/";

inline std::string Envelope(const std::string& body)
{
    return th::ReplyEnvelope(body);
}
