#include "files.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cwctype>
#include <map>
#include <set>
#include <vector>

#include "core/com.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

namespace cli {

namespace {

bool DecodeBase64(const std::wstring& text, std::string& bytes)
{
    DWORD size = 0;
    if (text.empty()) {
        bytes.clear();
        return true;
    }
    if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return false;
    bytes.resize(size);
    return CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                                reinterpret_cast<BYTE*>(&bytes[0]), &size, nullptr, nullptr) != 0 &&
           (bytes.resize(size), true);
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

struct Chunk {
    std::wstring data, check;
};

class unique_handle {
public:
    explicit unique_handle(HANDLE h) : h_(h) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { close(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close()
    {
        bool ok = !valid() || CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

HRESULT LastError()
{
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

} // namespace

unsigned long long ChunkBytes(IXMLDOMNode* chunkList)
{
    unsigned long long total = 0;
    com_ptr<IXMLDOMNode> child;
    if (chunkList) chunkList->get_firstChild(child.put());
    while (child) {
        std::string bytes;
        if (LocalName(child.get()) == L"Chunk" && DecodeBase64(ChildText(child.get(), L"Data"), bytes))
            total += bytes.size();
        com_ptr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return total;
}

std::wstring ChunkCheckValue(const std::string& bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BYTE digest[32];
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                            static_cast<ULONG>(bytes.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return std::wstring();
    wchar_t text[32];
    DWORD size = 32;
    if (!CryptBinaryToStringW(digest, 12, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &size))
        return std::wstring();
    return std::wstring(text, size);
}

HRESULT RebuildFile(IXMLDOMNode* chunkList, const std::wstring& path, Rebuilt& result, std::wstring& problem)
{
    result = Rebuilt();
    std::map<std::wstring, Chunk> chunks;
    std::vector<std::wstring> order, documentOrder;
    bool haveOrder = false;
    com_ptr<IXMLDOMNode> child;
    chunkList->get_firstChild(child.put());
    while (child) {
        DOMNodeType type;
        child->get_nodeType(&type);
        if (type == NODE_ELEMENT && LocalName(child.get()) == L"Order") {
            haveOrder = true;
            std::wstring text = Text(child.get());
            for (size_t at = 0; (at = text.find_first_not_of(L" \t\r\n", at)) != std::wstring::npos;) {
                size_t end = text.find_first_of(L" \t\r\n", at);
                order.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
                at = end;
            }
        } else if (type == NODE_ELEMENT && LocalName(child.get()) == L"Chunk") {
            std::wstring id;
            if (!AttributeText(child.get(), L"ID", id)) {
                problem = L"a chunk in the service's list has no ID";
                return E_FAIL;
            }
            com_ptr<IXMLDOMNode> data;
            if (!FindChild(child.get(), L"Data", data.put())) {
                problem = L"chunk " + id + L" has no data";
                return E_FAIL;
            }
            chunks[id] = Chunk{Text(data.get()), ChildText(child.get(), L"DataCRC")};
            documentOrder.push_back(id);
        }
        com_ptr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    if (!haveOrder) order = documentOrder;

    std::wstring partial = path + L".part";
    unique_handle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        HRESULT hr = LastError();
        problem = L"cannot create " + partial + L": " + SystemMessage(hr);
        return hr;
    }
    auto fail = [&](HRESULT hr, const std::wstring& why) {
        problem = why;
        file.close();
        DeleteFileW(partial.c_str());
        return hr;
    };
    for (const std::wstring& id : order) {
        auto found = chunks.find(id);
        if (found == chunks.end()) return fail(E_FAIL, L"chunk " + id + L" of the file's order is not in the list");
        std::string bytes;
        if (!DecodeBase64(found->second.data, bytes)) return fail(E_FAIL, L"chunk " + id + L" holds no valid base64");
        if (!found->second.check.empty() && !SameText(found->second.check, ChunkCheckValue(bytes)))
            return fail(E_FAIL, L"chunk " + id + L" does not match its check value");
        DWORD written = 0;
        if (!bytes.empty() &&
            (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
             written != bytes.size())) {
            HRESULT hr = LastError();
            return fail(hr, L"cannot write " + partial + L": " + SystemMessage(hr));
        }
        result.bytes += bytes.size();
        ++result.chunks;
    }
    std::wstring size;
    if (AttributeText(chunkList, L"Size", size) && size != std::to_wstring(result.bytes))
        return fail(E_FAIL, L"the chunks hold " + std::to_wstring(result.bytes) + L" bytes, the list says " + size);
    if (!file.close()) {
        HRESULT hr = LastError();
        return fail(hr, L"cannot write " + partial + L": " + SystemMessage(hr));
    }
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        HRESULT hr = LastError();
        DeleteFileW(partial.c_str());
        problem = L"cannot write " + path + L": " + SystemMessage(hr);
        return hr;
    }
    return S_OK;
}

std::wstring AttachmentFileName(const std::wstring& id, long index)
{
    std::wstring name;
    for (wchar_t c : id) name += (iswalnum(c) && c < 128) || c == L'.' || c == L'-' || c == L'_' ? c : L'_';
    name.erase(0, name.find_first_not_of(L'.'));
    while (!name.empty() && name.back() == L'.') name.pop_back();
    // Device names open devices whatever the directory or extension.
    std::wstring stem = name.substr(0, name.find(L'.'));
    for (wchar_t& c : stem) c = towupper(c);
    bool numbered = stem.size() == 4 && iswdigit(stem[3]) && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0);
    if (numbered || stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") name.insert(0, L"_");
    return name.empty() ? L"attachment-" + std::to_wstring(index) : name;
}

namespace {

HRESULT Invoke(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
               std::wstring& problem)
{
    DISPID id;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
        problem = std::wstring(L"the attachment has no ") + name;
        return hr;
    }
    DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO info = {};
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
    unique_bstr description(info.bstrDescription), source(info.bstrSource), help(info.bstrHelpFile);
    if (hr == DISP_E_EXCEPTION && info.scode) hr = info.scode;
    if (FAILED(hr))
        problem = std::wstring(name) + L" failed: " +
                  (description.empty() ? SystemMessage(hr) : std::wstring(description.get()));
    return hr;
}

} // namespace

std::wstring FileNameKey(const std::wstring& name)
{
    std::wstring key = name;
    while (!key.empty() && (key.back() == L'.' || key.back() == L' ')) key.pop_back();
    if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

namespace {

struct Pending {
    com_ptr<IDispatch> attachment;
    std::wstring id, file, note;
    long size = -1;
};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

HRESULT SaveAttachments(IDispatch* attachments, const SaveOptions& options, std::wstring& report,
                        std::wstring& problem)
{
    unique_variant enumerator;
    DISPPARAMS none = {};
    EXCEPINFO info = {};
    HRESULT hr = attachments->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                                     DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, enumerator.put(), &info, nullptr);
    unique_bstr description(info.bstrDescription), source(info.bstrSource), help(info.bstrHelpFile);
    com_ptr<IEnumVARIANT> items;
    if (SUCCEEDED(hr) && (V_VT(enumerator.get()) == VT_UNKNOWN || V_VT(enumerator.get()) == VT_DISPATCH) &&
        V_UNKNOWN(enumerator.get()))
        hr = V_UNKNOWN(enumerator.get())->QueryInterface(IID_IEnumVARIANT, items.put_void());
    else if (SUCCEEDED(hr))
        hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        problem = L"the attachments cannot be enumerated";
        return hr;
    }
    // First every attachment's file, so that nothing is written when one
    // of them would replace a file.
    std::vector<Pending> pending;
    std::map<std::wstring, std::wstring> taken;  // key -> the name that took it
    long index = 0;
    for (;;) {
        unique_variant item;
        ULONG fetched = 0;
        if (items->Next(1, item.put(), &fetched) != S_OK || fetched != 1) break;
        ++index;
        if (V_VT(item.get()) != VT_DISPATCH || !V_DISPATCH(item.get())) continue;
        Pending p;
        p.attachment = com_ptr<IDispatch>(V_DISPATCH(item.get()));
        unique_variant id;
        RETURN_IF_FAILED(Invoke(p.attachment.get(), L"Id", DISPATCH_PROPERTYGET, {}, id.put(), problem));
        p.id = V_VT(id.get()) == VT_BSTR && V_BSTR(id.get()) ? V_BSTR(id.get()) : L"";
        auto named = options.names.find(p.id);
        std::wstring name = AttachmentFileName(named != options.names.end() ? named->second : p.id, index);
        p.file = name;
        for (int n = 2; taken.count(FileNameKey(p.file)); ++n) {
            size_t dot = name.rfind(L'.');
            p.file = dot == std::wstring::npos || dot == 0 ? name + L"-" + std::to_wstring(n)
                                                           : name.substr(0, dot) + L"-" + std::to_wstring(n) +
                                                                 name.substr(dot);
        }
        if (p.file != name)
            p.note = L" (" + name + L" is the same file on Windows as " + taken[FileNameKey(name)] + L")";
        taken[FileNameKey(p.file)] = p.file;
        unique_variant size;
        std::wstring ignored;
        if (SUCCEEDED(Invoke(p.attachment.get(), L"Size", DISPATCH_PROPERTYGET, {}, size.put(), ignored)) &&
            V_VT(size.get()) == VT_I4)
            p.size = V_I4(size.get());
        std::wstring path = options.directory + L"\\" + p.file;
        if (!options.overwrite && Exists(path)) {
            problem = path + L" exists; nothing was saved (--overwrite replaces existing files)";
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        }
        pending.push_back(std::move(p));
    }
    long serial = 0;
    for (const Pending& p : pending) {
        std::wstring path = options.directory + L"\\" + p.file;
        std::wstring beside = options.directory + L"\\." + p.file + L".lintrop-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        // Arguments go right to left: bOverwrite, then the file name.
        VARIANT args[2];
        V_VT(&args[0]) = VT_BOOL;
        V_BOOL(&args[0]) = VARIANT_FALSE;
        unique_bstr file = unique_bstr::copy(beside.c_str());
        V_VT(&args[1]) = VT_BSTR;
        V_BSTR(&args[1]) = file.get();
        unique_variant ignored;
        hr = Invoke(p.attachment.get(), L"SaveToFile", DISPATCH_METHOD, {args[0], args[1]}, ignored.put(), problem);
        if (FAILED(hr)) {
            DeleteFileW(beside.c_str());
            problem = L"cannot save " + path + L": " + problem + L" (nothing of it was kept)";
            return hr;
        }
        if (!MoveFileExW(beside.c_str(), path.c_str(), options.overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
            hr = LastError();
            DeleteFileW(beside.c_str());
            problem = L"cannot save " + path + L": " + SystemMessage(hr);
            return hr;
        }
        report += L"saved " + path;
        if (p.size >= 0) report += L" (" + std::to_wstring(p.size) + L" bytes)";
        report += p.note + L"\n";
    }
    return S_OK;
}

} // namespace cli
