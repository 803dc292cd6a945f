// lintrop.exe: the component's command-line host. It creates the client by
// its ProgID and calls it early bound through the type library's header, as
// any host program does; one table lists the subcommands with their help
// and handlers.
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>
#include <wininet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "base/com.h"
#include "download.h"
#include "files.h"
#include "output.h"
#include "progress.h"
#include "settings.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

namespace cli {
namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

constexpr const wchar_t* kProgId = L"Lintrop.AltivoClient_1_0_2.1";
// The module type of the file type handler that uploads use.
constexpr const wchar_t* kDefaultModuleType = L"QuandixFile";

struct Option {
    const wchar_t* name;
    const wchar_t* value;  // none: a switch
    const wchar_t* help;
    bool global = false;  // taken by every command
};

// A command names the options it takes beyond the global ones.
const Option kOptions[] = {
    {L"user", L"NAME", L"user name (e-mail address) to sign in with", true},
    {L"password", L"PASSWORD", L"password to sign in with; \"-\" reads it from standard input", true},
    {L"registry-key", L"KEY", L"the client's settings key (RegistryKey): HKCU\\SOFTWARE\\Corvane\\Lintrop, HKEY_CURRENT_USER\\... or \\HKEY_CURRENT_USER\\...", true},
    {L"free-threaded", nullptr, L"results in free-threaded documents (FreeThreadedDOM)", true},
    {L"quiet", nullptr, L"no progress bar", true},
    {L"no-dialog", nullptr, L"never show the connect dialog: a failed silent sign-in fails the command", true},
    {L"help", nullptr, L"show help", true},
    {L"folder", L"PATH", L"folder of a new module"},
    {L"module-id", L"MODULE", L"module to update (identifier or full path); a new module when absent"},
    {L"edits", L"default|true|false", L"passed to the file type handler (TriState); false is refused: it asks for a list without data, which cannot be uploaded"},
    {L"module-type", L"TYPE", L"module type (default QuandixFile)"},
    {L"version", L"VERSION", L"the client's resource version"},
    {L"product", L"CODE", L"product code"},
    {L"out", L"DIR", L"directory for the attachments (default: the current one)"},
    {L"compressed", nullptr, L"ask for compressed attachments"},
    {L"overwrite", nullptr, L"replace files that exist (otherwise nothing is written over them)"},
    {L"html", nullptr, L"print the purchase page's HTML instead of its URL"},
    {L"account-password", L"PASSWORD", L"password of the new account; \"-\" reads it from standard input"},
    {L"hint", L"TEXT", L"password hint of the new account"},
    {L"first-names", L"TEXT", L"first names"},
    {L"last-name", L"TEXT", L"last name"},
    {L"country", L"TEXT", L"country"},
    {L"referrer", L"N", L"referrer id (default 0)"},
    {L"marketing-code", L"N", L"marketing code (default 0)"},
};
const Option* FindOption(const std::wstring& name)
{
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

struct Command;

// --no-dialog: a script has nobody to answer the connect dialog. A popup
// dialog created on this thread gets a Cancel posted at once; it reaches the
// dialog only if the dialog's silent sign-in did not end it first, and when
// it does, the error that silent sign-in left on the thread is kept (the
// cancel replaces it with "Connect cancelled").
class DialogRefusal {
public:
    DialogRefusal()
    {
        self_ = this;
        cbt_ = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
        messages_ = SetWindowsHookExW(WH_GETMESSAGE, OnMessage, nullptr, GetCurrentThreadId());
    }
    ~DialogRefusal()
    {
        if (cbt_) UnhookWindowsHookEx(cbt_);
        if (messages_) UnhookWindowsHookEx(messages_);
        self_ = nullptr;
    }
    DialogRefusal(const DialogRefusal&) = delete;
    DialogRefusal& operator=(const DialogRefusal&) = delete;

    bool refused = false;
    com_ptr<IErrorInfo> signInError;

private:
    static LRESULT CALLBACK OnCbt(int code, WPARAM w, LPARAM l)
    {
        if (code == HCBT_CREATEWND && self_) {
            HWND window = reinterpret_cast<HWND>(w);
            auto create = reinterpret_cast<CBT_CREATEWNDW*>(l);
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (!(create->lpcs->style & WS_CHILD) && wcscmp(name, L"#32770") == 0) {
                self_->dialog_ = window;
                PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            }
        }
        return CallNextHookEx(nullptr, code, w, l);
    }
    static LRESULT CALLBACK OnMessage(int code, WPARAM w, LPARAM l)
    {
        auto msg = reinterpret_cast<MSG*>(l);
        if (code == HC_ACTION && w == PM_REMOVE && self_ && self_->dialog_ && msg->hwnd == self_->dialog_ &&
            msg->message == WM_COMMAND && LOWORD(msg->wParam) == IDCANCEL) {
            self_->refused = true;
            self_->dialog_ = nullptr;
            GetErrorInfo(0, self_->signInError.put());
        }
        return CallNextHookEx(nullptr, code, w, l);
    }

    static DialogRefusal* self_;
    HHOOK cbt_ = nullptr, messages_ = nullptr;
    HWND dialog_ = nullptr;
};
DialogRefusal* DialogRefusal::self_ = nullptr;

// One run of a command: the client, its arguments, and the error of the
// call that failed, taken from the error information right after the call.
struct Run {
    const Command* command = nullptr;
    std::vector<std::wstring> args;
    std::map<std::wstring, std::wstring> options;
    com_ptr<IAltivoClient2> client;
    com_ptr<CConsoleProgress> progress;
    std::unique_ptr<DialogRefusal> noDialog;

    std::wstring failedCall, description, source;
    bool signedOut = false;
    Settings settings;  // what the settings key holds, for the failure report

    bool Has(const wchar_t* name) const { return options.count(name) != 0; }
    std::wstring Opt(const wchar_t* name, const wchar_t* fallback = L"") const
    {
        auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }

    // Keeps what the failed call reported: a COM error object when the
    // object says it sets one for `iid`.
    HRESULT Check(const wchar_t* call, HRESULT hr, IUnknown* object = nullptr, REFIID iid = __uuidof(IAltivoClient2))
    {
        if (SUCCEEDED(hr)) return hr;
        failedCall = call;
        if (!object) object = client.get();
        com_ptr<ISupportErrorInfo> support;
        com_ptr<IErrorInfo> info;
        if (object && SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.put_void())) &&
            support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, info.put()) == S_OK && info) {
            BSTR text = nullptr;
            if (SUCCEEDED(info->GetDescription(&text)) && text) description = unique_bstr(text).get();
            text = nullptr;
            if (SUCCEEDED(info->GetSource(&text)) && text) source = unique_bstr(text).get();
        }
        return hr;
    }
    // A failure of lintrop itself (files, replies it cannot use).
    HRESULT Fail(const std::wstring& what, HRESULT hr)
    {
        failedCall = L"";
        description = what;
        source = L"lintrop";
        return hr;
    }
};

