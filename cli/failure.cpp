#include "failure.h"

#include <wininet.h>

#include "base/com.h"
#include "output.h"

using lintrop::unique_bstr;

namespace cli {
namespace {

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

// A refused dialog: what the silent sign-in met is the news.
std::wstring RefusedDialogText(const Run& r)
{
    std::wstring why;
    if (!r.Has(L"password") && !r.settings.passwordStored)
        why = L"no password to sign in with (give --password, or store one with lintrop sign-in)";
    if (why.empty()) why = r.description;
    if (why.empty()) why = ReachProblem(r.settings.secureEndpoint);
    if (why.empty()) why = L"signing in at " + r.settings.secureEndpoint + L" failed without a reason given";
    return why + L" (the connect dialog was not shown: --no-dialog)";
}

} // namespace

std::wstring FailureText(const Run& r, HRESULT hr)
{
    std::wstring description = r.noDialog && r.noDialog->refused ? RefusedDialogText(r) : r.description;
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
    return text;
}

} // namespace cli
