#include "download.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "base/base64.h"
#include "base/chunklist.h"
#include "base/errors.h"
#include "base/handles.h"
#include "base/namespaces.h"
#include "base/text.h"
#include "base/xml.h"
#include "handler/longpath.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace cli {

namespace {

// File data asked for in one request: a few megabytes, so that the reply,
// its document and one chunk's text stay small beside any file.
constexpr unsigned long long kBatchBytes = 4ull << 20;
constexpr size_t kMaxBatchChunks = 4096;

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

HRESULT LastError()
{
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

bool ParseSize(const std::wstring& text, unsigned long long& size)
{
    if (text.empty() || text.size() > 19) return false;
    size = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        size = size * 10 + static_cast<unsigned>(c - L'0');
    }
    return true;
}

// The list that asks for these chunks: IDs only.
HRESULT AskedList(const std::vector<std::wstring>& ids, com_ptr<IXMLDOMDocument>& document,
                  com_ptr<IXMLDOMNode>& list)
{
    lintrop::ChunkListString xml;
    lintrop::ChunkListWriter<lintrop::ChunkListString> writer(xml);
    writer.Open();
    for (const std::wstring& id : ids) writer.EmptyChunk(id.data(), id.size());
    writer.Close();
    RETURN_IF_FAILED(lintrop::CreateDocumentObject(false, document.put()));
    unique_bstr text = unique_bstr::copy(xml.text.c_str());
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, text.get());
    VARIANT_BOOL parsed = VARIANT_FALSE;
    RETURN_IF_FAILED(document->loadXML(text.get(), &parsed));
    if (parsed != VARIANT_TRUE) return E_FAIL;
    com_ptr<IXMLDOMElement> root;
    RETURN_IF_FAILED(document->get_documentElement(root.put()));
    return root.query(IID_IXMLDOMNode, list);
}

// The file being written, beside the target under a name of its own; gone
// again unless it was moved into place.
class PartFile {
public:
    explicit PartFile(const std::wstring& target) : target_(target) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile()
    {
        file_.close();
        // A leftover part file is harmless.
        if (!path_.empty()) lintrop::IgnoreFailure(DeleteFileW(lintrop::LongPath(path_).c_str()));
    }

    HRESULT Create(std::wstring& problem)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            wchar_t tag[16];
            wsprintfW(tag, L".%08lx.part", GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (attempt * 0x9E3779B1u));
            std::wstring path = target_ + tag;
            HANDLE h = CreateFileW(lintrop::LongPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                file_.reset(h);
                path_ = path;
                return S_OK;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        HRESULT hr = LastError();
        problem = L"cannot create a file beside " + target_ + L": " + SystemMessage(hr);
        return hr;
    }

    HRESULT Write(const void* data, size_t size, std::wstring& problem)
    {
        const BYTE* p = static_cast<const BYTE*>(data);
        while (size > 0) {
            const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!WriteFile(file_.get(), p, piece, &written, nullptr) || written != piece) {
                HRESULT hr = LastError();
                problem = L"cannot write " + path_ + L": " + SystemMessage(hr);
                return hr;
            }
            p += piece;
            size -= piece;
            length_ += piece;
        }
        return S_OK;
    }

    // Appends `size` bytes that the file holds at `offset` (a chunk that
    // recurs in the order), a block at a time.
    HRESULT Repeat(unsigned long long offset, unsigned long long size, std::wstring& problem)
    {
        std::vector<BYTE> block(1u << 20);
        while (size > 0) {
            const DWORD piece = size > block.size() ? static_cast<DWORD>(block.size()) : static_cast<DWORD>(size);
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD got = 0;
            if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) ||
                !ReadFile(file_.get(), block.data(), piece, &got, nullptr) || got != piece) {
                HRESULT hr = FAILED(LastError()) ? LastError() : E_FAIL;
                problem = L"cannot read back " + path_ + L": " + SystemMessage(hr);
                return hr;
            }
            at.QuadPart = static_cast<LONGLONG>(length_);
            if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) {
                HRESULT hr = LastError();
                problem = L"cannot write " + path_ + L": " + SystemMessage(hr);
                return hr;
            }
            RETURN_IF_FAILED(Write(block.data(), piece, problem));
            offset += piece;
            size -= piece;
        }
        return S_OK;
    }

    unsigned long long length() const { return length_; }

    HRESULT MoveIntoPlace(bool overwrite, std::wstring& problem)
    {
        if (!file_.close()) {
            HRESULT hr = LastError();
            problem = L"cannot write " + path_ + L": " + SystemMessage(hr);
            return hr;
        }
        if (!MoveFileExW(lintrop::LongPath(path_).c_str(), lintrop::LongPath(target_).c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
            HRESULT hr = LastError();
            problem = hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) || hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                          ? target_ + L" exists (--overwrite replaces it)"
                          : L"cannot write " + target_ + L": " + SystemMessage(hr);
            return hr;
        }
        path_.clear();
        return S_OK;
    }