// Arguments as BSTRs for the calls.
unique_bstr B(const std::wstring& s) { return unique_bstr::copy(s.c_str()); }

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

bool ReadNumber(const std::wstring& text, long& value)
{
    wchar_t* end = nullptr;
    value = wcstol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0;
}

// --- handlers -------------------------------------------------------------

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
    DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return r.Fail(std::wstring(L"cannot upload ") + full + L": " + SystemMessage(hr), hr);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return r.Fail(std::wstring(L"cannot upload ") + full + L": it is a folder", HRESULT_FROM_WIN32(ERROR_DIRECTORY));
    r.args[0] = full;
    return S_OK;
}

// The chunks of a stored list (GetModuleDetails): ID -> check value, and
// how many the file's order names.
struct StoredChunks {
    std::map<std::wstring, std::wstring> checks;
    size_t listed = 0;
};

StoredChunks ReadChunks(IXMLDOMNode* list)
{
    StoredChunks out;
    if (!list) return out;
    com_ptr<IXMLDOMNode> child;
    list->get_firstChild(child.put());
    while (child) {
        std::wstring id;
        if (LocalName(child.get()) == L"Chunk" && AttributeText(child.get(), L"ID", id) && !out.checks.count(id)) {
            out.checks[id] = ChildText(child.get(), L"DataCRC");
            ++out.listed;
        }
        com_ptr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return out;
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
        SetErrorInfo(0, nullptr);
    }
    StoredChunks before;
    if (!moduleId.empty()) {
        com_ptr<IXMLDOMNode> known;
        if (SUCCEEDED(r.client->GetModule(B(moduleId).get(), known.put())) && known)
            RETURN_IF_FAILED(ModuleDetails(r, modules.get(), ChildText(known.get(), L"ModuleId"), before));
        SetErrorInfo(0, nullptr);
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
    std::vector<std::wstring> sent;
    for (const auto& c : after.checks) {
        auto old = before.checks.find(c.first);
        if (old == before.checks.end() || old->second != c.second) sent.push_back(c.first);
    }
    // The bytes sent: the whole file when every chunk went, else the sizes
    // of the chunks that went (from the service, data of those alone).
    unsigned long long bytes = 0;
    if (sent.size() == after.listed) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (GetFileAttributesExW(r.args[0].c_str(), GetFileExInfoStandard, &data))
            bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } else if (!sent.empty()) {
        std::wstring xml = L"<m:ChunkList xmlns:m=\"http://www.corvane.com/schema/module/\">";
        for (const std::wstring& c : sent) xml += L"<m:Chunk ID=\"" + EscapeXml(c) + L"\"/>";
        xml += L"</m:ChunkList>";
        com_ptr<IXMLDOMNode> wanted, list;
        RETURN_IF_FAILED(ParseNode(xml, wanted));
        RETURN_IF_FAILED(r.Check(L"GetModuleData", modules->GetModuleData(B(id).get(), wanted.get(), list.put()),
                                 modules.get(), __uuidof(IModuleClient)));
        bytes = ChunkBytes(list.get());
    }
    Out(L"sent " + std::to_wstring(sent.size()) + L" of " + std::to_wstring(after.listed) + L" chunks, " +
        std::to_wstring(bytes) + L" bytes\n");
    return S_OK;
}

