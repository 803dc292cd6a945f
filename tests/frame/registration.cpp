// Registration read back from the prefix's registry: the class entries, the
// type library entries, re-registration, unregistration and a DLL path with a
// quote in it. Every case that changes the registration restores the
// registration of C:\lintrop\Lintrop.DLL when it ends, whatever it found.
#include <algorithm>

#include "component.h"

using namespace frame;

namespace {

const std::wstring kClsid = GuidText(CLSID_AltivoClient_1_0_2);
const std::wstring kLibid = GuidText(LIBID_LINTROPLib);
const std::wstring kClassKey = L"CLSID\\" + kClsid;
const wchar_t kTypeLibMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";

struct RegValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::wstring text;
};

bool KeyExists(const std::wstring& path)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

RegValue ReadValue(const std::wstring& path, const wchar_t* name)
{
    RegValue v;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return v;
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    if (RegQueryValueExW(k, name, nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS) {
        v.found = true;
        v.text.assign(buf, size / sizeof(wchar_t));
        if (!v.text.empty() && v.text.back() == 0) v.text.pop_back();
    }
    RegCloseKey(k);
    return v;
}

// Names of the sub keys (or values, "" for the unnamed one) of a key, sorted.
std::vector<std::wstring> Names(const std::wstring& path, bool values)
{
    std::vector<std::wstring> out;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG err = values ? RegEnumValueW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (err != ERROR_SUCCESS) break;
        out.emplace_back(name, len);
    }
    RegCloseKey(k);
    std::sort(out.begin(), out.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

std::string Join(const std::vector<std::wstring>& names)
{
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + (n.empty() ? std::string("(default)") : th::narrow(n.c_str()));
    return s;
}

// Creates a key (and, when given, sets its unnamed value).
bool CreateKey(const std::wstring& path, const wchar_t* defaultValue = nullptr)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG err = defaultValue ? RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(defaultValue),
                                             static_cast<DWORD>((wcslen(defaultValue) + 1) * sizeof(wchar_t)))
                            : ERROR_SUCCESS;
    RegCloseKey(k);
    return err == ERROR_SUCCESS;
}

void DeleteTree(const std::wstring& path) { RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()); }

// One registry entry of the client class: key, value name (nullptr = the
// unnamed value) and data (nullptr = key only).
struct Entry {
    std::wstring key;
    const wchar_t* value;
    std::wstring data;
    bool keyOnly;
};

std::vector<Entry> ClassEntries(const std::wstring& dllPath)
{
    const std::wstring name = L"AltivoClient 1.0.2 Class";
    return {
        {kProgId, nullptr, name, false},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, kClsid, false},
        {kVersionIndependentProgId, nullptr, name, false},
        {std::wstring(kVersionIndependentProgId) + L"\\CLSID", nullptr, kClsid, false},
        {std::wstring(kVersionIndependentProgId) + L"\\CurVer", nullptr, kProgId, false},
        {kClassKey, nullptr, name, false},
        {kClassKey + L"\\ProgID", nullptr, kProgId, false},
        {kClassKey + L"\\VersionIndependentProgID", nullptr, kVersionIndependentProgId, false},
        {kClassKey + L"\\Programmable", nullptr, L"", true},
        {kClassKey + L"\\InprocServer32", nullptr, dllPath, false},
        {kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment", false},
        {kClassKey + L"\\TypeLib", nullptr, kLibid, false},
    };
}

