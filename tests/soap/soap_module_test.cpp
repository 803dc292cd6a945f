// SoapToolkit30.dll as a COM server: class objects, ProgIDs, threading model,
// type library, unload rule, and unregistration followed by registration.
#include "soaptest.h"

namespace {

// Serves as the path to load, as the text the registry must hold and as the regsvr32 argument. It
// goes into that command line without quotes, so a path with spaces would be split.
constexpr const wchar_t* kDllPath = L"C:\\lintrop\\SoapToolkit30.dll";

const struct {
    const CLSID* clsid;
    const IID* iid;
    // The version-independent form; the ProgID key under the class is expected to hold the same
    // text with ".1" appended.
    const wchar_t* progId;
} kClasses[] = {
    {&CLSID_HttpConnector30, &IID_ISoapConnector, L"Lintrop.HttpConnector30"},
    {&CLSID_SoapSerializer30, &IID_ISoapSerializer, L"Lintrop.SoapSerializer30"},
    {&CLSID_SoapReader30, &IID_ISoapReader, L"Lintrop.SoapReader30"},
    {&CLSID_DimeParser30, &IID_IDimeParser, L"Lintrop.DimeParser30"},
};

// A GUID in braces takes 38 characters plus the terminator, so a buffer of 40 is enough for
// StringFromGUID2.
std::wstring ClassKey(const CLSID& clsid)
{
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// A null value name reads the key's default value. A missing key, a missing value and text longer
// than the buffer all come back as "(absent)", so callers compare plain text and need no error
// path.
std::wstring RegText(const std::wstring& key, const wchar_t* value)
{
    wchar_t data[512] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"(absent)";
    return data;
}

// Takes the expected state as a parameter, so the same classes and the same type library entry are
// checked after registration and after removal.
void CheckRegistered(bool registered)
{
    for (const auto& c : kClasses) {
        CLSID found{};
        HRESULT hr = CLSIDFromProgID(c.progId, &found);
        CHECK(registered ? hr == S_OK && found == *c.clsid : hr == CO_E_CLASSSTRING);
        std::wstring key = ClassKey(*c.clsid);
        if (registered) {
            CHECK_TEXT(L"C:\\lintrop\\SoapToolkit30.dll", RegText(key + L"\\InprocServer32", nullptr));
            CHECK_TEXT(L"Apartment", RegText(key + L"\\InprocServer32", L"ThreadingModel"));
            CHECK_TEXT((std::wstring(c.progId) + L".1"), RegText(key + L"\\ProgID", nullptr));
        } else {
            CHECK_TEXT(L"(absent)", RegText(key + L"\\InprocServer32", nullptr));
        }
    }
    // This build's library entry; the other architecture's (when the run
    // registered that build) is its own, and a 64-bit host would load it in
    // the absence of its own, so without it only the entry is checked.
    wchar_t libid[40];
    StringFromGUID2(LIBID_SoapToolkit30, libid, 40);
    // The entry sits under version 3.0 and language 0, while the load below asks for language
    // 0x409 and is expected to reach it through the neutral fallback.
    const std::wstring entry = std::wstring(L"TypeLib\\") + libid + L"\\3.0\\0\\" + th::TypeLibSystem(th::kArch);
    CHECK_TEXT((registered ? std::wstring(kDllPath) : L"(absent)"), RegText(entry, nullptr));
    com_ptr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(LIBID_SoapToolkit30, 3, 0, 0x409, lib.put());
    if (registered || th::PeerArch().empty()) CHECK_HR(registered ? S_OK : TYPE_E_LIBNOTREGISTERED, hr);
}

} // namespace

TEST_CASE(every_class_is_created_by_class_id_and_prog_id)
{
    for (const auto& c : kClasses) {
        com_ptr<IUnknown> object;
        CHECK_HR(S_OK, CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, object.put_void()));
        CHECK(object);
    }
    CheckRegistered(true);
}

TEST_CASE(type_library_describes_the_attachment_interfaces)
{
    com_ptr<ITypeLib> lib;
    CHECK_HR(S_OK, LoadRegTypeLib(LIBID_SoapToolkit30, 3, 0, 0x409, lib.put()));
    if (!lib) return;
    for (const IID* iid : {&IID_IReceivedAttachments, &IID_IReceivedAttachment}) {
        com_ptr<ITypeInfo> info;
        CHECK_HR(S_OK, lib->GetTypeInfoOfGuid(*iid, info.put()));
    }
}

// COM allows an outer object only when IUnknown is requested, so asking for ISoapReader with one
// must fail. What the outer object is does not matter; it only has to be non-null.
TEST_CASE(aggregation_is_refused_for_other_interfaces)
{
    com_ptr<IClassFactory> factory;
    CHECK_HR(S_OK, CoGetClassObject(CLSID_SoapReader30, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    factory.put_void()));
    if (!factory) return;
    com_ptr<IUnknown> outer = Create<IUnknown>(CLSID_SoapSerializer30, IID_IUnknown);
    com_ptr<ISoapReader> reader;
    CHECK_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_ISoapReader, reader.put_void()));
}

