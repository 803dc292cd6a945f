#include "run.h"

#include "commands.h"
#include "output.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace cli {
namespace {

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

} // namespace

HRESULT Run::Check(const wchar_t* call, HRESULT hr, IUnknown* object, REFIID iid)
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

HRESULT Run::Fail(const std::wstring& what, HRESULT hr)
{
    failedCall = L"";
    description = what;
    source = L"lintrop";
    return hr;
}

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

HRESULT NewClient(Run& r, const std::wstring& key, bool refuseDialog)
{
    CLSID clsid;
    RETURN_IF_FAILED(r.Check(L"CLSIDFromProgID", CLSIDFromProgID(kProgId, &clsid)));
    RETURN_IF_FAILED(r.Check(L"CoCreateInstance",
                             CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IAltivoClient2),
                                              r.client.put_void())));
    if (refuseDialog || r.Has(L"no-dialog")) {
        r.noDialog.reset(new DialogRefusal());
        const HRESULT prepared = r.noDialog->Prepare(key);
        if (FAILED(prepared))
            return r.Fail(L"cannot copy the settings key " + key + L" for --no-dialog: " + SystemMessage(prepared),
                          prepared);
        RETURN_IF_FAILED(r.Check(L"RegistryKey", r.client->put_RegistryKey(B(r.noDialog->Key()).get())));
    } else if (r.Has(L"registry-key")) {
        RETURN_IF_FAILED(r.Check(L"RegistryKey", r.client->put_RegistryKey(B(key).get())));
    }
    if (r.Has(L"free-threaded")) RETURN_IF_FAILED(r.Check(L"FreeThreadedDOM", r.client->put_FreeThreadedDOM(VARIANT_TRUE)));
    return S_OK;
}

HRESULT SignIn(Run& r)
{
    unique_bstr user = r.Has(L"user") ? B(r.Opt(L"user")) : unique_bstr();
    unique_bstr password = r.Has(L"password") ? B(r.Opt(L"password")) : unique_bstr();
    const HRESULT signedIn = r.Check(L"SignIn", r.client->SignIn(user.get(), password.get()));
    if (FAILED(signedIn) && r.noDialog) r.noDialog->refused = true;
    return signedIn;
}

HRESULT Execute(Run& r, const std::wstring& key)
{
    const CommandHandler* handler = FindHandler(r.command->id);
    if (!handler) return r.Fail(std::wstring(L"no handler for ") + r.command->name, E_NOTIMPL);
    if (handler->check) RETURN_IF_FAILED(handler->check(r));
    RETURN_IF_FAILED(ReadSettingsKey(r, key));
    RETURN_IF_FAILED(NewClient(r, key));
    if (!r.Has(L"quiet")) {
        std::wstring label = r.command->name;
        if (!r.args.empty()) label += L" " + r.args[0].substr(r.args[0].find_last_of(L"\\/") + 1);
        r.progress = CConsoleProgress::Create(GetStdHandle(STD_ERROR_HANDLE), label);
    }
    if (r.progress && handler->transfer) handler->transfer(r, *r.progress.get());
    if (r.progress) RETURN_IF_FAILED(r.Check(L"ProgressHandler", r.client->putref_ProgressHandler(r.progress.get())));
    if (r.command->signIn) RETURN_IF_FAILED(SignIn(r));
    HRESULT hr = handler->run(r);
    if (r.progress) r.progress->Finish();
    return hr;
}

HRESULT Caught(Run& r, HRESULT code) noexcept
{
    try {
        return r.Fail(code == E_OUTOFMEMORY ? L"out of memory: an allocation failed, the command stopped"
                                            : L"an unexpected exception stopped the command",
                      code);
    } catch (...) {
        return code;
    }
}

void EndSession(Run& r)
{
    if (!r.client || r.signedOut) return;
    unique_bstr session;
    if (FAILED(r.client->get_SessionID(session.put())) || session.empty()) return;
    // The run's answer is decided: a failed sign-out only leaves the session to expire.
    lintrop::IgnoreFailure(r.client->putref_ProgressHandler(nullptr));
    lintrop::IgnoreFailure(r.client->SignOut());
}

} // namespace cli
