// The file type handler as the upload sees it: created by ProgID from the
// registration in the test prefix, its chunk list parsed the way the upload
// parses it, and files of the test's own in a folder of the test's own.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>
#include <wincrypt.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "QuandixHandler.h"
#include "check.h"
#include "helpers.h"
#include "base/base64.h"
#include "base/chunklist.h"
#include "base/com.h"
#include "base/xml.h"

namespace handler {

using lintrop::com_ptr;
using lintrop::unique_bstr;

constexpr const wchar_t* kProgId = L"Quandix.FileTypeHandler.1";
constexpr const wchar_t* kVersionIndependentProgId = L"Quandix.FileTypeHandler";
constexpr const wchar_t* kModuleNamespace = L"http://www.corvane.com/schema/module/";

inline HRESULT CreateHandler(com_ptr<IVekFileTypeHandler>& out, const wchar_t* progId = kProgId)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                            IID_IVekFileTypeHandler, out.put_void());
}

// A folder of this process's own under the temporary folder, removed with its files.
class TempDir {
public:
    TempDir()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"quandix-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempDir()
    {
        for (const auto& f : files_) DeleteFileW(f.c_str());
        RemoveDirectoryW(path_.c_str());
    }
    std::wstring File(const wchar_t* name)
    {
        files_.push_back(path_ + L"\\" + name);
        return files_.back();
    }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

inline bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& data)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    BOOL ok = data.empty() || WriteFile(h, data.data(), DWORD(data.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == data.size();
}

// Deterministic incompressible bytes.
inline std::vector<uint8_t> RandomBytes(size_t size, uint64_t seed)
{
    return th::RandomBytes<std::vector<uint8_t>>(size, seed);
}

// Strict: the handler writes nothing else.
inline std::vector<uint8_t> DecodeBase64(const wchar_t* text)
{
    std::string bytes;
    if (!text || !lintrop::DecodeBase64(text, wcslen(text), bytes)) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// SHA-256 through the older CryptoAPI, a second opinion on the handler's CNG digests.
inline std::vector<uint8_t> Sha256(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> digest(32);
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    DWORD n = 32;
    if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return {};
    bool ok = CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
              CryptHashData(hash, data.data(), DWORD(data.size()), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &n, 0);
    if (hash) CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    return ok ? digest : std::vector<uint8_t>();
}

struct Chunk {
    std::wstring id;
    std::wstring check;
    bool hasData = false;
    std::vector<uint8_t> data;
};

// A chunk list as read back through MSXML with the m: prefix bound.
struct List {
    bool parsed = false;
    std::wstring parseError; // MSXML's reason when the text does not parse
    std::wstring rootName, rootNamespace;
    std::map<std::wstring, std::wstring> attributes; // m: attributes of the root
    std::vector<std::wstring> order;
    std::vector<Chunk> chunks;
    bool orderPresent = false;

    uint64_t Attribute(const wchar_t* name) const
    {
        auto it = attributes.find(name);
        return it == attributes.end() ? ~0ull : _wcstoui64(it->second.c_str(), nullptr, 10);
    }
    const Chunk* Find(const std::wstring& id) const
    {
        for (const auto& c : chunks)
            if (c.id == id) return &c;
        return nullptr;
    }
    // The file rebuilt from the order child and the chunks' data.
    std::vector<uint8_t> Rebuild() const
    {
        std::vector<uint8_t> out;
        for (const auto& id : order)
            if (const Chunk* c = Find(id)) out.insert(out.end(), c->data.begin(), c->data.end());
        return out;
    }
};

inline std::wstring Text(IXMLDOMNode* node)
{
    unique_bstr t;
    if (node) node->get_text(t.put());
    return t ? std::wstring(t.get(), t.length()) : std::wstring();
}

// Parsed from a stream: Wine's loadXML refuses texts of more than ten
// million characters, a stream of any length loads.
inline List Parse(BSTR text)
{
    List list;
    com_ptr<IXMLDOMDocument> doc;
    if (FAILED(lintrop::CreateResultDocument(false, doc.put()))) return list;
    // The list is ASCII: one byte a character.
    UINT n = SysStringLen(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, n ? n : 1);
    if (!memory) return list;
    char* bytes = static_cast<char*>(GlobalLock(memory));
    for (UINT i = 0; i < n; ++i) bytes[i] = static_cast<char>(text[i]);
    GlobalUnlock(memory);
    com_ptr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.put()))) {
        GlobalFree(memory);
        return list;
    }
    ULARGE_INTEGER size;
    size.QuadPart = n;
    stream->SetSize(size);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(lintrop::LoadParsed(doc.get(), stream.get(), &ok)) || ok != VARIANT_TRUE) {
        com_ptr<IXMLDOMParseError> error;
        unique_bstr reason;
        if (SUCCEEDED(doc->get_parseError(error.put())) && error) error->get_reason(reason.put());
        list.parseError = reason ? reason.get() : L"(no reason)";
        return list;
    }
    if (FAILED(lintrop::SetSelectionNamespaces(doc.get()))) return list;
    com_ptr<IXMLDOMElement> root;
    if (FAILED(doc->get_documentElement(root.put())) || !root) return list;
    list.parsed = true;
    unique_bstr name, ns;
    root->get_nodeName(name.put());
    root->get_namespaceURI(ns.put());
    list.rootName = name ? name.get() : L"";
    list.rootNamespace = ns ? ns.get() : L"";

    com_ptr<IXMLDOMNamedNodeMap> attrs;
    long count = 0;
    if (SUCCEEDED(root->get_attributes(attrs.put())) && attrs) attrs->get_length(&count);
    for (long i = 0; i < count; ++i) {
        com_ptr<IXMLDOMNode> a;
        unique_bstr an, aval;
        if (FAILED(attrs->get_item(i, a.put())) || !a) continue;
        a->get_nodeName(an.put());
        a->get_text(aval.put());
        list.attributes[an ? an.get() : L""] = aval ? aval.get() : L"";
    }

    // Through the product's own reader of the format.
    lintrop::ForEachListChild(root.get(), [&](lintrop::ChunkListPart part, const com_ptr<IXMLDOMNode>& node) -> HRESULT {
        if (part == lintrop::ChunkListPart::Order && !list.orderPresent) {
            list.orderPresent = true;
            unique_bstr all;
            RETURN_IF_FAILED(lintrop::ReadListText(node.get(), all));
            return lintrop::ForEachOrderId(all.get(), all.length(), [&](const wchar_t* id, size_t n) -> HRESULT {
                list.order.emplace_back(id, n);
                return S_OK;
            });
        }
        if (part != lintrop::ChunkListPart::Chunk) return S_OK;
        Chunk c;
        bool present = false;
        RETURN_IF_FAILED(lintrop::ReadChunkId(node.get(), present, c.id));
        unique_bstr check, data;
        RETURN_IF_FAILED(lintrop::ReadChunkChild(node.get(), lintrop::kCheckElement, present, check));
        c.check.assign(check.get() ? check.get() : L"", check.length());
        RETURN_IF_FAILED(lintrop::ReadChunkChild(node.get(), lintrop::kDataElement, c.hasData, data));
        if (c.hasData) c.data = DecodeBase64(data.get());
        list.chunks.push_back(std::move(c));
        return S_OK;
    });
    return list;
}