private:
    std::wstring target_, path_;
    lintrop::unique_file file_;
    unsigned long long length_ = 0;
};

} // namespace

std::wstring ChunkCheckValue(const void* bytes, size_t size)
{
    lintrop::unique_bcrypt_algorithm algorithm;
    lintrop::unique_bcrypt_hash hash;
    BYTE digest[32];
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash.get(), static_cast<PUCHAR>(const_cast<void*>(bytes)),
                                            static_cast<ULONG>(size), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest, sizeof digest, 0));
    if (!ok) return std::wstring();
    wchar_t text[lintrop::Base64Length(12)];
    return std::wstring(text, lintrop::EncodeBase64(digest, 12, text));
}

std::wstring ChunkPlan::Id(Index chunk) const
{
    const char* id = Text(chunks_[chunk].id);
    return lintrop::Widen(CP_UTF8, id, strlen(id));
}

ChunkPlan::Index ChunkPlan::Find(const char* id, size_t length) const
{
    // sorted_ orders the chunks by their IDs' bytes.
    auto below = [&](Index chunk, int) {
        const char* text = Text(chunks_[chunk].id);
        const size_t n = strlen(text);
        const int c = memcmp(text, id, std::min(n, length));
        return c < 0 || (c == 0 && n < length);
    };
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), 0, below);
    if (at == sorted_.end()) return kNone;
    const char* text = Text(chunks_[*at].id);
    return strlen(text) == length && memcmp(text, id, length) == 0 ? *at : kNone;
}

ChunkPlan::Index ChunkPlan::Find(const std::wstring& id) const
{
    const std::string utf8 = lintrop::Narrow(CP_UTF8, id.data(), id.size());
    return Find(utf8.data(), utf8.size());
}

bool ChunkPlan::SameCheck(Index chunk, const std::wstring& check) const
{
    const char* text = Text(chunks_[chunk].check);
    return SameText(lintrop::Widen(CP_UTF8, text, strlen(text)), check);
}

namespace {

// Appends a text and its NUL to the plan's texts; false when an offset
// would no longer fit its 32 bits.
bool AddText(std::string& texts, const std::wstring& text, ChunkPlan::Index& at)
{
    const std::string utf8 = lintrop::Narrow(CP_UTF8, text.data(), text.size());
    if (texts.size() + utf8.size() + 1 >= ChunkPlan::kNone) return false;
    at = static_cast<ChunkPlan::Index>(texts.size());
    texts.append(utf8.data(), utf8.size() + 1);
    return true;
}

std::wstring Count(size_t n)
{
    std::wstring digits = std::to_wstring(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, L",");
    return digits;
}

} // namespace

