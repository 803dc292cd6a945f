#include "download.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <set>

#include "base/handles.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace cli {

namespace {

// File data asked for in one request: a few megabytes, so that the reply,
// its document and one chunk's text stay small beside any file.
constexpr unsigned long long kBatchBytes = 4ull << 20;
constexpr size_t kMaxBatchChunks = 256;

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

std::vector<com_ptr<IXMLDOMNode>> ElementChildren(IXMLDOMNode* parent)
{
    std::vector<com_ptr<IXMLDOMNode>> out;
    com_ptr<IXMLDOMNode> child;
    parent->get_firstChild(child.put());
    while (child) {
        DOMNodeType type = NODE_INVALID;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) out.push_back(child);
        com_ptr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return out;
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

std::wstring Escaped(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The list that asks for these chunks: IDs only.
HRESULT AskedList(const std::vector<std::wstring>& ids, com_ptr<IXMLDOMDocument>& document,
                  com_ptr<IXMLDOMNode>& list)
{
    std::wstring xml = std::wstring(L"<m:ChunkList xmlns:m='") + lintrop::kModuleNamespace + L"'>";
    for (const std::wstring& id : ids) xml += L"<m:Chunk ID='" + Escaped(id) + L"'/>";
    xml += L"</m:ChunkList>";
    RETURN_IF_FAILED(lintrop::CreateDocumentObject(false, document.put()));
    unique_bstr text = unique_bstr::copy(xml.c_str());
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
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }

    HRESULT Create(std::wstring& problem)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            wchar_t tag[16];
            wsprintfW(tag, L".%08lx.part", GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (attempt * 0x9E3779B1u));
            std::wstring path = target_ + tag;
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
        if (!MoveFileExW(path_.c_str(), target_.c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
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
    wchar_t text[32];
    DWORD length = 32;
    if (!CryptBinaryToStringW(digest, 12, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &length))
        return std::wstring();
    return std::wstring(text, length);
}

bool DecodeBase64(const wchar_t* text, size_t length, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(length / 4 * 3);
    unsigned value = 0;
    int held = 0;      // 6-bit groups in `value`
    int padding = 0;   // "=" seen
    size_t groups = 0; // characters of the alphabet and padding
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') continue;
        int digit;
        if (c >= L'A' && c <= L'Z') digit = c - L'A';
        else if (c >= L'a' && c <= L'z') digit = c - L'a' + 26;
        else if (c >= L'0' && c <= L'9') digit = c - L'0' + 52;
        else if (c == L'+') digit = 62;
        else if (c == L'/') digit = 63;
        else if (c == L'=') digit = -1;
        else return false;
        ++groups;
        if (digit < 0) {
            // Padding ends the last group of four, and only it.
            if (++padding > 2 || held < 2) return false;
            continue;
        }
        if (padding) return false;  // data after the padding
        value = value << 6 | static_cast<unsigned>(digit);
        if (++held == 4) {
            bytes += static_cast<char>(value >> 16);
            bytes += static_cast<char>(value >> 8 & 0xFF);
            bytes += static_cast<char>(value & 0xFF);
            value = 0;
            held = 0;
        }
    }
    if (groups % 4 != 0) return false;
    if (held == 0) return padding == 0;
    if (held + padding != 4) return false;
    // The bits below the last whole byte must be zero (one text per bytes).
    if (held == 2) {
        if (value & 0xF) return false;
        bytes += static_cast<char>(value >> 4);
    } else {
        if (value & 0x3) return false;
        bytes += static_cast<char>(value >> 10);
        bytes += static_cast<char>(value >> 2 & 0xFF);
    }
    return true;
}

HRESULT PlanChunks(IXMLDOMNode* details, ChunkPlan& plan, std::wstring& problem)
{
    plan = ChunkPlan();
    if (!details) {
        problem = L"the service returned no chunk list";
        return E_FAIL;
    }
    std::wstring sizeText;
    if (AttributeText(details, L"Size", sizeText)) {
        if (!ParseSize(sizeText, plan.size)) {
            problem = L"the chunk list's size \"" + sizeText + L"\" is no number";
            return E_FAIL;
        }
        plan.sized = true;
    }
    bool haveOrder = false;
    std::vector<std::wstring> documentOrder;
    for (const auto& child : ElementChildren(details)) {
        const std::wstring name = LocalName(child.get());
        if (name == L"Order") {
            if (haveOrder) {
                problem = L"the chunk list has two orders";
                return E_FAIL;
            }
            haveOrder = true;
            const std::wstring text = Text(child.get());
            for (size_t at = 0; (at = text.find_first_not_of(L" \t\r\n", at)) != std::wstring::npos;) {
                size_t end = text.find_first_of(L" \t\r\n", at);
                plan.order.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
                at = end;
            }
        } else if (name == L"Chunk") {
            std::wstring id;
            if (!AttributeText(child.get(), L"ID", id) || id.empty()) {
                problem = L"a chunk in the service's list has no ID";
                return E_FAIL;
            }
            const std::wstring check = ChildText(child.get(), L"DataCRC");
            if (check.empty()) {
                problem = L"chunk " + id + L" has no check value";
                return E_FAIL;
            }
            if (!plan.check.emplace(id, check).second) {
                problem = L"chunk " + id + L" is listed twice";
                return E_FAIL;
            }
            documentOrder.push_back(id);
        }
    }
    if (!haveOrder) plan.order = documentOrder;
    std::set<std::wstring> used;
    for (const std::wstring& id : plan.order) {
        if (!plan.check.count(id)) {
            problem = L"chunk " + id + L" of the file's order is not in the list";
            return E_FAIL;
        }
        if (used.insert(id).second) {
            plan.fetch.push_back(id);
        } else if (!plan.sized) {
            problem = L"chunk " + id + L" recurs in the file's order, and the list states no size that bounds the file";
            return E_FAIL;
        }
    }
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

HRESULT DownloadFile(const ChunkPlan& plan, const FetchChunks& fetch, const std::wstring& path, bool overwrite,
                     Rebuilt& result, std::wstring& problem)
{
    result = Rebuilt();
    if (!overwrite && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        problem = path + L" exists (--overwrite replaces it)";
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
    PartFile file(path);
    RETURN_IF_FAILED(file.Create(problem));

    // Chunks in a request: from the stated size's average a chunk, else a few.
    size_t perBatch = 4;
    if (plan.sized && !plan.fetch.empty()) {
        const unsigned long long average = plan.size / plan.fetch.size() + 1;
        perBatch = static_cast<size_t>(kBatchBytes / average);
    }
    if (perBatch < 1) perBatch = 1;
    if (perBatch > kMaxBatchChunks) perBatch = kMaxBatchChunks;

    struct Written {
        unsigned long long offset, size;
    };
    std::map<std::wstring, Written> written;
    size_t position = 0;  // in the order
    auto add = [&](unsigned long long size) -> HRESULT {
        if (plan.sized && size > plan.size - file.length()) {
            problem = L"the chunks make more than the " + std::to_wstring(plan.size) + L" bytes the list states";
            return E_FAIL;
        }
        return S_OK;
    };
    // Writes what the order asks for next as long as the chunks are at hand.
    auto advance = [&](const std::map<std::wstring, com_ptr<IXMLDOMNode>>& batch) -> HRESULT {
        for (; position < plan.order.size(); ++position) {
            const std::wstring& id = plan.order[position];
            auto earlier = written.find(id);
            if (earlier != written.end()) {
                RETURN_IF_FAILED(add(earlier->second.size));
                RETURN_IF_FAILED(file.Repeat(earlier->second.offset, earlier->second.size, problem));
                ++result.chunks;
                continue;
            }
            auto found = batch.find(id);
            if (found == batch.end()) return S_OK;
            com_ptr<IXMLDOMNode> data;
            if (!FindChild(found->second.get(), L"Data", data.put())) {
                problem = L"chunk " + id + L" came without data";
                return E_FAIL;
            }
            std::string bytes;
            {
                unique_bstr text;
                RETURN_IF_FAILED(data->get_text(text.put()));
                if (!DecodeBase64(text.get(), text.length(), bytes)) {
                    problem = L"chunk " + id + L" holds no valid base64";
                    return E_FAIL;
                }
            }
            const std::wstring& planned = plan.check.at(id);
            const std::wstring sent = ChildText(found->second.get(), L"DataCRC");
            if (!SameText(planned, ChunkCheckValue(bytes)) || (!sent.empty() && !SameText(sent, planned))) {
                problem = L"chunk " + id + L" does not match its check value";
                return E_FAIL;
            }
            RETURN_IF_FAILED(add(bytes.size()));
            written[id] = Written{file.length(), bytes.size()};
            RETURN_IF_FAILED(file.Write(bytes.data(), bytes.size(), problem));
            ++result.chunks;
        }
        return S_OK;
    };

    for (size_t next = 0; next < plan.fetch.size();) {
        std::vector<std::wstring> ids(plan.fetch.begin() + static_cast<std::ptrdiff_t>(next),
                                      plan.fetch.begin() + static_cast<std::ptrdiff_t>(std::min(next + perBatch, plan.fetch.size())));
        next += ids.size();
        com_ptr<IXMLDOMDocument> askedDocument;
        com_ptr<IXMLDOMNode> asked, reply;
        HRESULT hr = AskedList(ids, askedDocument, asked);
        if (FAILED(hr)) {
            problem = L"cannot make the list of chunks to ask for";
            return hr;
        }
        ++result.exchanges;
        RETURN_IF_FAILED(fetch(asked.get(), reply));
        if (!reply) {
            problem = L"the service returned no chunk list";
            return E_FAIL;
        }
        // Exactly the chunks asked for, each once.
        std::set<std::wstring> wanted(ids.begin(), ids.end());
        std::map<std::wstring, com_ptr<IXMLDOMNode>> batch;
        for (const auto& child : ElementChildren(reply.get())) {
            if (LocalName(child.get()) != L"Chunk") continue;
            std::wstring id;
            AttributeText(child.get(), L"ID", id);
            if (!wanted.count(id)) {
                problem = L"the service sent chunk " + id + L", which was not asked for";
                return E_FAIL;
            }
            if (!batch.emplace(id, child).second) {
                problem = L"the service sent chunk " + id + L" twice";
                return E_FAIL;
            }
        }
        if (batch.size() != wanted.size()) {
            for (const std::wstring& id : ids)
                if (!batch.count(id)) problem = L"the service did not send chunk " + id;
            return E_FAIL;
        }
        RETURN_IF_FAILED(advance(batch));
    }
    RETURN_IF_FAILED(advance({}));
    if (position != plan.order.size()) {
        problem = L"chunk " + plan.order[position] + L" of the file's order never came";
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
