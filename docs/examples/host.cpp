// A host of the component in C++: early bound through IAltivoClient2 (the
// header the build makes from the type library's IDL), then the same object
// late bound through IDispatch, as a script would call it.
//   host.exe FILE FOLDER
// The user name and password come from LINTROP_USER and LINTROP_PASSWORD
// (both empty: the credentials stored in the settings key).
#include <windows.h>
#include <ole2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "Lintrop.h"

namespace {

// Prints what failed: the member, the code and the description the component set.
int Fail(const wchar_t* what, HRESULT hr)
{
    IErrorInfo* info = nullptr;
    BSTR text = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetDescription(&text);
        info->Release();
    }
    wprintf(L"%ls failed: 0x%08lX %ls\n", what, static_cast<unsigned long>(hr), text ? text : L"(no description)");
    SysFreeString(text);
    return 1;
}

std::wstring Env(const wchar_t* name)
{
    wchar_t value[512] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? value : L"";
}

// The text of a child element of a result node.
std::wstring Child(IXMLDOMNode* node, const wchar_t* name)
{
    std::wstring query = std::wstring(L"*[local-name()='") + name + L"']", result;
    BSTR q = SysAllocString(query.c_str());
    IXMLDOMNode* child = nullptr;
    if (node->selectSingleNode(q, &child) == S_OK && child) {
        BSTR text = nullptr;
        if (SUCCEEDED(child->get_text(&text)) && text) result = text;
        SysFreeString(text);
        child->Release();
    }
    SysFreeString(q);
    return result;
}

int Run(const wchar_t* file, const wchar_t* folder)
{
    IAltivoClient2* client = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IAltivoClient2,
                                  reinterpret_cast<void**>(&client));
    if (FAILED(hr)) return Fail(L"CoCreateInstance", hr);

    BSTR user = SysAllocString(Env(L"LINTROP_USER").c_str());
    BSTR password = SysAllocString(Env(L"LINTROP_PASSWORD").c_str());
    hr = client->SignIn(user, password);
    SecureZeroMemory(password, SysStringByteLen(password));
    SysFreeString(password);
    SysFreeString(user);
    if (FAILED(hr)) {
        client->Release();
        return Fail(L"SignIn", hr);
    }

    // Early bound: the module found by FOLDER/NAME, or made in FOLDER.
    std::wstring name = file;
    name = name.substr(name.find_last_of(L'\\') + 1);
    BSTR bsFile = SysAllocString(file), bsModule = SysAllocString((std::wstring(folder) + L"/" + name).c_str()),
         bsFolder = SysAllocString(folder);
    IXMLDOMNode* module = nullptr;
    hr = client->UploadFile(bsFile, bsModule, bsFolder, TS_DEFAULT, &module);
    int code = 0;
    if (FAILED(hr)) {
        code = Fail(L"UploadFile", hr);
    } else {
        std::wstring id = Child(module, L"ModuleId");
        module->Release();
        module = nullptr;
        BSTR bsId = SysAllocString(id.c_str());
        hr = client->GetModule(bsId, &module);  // the module as the service now holds it
        SysFreeString(bsId);
        if (FAILED(hr)) {
            code = Fail(L"GetModule", hr);
        } else {
            wprintf(L"module %ls: %ls bytes in %ls chunks\n", id.c_str(), Child(module, L"Size").c_str(),
                    Child(module, L"ChunkCount").c_str());
            module->Release();
        }
    }
    SysFreeString(bsFile);
    SysFreeString(bsModule);
    SysFreeString(bsFolder);

    // Late bound: the same object through IDispatch, by member name.
    if (code == 0) {
        IDispatch* dispatch = nullptr;
        hr = client->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR member = const_cast<LPOLESTR>(L"SessionID");
        if (SUCCEEDED(hr)) hr = dispatch->GetIDsOfNames(IID_NULL, &member, 1, LOCALE_USER_DEFAULT, &id);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXCEPINFO error = {};
        if (SUCCEEDED(hr))
            hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &error,
                                  nullptr);
        if (FAILED(hr)) code = Fail(L"IDispatch SessionID", hr);
        else wprintf(L"late bound: SessionID is %u characters\n", V_VT(&result) == VT_BSTR ? SysStringLen(V_BSTR(&result)) : 0u);
        VariantClear(&result);
        SysFreeString(error.bstrDescription);
        SysFreeString(error.bstrSource);
        SysFreeString(error.bstrHelpFile);
        if (dispatch) dispatch->Release();
    }

    hr = client->SignOut();
    if (FAILED(hr) && code == 0) code = Fail(L"SignOut", hr);
    client->Release();
    return code;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fwprintf(stderr, L"usage: host FILE FOLDER\n");
        return 2;
    }
    // The component is apartment-threaded: the host's thread is a single-threaded apartment.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Fail(L"CoInitializeEx", hr);
    int code = Run(argv[1], argv[2]);
    CoUninitialize();
    return code;
}