// The class entries are there exactly: every value with its data as REG_SZ,
// and no other value or sub key under the keys they name.
void CheckClassEntries(const std::wstring& dllPath)
{
    std::vector<Entry> entries = ClassEntries(dllPath);
    for (const auto& e : entries) {
        std::string what = th::narrow(e.key.c_str()) + " " + (e.value ? th::narrow(e.value) : "(default)");
        TEST_ROW("%s", what.c_str());
        if (!CHECK_MSG(KeyExists(e.key), "key missing")) continue;
        if (e.keyOnly) continue;
        RegValue v = ReadValue(e.key, e.value);
        CHECK_MSG(v.found && v.type == REG_SZ && v.text == e.data,
                  "got " + (v.found ? std::to_string(v.type) + " \"" + th::narrow(v.text.c_str()) + "\"" : "nothing") +
                      ", expected \"" + th::narrow(e.data.c_str()) + "\"");
    }
    // Shape: what each key holds, derived from the table.
    std::vector<std::wstring> keys;
    for (const auto& e : entries)
        if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) keys.push_back(e.key);
    for (const auto& key : keys) {
        std::vector<std::wstring> values, subKeys;
        for (const auto& e : entries) {
            if (e.key == key && !e.keyOnly) values.push_back(e.value ? e.value : L"");
            if (e.key.size() > key.size() + 1 && e.key.compare(0, key.size(), key) == 0 && e.key[key.size()] == L'\\' &&
                e.key.find(L'\\', key.size() + 1) == std::wstring::npos &&
                std::find(subKeys.begin(), subKeys.end(), e.key.substr(key.size() + 1)) == subKeys.end())
                subKeys.push_back(e.key.substr(key.size() + 1));
        }
        auto sorted = [](std::vector<std::wstring> v) {
            std::sort(v.begin(), v.end(), [](const std::wstring& a, const std::wstring& b) {
                return _wcsicmp(a.c_str(), b.c_str()) < 0;
            });
            return v;
        };
        std::string what = th::narrow(key.c_str());
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(Names(key, true) == sorted(values),
                  "values " + Join(Names(key, true)) + "; expected " + Join(sorted(values)));
        CHECK_MSG(Names(key, false) == sorted(subKeys),
                  "sub keys " + Join(Names(key, false)) + "; expected " + Join(sorted(subKeys)));
    }
}

const IID* const kInterfaces[] = {&IID_IVekFileTypeHandler, &IID_IQelProgress, &IID_IModuleClient,
                                  &IID_IAltivoClient2};
const wchar_t* const kInterfaceNames[] = {L"IVekFileTypeHandler", L"IQelProgress", L"IModuleClient",
                                          L"IAltivoClient2"};

// The standard type library entries: the library under its locale, and its
// four interfaces marshalled through it.
void CheckTypeLibEntries(const std::wstring& libPath)
{
    const std::wstring lib = L"TypeLib\\" + kLibid + L"\\1.0";
    RegValue v = ReadValue(lib, nullptr);
    CHECK(v.found && v.text == L"Lintrop 1.0 Type Library");
    v = ReadValue(lib + L"\\409\\" + kTypeLibSystem, nullptr);
    th::check(v.found && _wcsicmp(v.text.c_str(), libPath.c_str()) == 0, "type library path", __FILE__, __LINE__,
              "got \"" + th::narrow(v.text.c_str()) + "\"");
    // No library flags beyond the platform's own note that the library is on disk.
    v = ReadValue(lib + L"\\FLAGS", nullptr);
    CHECK(v.found && (wcstoul(v.text.c_str(), nullptr, 16) & ~LIBFLAG_FHASDISKIMAGE) == 0);
    for (size_t i = 0; i < 4; ++i) {
        const std::wstring key = L"Interface\\" + GuidText(*kInterfaces[i]);
        std::string what = th::narrow(kInterfaceNames[i]);
        v = ReadValue(key, nullptr);
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(v.found && v.text == kInterfaceNames[i], "name");
        v = ReadValue(key + L"\\ProxyStubClsid32", nullptr);
        CHECK_MSG(v.found && v.text == kTypeLibMarshaler, "marshaler");
        v = ReadValue(key + L"\\TypeLib", nullptr);
        CHECK_MSG(v.found && v.text == kLibid, "library");
        v = ReadValue(key + L"\\TypeLib", L"Version");
        CHECK_MSG(v.found && v.text == L"1.0", "version");
    }
}

// The library entry of an architecture's build.
std::wstring LibraryEntry(const std::wstring& arch) { return L"TypeLib\\" + kLibid + L"\\1.0\\409\\" + th::TypeLibSystem(arch); }

// This build's library entry is gone. The other architecture's, when the run
// registered that build, stays and names that build's DLL; without it the
// library key goes whole.
void CheckOwnLibraryGone()
{
    const std::wstring peer = th::PeerArch();
    if (peer.empty()) {
        CHECK(!KeyExists(L"TypeLib\\" + kLibid));
        return;
    }
    CHECK(!KeyExists(LibraryEntry(th::kArch)));
    RegValue v = ReadValue(LibraryEntry(peer), nullptr);
    const std::wstring peerPath = th::InstallDir(peer) + L"\\Lintrop.DLL";
    th::check(v.found && _wcsicmp(v.text.c_str(), peerPath.c_str()) == 0, "the other build's library entry",
              __FILE__, __LINE__, th::narrow(v.text.c_str()));
}

