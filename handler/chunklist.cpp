#include "chunklist.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "chunker.h"
#include "longpath.h"
#include "base/base64.h"
#include "base/chunklist.h"
#include "base/com.h"
#include "base/errors.h"
#include "base/handles.h"
#include "base/namespaces.h"
#include "digest.h"
#include "QuandixHandler.h"

namespace quandix {

using lintrop::Base64Length;
using lintrop::EncodeBase64;
using lintrop::kBase64UrlAlphabet;
using lintrop::unique_bstr;

namespace {

constexpr size_t kReadBlock = 1 << 20;
// The first pass reads this much at a time (more when the maximum chunk is
// large): the chunks cut from one block are digested in parallel.
constexpr size_t kBlock = 4 << 20;
// Bytes of the digest kept as the check value (96 bits) and as the ID (48 bits).
constexpr size_t kCheckBytes = 12;
constexpr size_t kIdBytes = 6;

struct Chunk {
    uint64_t offset;
    uint32_t length;
    uint32_t occurrence; // 1 for the first chunk with this ID text, 2 for the next, ...
    uint8_t digest[kCheckBytes];
};

// The platform's text for a code, the code itself when it has none.
std::wstring ProblemText(HRESULT hr)
{
    std::wstring message = lintrop::SystemMessage(hr);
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
    HRESULT Open(const wchar_t* path)
    {
        handle_.reset(CreateFileW(lintrop::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!handle_) return HRESULT_FROM_WIN32(GetLastError());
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
            if (!ReadFile(handle_.get(), buffer + *got, part > kReadBlock ? DWORD(kReadBlock) : DWORD(part), &n, nullptr))
                return HRESULT_FROM_WIN32(GetLastError());
            if (n == 0) break;
            *got += n;
        }
        return S_OK;
    }
    // Fails when the file's size or last-write time moved since it was
    // opened (a process outside the platform's sharing rules may still write
    // to it). Size and time alone: the whole information also asks for the
    // volume's, which costs Wine milliseconds a call.
    HRESULT CheckUnchanged()
    {
        LARGE_INTEGER size;
        FILETIME written;
        if (!GetFileSizeEx(handle_.get(), &size) || !GetFileTime(handle_.get(), nullptr, nullptr, &written))
            return HRESULT_FROM_WIN32(GetLastError());
        if (static_cast<uint64_t>(size.QuadPart) != Size() || CompareFileTime(&written, &opened_.ftLastWriteTime) != 0)
            return QUANDIX_E_FILE_CHANGED;
        return S_OK;
    }
    // To `offset` for the next read, the file checked unchanged first.
    HRESULT Seek(uint64_t offset)
    {
        RETURN_IF_FAILED(CheckUnchanged());
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }

private:
    HRESULT Stamp(BY_HANDLE_FILE_INFORMATION& info)
    {
        if (!GetFileInformationByHandle(handle_.get(), &info)) return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    lintrop::unique_file handle_;
    BY_HANDLE_FILE_INFORMATION opened_ = {};
};

// Reads one chunk's bytes and checks them against its digest.
HRESULT ReadVerified(InputFile& file, Sha256& sha, const Chunk& c, uint8_t* out)
{
    size_t got = 0;
    RETURN_IF_FAILED(file.Read(out, c.length, &got));
    if (got != c.length) return QUANDIX_E_FILE_CHANGED;
    uint8_t digest[Sha256::kSize];
    RETURN_IF_FAILED(sha.Digest(out, c.length, digest));
    return memcmp(digest, c.digest, kCheckBytes) == 0 ? S_OK : QUANDIX_E_FILE_CHANGED;
}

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
    explicit ListWriter(Sink& sink) : sink_(sink), list_(sink) {}

    HRESULT Write(const Layout& layout, bool withData)
    {
        list_.Open({L"gear-cdc-1", layout.size, layout.params.minSize, layout.params.averageSize,
                    layout.params.maxSize});
        list_.OpenOrder();
        for (const Chunk& c : layout.chunks) {
            wchar_t id[kIdLength];
            list_.OrderId(id, Id(c, id));
        }
        list_.CloseOrder();
        for (const Chunk& c : layout.chunks) {
            wchar_t id[kIdLength];
            list_.OpenChunk(id, Id(c, id));
            wchar_t check[Base64Length(kCheckBytes)];
            list_.Check(check, EncodeBase64(c.digest, kCheckBytes, check) - check);
            if (withData) {
                list_.OpenData();
                RETURN_IF_FAILED(sink_.Data(c));
                list_.CloseData();
            }
            list_.CloseChunk();
        }
        list_.Close();
        return S_OK;
    }

private:
    // The ID's digest part, "~" and the occurrence after the first.
    static constexpr size_t kIdLength = Base64Length(kIdBytes) + 12;
    static size_t Id(const Chunk& c, wchar_t (&id)[kIdLength])
    {
        wchar_t* end = EncodeBase64(c.digest, kIdBytes, id, kBase64UrlAlphabet, false);
        if (c.occurrence > 1) end += swprintf(end, id + kIdLength - end, L"~%lu", static_cast<unsigned long>(c.occurrence));
        return static_cast<size_t>(end - id);
    }

    Sink& sink_;
    lintrop::ChunkListWriter<Sink> list_;
};

class Counter {
public:
    void Text(const wchar_t*, size_t n) { length += n; }
    HRESULT Data(const Chunk& c)
    {
        length += Base64Length(c.length);
        return S_OK;
    }
    uint64_t length = 0;
};

// Fills the result; the chunks' data come from the file in order, each
// checked against the digest the first pass made of it.
class Filler {
public:
    Filler(wchar_t* begin, wchar_t* end, InputFile& file, Sha256& sha, std::vector<uint8_t>& buffer)
        : p_(begin), end_(end), file_(file), sha_(sha), buffer_(buffer)
    {
    }
    void Text(const wchar_t* text, size_t n)
    {
        if (n > size_t(end_ - p_)) n = end_ - p_; // never: the counter measured the same text
        memcpy(p_, text, n * sizeof(wchar_t));
        p_ += n;
    }
    HRESULT Data(const Chunk& c)
    {
        RETURN_IF_FAILED(ReadVerified(file_, sha_, c, buffer_.data()));
        if (Base64Length(c.length) > size_t(end_ - p_)) return E_UNEXPECTED;
        p_ = EncodeBase64(buffer_.data(), c.length, p_);
        return S_OK;
    }
    bool Full() const { return p_ == end_; }

private:
    wchar_t* p_;
    wchar_t* end_;
    InputFile& file_;
    Sha256& sha_;
    std::vector<uint8_t>& buffer_;
};

// Worker threads for the digests beside the caller's: up to seven, the
// machine's other processors allowing (the first pass is what a first upload
// waits for before its first byte).
unsigned DigestWorkers()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const unsigned others = info.dwNumberOfProcessors > 1 ? info.dwNumberOfProcessors - 1 : 0;
    return others < 7 ? others : 7;
}

// First pass: cut the file into chunks, block by block, and digest each
// block's chunks in parallel. The buffer's two halves take turns: the next
// block is read and cut in one while the workers digest the chunks of the
// other. A cut depends only on the bytes from its chunk's start (at most a
// maximum chunk, all of them in the block), so any block size gives the same
// cuts.
HRESULT CutAndHash(InputFile& file, std::vector<uint8_t>& buffer, Layout& layout)
{
    std::vector<ParallelDigests::Job> rounds[2];
    ParallelDigests digests;  // after the rounds: one in flight ends before they go
    RETURN_IF_FAILED(digests.Start(DigestWorkers()));
    std::vector<ParallelDigests::Job>* flying = nullptr;
    // The chunks of the round in flight, once digested, in file order.
    const auto land = [&]() -> HRESULT {
        if (!flying) return S_OK;
        RETURN_IF_FAILED(digests.Finish());
        for (const ParallelDigests::Job& job : *flying) {
            Chunk c;
            c.offset = layout.size;
            c.length = static_cast<uint32_t>(job.length);
            c.occurrence = 1;
            memcpy(c.digest, job.digest, kCheckBytes);
            layout.chunks.push_back(c);
            layout.size += job.length;
        }
        flying = nullptr;
        return S_OK;
    };
    const size_t max = layout.params.maxSize;
    const size_t half = buffer.size() / 2;  // the caller's buffer holds at least three maximum chunks
    uint8_t* const halves[2] = {buffer.data(), buffer.data() + half};
    const uint8_t* rest = nullptr;  // the bytes of the block before not cut yet (in the other half)
    size_t restLength = 0;
    bool eof = false;
    for (int turn = 0;; turn ^= 1) {
        uint8_t* block = halves[turn];
        if (restLength) memcpy(block, rest, restLength);
        size_t begin = 0, end = restLength;
        if (!eof) {
            size_t got = 0;
            RETURN_IF_FAILED(file.Read(block + end, half - end, &got));
            eof = end + got < half;
            end += got;
        }
        if (begin == end) break;
        // Cuts as long as a whole maximum chunk is in the block (or the
        // file's end is).
        std::vector<ParallelDigests::Job>& round = rounds[turn];
        round.clear();
        while (begin < end && (eof || end - begin >= max)) {
            size_t cut = FindCut(block + begin, end - begin, layout.params);
            round.push_back({block + begin, cut, {}});
            begin += cut;
        }
        RETURN_IF_FAILED(land());
        digests.Begin(round);
        flying = &round;
        rest = block + begin;
        restLength = end - begin;
        if (eof && begin == end) break;
    }
    RETURN_IF_FAILED(land());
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
    error += ProblemText(hr);
    return hr;
}

} // namespace