// Before anything is sent: the target is no folder, and is replaced only
// with --overwrite.
HRESULT CheckDownload(Run& r)
{
    DWORD attributes = GetFileAttributesW(r.args[1].c_str());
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
    hr = DownloadFile(
        plan,
        [&](IXMLDOMNode* asked, com_ptr<IXMLDOMNode>& list) -> HRESULT {
            list.reset();
            return r.Check(L"GetModuleData", modules->GetModuleData(moduleId.get(), asked, list.put()), modules.get(),
                           __uuidof(IModuleClient));
        },
        r.args[1], r.Has(L"overwrite"), done, problem);
    if (FAILED(hr)) return r.failedCall.empty() && r.description.empty() ? r.Fail(problem, hr) : hr;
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
    if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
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

// --- the table ------------------------------------------------------------

struct Command {
    const wchar_t* name;
    const wchar_t* args;     // usage of the arguments
    size_t minArgs, maxArgs;
    const wchar_t* options;  // own options, space separated
    bool signIn;             // needs a session (every command but password-hint)
    const wchar_t* summary;
    const wchar_t* details;
    HRESULT (*run)(Run&);
    HRESULT (*check)(Run&) = nullptr;  // local checks before the component is created
};

constexpr size_t kMany = 1000;

const Command kCommands[] = {
    {L"sign-in", L"", 0, 0, L"", true, L"sign in and check the sign-in",
     L"Signs in with --user and --password, or else with the credentials stored in the settings key. When\n"
     L"no password is known, or signing in with it fails, the connect dialog asks for one; tick its\n"
     L"\"Connect Automatically\" box to store the password (protected for the current Windows user), so that\n"
     L"later commands sign in silently. Hold Shift to see the dialog even with stored credentials.\n"
     L"Scripts pass --no-dialog: the dialog is then never shown, and a failed silent sign-in fails.\n"
     L"A session lives only as long as one lintrop process: every command signs in first and signs out\n"
     L"at the end.\n",
     DoSignIn},
    {L"sign-out", L"", 0, 0, L"", true, L"sign in, then sign out (checks both)", L"", DoSignOut},
    {L"upload", L"FILE", 1, 1, L"folder module-id edits", true, L"upload FILE as a module, sending only changed chunks",
     L"Updates the module named by --module-id (an identifier or a full module path); without it, the\n"
     L"module named after the file in --folder when there is one, else a new one there. Prints the module\n"
     L"as the service holds it afterwards and how many chunks and bytes were sent.\n",
     DoUpload, CheckUpload},
    {L"download", L"MODULE FILE", 2, 2, L"module-type overwrite", true,
     L"rebuild a module's file from its chunks into FILE",
     L"MODULE is a module identifier or full module path. The chunks come from the module service\n"
     L"(GetModuleData) a few megabytes at a time and are joined in the file's order; each is checked\n"
     L"against its check value and the file against the size the list states. The file is written\n"
     L"beside FILE and renamed into place when whole; an existing FILE is replaced only with --overwrite.\n",
     DoDownload, CheckDownload},
    {L"get-module", L"MODULE", 1, 1, L"", true, L"show a module (identifier or full path)", L"", DoGetModule},
    {L"create-module", L"NAME", 1, 1, L"folder module-type", true, L"create a module named NAME in --folder", L"",
     DoCreateModule},
    {L"delete-module", L"ID", 1, 1, L"", true, L"delete a module", L"", DoDeleteModule},
    {L"rename-folder", L"PATH NAME", 2, 2, L"", true, L"rename the folder PATH to NAME", L"", DoRenameFolder},
    {L"delete-folder", L"PATH", 1, 1, L"", true, L"delete a folder", L"", DoDeleteFolder},
    {L"trigger", L"ID", 1, 1, L"", true, L"start the service's processing of a module", L"", DoTrigger},
    {L"resources", L"latest|active", 1, 1, L"version product", true, L"list the latest or the active resources",
     L"latest prints the service's resource list; active prints the names of the active resources.\n", DoResources},
    {L"get-resources", L"NAME...", 1, kMany, L"out compressed overwrite", true,
     L"download resources; each attachment is saved to a file",
     L"Prints the resource nodes and saves every attachment of the reply into --out under its resource's\n"
     L"name. A file that exists is never replaced without --overwrite (then nothing is saved); each file\n"
     L"is written beside its place and renamed when whole, so a failed save leaves what was there. Names\n"
     L"that are one file on Windows (letter case, trailing dots) get a number.\n",
     DoGetResources, CheckOutDirectory},
    {L"check-upgrade", L"PRODUCT VERSION", 2, 2, L"", true, L"ask whether a product version has an upgrade", L"",
     DoCheckUpgrade},
    {L"metrics", L"", 0, 0, L"", true, L"show the service's system metrics", L"", DoMetrics},
    {L"purchase-url", L"RESOURCE", 1, 1, L"html", true, L"show the purchase URL (or page) of a resource", L"",
     DoPurchaseUrl},
    {L"create-account", L"EMAIL", 1, 1, L"account-password hint first-names last-name country referrer marketing-code",
     true, L"create a service account",
     L"The component asks for a session first, so this signs in (with an existing account) too.\n",
     DoCreateAccount},
    {L"password-hint", L"USER", 1, 1, L"", false, L"have the password hint of USER e-mailed (no sign-in)", L"",
     DoPasswordHint},
};

const Command* FindCommand(const std::wstring& name)
{
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

bool Takes(const Command& c, const std::wstring& option)
{
    const Option* known = FindOption(option);
    if (known && known->global) return true;
    std::wstring list = std::wstring(L" ") + c.options + L" ";
    return list.find(L" " + option + L" ") != std::wstring::npos;
}

// One help line: `left` padded to a column of 32, then `text`.
std::wstring HelpLine(std::wstring left, const wchar_t* text)
{
    if (left.size() < 32) left.append(32 - left.size(), L' ');
    else left += L"  ";
    return left + text + L"\n";
}

std::wstring OptionLine(const Option& o)
{
    return HelpLine(std::wstring(L"  --") + o.name + (o.value ? std::wstring(L" ") + o.value : L""), o.help);
}

std::wstring GlobalOptionLines()
{
    std::wstring text;
    for (const Option& o : kOptions)
        if (o.global) text += OptionLine(o);
    return text;
}

std::wstring UsageLine(const Command& c)
{
    std::wstring line = std::wstring(L"usage: lintrop ") + c.name + L" [options]";
    if (*c.args) line += std::wstring(L" ") + c.args;
    return line + L"\n";
}

std::wstring OverallHelp()
{
    std::wstring text =
        L"usage: lintrop [options] COMMAND [ARGS...]\n"
        L"\n"
        L"Talks to the Corvane service through the Lintrop component (Lintrop.AltivoClient_1_0_2.1).\n"
        L"Every command except password-hint signs in first (see lintrop sign-in --help).\n"
        L"\n"
        L"Commands:\n";
    for (const Command& c : kCommands)
        text += HelpLine(std::wstring(L"  ") + c.name + (*c.args ? std::wstring(L" ") + c.args : L""), c.summary);
    text += L"\nOptions of every command:\n";
    text += GlobalOptionLines();
    text += L"\n'lintrop COMMAND --help' describes a command. Exit codes: 0 done, 1 the call failed, 2 usage.\n";
    return text;
}

std::wstring CommandHelp(const Command& c)
{
    std::wstring text = UsageLine(c) + L"\n" + c.summary + L".\n";
    if (*c.details) text += std::wstring(L"\n") + c.details;
    if (*c.options) {
        text += L"\nOptions:\n";
        for (const Option& o : kOptions)
            if (!o.global && Takes(c, o.name)) text += OptionLine(o);
    }
    text += L"\nOptions of every command:\n";
    return text + GlobalOptionLines();
}

int UsageError(const std::wstring& what, const Command* c)
{
    Err(L"lintrop: " + what + L"\n");
    if (c) Err(UsageLine(*c) + L"Try 'lintrop " + c->name + L" --help'.\n");
    else Err(L"usage: lintrop [options] COMMAND [ARGS...]\nTry 'lintrop --help'.\n");
    return kExitUsage;
}

// Values checked before anything is sent: "a|b|c" names the choices, "N"
// asks for a number; any other placeholder takes any text.
bool Fits(const std::wstring& placeholder, const std::wstring& value)
{
    if (placeholder == L"N") {
        long ignored;
        return ReadNumber(value, ignored);
    }
    if (placeholder.find(L'|') == std::wstring::npos || placeholder.find(L' ') != std::wstring::npos) return true;
    return (L"|" + placeholder + L"|").find(L"|" + value + L"|") != std::wstring::npos;
}

// Reads the command line into `r`: the command, its arguments and options
// ("--name value" or "--name=value"; "--" ends the options).
int Parse(int argc, wchar_t** argv, Run& r, bool& help)
{
    std::vector<std::pair<std::wstring, std::wstring>> options;
    std::vector<std::wstring> words;
    bool onlyWords = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (onlyWords || a.size() < 3 || a.compare(0, 2, L"--") != 0) {
            if (a == L"--") onlyWords = true;
            else words.push_back(a);
            continue;
        }
        std::wstring name = a.substr(2), value;
        size_t eq = name.find(L'=');
        bool inlineValue = eq != std::wstring::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const Command* so_far = words.empty() ? nullptr : FindCommand(words[0]);
        const Option* o = FindOption(name);
        if (!o) return UsageError(L"unknown option --" + name, so_far);
        if (o->value && !inlineValue) {
            if (i + 1 >= argc) return UsageError(L"--" + name + L" needs a value", so_far);
            value = argv[++i];
        } else if (!o->value && inlineValue) {
            return UsageError(L"--" + name + L" takes no value", so_far);
        }
        if (o->value && !Fits(o->value, value))
            return UsageError(L"--" + name + L" takes " + (wcscmp(o->value, L"N") ? o->value : L"a number"), so_far);
        options.emplace_back(name, value);
    }
    help = false;
    for (const auto& o : options) help |= o.first == L"help";
    if (!words.empty() && words[0] == L"help") {
        help = true;
        words.erase(words.begin());
    }
    if (words.empty()) return help ? kExitOk : UsageError(L"no command given", nullptr);
    r.command = FindCommand(words[0]);
    if (!r.command) return UsageError(L"unknown command '" + words[0] + L"'", nullptr);
    if (help) return kExitOk;
    for (const auto& o : options) {
        if (!Takes(*r.command, o.first))
            return UsageError(std::wstring(r.command->name) + L" takes no option --" + o.first, r.command);
        r.options[o.first] = o.second;
    }
    r.args.assign(words.begin() + 1, words.end());
    if (r.args.size() < r.command->minArgs) return UsageError(L"missing arguments", r.command);
    if (r.args.size() > r.command->maxArgs) return UsageError(L"too many arguments", r.command);
    if (!r.args.empty() && !Fits(r.command->args, r.args[0]))
        return UsageError(std::wstring(r.command->name) + L" takes " + r.command->args, r.command);
    return kExitOk;
}

// The endpoint a failed call went to: sign-in and the account calls use
// the secure one.
std::wstring EndpointOf(const Run& r)
{
    const std::wstring& call = r.failedCall;
    bool secure = call == L"SignIn" || call == L"CreateAccount" || call == L"PasswordHint";
    return secure ? r.settings.secureEndpoint : r.settings.endpoint;
}

// What a connection failure means, in terms of the service's host and port.
std::wstring ConnectProblem(const Run& r, HRESULT hr)
{
    std::wstring endpoint = EndpointOf(r), reach = ReachProblem(endpoint), where = HostPort(endpoint);
    if (!reach.empty()) return reach;
    if (hr == HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT)) return L"no answer from " + where + L" in time";
    if (hr == HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED) ||
        hr == HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_RESET))
        return where + L" ended the connection without a whole answer";
    return std::wstring();
}

