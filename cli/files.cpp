#include "files.h"

#include <cwctype>
#include <map>
#include <set>
#include <vector>

#include "base/com.h"
#include "download.h"
#include "handler/longpath.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::LongPath;
using lintrop::unique_bstr;
using lintrop::unique_variant;

namespace cli {

namespace {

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
    // A failed step leaves `child` empty.
    if (chunkList) lintrop::IgnoreFailure(chunkList->get_firstChild(child.put()));
    while (child) {
        std::string bytes;
        if (LocalName(child.get()) == L"Chunk") {
            std::wstring data = ChildText(child.get(), L"Data");
            if (DecodeBase64(data.c_str(), data.size(), bytes)) total += bytes.size();
        }
        com_ptr<IXMLDOMNode> next;
        lintrop::IgnoreFailure(child->get_nextSibling(next.put()));  // none after a failure: the walk ends
        child = std::move(next);
    }
    return total;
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
    if (name.empty()) return L"attachment-" + std::to_wstring(index);
    if (name.size() <= kMaxAttachmentName) return name;
    // Too long for a file name once the name beside it is made: the start,
    // a digest of the whole (long names alike at the start stay apart), and
    // the extension, so the file still opens with its program.
    unsigned hash = 2166136261u;  // FNV-1a
    for (wchar_t c : name) hash = (hash ^ c) * 16777619u;
    wchar_t digest[16];
    swprintf(digest, 16, L"~%08x", hash);
    const size_t dot = name.rfind(L'.');
    const std::wstring extension = dot != std::wstring::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : L"";
    return name.substr(0, kMaxAttachmentName - extension.size() - wcslen(digest)) + digest + extension;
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
    std::wstring id, name, file, note;
    std::wstring path, beside;  // its place, and where it is written first
    bool replaced = false;      // a file that was there stands aside
    long size = -1;
};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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
        p.name = named != options.names.end() ? named->second : p.id;
        std::wstring name = AttachmentFileName(p.name, index);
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
        const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            problem = path + L" is a folder; nothing was saved";
            return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
        }
        if (!options.overwrite && attributes != INVALID_FILE_ATTRIBUTES) {
            problem = path + L" exists; nothing was saved (--overwrite replaces existing files)";
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        }
        pending.push_back(std::move(p));
    }
    // Every file is written beside its place first; only when all of them
    // are whole are they renamed into place, together: a failure on the way
    // leaves the folder as it was.
    long serial = 0;
    const std::wstring tag = L".lintrop-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (Pending& p : pending) {
        p.path = options.directory + L"\\" + p.file;
        p.beside = options.directory + L"\\." + p.file + tag + std::to_wstring(++serial);
    }
    auto failed = [&](const Pending& p, const std::wstring& why) {
        std::wstring named = p.name == p.file ? std::wstring() : L" (attachment " + p.name + L")";
        problem = L"cannot save " + p.path + named + L": " + why + L"; nothing was saved";
    };
    auto removeBeside = [&]() {
        // Left-over files beside are only clutter: the failure that got here is the answer.
        for (const Pending& p : pending) lintrop::IgnoreFailure(DeleteFileW(LongPath(p.beside).c_str()));
    };
    for (const Pending& p : pending) {
        // Arguments go right to left: bOverwrite, then the file name.
        VARIANT args[2];
        V_VT(&args[0]) = VT_BOOL;
        V_BOOL(&args[0]) = VARIANT_FALSE;
        unique_bstr file = unique_bstr::copy(LongPath(p.beside).c_str());
        V_VT(&args[1]) = VT_BSTR;
        V_BSTR(&args[1]) = file.get();
        unique_variant ignored;
        std::wstring why;
        hr = Invoke(p.attachment.get(), L"SaveToFile", DISPATCH_METHOD, {args[0], args[1]}, ignored.put(), why);
        if (FAILED(hr)) {
            removeBeside();
            failed(p, why);
            return hr;
        }
    }
    // Into place: a file there already (--overwrite) steps aside first and
    // comes back if a later rename fails.
    size_t placed = 0;
    for (; placed < pending.size(); ++placed) {
        Pending& p = pending[placed];
        const std::wstring path = LongPath(p.path), aside = LongPath(p.beside + L".old");
        if (options.overwrite && Exists(p.path)) {
            if (!MoveFileExW(path.c_str(), aside.c_str(), 0)) break;
            p.replaced = true;
        }
        if (!MoveFileExW(LongPath(p.beside).c_str(), path.c_str(), 0)) {
            const DWORD error = GetLastError();
            // Best effort: the failed move is the answer.
            if (p.replaced) lintrop::IgnoreFailure(MoveFileExW(aside.c_str(), path.c_str(), 0));
            p.replaced = false;
            SetLastError(error);
            break;
        }
    }
    if (placed < pending.size()) {
        hr = LastError();
        failed(pending[placed], SystemMessage(hr));
        while (placed-- > 0) {
            const Pending& p = pending[placed];
            const std::wstring path = LongPath(p.path);
            // Best effort back to what was there: the failure above is the answer.
            lintrop::IgnoreFailure(DeleteFileW(path.c_str()));
            if (p.replaced) lintrop::IgnoreFailure(MoveFileExW(LongPath(p.beside + L".old").c_str(), path.c_str(), 0));
        }
        removeBeside();
        return hr;
    }
    for (const Pending& p : pending) {
        // The new file is in place.
        if (p.replaced) lintrop::IgnoreFailure(DeleteFileW(LongPath(p.beside + L".old").c_str()));
        report += L"saved " + p.path;
        if (p.size >= 0) report += L" (" + std::to_wstring(p.size) + L" bytes)";
        report += p.note + L"\n";
    }
    return S_OK;
}

} // namespace cli