std::wstring FileChangedText(const wchar_t* path)
{
    std::wstring text = L"Cannot upload \"";
    text += path;
    text += L"\": the file changed while it was uploaded.";
    return text;
}

// Reads and checks the chunk after the one asked for on a thread of its
// own while the caller sends that one: the digest then costs the upload no
// time of its own. One chunk ahead at most; the file is read by one side at
// a time (the caller waits for the read ahead before it reads itself).
class ReadAhead {
public:
    ~ReadAhead()
    {
        if (thread_) {
            Wait();
            stop_ = true;
            // Both fail only for a bad handle, which the constructor rules out.
            lintrop::IgnoreFailure(SetEvent(go_.get()));
            lintrop::IgnoreFailure(WaitForSingleObject(thread_.get(), INFINITE));
        }
    }
    // Starts reading `c` (false when no thread can be had: the caller then
    // reads it itself when it comes to it).
    bool Start(InputFile& file, const Chunk& c, size_t index)
    {
        if (!thread_ && !Launch()) return false;
        file_ = &file;
        chunk_ = c;
        index_ = index;
        data_.resize(c.length);
        pending_ = true;
        lintrop::IgnoreFailure(SetEvent(go_.get()));
        return true;
    }
    // Waits for a read ahead in flight, if any.
    void Wait()
    {
        if (pending_) lintrop::IgnoreFailure(WaitForSingleObject(done_.get(), INFINITE));
        pending_ = false;
    }
    // The chunk read ahead when it is `index`: copied out, its result.
    bool Take(size_t index, uint8_t* out, HRESULT& hr)
    {
        const bool mine = pending_ && index_ == index;
        Wait();
        if (!mine || !ready_) return false;
        ready_ = false;
        hr = result_;
        if (SUCCEEDED(hr)) memcpy(out, data_.data(), chunk_.length);
        return true;
    }

private:
    bool Launch()
    {
        go_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        done_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!go_ || !done_ || FAILED(sha_.Open())) return false;
        thread_.reset(CreateThread(nullptr, 64 * 1024, &Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        return !!thread_;
    }
    static DWORD WINAPI Main(void* self)
    {
        ReadAhead& r = *static_cast<ReadAhead*>(self);
        for (;;) {
            lintrop::IgnoreFailure(WaitForSingleObject(r.go_.get(), INFINITE));
            if (r.stop_) return 0;
            r.result_ = r.file_->Seek(r.chunk_.offset);
            if (SUCCEEDED(r.result_)) r.result_ = ReadVerified(*r.file_, r.sha_, r.chunk_, r.data_.data());
            r.ready_ = true;
            lintrop::IgnoreFailure(SetEvent(r.done_.get()));
        }
    }

    lintrop::unique_kernel thread_;
    lintrop::unique_kernel go_;
    lintrop::unique_kernel done_;
    volatile bool stop_ = false;
    bool pending_ = false;
    volatile bool ready_ = false;
    InputFile* file_ = nullptr;
    Chunk chunk_ = {};
    size_t index_ = 0;
    HRESULT result_ = S_OK;
    std::vector<uint8_t> data_;
    Sha256 sha_;
};

struct ChunkedFile::State {
    std::wstring path;
    InputFile file;
    Layout layout;
    std::vector<uint8_t> buffer;
    Sha256 sha;
    ReadAhead ahead;  // destroyed first: its thread uses the file
};

ChunkedFile::ChunkedFile() = default;
ChunkedFile::~ChunkedFile() = default;

size_t ChunkedFile::Count() const { return state_ ? state_->layout.chunks.size() : 0; }

uint32_t ChunkedFile::Length(size_t chunk) const
{
    return state_ && chunk < state_->layout.chunks.size() ? state_->layout.chunks[chunk].length : 0;
}

HRESULT ChunkedFile::Open(const wchar_t* path, uint64_t largest, std::wstring& error)
{
    state_.reset();
    std::unique_ptr<State> s(new State);
    s->path = path;
    HRESULT hr = s->file.Open(path);
    if (FAILED(hr)) return Fail(hr, L"Cannot open the file", path, error);
    // Refused before a byte is read: the list or the request could not carry it.
    if (s->file.Size() > largest) {
        error = L"Cannot upload \"";
        error += path;
        error += L"\": the file is " + std::to_wstring(s->file.Size()) + L" bytes, the largest that can be sent is " +
                 std::to_wstring(largest) + L" bytes.";
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    hr = s->sha.Open();
    if (FAILED(hr)) return Fail(hr, L"Cannot digest the file", path, error);
    // The size at opening chooses the chunk sizes; the list states what was read.
    s->layout.params = ChooseChunkParams(s->file.Size());
    const size_t max = s->layout.params.maxSize;
    s->buffer.resize(max + (kBlock > 2 * max ? kBlock : 2 * max));
    hr = CutAndHash(s->file, s->buffer, s->layout);
    if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);
    state_ = std::move(s);
    return S_OK;
}

HRESULT ChunkedFile::Text(bool withData, BSTR* out, std::wstring& error)
{
    *out = nullptr;
    if (!state_) return E_UNEXPECTED;
    State& s = *state_;
    s.ahead.Wait();  // the file is read here now
    const wchar_t* path = s.path.c_str();
    Counter counter;
    ListWriter<Counter>(counter).Write(s.layout, withData);
    // A BSTR counts its bytes in 32 bits.
    if (counter.length >= 0x7FFFFFF0u / sizeof(wchar_t))
        return Fail(E_OUTOFMEMORY, L"The chunk list is too large for the file", path, error);
    unique_bstr text(SysAllocStringLen(nullptr, static_cast<UINT>(counter.length)));
    if (!text) return Fail(E_OUTOFMEMORY, L"No memory for the chunk list of the file", path, error);

    HRESULT hr = S_OK;
    if (withData) {
        hr = s.file.Seek(0);
        if (hr == QUANDIX_E_FILE_CHANGED) return error = FileChangedText(path), hr;
        if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);
    }
    Filler filler(text.get(), text.get() + counter.length, s.file, s.sha, s.buffer);
    hr = ListWriter<Filler>(filler).Write(s.layout, withData);
    if (hr == QUANDIX_E_FILE_CHANGED) return error = FileChangedText(path), hr;
    if (FAILED(hr)) return Fail(hr, L"Cannot read the file", path, error);
    if (!filler.Full()) return Fail(E_UNEXPECTED, L"Cannot build the chunk list of the file", path, error);
    *out = text.release();
    return S_OK;
}