// S_OK needs every object this process got from the DLL to be gone, so one leaked by an earlier
// test would fail here too. The LoadLibraryW reference keeps the code mapped while canUnload is
// called.
TEST_CASE(dll_can_unload_only_without_live_objects)
{
    HMODULE dll = LoadLibraryW(kDllPath);
    CHECK(dll != nullptr);
    if (!dll) return;
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    CHECK(canUnload != nullptr);
    if (canUnload) {
        {
            // The inner scope releases the reader before the second call; without it that call
            // would still answer S_FALSE.
            com_ptr<ISoapReader> reader = Create<ISoapReader>(CLSID_SoapReader30, IID_ISoapReader);
            CHECK_HR(S_FALSE, canUnload());
        }
        CHECK_HR(S_OK, canUnload());
    }
    FreeLibrary(dll);
}

// Registering comes last so that the registry ends as it began, ready for tests that create the
// classes by CLSID.
TEST_CASE(unregistration_removes_every_entry_and_registration_restores_them)
{
    HMODULE dll = LoadLibraryW(kDllPath);
    CHECK(dll != nullptr);
    if (!dll) return;
    using Entry = HRESULT(WINAPI*)();
    auto unregister = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllUnregisterServer")));
    auto registerServer = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    CHECK(unregister && registerServer);
    if (unregister && registerServer) {
        CHECK_HR(S_OK, unregister());
        CheckRegistered(false);
        CHECK_HR(S_OK, registerServer());
        CheckRegistered(true);
    }
    FreeLibrary(dll);
}

// Another SOAP toolkit's ProgIDs, as an earlier install left them: the
// DLL's registration and its removal, by regsvr32, neither take them over
// nor delete them.
TEST_CASE(regsvr32_leaves_another_toolkits_prog_ids_alone)
{
    static const wchar_t* const kForeign[] = {L"MSSOAP.HttpConnector30", L"MSSOAP.SoapSerializer30",
                                              L"MSSOAP.SoapReader30", L"MSSOAP.DimeParser30"};
    static const wchar_t kForeignClass[] = L"{0E5C1E2A-7A41-4C8B-9D36-5B1F0C2D7E01}";
    // RegSetKeyValueW creates the key if needed. The size is in bytes and includes the terminator:
    // "earlier toolkit" has 15 characters, so 16 * 2 = 32.
    auto write = [](const std::wstring& key, const wchar_t* value, const wchar_t* data) {
        CHECK(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), value, REG_SZ, data,
                              static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS);
    };
    for (const wchar_t* id : kForeign) {
        const std::wstring progId = id;
        write(progId, nullptr, L"earlier toolkit");
        write(progId + L"\\CLSID", nullptr, kForeignClass);
        write(progId + L"\\CurVer", nullptr, (progId + L".1").c_str());
        write(progId + L".1", nullptr, L"earlier toolkit");
        write(progId + L".1\\CLSID", nullptr, kForeignClass);
    }
    auto checkForeign = [&](const char* when) {
        TEST_ROW("%s", when);
        for (const wchar_t* id : kForeign) {
            const std::wstring progId = id;
            CHECK_TEXT(L"earlier toolkit", RegText(progId, nullptr));
            CHECK_TEXT(kForeignClass, RegText(progId + L"\\CLSID", nullptr));
            CHECK_TEXT((progId + L".1"), RegText(progId + L"\\CurVer", nullptr));
            CHECK_TEXT(kForeignClass, RegText(progId + L".1\\CLSID", nullptr));
        }
    };
    const std::wstring regsvr32 = th::HostProgram(th::kArch, L"regsvr32.exe");
    // Removal runs first because the DLL is registered at the start, and the second step leaves it
    // registered again. The spaces around args separate the program, the switches and the path in
    // the joined command line; /s keeps regsvr32 from waiting on a message box.
    const struct {
        const char* when;
        const wchar_t* args;
        bool registered;
    } steps[] = {
        {"after regsvr32 /u", L" /s /u ", false},
        {"after regsvr32", L" /s ", true},
    };
    for (const auto& step : steps) {
        CHECK_EQ(0L, th::RunProgram(regsvr32 + step.args + kDllPath));
        checkForeign(step.when);
        TEST_ROW("%s", step.when);
        CheckRegistered(step.registered);
    }
    // The ".1" key is a sibling of the other, not a subkey, so each tree needs its own deletion.
    for (const wchar_t* id : kForeign) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, id);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(id) + L".1").c_str());
    }
}

TEST_MAIN()