HRESULT PlanChunks(IXMLDOMNode* details, ChunkPlan& plan, std::wstring& problem)
{
    plan = ChunkPlan();
    if (!details) {
        problem = L"the service returned no chunk list";
        return E_FAIL;
    }
    std::wstring sizeText;
    bool sized = false;
    RETURN_IF_FAILED(lintrop::ReadListSize(details, sized, sizeText));
    if (sized) {
        if (!ParseSize(sizeText, plan.size)) {
            problem = L"the chunk list's size \"" + sizeText + L"\" is no number";
            return E_FAIL;
        }
        plan.sized = true;
    }
    const std::wstring tooMany =
        L"the chunk list holds more than " + Count(kMaxPlanChunks) + L" chunks, the most a download takes";
    // The list's length first: a list far above the limit (white space may
    // stand between the chunks and the order) is refused before anything of
    // it is copied, and the records are made once at their size.
    long children = 0;
    {
        com_ptr<IXMLDOMNodeList> nodes;
        RETURN_IF_FAILED(details->get_childNodes(nodes.put()));
        RETURN_IF_FAILED(nodes->get_length(&children));
    }
    if (static_cast<unsigned long>(children) > 2 * kMaxPlanChunks + 3) {
        problem = tooMany;
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    plan.chunks_.reserve(std::min(static_cast<size_t>(children), kMaxPlanChunks));
    // One node at a time, each released before the next.
    com_ptr<IXMLDOMNode> orderNode;
    RETURN_IF_FAILED(lintrop::ForEachListChild(details, [&](lintrop::ChunkListPart part,
                                                            const com_ptr<IXMLDOMNode>& child) -> HRESULT {
        if (part == lintrop::ChunkListPart::Order) {
            if (orderNode) {
                problem = L"the chunk list has two orders";
                return E_FAIL;
            }
            orderNode = child;
        } else if (part == lintrop::ChunkListPart::Chunk) {
            bool present = false;
            std::wstring id;
            RETURN_IF_FAILED(lintrop::ReadChunkId(child.get(), present, id));
            if (!present || id.empty()) {
                problem = L"a chunk in the service's list has no ID";
                return E_FAIL;
            }
            unique_bstr check;
            RETURN_IF_FAILED(lintrop::ReadChunkChild(child.get(), lintrop::kCheckElement, present, check));
            if (check.length() == 0) {
                problem = L"chunk " + id + L" has no check value";
                return E_FAIL;
            }
            if (plan.chunks_.size() >= kMaxPlanChunks) {
                problem = tooMany;
                return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
            }
            ChunkPlan::Chunk record;
            if (!AddText(plan.text_, id, record.id) ||
                !AddText(plan.text_, std::wstring(check.get(), check.length()), record.check)) {
                problem = L"the chunk list's IDs and check values are too long";
                return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
            }
            plan.chunks_.push_back(record);
        }
        return S_OK;
    }));
    plan.text_.shrink_to_fit();
    const ChunkPlan::Index count = static_cast<ChunkPlan::Index>(plan.chunks_.size());
    plan.sorted_.resize(count);
    for (ChunkPlan::Index i = 0; i < count; ++i) plan.sorted_[i] = i;
    std::sort(plan.sorted_.begin(), plan.sorted_.end(), [&](ChunkPlan::Index a, ChunkPlan::Index b) {
        return strcmp(plan.Text(plan.chunks_[a].id), plan.Text(plan.chunks_[b].id)) < 0;
    });
    for (ChunkPlan::Index i = 1; i < count; ++i) {
        if (strcmp(plan.Text(plan.chunks_[plan.sorted_[i - 1]].id), plan.Text(plan.chunks_[plan.sorted_[i]].id)) == 0) {
            problem = L"chunk " + plan.Id(plan.sorted_[i]) + L" is listed twice";
            return E_FAIL;
        }
    }

    std::vector<bool> used(count);
    auto use = [&](ChunkPlan::Index chunk) -> HRESULT {
        if (plan.order.size() >= kMaxPlanChunks) {
            problem = L"the file's order names more than " + Count(kMaxPlanChunks) + L" chunks, the most a download takes";
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        }
        plan.order.push_back(chunk);
        if (!used[chunk]) {
            used[chunk] = true;
            plan.fetch.push_back(chunk);
        } else if (!plan.sized) {
            problem = L"chunk " + plan.Id(chunk) + L" recurs in the file's order, and the list states no size that bounds the file";
            return E_FAIL;
        }
        return S_OK;
    };
    plan.fetch.reserve(count);
    if (orderNode) {
        unique_bstr text;
        RETURN_IF_FAILED(lintrop::ReadListText(orderNode.get(), text));
        plan.order.reserve(count);
        RETURN_IF_FAILED(lintrop::ForEachOrderId(text.get(), text.length(), [&](const wchar_t* word,
                                                                                 size_t length) -> HRESULT {
            const std::string id = lintrop::Narrow(CP_UTF8, word, length);
            const ChunkPlan::Index chunk = plan.Find(id.data(), id.size());
            if (chunk == ChunkPlan::kNone) {
                problem = L"chunk " + std::wstring(word, length) + L" of the file's order is not in the list";
                return E_FAIL;
            }
            return use(chunk);
        }));
    } else {
        plan.order.reserve(count);
        for (ChunkPlan::Index i = 0; i < count; ++i) RETURN_IF_FAILED(use(i));
    }
    plan.order.shrink_to_fit();
    if (plan.order.empty() && !(plan.sized && plan.size == 0)) {
        problem = L"the service's chunk list is empty and does not say the file is";
        return E_FAIL;
    }
    if (plan.sized && plan.size > 0 && plan.order.empty()) {
        problem = L"the chunk list names no chunk for " + sizeText + L" bytes";
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// A request's chunks, decoded and checked, until their turn in the file.
using Decoded = std::unordered_map<ChunkPlan::Index, std::string>;

// Asks for the chunks plan.fetch[first, first + count) and decodes them:
// exactly those, each once, each matching its check value. `request` tells
// whether what failed was the request itself (its call said why).
HRESULT FetchBatch(const ChunkPlan& plan, const FetchChunks& fetch, size_t first, size_t count, Decoded& decoded,
                   bool& request, std::wstring& problem)
{
    request = false;
    std::vector<std::wstring> ids;
    ids.reserve(count);
    for (size_t i = 0; i < count; ++i) ids.push_back(plan.Id(plan.fetch[first + i]));
    com_ptr<IXMLDOMNode> reply;
    {
        com_ptr<IXMLDOMDocument> askedDocument;
        com_ptr<IXMLDOMNode> asked;
        HRESULT hr = AskedList(ids, askedDocument, asked);
        if (FAILED(hr)) {
            problem = L"cannot make the list of chunks to ask for";
            return hr;
        }
        hr = fetch(asked.get(), reply);
        if (FAILED(hr)) {
            request = true;
            return hr;
        }
    }
    if (!reply) {
        problem = L"the service returned no chunk list";
        return E_FAIL;
    }
    // Exactly the chunks asked for, each once.
    std::set<std::wstring> wanted(ids.begin(), ids.end());
    std::unordered_map<ChunkPlan::Index, com_ptr<IXMLDOMNode>> nodes;
    RETURN_IF_FAILED(lintrop::ForEachListChild(reply.get(), [&](lintrop::ChunkListPart part,
                                                                const com_ptr<IXMLDOMNode>& child) -> HRESULT {
        if (part != lintrop::ChunkListPart::Chunk) return S_OK;
        bool present = false;
        std::wstring id;
        RETURN_IF_FAILED(lintrop::ReadChunkId(child.get(), present, id));
        if (!wanted.count(id)) {
            problem = L"the service sent chunk " + id + L", which was not asked for";
            return E_FAIL;
        }
        if (!nodes.emplace(plan.Find(id), child).second) {
            problem = L"the service sent chunk " + id + L" twice";
            return E_FAIL;
        }
        return S_OK;
    }));
    if (nodes.size() != wanted.size()) {
        for (const std::wstring& id : ids)
            if (!nodes.count(plan.Find(id))) problem = L"the service did not send chunk " + id;
        return E_FAIL;
    }
    for (size_t i = 0; i < count; ++i) {
        const ChunkPlan::Index chunk = plan.fetch[first + i];
        IXMLDOMNode* node = nodes.at(chunk).get();
        bool present = false;
        std::string bytes;
        {
            unique_bstr text;
            RETURN_IF_FAILED(lintrop::ReadChunkChild(node, lintrop::kDataElement, present, text));
            if (!present) {
                problem = L"chunk " + ids[i] + L" came without data";
                return E_FAIL;
            }
            if (!DecodeBase64(text.get(), text.length(), bytes)) {
                problem = L"chunk " + ids[i] + L" holds no valid base64";
                return E_FAIL;
            }
        }
        unique_bstr check;
        RETURN_IF_FAILED(lintrop::ReadChunkChild(node, lintrop::kCheckElement, present, check));
        const std::wstring sent(check.get() ? check.get() : L"", check.length());
        if (!plan.SameCheck(chunk, ChunkCheckValue(bytes)) || (!sent.empty() && !plan.SameCheck(chunk, sent))) {
            problem = L"chunk " + ids[i] + L" does not match its check value";
            return E_FAIL;
        }
        decoded.emplace(chunk, std::move(bytes));
    }
    return S_OK;
}

class Locked {
public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Locked() { ReleaseSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SRWLOCK& lock_;
};

// The requests of one download, taken in turn by one or two ways: each way
// asks for the next batch of chunks, decodes it, and writes it when every
// batch before it is written, so the file grows in its order while the
// other way's request is on the wire. The first failure stops both; of
// failures on both, the earliest batch's is told.
class Pipeline {
public:
    using Write = std::function<HRESULT(const Decoded&, std::wstring&)>;
    Pipeline(const ChunkPlan& plan, size_t perBatch, Write write)
        : plan_(plan), perBatch_(perBatch), batches_((plan.fetch.size() + perBatch - 1) / perBatch), write_(std::move(write))
    {
    }

    size_t batches() const { return batches_; }

    // Asks, decodes and writes with `fetch` until no batch is left or a
    // failure stopped the download.
    void Run(const FetchChunks& fetch, Rebuilt::Cause way) noexcept
    {
        {
            Locked hold(lock_);
            ++ways_;
        }
        for (;;) {
            size_t batch;
            {
                Locked hold(lock_);
                if (stop_ || next_ == batches_) return;
                batch = next_++;
                ++exchanges_;
            }
            std::wstring problem;
            Rebuilt::Cause cause = Rebuilt::Cause::Checks;
            HRESULT hr = lintrop::ExceptionBoundary(
                [&]() -> HRESULT {
                    Decoded decoded;
                    bool request = false;
                    const size_t first = batch * perBatch_;
                    HRESULT hr = FetchBatch(plan_, fetch, first, std::min(perBatch_, plan_.fetch.size() - first),
                                            decoded, request, problem);
                    if (FAILED(hr)) {
                        if (request) cause = way;
                        return hr;
                    }
                    if (!Turn(batch)) return S_FALSE;
                    return write_(decoded, problem);
                },
                [&](HRESULT code) {
                    cause = Rebuilt::Cause::Exception;
                    return code;
                });
            Locked hold(lock_);
            if (hr == S_FALSE) return;
            if (FAILED(hr)) {
                if (batch < failedBatch_) {
                    failedBatch_ = batch;
                    hr_ = hr;
                    problem_ = std::move(problem);
                    cause_ = cause;
                }
                stop_ = true;
            } else {
                ++written_;
            }
            WakeAllConditionVariable(&changed_);
            if (stop_) return;
        }
    }

    // Whether the second way should still open: batches are left to ask for.
    bool Wanted()
    {
        Locked hold(lock_);
        return !stop_ && next_ < batches_;
    }

    // After the ways are done: the failure told, if any.
    HRESULT Result(Rebuilt& result, std::wstring& problem)
    {
        result.exchanges = exchanges_;
        result.ways = ways_;
        if (failedBatch_ == kNoBatch) return S_OK;
        result.cause = cause_;
        problem = std::move(problem_);
        return hr_;
    }

private:
    static constexpr size_t kNoBatch = ~size_t(0);

    // Waits until every batch before `batch` is written; false when the
    // download stopped meanwhile.
    bool Turn(size_t batch)
    {
        Locked hold(lock_);
        while (!stop_ && written_ != batch) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        return !stop_;
    }

    const ChunkPlan& plan_;
    const size_t perBatch_, batches_;
    const Write write_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    size_t next_ = 0, written_ = 0, exchanges_ = 0, ways_ = 0;
    bool stop_ = false;
    size_t failedBatch_ = kNoBatch;
    HRESULT hr_ = S_OK;
    std::wstring problem_;
    Rebuilt::Cause cause_ = Rebuilt::Cause::Checks;
};

// The second way's thread: its own apartment, the way opened there, used,
// and closed there again.
struct SecondThread {
    Pipeline& pipeline;
    const SecondWay* way;

    static DWORD WINAPI Main(void* self)
    {
        SecondThread& t = *static_cast<SecondThread*>(self);
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 0;
        if (t.pipeline.Wanted()) {
            FetchChunks fetch;
            if (SUCCEEDED(lintrop::ExceptionBoundary([&] { return t.way->open(fetch); })) && fetch)
                t.pipeline.Run(fetch, Rebuilt::Cause::SecondWay);
            fetch = nullptr;
            // A close that throws changes nothing of what was fetched.
            lintrop::IgnoreFailure(lintrop::ExceptionBoundary([&] {
                t.way->close();
                return S_OK;
            }));
        }
        CoUninitialize();
        return 0;
    }
};

// Waits for a thread at the end of its scope, whatever way it is left.
class Joined {
public:
    explicit Joined(HANDLE thread) : thread_(thread) {}
    ~Joined()
    {
        if (thread_) lintrop::IgnoreFailure(WaitForSingleObject(thread_.get(), INFINITE));  // our own thread: it ends
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;
    void Wait()
    {
        if (thread_) lintrop::IgnoreFailure(WaitForSingleObject(thread_.get(), INFINITE));
        thread_.reset();
    }

private:
    lintrop::unique_kernel thread_;
};

} // namespace

HRESULT DownloadFile(const ChunkPlan& plan, const FetchChunks& fetch, const SecondWay* second, const std::wstring& path,
                     bool overwrite, Rebuilt& result, std::wstring& problem)
{
    result = Rebuilt();
    if (!overwrite && GetFileAttributesW(lintrop::LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        problem = path + L" exists (--overwrite replaces it)";
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    PartFile file(path);
    RETURN_IF_FAILED(file.Create(problem));

    // Chunks in a request: from the stated size's average a chunk, else a few.
    size_t perBatch = 4;
    if (plan.sized && !plan.fetch.empty()) {
        const unsigned long long average = plan.size / plan.fetch.size() + 1;
        perBatch = static_cast<size_t>(std::min<unsigned long long>(kBatchBytes / average, kMaxBatchChunks));
    }
    if (perBatch < 1) perBatch = 1;

    // Where each chunk that recurs in the order was written.
    struct Written {
        unsigned long long offset, size;
    };
    std::unordered_map<ChunkPlan::Index, Written> written;
    std::vector<bool> recurs(plan.Chunks()), seen(plan.Chunks());
    for (ChunkPlan::Index chunk : plan.order) {
        if (seen[chunk]) recurs[chunk] = true;
        seen[chunk] = true;
    }
    seen.clear();
    seen.shrink_to_fit();
    std::vector<bool> done(plan.Chunks());
    size_t position = 0;  // in the order
    size_t chunks = 0;    // written
    auto add = [&](unsigned long long size, std::wstring& why) -> HRESULT {
        if (plan.sized && size > plan.size - file.length()) {
            why = L"the chunks make more than the " + std::to_wstring(plan.size) + L" bytes the list states";
            return E_FAIL;
        }
        return S_OK;
    };
    // Writes what the order asks for next as long as the chunks are at hand;
    // one way at a time.
    auto advance = [&](const Decoded& batch, std::wstring& why) -> HRESULT {
        for (; position < plan.order.size(); ++position) {
            const ChunkPlan::Index chunk = plan.order[position];
            if (done[chunk]) {
                const Written& earlier = written.at(chunk);
                RETURN_IF_FAILED(add(earlier.size, why));
                RETURN_IF_FAILED(file.Repeat(earlier.offset, earlier.size, why));
                ++chunks;
                continue;
            }
            auto found = batch.find(chunk);
            if (found == batch.end()) return S_OK;
            const std::string& bytes = found->second;
            RETURN_IF_FAILED(add(bytes.size(), why));
            if (recurs[chunk]) written[chunk] = Written{file.length(), bytes.size()};
            done[chunk] = true;
            RETURN_IF_FAILED(file.Write(bytes.data(), bytes.size(), why));
            ++chunks;
        }
        return S_OK;
    };

    Pipeline pipeline(plan, perBatch, advance);
    SecondThread other{pipeline, second};
    Joined joined(second && pipeline.batches() > 1 ? CreateThread(nullptr, 0, &SecondThread::Main, &other, 0, nullptr)
                                                   : nullptr);
    pipeline.Run(fetch, Rebuilt::Cause::FirstWay);
    joined.Wait();
    result.chunks = chunks;
    RETURN_IF_FAILED(pipeline.Result(result, problem));

    RETURN_IF_FAILED(advance({}, problem));
    result.chunks = chunks;
    if (position != plan.order.size()) {
        problem = L"chunk " + plan.Id(plan.order[position]) + L" of the file's order never came";
        return E_FAIL;
    }
    if (plan.sized && file.length() != plan.size) {
        problem = L"the chunks hold " + std::to_wstring(file.length()) + L" bytes, the list says " +
                  std::to_wstring(plan.size);
        return E_FAIL;
    }
    RETURN_IF_FAILED(file.MoveIntoPlace(overwrite, problem));
    result.bytes = file.length();
    return S_OK;
}

} // namespace cli