// The component's own codes, which it may return without a description.
std::wstring ComponentMessage(const Run& r, HRESULT hr)
{
    std::wstring asked;
    for (const std::wstring& a : r.args) asked += (asked.empty() ? L": " : L", ") + a;
    switch (static_cast<unsigned long>(hr)) {
    case 0x80041000UL: return L"the connect dialog was cancelled";
    case 0x80041001UL: return L"the service knows no such module or resource" + asked;
    case 0x80041002UL: return L"the service holds it, but it is not available" + asked;
    case 0x80041005UL: return L"the component is offline";
    default: return std::wstring();
    }
}

void PrintFailure(Run& r, HRESULT hr)
{
    // A refused dialog: what the silent sign-in met is the news.
    if (r.noDialog && r.noDialog->refused) {
        BSTR text = nullptr;
        std::wstring why;
        if (r.noDialog->signInError && SUCCEEDED(r.noDialog->signInError->GetDescription(&text)) && text)
            why = unique_bstr(text).get();
        if (why.empty() && !r.Has(L"password") && !r.settings.passwordStored)
            why = L"no password to sign in with (give --password, or store one with lintrop sign-in)";
        if (why.empty()) why = ReachProblem(r.settings.secureEndpoint);
        if (why.empty()) why = L"signing in at " + r.settings.secureEndpoint + L" failed without a reason given";
        r.description = why + L" (the connect dialog was not shown: --no-dialog)";
    }
    std::wstring description = r.description;
    if (description.empty() && !r.failedCall.empty() && IsConnectFailure(hr)) description = ConnectProblem(r, hr);
    if (description.empty()) description = ComponentMessage(r, hr);
    if (description.empty()) description = InternetMessage(hr);
    if (description.empty()) description = SystemMessage(hr);
    if (description.empty()) description = L"the call failed and gave no reason";
    std::wstring head = r.failedCall.empty() ? L"lintrop: " : L"lintrop: " + r.failedCall + L" failed: ";
    std::wstring text = head + description + L"\n";
    if (!r.source.empty()) text += L"  source: " + r.source + L"\n";
    text += L"  code: " + Hex(hr) + L"\n";
    // What was tried: the settings key read and the service it names.
    if (!r.failedCall.empty() && r.settings.opened) {
        text += L"  settings key: " + r.settings.key + L"\n";
        if (!EndpointOf(r).empty()) text += L"  endpoint: " + EndpointOf(r) + L"\n";
    }
    Err(text);
}