// While alive, the other architecture's library entries (under the
// library's locale and locale 0) are out of the way: a 64-bit host takes the
// win32 entry when there is no win64 one.
struct HiddenPeerLibrary {
    std::vector<std::pair<std::wstring, RegValue>> entries;
    HiddenPeerLibrary()
    {
        if (th::PeerArch().empty()) return;
        const std::wstring key = LibraryEntry(th::PeerArch());
        for (const std::wstring& k : {key, L"TypeLib\\" + kLibid + L"\\1.0\\0\\" + th::TypeLibSystem(th::PeerArch())}) {
            entries.push_back({k, ReadValue(k, nullptr)});
            DeleteTree(k);
        }
    }
    ~HiddenPeerLibrary()
    {
        for (const auto& e : entries)
            if (e.second.found) CHECK(CreateKey(e.first, e.second.text.c_str()));
    }
};

void CheckNothingRegistered()
{
    for (const auto& e : ClassEntries(L"")) {
        TEST_ROW("%s", th::narrow(e.key.c_str()).c_str());
        CHECK_MSG(!KeyExists(e.key), "still there");
    }
    CHECK(KeyExists(L"CLSID")); // never removed
    CheckOwnLibraryGone();
    for (const IID* iid : kInterfaces) {
        TEST_ROW("%s", th::narrow(GuidText(*iid).c_str()).c_str());
        CHECK_MSG(!KeyExists(L"Interface\\" + GuidText(*iid)), "interface entry left");
    }
}

// No key anywhere near the class names the module client's class.
void CheckNoModuleClientKeys()
{
    CHECK(!KeyExists(L"CLSID\\" + GuidText(CLSID_ModuleClient_1_0_2)));
    for (const auto& name : Names(L"", false)) {
        TEST_ROW("%s", th::narrow(name.c_str()).c_str());
        CHECK_MSG(name.find(L"ModuleClient") == std::wstring::npos, "key names the module client");
    }
}

// Late binding needs the registered library: a copy that has not loaded its
// type description yet answers IDispatch with the loading error.
void CheckDispatchWithoutLibrary()
{
    const std::wstring dir = L"C:\\lintrop-unregistered";
    if (!CHECK(PrepareFolder(dir, {{kInstalledPath, L"Lintrop.DLL"}}))) return;
    HiddenPeerLibrary hidden;
    Component copy = Component::Load(dir + L"\\Lintrop.DLL");
    com_ptr<IAltivoClient2> client;
    if (!CHECK(copy) || !CHECK(SUCCEEDED(copy.Create(client)))) return;
    UINT count = 0;
    CHECK_HR(S_OK, client->GetTypeInfoCount(&count));
    CHECK_EQ(1U, count);
    com_ptr<ITypeInfo> ti;
    CHECK_HR(TYPE_E_LIBNOTREGISTERED, client->GetTypeInfo(0, 0x409, ti.put()));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"MachineID")};
    DISPID id = 0;
    CHECK_HR(TYPE_E_LIBNOTREGISTERED, client->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id));
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    unique_variant result;
    CHECK_HR(TYPE_E_LIBNOTREGISTERED,
             client->Invoke(22, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr));
    // The function table does not depend on it.
    CHECK_HR(S_OK, client->put_Referrer(3));
}

// Replaces the one counted UTF-16 resource type name `from` in a file by `to`
// (same length); false unless exactly one was found.
bool RenameResourceType(const std::wstring& file, const wchar_t* from, const wchar_t* to)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<char> bytes(GetFileSize(h, nullptr));
    DWORD n = 0;
    bool ok = ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    std::vector<char> pattern(2), replacement(2);
    pattern[0] = replacement[0] = static_cast<char>(wcslen(from));
    for (const wchar_t* p = from; *p; ++p) pattern.insert(pattern.end(), {static_cast<char>(*p), 0});
    for (const wchar_t* p = to; *p; ++p) replacement.insert(replacement.end(), {static_cast<char>(*p), 0});
    size_t found = 0, at = 0;
    for (auto it = bytes.begin(); ok && (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end();
         ++it, ++found)
        at = it - bytes.begin();
    if (ok && found == 1) {
        std::copy(replacement.begin(), replacement.end(), bytes.begin() + at);
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    }
    CloseHandle(h);
    return ok && found == 1;
}

