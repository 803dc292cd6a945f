// Pieces of the module client and upload tests through the registered DLL: a
// signed-in client object against the test service, the test handler under
// the handler's ProgID, scripted replies of the service's operations.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>
#include <vector>

#include "Lintrop.h"
#include "check.h"
#include "base/com.h"
#include "tests/module/handler/testhandler.h"
#include "recorder.h"
#include "service.h"
#include "signin.h"
#include "support.h"

namespace fx {

using lintrop::com_ptr;
using lintrop::unique_bstr;

const std::string kSvcNs = "http://www.corvane.com/schema/altivo/";
const std::string kModNs = "http://www.corvane.com/schema/module/";

inline unique_bstr B(const std::wstring& s) { return unique_bstr::copy(s.c_str(), static_cast<UINT>(s.size())); }

inline svc::Reply Response(const std::string& op, const std::string& ns, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + op + "Response xmlns=\"" + ns + "\">" + inner + "</" + op +
                                           "Response>"));
}

inline svc::Reply Fault(const std::string& code, const std::string& text = "fault")
{
    return signin::FaultReply(code, text);
}

inline svc::Reply ModuleApi(const std::string& path = "/module.asmx")
{
    return Response("GetModuleAPI", kSvcNs, "<ServiceApi><URL>" + svc::Url("http", path) + "</URL></ServiceApi>");
}

// The settings key of the program's clients, for its whole run.
inline signin::SettingsKey& Settings()
{
    static signin::SettingsKey settings;
    return settings;
}

// A client object of the registered DLL bound to the test service, not signed in.
inline com_ptr<IAltivoClient2> NewClient()
{
    Settings();
    com_ptr<IAltivoClient2> client;
    signin::CreateClient(client.put());
    return client;
}

// A client signed in with session `session`; none when the sign-in fails.
inline com_ptr<IAltivoClient2> SignedInClient(const std::string& session = "S1", HRESULT* answer = nullptr)
{
    com_ptr<IAltivoClient2> client = NewClient();
    if (!client) return client;
    svc::Reset();
    HRESULT hr = signin::SignIn(client.get(), session);
    if (answer) *answer = hr;
    if (FAILED(hr)) client = nullptr;
    svc::Reset();
    return client;
}

// The test handler under "Quandix.FileTypeHandler.1" while the object lives;
// what was registered before comes back afterwards.
class TestHandlerRegistration {
public:
    TestHandlerRegistration()
    {
        wchar_t clsid[64];
        StringFromGUID2(CLSID_TestFileTypeHandler, clsid, 64);
        clsidKey_ = std::wstring(L"CLSID\\") + clsid;
        wchar_t old[64] = {};
        LONG size = sizeof old;
        hadProgId_ = RegQueryValueW(HKEY_CLASSES_ROOT, L"Quandix.FileTypeHandler.1\\CLSID", old, &size) == 0;
        oldClsid_ = old;
        const std::wstring dll = svc::Wide(svc::BuildDir()) + L"\\tests\\module\\handler\\testhandler.dll";
        Set(clsidKey_ + L"\\InprocServer32", nullptr, dll);
        Set(clsidKey_ + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        Set(L"Quandix.FileTypeHandler.1\\CLSID", nullptr, clsid);
    }
    ~TestHandlerRegistration()
    {
        if (hadProgId_) Set(L"Quandix.FileTypeHandler.1\\CLSID", nullptr, oldClsid_);
        else RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Quandix.FileTypeHandler.1");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey_.c_str());
    }
    TestHandlerRegistration(const TestHandlerRegistration&) = delete;
    TestHandlerRegistration& operator=(const TestHandlerRegistration&) = delete;

private:
    static void Set(const std::wstring& path, const wchar_t* name, const std::wstring& value)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != 0)
            return;
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    std::wstring clsidKey_;
    std::wstring oldClsid_;
    bool hadProgId_ = false;
};

// A file in the build tree holding `text`; its Windows path.
inline std::wstring WriteFile(const std::string& name, const std::string& text)
{
    const std::string path = svc::BuildDir() + "\\tests\\module\\" + name;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return svc::Wide(path);
}

// The (operation, value) pairs a progress recorder saw.
inline std::vector<std::pair<std::string, long long>> Pairs(const rec::ProgressRecorder& progress)
{
    std::vector<std::pair<std::string, long long>> pairs;
    std::vector<long long> values = rec::Values("progress");
    for (size_t i = 0; i < values.size() && i < progress.operations.size(); ++i)
        pairs.emplace_back(th::narrow(progress.operations[i].c_str()), values[i]);
    return pairs;
}

} // namespace fx