// The list without data that the streaming interface of a new handler
// object gives, and (with `readData`) each chunk's bytes read through it
// into the chunk's `data`, as an upload reads them; the first failing call's
// result in `hr`. The object (which holds the file open) is released at the
// end unless `sourceOut` takes it.
inline List OpenList(const std::wstring& path, HRESULT& hr, bool readData, long edits = TS_DEFAULT,
                     lintrop::com_ptr<IVekChunkSource>* sourceOut = nullptr)
{
    lintrop::com_ptr<IVekFileTypeHandler> h;
    hr = CreateHandler(h);
    if (FAILED(hr)) return List();
    lintrop::com_ptr<IVekChunkSource> source;
    hr = h->QueryInterface(IID_IVekChunkSource, source.put_void());
    if (FAILED(hr)) return List();
    unique_bstr name(SysAllocString(path.c_str())), text;
    hr = source->OpenChunkList(name.get(), edits, text.put());
    if (FAILED(hr)) return List();
    List list = Parse(text.get());
    for (size_t i = 0; readData && i < list.chunks.size(); ++i) {
        unsigned long length = 0;
        if (FAILED(hr = source->GetChunkLength(static_cast<unsigned long>(i), &length))) break;
        list.chunks[i].data.assign(length, 0);
        if (FAILED(hr = source->ReadChunk(static_cast<unsigned long>(i), length, list.chunks[i].data.data()))) break;
        list.chunks[i].hasData = true;
    }
    if (sourceOut) *sourceOut = std::move(source);
    return list;
}

// Builds and parses the list of a file; the call's result in `hr`.
inline List BuildList(IVekFileTypeHandler* h, const std::wstring& path, HRESULT& hr, TriState edits = TS_DEFAULT,
                      unique_bstr* textOut = nullptr)
{
    unique_bstr name(SysAllocString(path.c_str())), text;
    hr = h->BuildChunkList(name.get(), edits, text.put());
    List list = SUCCEEDED(hr) ? Parse(text.get()) : List();
    if (textOut) *textOut = std::move(text);
    return list;
}

} // namespace handler