// The secrets may come from standard input rather than the command line,
// where other users of the machine can read them.
bool ReadSecrets(Run& r)
{
    for (const wchar_t* name : {L"password", L"account-password"}) {
        if (r.Opt(name) != L"-") continue;
        if (IsConsole(GetStdHandle(STD_INPUT_HANDLE))) Err(std::wstring(name) + L": ");
        std::wstring secret;
        if (!ReadSecretLine(secret)) return false;
        r.options[name] = secret;
    }
    return true;
}

// The settings key the component will read: it must open and name the
// service, or every call fails far from the cause.
HRESULT ReadSettingsKey(Run& r, const std::wstring& key)
{
    r.settings = ReadSettings(key);
    if (!r.settings.opened) {
        HRESULT hr = HRESULT_FROM_WIN32(r.settings.openError);
        return r.Fail(L"cannot open the settings key " + key + L": " + SystemMessage(hr), hr);
    }
    if (r.settings.endpoint.empty())
        return r.Fail(L"the settings key " + key + L" names no service (its value AltivoURL is missing or empty)",
                      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    return S_OK;
}

HRESULT Execute(Run& r, const std::wstring& key)
{
    if (r.command->check) RETURN_IF_FAILED(r.command->check(r));
    RETURN_IF_FAILED(ReadSettingsKey(r, key));
    CLSID clsid;
    RETURN_IF_FAILED(r.Check(L"CLSIDFromProgID", CLSIDFromProgID(kProgId, &clsid)));
    RETURN_IF_FAILED(r.Check(L"CoCreateInstance",
                             CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAltivoClient2),
                                              r.client.put_void())));
    if (r.Has(L"registry-key")) RETURN_IF_FAILED(r.Check(L"RegistryKey", r.client->put_RegistryKey(B(key).get())));
    if (r.Has(L"free-threaded")) RETURN_IF_FAILED(r.Check(L"FreeThreadedDOM", r.client->put_FreeThreadedDOM(VARIANT_TRUE)));
    if (!r.Has(L"quiet")) {
        std::wstring label = r.command->name;
        if (!r.args.empty()) label += L" " + r.args[0].substr(r.args[0].find_last_of(L"\\/") + 1);
        r.progress = CConsoleProgress::Create(GetStdHandle(STD_ERROR_HANDLE), label);
    }
    if (r.progress && r.command->run == DoUpload) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (GetFileAttributesExW(r.args[0].c_str(), GetFileExInfoStandard, &data))
            r.progress->SetTransfer(L"SetModuleData", (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                                          data.nFileSizeLow);
    } else if (r.progress && r.command->run == DoGetResources) {
        r.progress->SetTransfer(L"GetResources", 0);
    }
    if (r.progress) RETURN_IF_FAILED(r.Check(L"ProgressHandler", r.client->putref_ProgressHandler(r.progress.get())));
    if (r.Has(L"no-dialog")) r.noDialog.reset(new DialogRefusal());
    if (r.command->signIn) {
        unique_bstr user = r.Has(L"user") ? B(r.Opt(L"user")) : unique_bstr();
        unique_bstr password = r.Has(L"password") ? B(r.Opt(L"password")) : unique_bstr();
        RETURN_IF_FAILED(r.Check(L"SignIn", r.client->SignIn(user.get(), password.get())));
    }
    HRESULT hr = r.command->run(r);
    if (r.progress) r.progress->Finish(SUCCEEDED(hr));
    return hr;
}