HRESULT ChunkedFile::ReadChunk(size_t chunk, uint8_t* out, std::wstring& error)
{
    if (!state_ || chunk >= state_->layout.chunks.size()) return E_INVALIDARG;
    State& s = *state_;
    const Chunk& c = s.layout.chunks[chunk];
    HRESULT hr = S_OK;
    if (!s.ahead.Take(chunk, out, hr)) {
        hr = s.file.Seek(c.offset);
        if (SUCCEEDED(hr)) hr = ReadVerified(s.file, s.sha, c, out);
    }
    // Uploads ask for their chunks in file order: the next one is read
    // while this one is sent.
    if (SUCCEEDED(hr) && chunk + 1 < s.layout.chunks.size())
        s.ahead.Start(s.file, s.layout.chunks[chunk + 1], chunk + 1);
    if (hr == QUANDIX_E_FILE_CHANGED) return error = FileChangedText(s.path.c_str()), hr;
    if (FAILED(hr)) return Fail(hr, L"Cannot read the file", s.path.c_str(), error);
    return S_OK;
}

HRESULT BuildChunkListText(const wchar_t* path, BSTR* out, std::wstring& error)
{
    *out = nullptr;
    ChunkedFile file;
    RETURN_IF_FAILED(file.Open(path, kLargestListedFile, error));
    return file.Text(true, out, error);
}

} // namespace quandix
