#include "chunklist.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "chunker.h"
#include "core/com.h"
#include "core/namespaces.h"
#include "digest.h"

namespace quandix {

using lintrop::unique_bstr;

namespace {

constexpr size_t kReadBlock = 1 << 20;
// Bytes of the digest kept as the check value (96 bits) and as the ID (48 bits).
constexpr size_t kCheckBytes = 12;
constexpr size_t kIdBytes = 6;

struct Chunk {
    uint32_t length;
    uint32_t occurrence; // 1 for the first chunk with this ID text, 2 for the next, ...
    uint8_t digest[kCheckBytes];
};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// IDs go into queries between apostrophes and into attributes: letters,
// digits, '-' and '_' only.
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

wchar_t* EncodeBase64(const uint8_t* s, size_t n, const char* alphabet, bool pad, wchar_t* d)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
        d[0] = alphabet[v >> 18];
        d[1] = alphabet[(v >> 12) & 63];
        d[2] = alphabet[(v >> 6) & 63];
        d[3] = alphabet[v & 63];
        d += 4;
    }
    if (i < n) {
        uint32_t v = uint32_t(s[i]) << 16 | (i + 1 < n ? uint32_t(s[i + 1]) << 8 : 0);
        *d++ = alphabet[v >> 18];
        *d++ = alphabet[(v >> 12) & 63];
        if (i + 1 < n) *d++ = alphabet[(v >> 6) & 63];
        else if (pad) *d++ = L'=';
        if (pad) *d++ = L'=';
    }
    return d;
}

std::wstring SystemMessage(HRESULT hr)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring message;
    if (n && text) message.assign(text, n);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) {
        wchar_t code[16];
        swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
        message = code;
    }
    return message;
}

// The file, open for reading with writers kept out.
class InputFile {
public:
    ~InputFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HRESULT Open(const wchar_t* path)
    {
        handle_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
        return Stamp(opened_);
    }
    uint64_t Size() const { return uint64_t(opened_.nFileSizeHigh) << 32 | opened_.nFileSizeLow; }
    // Reads until `wanted` bytes or the end of the file.
    HRESULT Read(uint8_t* buffer, size_t wanted, size_t* got)
    {
        *got = 0;
        while (*got < wanted) {
            size_t part = wanted - *got;
            DWORD n = 0;
            if (!ReadFile(handle_, buffer + *got, part > kReadBlock ? DWORD(kReadBlock) : DWORD(part), &n, nullptr))
                return HRESULT_FROM_WIN32(GetLastError());
            if (n == 0) break;
            *got += n;
        }
        return S_OK;
    }
    // Back to the start for the second pass, failing when the file has
    // changed since it was opened (a process outside the platform's sharing
    // rules may still write to it).
    HRESULT Rewind()
    {
        BY_HANDLE_FILE_INFORMATION now;
        RETURN_IF_FAILED(Stamp(now));
        if (now.nFileSizeHigh != opened_.nFileSizeHigh || now.nFileSizeLow != opened_.nFileSizeLow ||
            CompareFileTime(&now.ftLastWriteTime, &opened_.ftLastWriteTime) != 0)
            return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN)) return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }

private:
    HRESULT Stamp(BY_HANDLE_FILE_INFORMATION& info)
    {
        if (!GetFileInformationByHandle(handle_, &info)) return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION opened_ = {};
};

struct Layout {
    uint64_t size = 0;
    ChunkParams params = {};
    std::vector<Chunk> chunks;
};

// One writing routine for both passes over the text: the counting sink
// measures it, the writing sink fills the result, so the two cannot differ.
template <class Sink>
class ListWriter {
public:
    explicit ListWriter(Sink& sink) : sink_(sink) {}

    HRESULT Write(const Layout& layout, bool withData)
    {
        Lit(L"<m:ChunkList xmlns:m=\"" LINTROP_NS_MODULE L"\" m:Algorithm=\"gear-cdc-1\" m:Size=\"");
        Number(layout.size);
        Lit(L"\" m:MinSize=\"");
        Number(layout.params.minSize);
        Lit(L"\" m:AverageSize=\"");
        Number(layout.params.averageSize);
        Lit(L"\" m:MaxSize=\"");
        Number(layout.params.maxSize);
        Lit(L"\"><m:Order>");
        for (size_t i = 0; i < layout.chunks.size(); ++i) {
            if (i) Lit(L" ");
            Id(layout.chunks[i]);
        }
        Lit(L"</m:Order>");
        for (const Chunk& c : layout.chunks) {
            Lit(L"<m:Chunk ID=\"");
            Id(c);
            Lit(L"\"><m:DataCRC>");
            wchar_t check[Base64Length(kCheckBytes)];
            sink_.Text(check, EncodeBase64(c.digest, kCheckBytes, kBase64, true, check) - check);
            Lit(L"</m:DataCRC>");
            if (withData) {
                Lit(L"<m:Data>");
                RETURN_IF_FAILED(sink_.Data(c.length));
                Lit(L"</m:Data>");
            }
            Lit(L"</m:Chunk>");
        }
        Lit(L"</m:ChunkList>");
        return S_OK;
    }

private:
    template <size_t N>
    void Lit(const wchar_t (&text)[N])
    {
        sink_.Text(text, N - 1);
    }
    void Number(uint64_t v)
    {
        wchar_t digits[24];
        size_t n = 0;
        do {
            digits[sizeof digits / sizeof digits[0] - 1 - n++] = wchar_t(L'0' + v % 10);
            v /= 10;
        } while (v);
        sink_.Text(digits + sizeof digits / sizeof digits[0] - n, n);
    }
    void Id(const Chunk& c)
    {
        wchar_t id[Base64Length(kIdBytes)];
        sink_.Text(id, EncodeBase64(c.digest, kIdBytes, kBase64Url, false, id) - id);
        if (c.occurrence > 1) {
            Lit(L"~");
            Number(c.occurrence);
        }
    }

