#include "commands.h"

#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "base/com.h"
#include "base/text.h"
#include "dataways.h"
#include "download.h"
#include "files.h"
#include "handler/longpath.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::LongPath;
using lintrop::unique_bstr;
using lintrop::unique_variant;

namespace cli {
namespace {

// The module type of the file type handler that uploads use.
constexpr const wchar_t* kDefaultModuleType = L"QuandixFile";

HRESULT PrintNode(Run& r, const wchar_t* call, IXMLDOMNode* node)
{
    if (!node) return r.Fail(std::wstring(call) + L" returned no result", E_FAIL);
    Out(FormatXml(node));
    return S_OK;
}

HRESULT PrintList(IXMLDOMNodeList* list, bool asText)
{
    long length = 0;
    if (list) RETURN_IF_FAILED(list->get_length(&length));
    for (long i = 0; i < length; ++i) {
        com_ptr<IXMLDOMNode> node;
        RETURN_IF_FAILED(list->get_item(i, node.put()));
        Out(asText ? Text(node.get()) + L"\n" : FormatXml(node.get()));
    }
    return S_OK;
}

HRESULT DoSignIn(Run&)
{
    Out(L"Signed in.\n");
    return S_OK;
}

HRESULT DoSignOut(Run& r)
{
    RETURN_IF_FAILED(r.Check(L"SignOut", r.client->SignOut()));
    r.signedOut = true;
    Out(L"Signed out.\n");
    return S_OK;
}

// Before anything is sent: the file is there, named by its full path (the
// handler needs it; the module is named after its last part).
HRESULT CheckUpload(Run& r)
{
    // The handler refuses a list without data as well; said here, before the
    // component is made or anyone signs in.
    if (r.Opt(L"edits", L"default") == L"false")
        return r.Fail(L"--edits false asks the file type handler for a chunk list without the chunks' data, which "
                      L"cannot be uploaded; use --edits default or --edits true",
                      E_INVALIDARG);
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(r.args[0].c_str(), MAX_PATH * 4, full, nullptr);
    if (!n || n >= MAX_PATH * 4) return r.Fail(L"cannot resolve " + r.args[0], HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
    DWORD attributes = GetFileAttributesW(LongPath(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return r.Fail(std::wstring(L"cannot upload ") + full + L": " + SystemMessage(hr), hr);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return r.Fail(std::wstring(L"cannot upload ") + full + L": it is a folder", HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    r.args[0] = full;
    return S_OK;
}

// The chunks of a stored list (GetModuleDetails), each ID (the first of a
// repeated one) with its check value, how many the file's order names, and
// the file's size when the list states it. Compact, as a stored list may
// hold millions of chunks: "ID" NUL "CHECK" NUL texts in UTF-8 one after the
// other, and where each starts, sorted by ID.
struct StoredChunks {
    std::string text;
    std::vector<size_t> sorted;
    size_t listed = 0;
    std::wstring size;

    const char* Id(size_t at) const { return text.data() + at; }
    const char* Check(size_t at) const { return Id(at) + strlen(Id(at)) + 1; }
};

StoredChunks ReadChunks(IXMLDOMNode* list)
{
    StoredChunks out;
    if (!list) return out;
    AttributeText(list, L"Size", out.size);
    com_ptr<IXMLDOMNode> child;
    lintrop::IgnoreFailure(list->get_firstChild(child.put()));  // a failed step leaves `child` empty: the walk ends
    while (child) {
        std::wstring id;
        if (LocalName(child.get()) == L"Chunk" && AttributeText(child.get(), L"ID", id) && id.find(L'\0') == std::wstring::npos) {
            const std::wstring check = ChildText(child.get(), L"DataCRC");
            out.sorted.push_back(out.text.size());
            const std::string utf8 = lintrop::Narrow(CP_UTF8, id.data(), id.size()),
                              value = lintrop::Narrow(CP_UTF8, check.data(), check.size());
            out.text.append(utf8.data(), utf8.size() + 1);
            out.text.append(value.data(), value.size() + 1);
        }
        com_ptr<IXMLDOMNode> next;
        lintrop::IgnoreFailure(child->get_nextSibling(next.put()));  // none after a failure: the walk ends
        child = std::move(next);
    }
    auto byId = [&](size_t a, size_t b) { return strcmp(out.Id(a), out.Id(b)) < 0; };
    std::stable_sort(out.sorted.begin(), out.sorted.end(), byId);
    out.sorted.erase(std::unique(out.sorted.begin(), out.sorted.end(),
                                 [&](size_t a, size_t b) { return strcmp(out.Id(a), out.Id(b)) == 0; }),
                     out.sorted.end());
    out.listed = out.sorted.size();
    return out;
}

// The chunks of `after` that `before` lacks or holds with another check
// value: where their texts start in `after`.
std::vector<size_t> Changed(const StoredChunks& before, const StoredChunks& after)
{
    std::vector<size_t> changed;
    auto old = before.sorted.begin();
    for (size_t at : after.sorted) {
        while (old != before.sorted.end() && strcmp(before.Id(*old), after.Id(at)) < 0) ++old;
        if (old == before.sorted.end() || strcmp(before.Id(*old), after.Id(at)) != 0 ||
            strcmp(before.Check(*old), after.Check(at)) != 0)
            changed.push_back(at);
    }
    return changed;
}

HRESULT ModuleDetails(Run& r, IModuleClient* modules, const std::wstring& id, StoredChunks& chunks)
{
    com_ptr<IXMLDOMNode> list;
    RETURN_IF_FAILED(r.Check(L"GetModuleDetails", modules->GetModuleDetails(B(id).get(), list.put()), modules,
                             __uuidof(IModuleClient)));
    chunks = ReadChunks(list.get());
    return S_OK;
}

// The module path "/folder/name" the upload of `file` into `folder` makes.
std::wstring ModulePath(const std::wstring& folder, const std::wstring& file)
{
    std::wstring name = file.substr(file.find_last_of(L"\\/") + 1), path = folder;
    for (wchar_t& c : path)
        if (c == L'\\') c = L'/';
    while (!path.empty() && path.back() == L'/') path.pop_back();
    if (path.empty() || path[0] != L'/') path.insert(0, L"/");
    return (path == L"/" ? path : path + L"/") + name;
}

HRESULT DoUpload(Run& r)
{
    TriState edits = r.Opt(L"edits", L"default") == L"true" ? TS_TRUE : TS_DEFAULT;
    std::wstring moduleId = r.Opt(L"module-id");
    com_ptr<IModuleClient> modules;
    RETURN_IF_FAILED(r.Check(L"GetModuleAPI", r.client->GetModuleAPI(B(kDefaultModuleType).get(), modules.put())));
    // Without an id, a module already there under the file's name is the
    // one to update: the service refuses a second module of that name.
    if (moduleId.empty()) {
        std::wstring path = ModulePath(r.Opt(L"folder"), r.args[0]);
        com_ptr<IXMLDOMNode> existing;
        if (SUCCEEDED(r.client->GetModule(B(path).get(), existing.put())) && existing) {
            moduleId = ChildText(existing.get(), L"ModuleId");
            if (!moduleId.empty()) Out(L"Updating module " + moduleId + L" (" + path + L", found by folder and name).\n");
        }
        lintrop::IgnoreFailure(SetErrorInfo(0, nullptr));  // a module not found is no failure here
    }
    StoredChunks before;
    // The file's size as the upload starts: the summary's bytes when every
    // chunk goes and the service states none (the file may be gone after).
    WIN32_FILE_ATTRIBUTE_DATA file = {};
    const unsigned long long fileSize =
        GetFileAttributesExW(LongPath(r.args[0]).c_str(), GetFileExInfoStandard, &file)
            ? (static_cast<unsigned long long>(file.nFileSizeHigh) << 32) | file.nFileSizeLow
            : 0;
    if (!moduleId.empty()) {
        com_ptr<IXMLDOMNode> known;
        if (SUCCEEDED(r.client->GetModule(B(moduleId).get(), known.put())) && known)
            RETURN_IF_FAILED(ModuleDetails(r, modules.get(), ChildText(known.get(), L"ModuleId"), before));
        lintrop::IgnoreFailure(SetErrorInfo(0, nullptr));
    }
    com_ptr<IXMLDOMNode> module;
    RETURN_IF_FAILED(r.Check(L"UploadFile", r.client->UploadFile(B(r.args[0]).get(), B(moduleId).get(),
                                                                 B(r.Opt(L"folder")).get(), edits, module.put())));
    std::wstring id = module ? ChildText(module.get(), L"ModuleId") : std::wstring();
    if (id.empty()) return r.Fail(L"UploadFile returned no module id", E_FAIL);
    // The module as the service holds it now, not the node from before the data.
    com_ptr<IXMLDOMNode> now;
    RETURN_IF_FAILED(r.Check(L"GetModule", r.client->GetModule(B(id).get(), now.put())));
    RETURN_IF_FAILED(PrintNode(r, L"GetModule", now.get()));
    // A module client of its own after the upload: one made before keeps
    // the session it was made with, and the upload may have signed in anew.
    modules = nullptr;
    RETURN_IF_FAILED(r.Check(L"GetModuleAPI", r.client->GetModuleAPI(B(kDefaultModuleType).get(), modules.put())));
    StoredChunks after;
    RETURN_IF_FAILED(ModuleDetails(r, modules.get(), id, after));
    const std::vector<size_t> sent = Changed(before, after);
    // The bytes sent: the whole file when every chunk went (the size the
    // service stored, checked against the chunks it took), else the sizes of
    // the chunks that went (from the service, data of those alone).
    unsigned long long bytes = 0;
    if (sent.size() == after.listed) {
        wchar_t* end = nullptr;
        const unsigned long long stored = wcstoull(after.size.c_str(), &end, 10);
        bytes = !after.size.empty() && iswdigit(after.size[0]) && end && !*end ? stored : fileSize;
    } else {
        // A few chunks a request, so that no reply holds more than a few
        // of the largest chunks, whatever share of the file changed.
        constexpr size_t kChunksAsked = 16;
        for (size_t next = 0; next < sent.size(); next += kChunksAsked) {
            std::wstring xml = L"<m:ChunkList xmlns:m=\"http://www.corvane.com/schema/module/\">";
            for (size_t i = next; i < sent.size() && i < next + kChunksAsked; ++i)
                xml += L"<m:Chunk ID=\"" + EscapeXml(lintrop::Widen(CP_UTF8, after.Id(sent[i]), strlen(after.Id(sent[i])))) +
                       L"\"/>";
            xml += L"</m:ChunkList>";
            com_ptr<IXMLDOMNode> wanted, list;
            RETURN_IF_FAILED(ParseNode(xml, wanted));
            RETURN_IF_FAILED(r.Check(L"GetModuleData", modules->GetModuleData(B(id).get(), wanted.get(), list.put()),
                                     modules.get(), __uuidof(IModuleClient)));
            bytes += ChunkBytes(list.get());
        }
    }
    Out(L"sent " + std::to_wstring(sent.size()) + L" of " + std::to_wstring(after.listed) + L" chunks, " +
        std::to_wstring(bytes) + L" bytes\n");
    return S_OK;
}

// Before anything is sent: the target is no folder, and is replaced only
// with --overwrite.
HRESULT CheckDownload(Run& r)
{
    DWORD attributes = GetFileAttributesW(LongPath(r.args[1]).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return r.Fail(L"cannot download into " + r.args[1] + L": it is a folder", HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    if (attributes != INVALID_FILE_ATTRIBUTES && !r.Has(L"overwrite"))
        return r.Fail(r.args[1] + L" exists (--overwrite replaces it)", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    return S_OK;
}

// The stored list without data gives the plan; the data comes a few
// megabytes a request (GetModuleData asked for some of the chunks), so the
// file is never held whole.
HRESULT DoDownload(Run& r)
{
    com_ptr<IXMLDOMNode> module;
    RETURN_IF_FAILED(r.Check(L"GetModule", r.client->GetModule(B(r.args[0]).get(), module.put())));
    std::wstring id = module ? ChildText(module.get(), L"ModuleId") : std::wstring();
    if (id.empty()) return r.Fail(L"the service names no module id for " + r.args[0], E_FAIL);
    com_ptr<IModuleClient> modules;
    RETURN_IF_FAILED(r.Check(L"GetModuleAPI",
                             r.client->GetModuleAPI(B(r.Opt(L"module-type", kDefaultModuleType)).get(), modules.put())));
    unique_bstr moduleId = B(id);
    com_ptr<IXMLDOMNode> details;
    RETURN_IF_FAILED(r.Check(L"GetModuleDetails", modules->GetModuleDetails(moduleId.get(), details.put()),
                             modules.get(), __uuidof(IModuleClient)));
    ChunkPlan plan;
    std::wstring problem;
    HRESULT hr = PlanChunks(details.get(), plan, problem);
    if (FAILED(hr)) return r.Fail(L"module " + id + L": " + problem, hr);
    details.reset();
    Rebuilt done;
    SecondClient second(r, r.Opt(L"module-type", kDefaultModuleType), id);
    const SecondWay way = second.Way();
    hr = DownloadFile(plan, DataFetch(r, modules, id), second.Possible() ? &way : nullptr, r.args[1],
                      r.Has(L"overwrite"), done, problem);
    if (FAILED(hr)) {
        if (done.cause == Rebuilt::Cause::SecondWay) second.PassFailureTo(r);
        if (done.cause == Rebuilt::Cause::Exception) return Caught(r, hr);
        return done.cause == Rebuilt::Cause::Checks ? r.Fail(problem, hr) : hr;
    }
    Out(L"Downloaded module " + id + L": " + std::to_wstring(done.bytes) + L" bytes in " +
        std::to_wstring(done.chunks) + L" chunks to " + r.args[1] + L"\n");
    return S_OK;
}

HRESULT DoGetModule(Run& r)
{
    com_ptr<IXMLDOMNode> module;
    RETURN_IF_FAILED(r.Check(L"GetModule", r.client->GetModule(B(r.args[0]).get(), module.put())));
    return PrintNode(r, L"GetModule", module.get());
}

HRESULT DoCreateModule(Run& r)
{
    com_ptr<IXMLDOMNode> module;
    RETURN_IF_FAILED(r.Check(L"CreateModule", r.client->CreateModule(B(r.Opt(L"module-type", kDefaultModuleType)).get(),
                                                                     B(r.args[0]).get(), B(r.Opt(L"folder")).get(),
                                                                     module.put())));
    return PrintNode(r, L"CreateModule", module.get());
}

HRESULT DoDeleteModule(Run& r)
{
    unique_variant id;
    V_VT(id.get()) = VT_BSTR;
    V_BSTR(id.get()) = B(r.args[0]).release();
    RETURN_IF_FAILED(r.Check(L"DeleteModule", r.client->DeleteModule(*id.get())));
    Out(L"Deleted module " + r.args[0] + L".\n");
    return S_OK;
}

HRESULT DoRenameFolder(Run& r)
{
    RETURN_IF_FAILED(r.Check(L"RenameFolder", r.client->RenameFolder(B(r.args[0]).get(), B(r.args[1]).get())));
    Out(L"Renamed folder " + r.args[0] + L" to " + r.args[1] + L".\n");
    return S_OK;
}

HRESULT DoDeleteFolder(Run& r)
{
    RETURN_IF_FAILED(r.Check(L"DeleteFolder", r.client->DeleteFolder(B(r.args[0]).get())));
    Out(L"Deleted folder " + r.args[0] + L".\n");
    return S_OK;
}

HRESULT DoTrigger(Run& r)
{
    RETURN_IF_FAILED(r.Check(L"TriggerProcess", r.client->TriggerProcess(B(r.args[0]).get())));
    Out(L"Processing of module " + r.args[0] + L" started.\n");
    return S_OK;
}

HRESULT DoResources(Run& r)
{
    unique_bstr version = B(r.Opt(L"version")), product = B(r.Opt(L"product"));
    if (r.args[0] == L"latest") {
        com_ptr<IXMLDOMNode> list;
        RETURN_IF_FAILED(r.Check(L"GetLatestResourceList",
                                 r.client->GetLatestResourceList(version.get(), product.get(), list.put())));
        return PrintNode(r, L"GetLatestResourceList", list.get());
    }
    com_ptr<IXMLDOMNodeList> names;
    RETURN_IF_FAILED(r.Check(L"GetActiveResourceList",
                             r.client->GetActiveResourceList(version.get(), product.get(), names.put())));
    return PrintList(names.get(), true);
}

HRESULT DoGetResources(Run& r)
{
    // One name as a string, several as an array of strings.
    unique_variant names;
    if (r.args.size() == 1) {
        V_VT(names.get()) = VT_BSTR;
        V_BSTR(names.get()) = B(r.args[0]).release();
    } else {
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(r.args.size()));
        if (!array) return E_OUTOFMEMORY;
        V_VT(names.get()) = VT_ARRAY | VT_BSTR;
        V_ARRAY(names.get()) = array;
        for (LONG i = 0; i < static_cast<LONG>(r.args.size()); ++i)
            RETURN_IF_FAILED(SafeArrayPutElement(array, &i, B(r.args[static_cast<size_t>(i)]).get()));
    }
    SaveOptions save;
    save.directory = r.Opt(L"out", L".");
    save.overwrite = r.Has(L"overwrite");
    unique_variant attachments;
    com_ptr<IXMLDOMNodeList> list;
    RETURN_IF_FAILED(r.Check(L"GetResources", r.client->GetResources(names.get(),
                                                                     r.Has(L"compressed") ? VARIANT_TRUE : VARIANT_FALSE,
                                                                     attachments.get(), list.put())));
    RETURN_IF_FAILED(PrintList(list.get(), false));
    // Each attachment is saved under the name of the resource that refers to it.
    long length = 0;
    if (list) RETURN_IF_FAILED(list->get_length(&length));
    for (long i = 0; i < length; ++i) {
        com_ptr<IXMLDOMNode> node;
        RETURN_IF_FAILED(list->get_item(i, node.put()));
        std::wstring attachment = ChildText(node.get(), L"AttachmentID"), name = ChildText(node.get(), L"Name");
        if (!attachment.empty() && !name.empty()) save.names.emplace(attachment, name);
    }
    if (V_VT(attachments.get()) != VT_DISPATCH || !V_DISPATCH(attachments.get())) {
        Out(L"No attachments.\n");
        return S_OK;
    }
    std::wstring report, problem;
    HRESULT hr = SaveAttachments(V_DISPATCH(attachments.get()), save, report, problem);
    Out(report);
    return FAILED(hr) ? r.Fail(problem, hr) : S_OK;
}

HRESULT CheckOutDirectory(Run& r)
{
    std::wstring directory = r.Opt(L"out", L".");
    if (!CreateDirectoryW(LongPath(directory).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return r.Fail(L"cannot create " + directory + L": " + SystemMessage(hr), hr);
    }
    return S_OK;
}

HRESULT DoCheckUpgrade(Run& r)
{
    com_ptr<IXMLDOMNode> upgrade;
    RETURN_IF_FAILED(r.Check(L"CheckProductUpgrade",
                             r.client->CheckProductUpgrade(B(r.args[0]).get(), B(r.args[1]).get(), upgrade.put())));
    if (!upgrade) {
        Out(L"No upgrade description.\n");
        return S_OK;
    }
    return PrintNode(r, L"CheckProductUpgrade", upgrade.get());
}

HRESULT DoMetrics(Run& r)
{
    com_ptr<IXMLDOMNode> metrics;
    RETURN_IF_FAILED(r.Check(L"GetSystemMetrics", r.client->GetSystemMetrics(metrics.put())));
    return PrintNode(r, L"GetSystemMetrics", metrics.get());
}

HRESULT DoPurchaseUrl(Run& r)
{
    unique_bstr text;
    bool html = r.Has(L"html");
    RETURN_IF_FAILED(html ? r.Check(L"GetPurchaseHtml", r.client->GetPurchaseHtml(B(r.args[0]).get(), text.put()))
                          : r.Check(L"GetPurchaseURL", r.client->GetPurchaseURL(B(r.args[0]).get(), text.put())));
    Out(std::wstring(text.get() ? text.get() : L"", text.length()) + L"\n");
    return S_OK;
}

HRESULT DoCreateAccount(Run& r)
{
    long referrer = 0, marketing = 0;
    ReadNumber(r.Opt(L"referrer", L"0"), referrer);
    ReadNumber(r.Opt(L"marketing-code", L"0"), marketing);
    RETURN_IF_FAILED(r.Check(L"CreateAccount",
                             r.client->CreateAccount(B(r.args[0]).get(), B(r.Opt(L"account-password")).get(),
                                                     B(r.Opt(L"hint")).get(), B(r.Opt(L"first-names")).get(),
                                                     B(r.Opt(L"last-name")).get(), B(r.Opt(L"country")).get(),
                                                     referrer, marketing)));
    Out(L"Created account " + r.args[0] + L".\n");
    return S_OK;
}

HRESULT DoPasswordHint(Run& r)
{
    RETURN_IF_FAILED(r.Check(L"PasswordHint", r.client->PasswordHint(B(r.args[0]).get())));
    Out(L"The password hint of " + r.args[0] + L" has been e-mailed.\n");
    return S_OK;
}

// The progress line's transfer: the upload's data goes out in SetModuleData,
// as many bytes as the file has; the resources come in GetResources, of a
// size told only by the reply.
void UploadTransfer(Run& r, CConsoleProgress& progress)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (GetFileAttributesExW(LongPath(r.args[0]).c_str(), GetFileExInfoStandard, &data))
        progress.SetTransfer(L"SetModuleData",
                             (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

void ResourcesTransfer(Run&, CConsoleProgress& progress) { progress.SetTransfer(L"GetResources", 0); }

const CommandHandler kHandlers[] = {
    {.id = CommandId::SignIn, .run = DoSignIn},
    {.id = CommandId::SignOut, .run = DoSignOut},
    {.id = CommandId::Upload, .run = DoUpload, .check = CheckUpload, .transfer = UploadTransfer},
    {.id = CommandId::Download, .run = DoDownload, .check = CheckDownload},
    {.id = CommandId::GetModule, .run = DoGetModule},
    {.id = CommandId::CreateModule, .run = DoCreateModule},
    {.id = CommandId::DeleteModule, .run = DoDeleteModule},
    {.id = CommandId::RenameFolder, .run = DoRenameFolder},
    {.id = CommandId::DeleteFolder, .run = DoDeleteFolder},
    {.id = CommandId::Trigger, .run = DoTrigger},
    {.id = CommandId::Resources, .run = DoResources},
    {.id = CommandId::GetResources, .run = DoGetResources, .check = CheckOutDirectory, .transfer = ResourcesTransfer},
    {.id = CommandId::CheckUpgrade, .run = DoCheckUpgrade},
    {.id = CommandId::Metrics, .run = DoMetrics},
    {.id = CommandId::PurchaseUrl, .run = DoPurchaseUrl},
    {.id = CommandId::CreateAccount, .run = DoCreateAccount},
    {.id = CommandId::PasswordHint, .run = DoPasswordHint},
};

} // namespace

const CommandHandler* FindHandler(CommandId id)
{
    for (const CommandHandler& h : kHandlers)
        if (h.id == id) return &h;
    return nullptr;
}

} // namespace cli