// Restores the registration of the installed component when a case ends.
struct RestoreRegistration {
    std::vector<std::wstring> extraKeys;
    ~RestoreRegistration()
    {
        for (const auto& k : extraKeys) DeleteTree(k);
        HRESULT hr = Installed().RegisterServer ? Installed().RegisterServer() : E_FAIL;
        th::check(hr == S_OK, "restoring the registration", __FILE__, __LINE__, th::hex(hr));
    }
};

} // namespace

TEST_CASE(registered_entries)
{
    // As the test prefix registered it with regsvr32.
    CheckClassEntries(kInstalledPath);
    CheckTypeLibEntries(kInstalledPath);
    CheckNoModuleClientKeys();
    // Machine-wide: the classes root of the machine, nothing for the user alone.
    for (const std::wstring& key : {kClassKey, std::wstring(kProgId), std::wstring(kVersionIndependentProgId)}) {
        std::wstring path = L"Software\\Classes\\" + key;
        HKEY k = nullptr;
        bool machine = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
        if (machine) RegCloseKey(k);
        bool user = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
        if (user) RegCloseKey(k);
        TEST_ROW("%s", th::narrow(key.c_str()).c_str());
        CHECK_MSG(machine && !user, "not machine-wide");
    }
}

TEST_CASE(register_twice_and_unregister)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    RestoreRegistration restore;
    const std::wstring classExtra = kClassKey + L"\\AddedByAnotherProgram";
    const std::wstring progIdExtra = std::wstring(kProgId) + L"\\AddedByAnotherProgram";
    restore.extraKeys = {classExtra, progIdExtra};

    CHECK_HR(S_OK, c.RegisterServer());
    CHECK(CreateKey(classExtra));
    CHECK(CreateKey(progIdExtra));
    // The class key is replaced whole; the ProgID key is only written.
    CHECK_HR(S_OK, c.RegisterServer());
    CHECK(!KeyExists(classExtra));
    CHECK(KeyExists(progIdExtra));
    DeleteTree(progIdExtra);
    CheckClassEntries(kInstalledPath);
    CheckTypeLibEntries(kInstalledPath);
    CheckNoModuleClientKeys();

    // A foreign sub key keeps the ProgID key alive through unregistration.
    CHECK(CreateKey(progIdExtra));
    CHECK_HR(S_OK, c.UnregisterServer());
    CHECK(KeyExists(kProgId));
    CHECK(KeyExists(progIdExtra));
    CHECK(!KeyExists(std::wstring(kProgId) + L"\\CLSID"));
    CHECK(!KeyExists(kVersionIndependentProgId));
    CHECK(!KeyExists(kClassKey));
    CheckOwnLibraryGone();
    DeleteTree(kProgId);
    CheckNothingRegistered();
    CheckDispatchWithoutLibrary();

    // With the class entries gone, unregistering them again is no error (the
    // type library is put back first so that only the class entries are missing).
    com_ptr<ITypeLib> lib;
    CHECK_HR(S_OK, LoadTypeLibEx(kInstalledPath, REGKIND_REGISTER, lib.put()));
    CHECK_HR(S_OK, c.UnregisterServer());
    CheckNothingRegistered();

    CHECK_HR(S_OK, c.RegisterServer());
    CheckClassEntries(kInstalledPath);
    CheckTypeLibEntries(kInstalledPath);
}

// Sub keys of another program keep our keys alive through unregistration,
// but none of our values stays behind in them, and the class is gone.
TEST_CASE(unregistration_leaves_only_foreign_keys)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    const std::wstring kept[] = {kProgId, kVersionIndependentProgId, kClassKey, kClassKey + L"\\InprocServer32"};
    RestoreRegistration restore;
    for (const auto& key : kept) {
        restore.extraKeys.push_back(key + L"\\AddedByAnotherProgram");
        CHECK(CreateKey(key + L"\\AddedByAnotherProgram", L"theirs"));
    }
    CHECK_HR(S_OK, c.UnregisterServer());
    for (const auto& key : kept) {
        std::string what = th::narrow(key.c_str());
        TEST_ROW("%s", what.c_str());
        CHECK_MSG(Names(key, true).empty(), "values left: " + Join(Names(key, true)));
        const std::vector<std::wstring> onlyForeign = {L"AddedByAnotherProgram"};
        CHECK_MSG(Names(key, false) == onlyForeign ||
                      (key == kClassKey &&
                       Names(key, false) == std::vector<std::wstring>{L"AddedByAnotherProgram", L"InprocServer32"}),
                  "sub keys: " + Join(Names(key, false)));
        CHECK(ReadValue(key + L"\\AddedByAnotherProgram", nullptr).text == L"theirs");
    }
    CLSID found{};
    CHECK(FAILED(CLSIDFromProgID(kProgId, &found)));
    com_ptr<IUnknown> object;
    CHECK_HR(REGDB_E_CLASSNOTREG,
             CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()));
    for (const auto& key : kept) DeleteTree(key);
}