    Sink& sink_;
};

class Counter {
public:
    void Text(const wchar_t*, size_t n) { length += n; }
    HRESULT Data(uint32_t bytes)
    {
        length += Base64Length(bytes);
        return S_OK;
    }
    uint64_t length = 0;
};

// Fills the result; the chunks' data come from the file in order.
class Filler {
public:
    Filler(wchar_t* begin, wchar_t* end, InputFile& file, std::vector<uint8_t>& buffer)
        : p_(begin), end_(end), file_(file), buffer_(buffer)
    {
    }
    void Text(const wchar_t* text, size_t n)
    {
        if (n > size_t(end_ - p_)) n = end_ - p_; // never: the counter measured the same text
        memcpy(p_, text, n * sizeof(wchar_t));
        p_ += n;
    }
    HRESULT Data(uint32_t bytes)
    {
        size_t got = 0;
        RETURN_IF_FAILED(file_.Read(buffer_.data(), bytes, &got));
        if (got != bytes) return HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
        if (Base64Length(bytes) > size_t(end_ - p_)) return E_UNEXPECTED;
        p_ = EncodeBase64(buffer_.data(), bytes, kBase64, true, p_);
        return S_OK;
    }
    bool Full() const { return p_ == end_; }

private:
    wchar_t* p_;
    wchar_t* end_;
    InputFile& file_;
    std::vector<uint8_t>& buffer_;
};

// First pass: cut the file into chunks and hash each one.
HRESULT CutAndHash(InputFile& file, std::vector<uint8_t>& buffer, Layout& layout)
{
    Sha256 sha;
    RETURN_IF_FAILED(sha.Open());
    const size_t max = layout.params.maxSize;
    size_t begin = 0, end = 0;
    bool eof = false;
    for (;;) {
        if (!eof && end - begin < max) {
            memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            size_t got = 0;
            RETURN_IF_FAILED(file.Read(buffer.data() + end, buffer.size() - end, &got));
            eof = end + got < buffer.size();
            end += got;
        }
        if (begin == end) break;
        size_t cut = FindCut(buffer.data() + begin, end - begin, layout.params);
        uint8_t digest[Sha256::kSize];
        RETURN_IF_FAILED(sha.Digest(buffer.data() + begin, cut, digest));
        Chunk c;
        c.length = static_cast<uint32_t>(cut);
        c.occurrence = 1;
        memcpy(c.digest, digest, kCheckBytes);
        layout.chunks.push_back(c);
        layout.size += cut;
        begin += cut;
    }
    // Repeated content (and the rare equal ID prefix) gets "~2", "~3", ...
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(layout.chunks.size());
    for (Chunk& c : layout.chunks) {
        uint64_t key = 0;
        memcpy(&key, c.digest, kIdBytes);
        c.occurrence = ++seen[key];
    }
    return S_OK;
}

HRESULT Fail(HRESULT hr, const wchar_t* what, const wchar_t* path, std::wstring& error)
{
    error = what;
    error += L" \"";
    error += path;
    error += L"\": ";
    error += SystemMessage(hr);
    return hr;
}

} // namespace

HRESULT BuildChunkListText(const wchar_t* path, bool withData, BSTR* out, std::wstring& error)
{
    *out = nullptr;
    InputFile file;
    HRESULT hr = file.Open(path);
    if (FAILED(hr)) return Fail(hr, L"Cannot open the file", path, error);

    Layout layout;
    // The size at opening chooses the chunk sizes; the list states what was read.
    layout.params = ChooseChunkParams(file.Size());
    std::vector<uint8_t> buffer(layout.params.maxSize + (kReadBlock > 2 * size_t(layout.params.maxSize)
                                                              ? kReadBlock
                                                              : 2 * size_t(layout.params.maxSize)));
    hr = CutAndHash(file, buffer, layout);
    if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);

    Counter counter;
    ListWriter<Counter>(counter).Write(layout, withData);
    // A BSTR counts its bytes in 32 bits.
    if (counter.length >= 0x7FFFFFF0u / sizeof(wchar_t))
        return Fail(E_OUTOFMEMORY, L"The chunk list is too large for the file", path, error);
    unique_bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(counter.length)));
    if (!text) return Fail(E_OUTOFMEMORY, L"No memory for the chunk list of the file", path, error);

    if (withData) {
        hr = file.Rewind();
        if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);
    }
    Filler filler(text.get(), text.get() + counter.length, file, buffer);
    hr = ListWriter<Filler>(filler).Write(layout, withData);
    if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);
    if (!filler.Full()) return Fail(E_UNEXPECTED, L"Cannot build the chunk list of the file", path, error);
    *out = text.release();
    return S_OK;
}

} // namespace quandix
