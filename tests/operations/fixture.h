// The client object of the registered DLL, pointed at the test service
// through a settings key of its own and signed in there, with the replies of
// the exchanges under test queued behind the sign-in's.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "check.h"
#include "helpers.h"
#include "base/com.h"
#include "recorder.h"
#include "service.h"
#include "signin.h"
#include "support.h"

namespace ops {

using lintrop::com_ptr;
using lintrop::unique_bstr;
using lintrop::unique_variant;

constexpr const char kServiceNs[] = "http://www.corvane.com/schema/altivo/";

using signin::FaultReply;
using signin::SignInReply;

inline svc::Reply SessionLost() { return FaultReply("q0:SessionNotFound", "session gone"); }

// A reply whose body holds `inner`, a response element in the service namespace.
inline svc::Reply Response(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kServiceNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

// Resets the service, points a new client at it (the operations at
// `operationsUrl` when given) and signs it in with session `session`; the
// sign-in is recorded request 0, and `replies` answer the requests after it.
inline com_ptr<IAltivoClient2> SignedIn(const std::vector<svc::Reply>& replies, const std::string& session = "s-1",
                                        const std::string& operationsUrl = {})
{
    // One settings key at a time, kept while its client may sign in again.
    static std::unique_ptr<signin::SettingsKey> settings;
    settings.reset();
    settings = std::make_unique<signin::SettingsKey>();
    if (!operationsUrl.empty()) settings->SetString("AltivoURL", operationsUrl);
    if (!CHECK(svc::Reset())) return nullptr;
    std::vector<svc::Reply> all{SignInReply(session)};
    all.insert(all.end(), replies.begin(), replies.end());
    if (!CHECK(svc::Script(all))) return nullptr;
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, signin::CreateClient(client.put()));
    if (!client) return client;
    unique_bstr user(SysAllocString(L"tester@example.com")), password(SysAllocString(L"secret"));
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
using ErrorRecord = th::ErrorRecord<std::string>;

inline ErrorRecord TakeError()
{
    return th::TakeErrorInfo<std::string>();
}

// The XML text of a node as the platform's DOM gives it for a deep clone.
inline std::string CloneXml(IXMLDOMNode* node)
{
    com_ptr<IXMLDOMNode> clone;
    if (!node || FAILED(node->cloneNode(VARIANT_TRUE, clone.put()))) return "(error)";
    return support::XmlOf(clone.get());
}

// `size` bytes of every value, from `seed`.
inline std::string Binary(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return s;
}

// A BSTR argument that lives for the statement.
struct Arg {
    unique_bstr b;
    explicit Arg(const wchar_t* s) : b(SysAllocString(s)) {}
    operator BSTR() const { return b.get(); }
};

} // namespace ops
