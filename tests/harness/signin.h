// Signing a client object in against the test service: a settings key whose
// endpoints name the service, the replies of the SignIn exchange, and one
// call that gives a client a session. Link ws2_32 (service.h).
//
//     signin::SettingsKey settings;               // endpoints on the service
//     com_ptr<IAltivoClient2> client;
//     signin::CreateClient(settings, client);     // registered DLL, key set
//     signin::SignIn(client.get(), "S-1");        // session "S-1"
//     svc::Script(myReply);  ... client->MyOperation(...)
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <string>

#include "Lintrop.h"
#include "base/com.h"
#include "helpers.h"
#include "service.h"

namespace signin {

// Settings key of the test clients (below HKEY_CURRENT_USER).
constexpr const char* kKeyPath = "Software\\LintropTest\\Client";
constexpr const wchar_t* kRegistryKey = L"\\HKEY_CURRENT_USER\\Software\\LintropTest\\Client";
// Path of the service on both listeners.
constexpr const char* kServicePath = "/altivo/service.asmx";

inline std::string Envelope(const std::string& body)
{
    return th::ReplyEnvelope(body);
}

// A successful SignIn reply carrying `session`.
inline svc::Reply SignInReply(const std::string& session)
{
    return svc::Xml(Envelope("<SignInResponse xmlns=\"http://www.corvane.com/schema/altivo/\"><SessionID>" +
                             session + "</SessionID></SignInResponse>"));
}

// A fault reply (status 500) with `code` ("q0:SessionNotFound") and `text`.
inline svc::Reply FaultReply(const std::string& code, const std::string& text)
{
    return svc::Xml(Envelope("<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                             "</faultstring></soap:Fault>"),
                    500);
}

// An operation's empty success reply: <opResponse/> in the service namespace.
inline svc::Reply EmptyReply(const std::string& operation)
{
    return svc::Xml(Envelope("<" + operation + "Response xmlns=\"http://www.corvane.com/schema/altivo/\"/>"));
}

// The client settings key for one test: "AltivoURL" on the plain listener,
// "AltivoURLSecure" on the TLS one, optional stored credentials. Removed at
// the end.
struct SettingsKey {
    HKEY key = nullptr;
    SettingsKey()
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, kKeyPath);
        RegCreateKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        SetString("AltivoURL", svc::Url("http", kServicePath));
        SetString("AltivoURLSecure", svc::Url("https", kServicePath));
    }
    ~SettingsKey()
    {
        RegCloseKey(key);
        RegDeleteTreeA(HKEY_CURRENT_USER, kKeyPath);
    }
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    void SetString(const char* name, const std::string& value)
    {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    }
    // Stored credentials as an earlier installation kept them (password as
    // plain text): the client signs in with them silently.
    void StoreLegacy(const std::string& user, const std::string& password)
    {
        SetString("Username", user);
        SetString("Password", password);
    }
    // The value's type and bytes; false when it is missing.
    bool Read(const char* name, DWORD& type, std::string& bytes) const
    {
        char buf[2048];
        DWORD size = sizeof buf;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return false;
        bytes.assign(buf, size);
        return true;
    }
};

inline lintrop::unique_bstr B(const wchar_t* s) { return lintrop::unique_bstr(s ? SysAllocString(s) : nullptr); }

// The client's session identifier ("(failed)" when it cannot be read).
inline std::wstring Session(IAltivoClient2* client)
{
    lintrop::unique_bstr id;
    if (FAILED(client->get_SessionID(id.put()))) return L"(failed)";
    return id ? std::wstring(id.get(), id.length()) : std::wstring();
}

// The description of the thread's error information, taken ("(none)" without one).
inline std::string Description()
{
    const th::ErrorRecord<std::string> error = th::TakeErrorInfo<std::string>();
    return error.present ? error.description : "(none)";
}

// A new client of the registered component with the test settings key.
inline HRESULT CreateClient(IAltivoClient2** out)
{
    *out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IAltivoClient2,
                                  reinterpret_cast<void**>(out));
    if (FAILED(hr)) return hr;
    BSTR key = SysAllocString(kRegistryKey);
    (*out)->put_RegistryKey(key);
    SysFreeString(key);
    return S_OK;
}

// Signs `client` in silently with `session` as the service's answer: one
// scripted SignIn reply, then SignIn with a user name and a password.
inline HRESULT SignIn(IAltivoClient2* client, const std::string& session = "S-1")
{
    if (!svc::Script(SignInReply(session))) return E_FAIL;
    BSTR user = SysAllocString(L"tester@example.com");
    BSTR password = SysAllocString(L"secret");
    HRESULT hr = client->SignIn(user, password);
    SysFreeString(user);
    SysFreeString(password);
    return hr;
}

} // namespace signin
