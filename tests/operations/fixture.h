// The client object of the registered DLL, pointed at the test service
// through a settings key of its own and signed in there, with the replies of
// the exchanges under test queued behind the sign-in's.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <vector>

#include "Lintrop.h"
#include "check.h"
#include "core/com.h"
#include "recorder.h"
#include "service.h"
#include "support.h"

namespace ops {

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

constexpr const char kSubKey[] = "SOFTWARE\\LintropTests\\Operations";
constexpr const wchar_t kRegistryKey[] = L"\\HKEY_CURRENT_USER\\SOFTWARE\\LintropTests\\Operations";
constexpr const char kPath[] = "/svc/api.asmx";
constexpr const char kServiceNs[] = "http://www.corvane.com/schema/altivo/";

// Both endpoints of the settings key: sign-in and operations on `listener`
// (the operations optionally elsewhere). No stored credentials.
inline bool WriteEndpoints(const std::string& endpoint, const std::string& secure)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, "AltivoURL", 0, REG_SZ, reinterpret_cast<const BYTE*>(endpoint.c_str()),
                             static_cast<DWORD>(endpoint.size() + 1)) == ERROR_SUCCESS &&
              RegSetValueExA(key, "AltivoURLSecure", 0, REG_SZ, reinterpret_cast<const BYTE*>(secure.c_str()),
                             static_cast<DWORD>(secure.size() + 1)) == ERROR_SUCCESS;
    RegDeleteValueA(key, "Username");
    RegDeleteValueA(key, "Password");
    RegCloseKey(key);
    return ok;
}

// The service's answer to a sign-in.
inline svc::Reply SignInReply(const std::string& session)
{
    return svc::Xml(support::ReplyEnvelope("<SignInResponse xmlns=\"" + std::string(kServiceNs) + "\"><SessionID>" +
                                           session + "</SessionID></SignInResponse>"));
}

// A fault reply (status 500) with the given code and string.
inline svc::Reply Fault(const std::string& code, const std::string& text = "it failed")
{
    return svc::Xml(support::ReplyEnvelope("<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                                           "</faultstring></soap:Fault>"),
                    500);
}

inline svc::Reply SessionLost() { return Fault("q0:SessionNotFound", "session gone"); }

// A reply whose body holds `inner`, a response element in the service namespace.
inline svc::Reply Response(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kServiceNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

// A new client of the registered DLL using the test settings key.
inline com_ptr<IAltivoClient2> NewClient()
{
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IAltivoClient2,
                                    client.put_void()));
    if (!client) return client;
    unique_bstr key(SysAllocString(kRegistryKey));
    CHECK_HR(S_OK, client->put_RegistryKey(key.get()));
    return client;
}

// Resets the service, points a new client at it (operations to
// `operationsUrl` when given) and signs it in with session `session`; the
// sign-in is recorded request 0, and `replies` answer the requests after it.
inline com_ptr<IAltivoClient2> SignedIn(const std::vector<svc::Reply>& replies, const std::string& session = "s-1",
                                        const std::string& operationsUrl = {})
{
    const std::string url = svc::Url("http", kPath);
    if (!CHECK(svc::Reset()) || !CHECK(WriteEndpoints(operationsUrl.empty() ? url : operationsUrl, url)))
        return nullptr;
    std::vector<svc::Reply> all{SignInReply(session)};
    all.insert(all.end(), replies.begin(), replies.end());
    if (!CHECK(svc::Script(all))) return nullptr;
    com_ptr<IAltivoClient2> client = NewClient();
    if (!client) return client;
    unique_bstr user(SysAllocString(L"tester")), password(SysAllocString(L"secret"));
    HRESULT hr = client->SignIn(user.get(), password.get());
    CHECK_HR(S_OK, hr);
    if (FAILED(hr)) return nullptr;
    return client;
}

inline std::string SessionOf(IAltivoClient2* client)
{
    unique_bstr session;
    if (!client || FAILED(client->get_SessionID(session.put()))) return "(error)";
    return th::narrow(session.get() ? session.get() : L"");
}

// What the service receives for an operation on each route.
inline std::string DirectRequest(const std::string& operation, const std::string& body)
{
    return support::Envelope(operation, kServiceNs, body);
}

inline std::string ConnectorRequest(const std::string& operation, const std::string& body)
{
    // The toolkit's serializer writes the direct route's envelope without the
    // body schema declaration.
    std::string text = DirectRequest(operation, body);
    const std::string wexo = " xmlns:wexo=\"http://schemas.corvane.net/wexo/WexoSchema1\"";
    text.erase(text.find(wexo), wexo.size());
    return text;
}

// The thread's error information, taken (and so cleared) in one go.
struct ErrorRecord {
    bool present = false;
    std::string description, source;
};

inline ErrorRecord TakeError()
{
    ErrorRecord r;
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return r;
    r.present = true;
    unique_bstr description, source;
    info->GetDescription(description.put());
    info->GetSource(source.put());
    r.description = th::narrow(description.get() ? description.get() : L"");
    r.source = th::narrow(source.get() ? source.get() : L"");
    return r;
}

// The XML text of a node as the platform's DOM gives it for a deep clone.
inline std::string CloneXml(IXMLDOMNode* node)
{
    com_ptr<IXMLDOMNode> clone;
    if (!node || FAILED(node->cloneNode(VARIANT_TRUE, clone.put()))) return "(error)";
    return support::XmlOf(clone.get());
}

// A BSTR argument that lives for the statement.
struct Arg {
    unique_bstr b;
    explicit Arg(const wchar_t* s) : b(SysAllocString(s)) {}
    operator BSTR() const { return b.get(); }
};

} // namespace ops