// With nothing of ours registered, the class entries are no error and
// nothing is created; the library's answer is the platform's.
TEST_CASE(unregistration_with_nothing_registered)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    RestoreRegistration restore;
    CHECK_HR(S_OK, c.UnregisterServer());
    CheckNothingRegistered();
    HRESULT library = UnRegisterTypeLib(LIBID_LINTROPLib, 1, 0, 0x409, kSysKind);
    CHECK(FAILED(library));
    CHECK_HR(library, c.UnregisterServer());
    CheckNothingRegistered();
}

TEST_CASE(registered_from_path_with_quote)
{
    RestoreRegistration restore;
    const std::wstring dir = L"C:\\it's here";
    if (!CHECK(PrepareFolder(dir, {{kInstalledPath, L"Lintrop.DLL"}}))) return;
    const std::wstring path = dir + L"\\Lintrop.DLL";
    Component copy = Component::Load(path);
    if (!CHECK(copy)) return;
    CHECK_HR(S_OK, copy.RegisterServer());
    CheckClassEntries(path);
    CheckTypeLibEntries(path);
    RegValue v = ReadValue(kClassKey + L"\\InprocServer32", nullptr);
    CHECK(v.text == L"C:\\it's here\\Lintrop.DLL");

    // Hosts now get the class from that copy.
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IAltivoClient2,
                                    client.put_void()));
    CHECK(client);
    client = nullptr;
    CoFreeUnusedLibraries();

    CHECK_HR(S_OK, Installed().RegisterServer());
    CheckClassEntries(kInstalledPath);
    CheckTypeLibEntries(kInstalledPath);
}

// The module path fills a 260-character buffer: 259 characters register, 260
// fail with ERROR_INSUFFICIENT_BUFFER before anything is written.
TEST_CASE(module_path_length)
{
    RestoreRegistration restore;
    const struct {
        size_t length;
        HRESULT expected;
    } rows[] = {{259, S_OK}, {260, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)}};
    const std::wstring file = L"\\Lintrop.DLL";
    for (const auto& row : rows) {
        const std::wstring dir = L"C:\\" + std::wstring(row.length - 3 - file.size(), L'p');
        if (!CHECK(PrepareFolder(dir, {{kInstalledPath, L"Lintrop.DLL"}}))) continue;
        const std::wstring path = dir + file;
        CHECK_EQ(row.length, path.size());
        Component copy = Component::Load(path);
        if (!CHECK(copy)) continue;
        CHECK_HR(S_OK, Installed().UnregisterServer());
        CHECK_HR(row.expected, copy.RegisterServer());
        if (row.expected == S_OK) {
            CheckClassEntries(path);
            CheckTypeLibEntries(path);
        } else {
            CheckNothingRegistered();
        }
    }
}

// A DLL file without its type library registers the library file beside it
// that has the same name with the extension ".tlb".
TEST_CASE(type_library_from_tlb_file)
{
    RestoreRegistration restore;
    const std::wstring dir = L"C:\\lintrop-tlb";
    if (!CHECK(PrepareFolder(dir, {{kInstalledPath, L"Lintrop.DLL"}, {BuildFile("generated/Lintrop.tlb"), L"Lintrop.tlb"}})))
        return;
    const std::wstring path = dir + L"\\Lintrop.DLL";
    // Rename the resource type in the copy's resource directory (a counted
    // UTF-16 name), so that the file no longer yields its type library.
    if (!CHECK(RenameResourceType(path, L"TYPELIB", L"TYPELIX"))) return;
    com_ptr<ITypeLib> none;
    if (!CHECK(FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, none.put())))) return;

    Component copy = Component::Load(path);
    if (!CHECK(copy)) return;
    CHECK_HR(S_OK, copy.RegisterServer());
    CheckClassEntries(path);
    CheckTypeLibEntries(dir + L"\\Lintrop.tlb");
    CHECK_HR(S_OK, copy.UnregisterServer());
    CheckNothingRegistered();
}

TEST_MAIN()