// The session ends with the process: close it on the service too. What this
// last call answers does not change the command's result.
void EndSession(Run& r)
{
    if (!r.client || r.signedOut) return;
    unique_bstr session;
    if (FAILED(r.client->get_SessionID(session.put())) || session.empty()) return;
    r.client->putref_ProgressHandler(nullptr);
    r.client->SignOut();
}

int Main(int argc, wchar_t** argv)
{
    Run r;
    bool help = false;
    int parsed = Parse(argc, argv, r, help);
    if (parsed != kExitOk) return parsed;
    if (help) {
        Out(r.command ? CommandHelp(*r.command) : OverallHelp());
        return kExitOk;
    }
    if (!ReadSecrets(r)) return UsageError(L"cannot read the password from standard input", r.command);
    std::wstring key = kDefaultSettingsKey;
    if (r.Has(L"registry-key") && !NormalizeRegistryKey(r.Opt(L"registry-key"), key))
        return UsageError(L"--registry-key names no registry root: " + r.Opt(L"registry-key") +
                              L" (e.g. HKCU\\SOFTWARE\\Corvane\\Lintrop)",
                          r.command);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        r.Fail(L"COM cannot start", hr);
        PrintFailure(r, hr);
        return kExitFailed;
    }
    hr = Execute(r, key);
    int code = kExitOk;
    if (FAILED(hr)) {
        if (r.progress) r.progress->Finish();
        PrintFailure(r, hr);
        code = kExitFailed;
    }
    EndSession(r);
    r.progress = nullptr;
    r.client = nullptr;
    CoUninitialize();
    return code;
}

} // namespace
} // namespace cli

int wmain(int argc, wchar_t** argv)
{
    return cli::Main(argc, argv);
}
