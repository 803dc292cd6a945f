// The client object as a host binds to it: the interfaces it answers, its
// error-information support, IDispatch from the registered type library, and
// the plain property accessors through the function table.
#include <ocidl.h>

#include <cwctype>

#include "component.h"

using namespace frame;

namespace {

const IID kRandomIid = {0x7a41c2d0, 0x1e5b, 0x4c38, {0x9d, 0x02, 0x6e, 0xf1, 0x33, 0x84, 0x0b, 0xa7}};
const IID kIDispatchEx = {0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};
// IXMLDOMNode, from the MSXML 4 library.
const IID kIXMLDOMNode = {0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

com_ptr<IAltivoClient2> NewClient(const Component& c)
{
    com_ptr<IAltivoClient2> client;
    HRESULT hr = c.Create(client);
    th::check(SUCCEEDED(hr) && client, "create client", __FILE__, __LINE__, th::hex(hr));
    return client;
}

// Every member name with its dispatch id, in type-library order.
struct Member {
    const wchar_t* name;
    DISPID id;
};
const Member kMembers[] = {
    {L"SignIn", 1},
    {L"SignOut", 2},
    {L"GetModuleAPI", 3},
    {L"CreateModule", 4},
    {L"DeleteModule", 5},
    {L"GetSystemMetrics", 6},
    {L"GetModule", 7},
    {L"GetLatestResourceList", 8},
    {L"CheckProductUpgrade", 9},
    {L"SessionID", 10},
    {L"ProgressHandler", 11},
    {L"Join", 12},
    {L"GetUserDetails", 13},
    {L"CreateModuleInteractive", 14},
    {L"RenameFolder", 15},
    {L"GetTypeMapping", 16},
    {L"GetResource", 17},
    {L"GetPurchaseHtml", 18},
    {L"GetPurchaseURL", 19},
    {L"UploadFile", 20},
    {L"GetActiveResourceList", 21},
    {L"MachineID", 22},
    {L"TriggerProcess", 24},
    {L"DeleteFolder", 25},
    {L"SetModule", 26},
    {L"ParentWindow", 27},
    {L"PopupWindow", 28},
    {L"CreateAccount", 29},
    {L"PasswordHint", 30},
    {L"FreeThreadedDOM", 31},
    {L"Referrer", 33},
    {L"MarketingCode", 34},
    {L"GetResources", 35},
    {L"ConnectText", 36},
    {L"ShowStorePassword", 37},
    {L"HintText", 38},
    {L"JoinText", 39},
    {L"JoinTitle", 40},
    {L"ConnectTitle", 41},
    {L"ShowJoinButton", 42},
    {L"RegistryKey", 43},
    {L"ConnectButtonText", 44},
};

std::wstring Cased(const wchar_t* s, int how)
{
    std::wstring r(s);
    for (size_t i = 0; i < r.size(); ++i) {
        wchar_t ch = r[i];
        r[i] = how == 0 ? towlower(ch) : how == 1 ? towupper(ch) : (i % 2 ? towupper(ch) : towlower(ch));
    }
    return r;
}

DISPID IdOf(IDispatch* d, const std::wstring& name, LCID lcid, HRESULT& hr)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID id = 12345;
    hr = d->GetIDsOfNames(IID_NULL, names, 1, lcid, &id);
    return id;
}

HRESULT PutProperty(IDispatch* d, DISPID id, LCID lcid, VARIANT value, WORD kind = DISPATCH_PROPERTYPUT)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    return d->Invoke(id, IID_NULL, lcid, kind, &params, nullptr, nullptr, nullptr);
}

HRESULT GetProperty(IDispatch* d, DISPID id, LCID lcid, unique_variant& result)
{
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return d->Invoke(id, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr);
}

// A host's progress handler: IQelProgress on top of IUnknown.
class Progress : public IQelProgress {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IQelProgress) {
            *out = static_cast<IQelProgress*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP SetProgress(BSTR, LONG) override { return S_OK; }
    ULONG refs = 1;
};

// Any object without IQelProgress.
class Plain : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

// A malloc spy that fails the next `failing` task-memory allocations: the
// string copies a member makes then fail the way they do when memory runs out.
class FailingAllocations : public IMallocSpy {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override
    {
        if (failing == 0) return request;
        --failing;
        return 0;
    }
    STDMETHODIMP_(void*) PostAlloc(void* actual) override { return actual; }
    STDMETHODIMP_(void*) PreFree(void* request, BOOL) override { return request; }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override
    {
        *newRequest = request;
        return size;
    }
    STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}
    int failing = 0;
};

} // namespace

TEST_CASE(query_interface_table)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    struct {
        const char* what;
        const IID* iid;
        bool answered;
        bool isClientPointer; // the same pointer as IAltivoClient2
    } const rows[] = {
        {"IUnknown", &IID_IUnknown, true, true},
        {"IDispatch", &IID_IDispatch, true, true},
        {"IAltivoClient2", &IID_IAltivoClient2, true, true},
        {"ISupportErrorInfo", &IID_ISupportErrorInfo, true, false},
        {"IModuleClient", &IID_IModuleClient, false, false},
        {"IQelProgress", &IID_IQelProgress, false, false},
        {"IVekFileTypeHandler", &IID_IVekFileTypeHandler, false, false},
        {"IClassFactory", &IID_IClassFactory, false, false},
        {"IDispatchEx", &kIDispatchEx, false, false},
        {"IProvideClassInfo", &IID_IProvideClassInfo, false, false},
        {"IConnectionPointContainer", &IID_IConnectionPointContainer, false, false},
        {"IObjectWithSite", &IID_IObjectWithSite, false, false},
        {"IPersistStreamInit", &IID_IPersistStreamInit, false, false},
        {"IMarshal", &IID_IMarshal, false, false},
        {"IXMLDOMNode", &kIXMLDOMNode, false, false},
        {"random iid", &kRandomIid, false, false},
    };
    for (const auto& row : rows) {
        void* out = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
        HRESULT hr = client->QueryInterface(*row.iid, &out);
        HRESULT expected = row.answered ? S_OK : E_NOINTERFACE;
        TEST_ROW("%s", row.what);
        CHECK_MSG(hr == expected, "expected " + th::hex(expected) + ", got " + th::hex(hr));
        if (!row.answered) {
            CHECK_MSG(out == nullptr, "out place not cleared");
            continue;
        }
        if (FAILED(hr) || !out) continue;
        if (row.isClientPointer) CHECK_MSG(out == static_cast<void*>(client.get()), "not the IAltivoClient2 pointer");
        static_cast<IUnknown*>(out)->Release();
    }
    CHECK_HR(E_POINTER, client->QueryInterface(IID_IUnknown, nullptr));
}

TEST_CASE(supports_error_info)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    com_ptr<ISupportErrorInfo> sei;
    CHECK_HR(S_OK, client->QueryInterface(IID_ISupportErrorInfo, sei.put_void()));
    if (!sei) return;
    struct {
        const char* what;
        const IID* iid;
        HRESULT expected;
    } const rows[] = {
        {"IAltivoClient2", &IID_IAltivoClient2, S_OK},
        {"IDispatch", &IID_IDispatch, S_FALSE},
        {"IUnknown", &IID_IUnknown, S_FALSE},
        {"IModuleClient", &IID_IModuleClient, S_FALSE},
        {"ISupportErrorInfo", &IID_ISupportErrorInfo, S_FALSE},
        {"GUID_NULL", &GUID_NULL, S_FALSE},
    };
    for (const auto& row : rows) {
        HRESULT hr = sei->InterfaceSupportsErrorInfo(*row.iid);
        TEST_ROW("%s", row.what);
        CHECK_MSG(hr == row.expected, th::hex(hr));
    }
}

TEST_CASE(dispatch_type_info)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    UINT count = 7;
    CHECK_HR(S_OK, client->GetTypeInfoCount(&count));
    CHECK_EQ(1U, count);
    CHECK_HR(E_POINTER, client->GetTypeInfoCount(nullptr));

    for (UINT index : {1U, 2U, 0xFFFFFFFFU}) {
        ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(static_cast<uintptr_t>(0x1234));
        CHECK_HR(DISP_E_BADINDEX, client->GetTypeInfo(index, 0x409, &ti));
        CHECK(ti == nullptr);
    }
    for (LCID lcid : {LCID(0), LCID(0x407), LCID(0x409)}) {
        com_ptr<ITypeInfo> ti;
        CHECK_HR(S_OK, client->GetTypeInfo(0, lcid, ti.put()));
        if (!ti) continue;
        TYPEATTR* attr = nullptr;
        CHECK_HR(S_OK, ti->GetTypeAttr(&attr));
        if (!attr) continue;
        CHECK(attr->guid == IID_IAltivoClient2);
        CHECK(attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_INTERFACE);
        ti->ReleaseTypeAttr(attr);
    }
}

TEST_CASE(dispatch_ids_of_names)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    IDispatch* d = client.get();
    HRESULT hr;
    for (LCID lcid : {LCID(0x407), LCID(0), LCID(0x409)}) {
        // Exact name, then the type description's case-blind lookup.
        CHECK_EQ(35L, IdOf(d, L"GetResources", lcid, hr));
        CHECK_HR(S_OK, hr);
        CHECK_EQ(35L, IdOf(d, L"getresources", lcid, hr));
        CHECK_HR(S_OK, hr);
        IdOf(d, L"NoSuchMember", lcid, hr);
        CHECK_HR(DISP_E_UNKNOWNNAME, hr);
        IdOf(d, L"GetResources2", lcid, hr);
        CHECK_HR(DISP_E_UNKNOWNNAME, hr);
    }
    // Every member in any letter case.
    for (const auto& m : kMembers) {
        for (int how = -1; how < 3; ++how) {
            std::wstring name = how < 0 ? m.name : Cased(m.name, how);
            DISPID id = IdOf(d, name, 0x409, hr);
            TEST_ROW("%s", th::narrow(name.c_str()).c_str());
            CHECK_MSG(hr == S_OK && id == m.id, th::hex(hr) + " id " + std::to_string(id));
        }
    }
    // Several names at once: the member, then its parameters by position.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"getResources"), const_cast<LPOLESTR>(L"bCompressed"),
                        const_cast<LPOLESTR>(L"pVarAttachments")};
    DISPID ids[3] = {0, 0, 0};
    CHECK_HR(S_OK, d->GetIDsOfNames(IID_NULL, names, 3, 0x409, ids));
    CHECK_EQ(35L, ids[0]);
    CHECK_EQ(1L, ids[1]);
    CHECK_EQ(2L, ids[2]);
}

TEST_CASE(dispatch_invoke)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    IDispatch* d = client.get();
    for (LCID lcid : {LCID(0x407), LCID(0), LCID(0x409)}) {
        std::wstring text = L"machine-" + std::to_wstring(lcid);
        unique_variant value;
        V_VT(value.get()) = VT_BSTR;
        V_BSTR(value.get()) = SysAllocString(text.c_str());
        CHECK_HR(S_OK, PutProperty(d, 22, lcid, *value.get()));
        unique_variant result;
        CHECK_HR(S_OK, GetProperty(d, 22, lcid, result));
        CHECK(V_VT(result.get()) == VT_BSTR);
        if (V_VT(result.get()) == VT_BSTR) CHECK_WSTR(text.c_str(), V_BSTR(result.get()));

        // Arguments are converted to the member's types (here a string to long).
        VARIANT number;
        V_VT(&number) = VT_BSTR;
        unique_bstr digits(SysAllocString(L"-42"));
        V_BSTR(&number) = digits.get();
        CHECK_HR(S_OK, PutProperty(d, 33, lcid, number));
        CHECK_HR(S_OK, GetProperty(d, 33, lcid, result));
        CHECK(V_VT(result.get()) == VT_I4 && V_I4(result.get()) == -42);

        // A read-only property has no put, a write-only one no get.
        CHECK_HR(DISP_E_MEMBERNOTFOUND, PutProperty(d, 10, lcid, *value.get()));
        CHECK_HR(DISP_E_MEMBERNOTFOUND, GetProperty(d, 42, lcid, result));
        CHECK_HR(S_OK, GetProperty(d, 10, lcid, result));
        CHECK(V_VT(result.get()) == VT_BSTR && SysStringLen(V_BSTR(result.get())) == 0);
    }
    // A member's failure comes back as an exception carrying its code.
    unique_variant node;
    V_VT(node.get()) = VT_DISPATCH;
    V_DISPATCH(node.get()) = nullptr;
    DISPPARAMS args = {node.get(), nullptr, 1, 0};
    EXCEPINFO ex = {};
    HRESULT hr = d->Invoke(12, IID_NULL, 0x409, DISPATCH_METHOD, &args, nullptr, &ex, nullptr);
    CHECK_HR(DISP_E_EXCEPTION, hr);
    if (hr == DISP_E_EXCEPTION) CHECK_HR(E_NOTIMPL, ex.scode);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    CHECK_HR(DISP_E_MEMBERNOTFOUND, d->Invoke(23, IID_NULL, 0x409, DISPATCH_METHOD, &args, nullptr, nullptr, nullptr));
}

TEST_CASE(properties_through_function_table)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;

    // Initial values.
    unique_bstr text;
    CHECK_HR(S_OK, client->get_SessionID(text.put()));
    CHECK(text && text.length() == 0);
    CHECK_HR(S_OK, client->get_MachineID(text.put()));
    CHECK(text.length() == 0);
    VARIANT_BOOL flag = 7;
    CHECK_HR(S_OK, client->get_PopupWindow(&flag));
    CHECK_EQ(VARIANT_TRUE, flag);
    CHECK_HR(S_OK, client->get_FreeThreadedDOM(&flag));
    CHECK_EQ(VARIANT_FALSE, flag);
    LONG n = 7;
    CHECK_HR(S_OK, client->get_ParentWindow(&n));
    CHECK_EQ(0L, n);
    CHECK_HR(S_OK, client->get_Referrer(&n));
    CHECK_EQ(0L, n);
    CHECK_HR(S_OK, client->get_MarketingCode(&n));
    CHECK_EQ(0L, n);
    com_ptr<IUnknown> handler;
    CHECK_HR(S_OK, client->get_ProgressHandler(handler.put()));
    CHECK(!handler);

    // Readers without an out place.
    CHECK_HR(E_POINTER, client->get_SessionID(nullptr));
    CHECK_HR(E_POINTER, client->get_MachineID(nullptr));
    CHECK_HR(E_POINTER, client->get_PopupWindow(nullptr));
    CHECK_HR(E_POINTER, client->get_FreeThreadedDOM(nullptr));
    CHECK_HR(E_POINTER, client->get_ParentWindow(nullptr));
    CHECK_HR(E_POINTER, client->get_Referrer(nullptr));
    CHECK_HR(E_POINTER, client->get_MarketingCode(nullptr));
    CHECK_HR(E_POINTER, client->get_ProgressHandler(nullptr));

    // The switches keep the value given; only -1 counts as true, which is the
    // reader's business, not the writer's.
    for (VARIANT_BOOL v : {VARIANT_BOOL(1), VARIANT_BOOL(0), VARIANT_BOOL(0x1234), VARIANT_TRUE}) {
        CHECK_HR(S_OK, client->put_PopupWindow(v));
        CHECK_HR(S_OK, client->get_PopupWindow(&flag));
        CHECK_EQ(v, flag);
        CHECK_HR(S_OK, client->put_FreeThreadedDOM(v));
        CHECK_HR(S_OK, client->get_FreeThreadedDOM(&flag));
        CHECK_EQ(v, flag);
    }
    for (LONG v : {LONG(1), LONG(-1), LONG(0x7FFFFFFF), LONG(0x80000000), LONG(0)}) {
        CHECK_HR(S_OK, client->put_ParentWindow(v));
        CHECK_HR(S_OK, client->get_ParentWindow(&n));
        CHECK_EQ(v, n);
        CHECK_HR(S_OK, client->put_Referrer(v));
        CHECK_HR(S_OK, client->get_Referrer(&n));
        CHECK_EQ(v, n);
        CHECK_HR(S_OK, client->put_MarketingCode(v));
        CHECK_HR(S_OK, client->get_MarketingCode(&n));
        CHECK_EQ(v, n);
    }
    // MachineID keeps embedded characters and may be emptied.
    const OLECHAR raw[] = {L'a', 0, L'b'};
    unique_bstr withNul(SysAllocStringLen(raw, 3));
    CHECK_HR(S_OK, client->put_MachineID(withNul.get()));
    CHECK_HR(S_OK, client->get_MachineID(text.put()));
    CHECK(text.length() == 3 && memcmp(text.get(), raw, sizeof raw) == 0);
    CHECK_HR(S_OK, client->put_MachineID(nullptr));
    CHECK_HR(S_OK, client->get_MachineID(text.put()));
    CHECK(text && text.length() == 0);

    // Write-only members accept any value.
    for (LONG v : {LONG(0), LONG(65536), LONG(-1), LONG(1)}) {
        CHECK_HR(S_OK, client->put_ShowJoinButton(v));
        CHECK_HR(S_OK, client->put_ShowStorePassword(v));
    }
    unique_bstr some(SysAllocString(L"text"));
    for (BSTR v : {some.get(), static_cast<BSTR>(nullptr)}) {
        CHECK_HR(S_OK, client->put_ConnectText(v));
        CHECK_HR(S_OK, client->put_HintText(v));
        CHECK_HR(S_OK, client->put_JoinText(v));
        CHECK_HR(S_OK, client->put_JoinTitle(v));
        CHECK_HR(S_OK, client->put_ConnectTitle(v));
        CHECK_HR(S_OK, client->put_ConnectButtonText(v));
    }
}

TEST_CASE(progress_handler)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    Progress progress;
    Plain plain;
    CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
    CHECK(progress.refs > 1);
    com_ptr<IUnknown> got;
    CHECK_HR(S_OK, client->get_ProgressHandler(got.put()));
    CHECK(got.get() == static_cast<IUnknown*>(&progress));
    got = nullptr;

    // An object without IQelProgress is refused; the earlier handler stays.
    CHECK_HR(E_NOINTERFACE, client->putref_ProgressHandler(&plain));
    CHECK_EQ(1UL, plain.refs);
    CHECK_HR(S_OK, client->get_ProgressHandler(got.put()));
    CHECK(got.get() == static_cast<IUnknown*>(&progress));
    got = nullptr;

    // None releases the handler.
    CHECK_HR(S_OK, client->putref_ProgressHandler(nullptr));
    CHECK_EQ(1UL, progress.refs);
    CHECK_HR(S_OK, client->get_ProgressHandler(got.put()));
    CHECK(!got);

    // The object releases its handler when it goes.
    CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
    client = nullptr;
    CHECK_EQ(1UL, progress.refs);
}

TEST_CASE(members_not_implemented)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    // They look at nothing, write nothing and report no error information.
    SetErrorInfo(0, nullptr);
    IXMLDOMNode* stale = reinterpret_cast<IXMLDOMNode*>(static_cast<uintptr_t>(0x1234));
    CHECK_HR(E_NOTIMPL, client->Join(nullptr));
    CHECK_HR(E_NOTIMPL, client->GetUserDetails(nullptr));
    CHECK_HR(E_NOTIMPL, client->GetTypeMapping(nullptr, nullptr, nullptr, &stale));
    CHECK(stale == reinterpret_cast<IXMLDOMNode*>(static_cast<uintptr_t>(0x1234)));
    CHECK_HR(E_NOTIMPL, client->GetTypeMapping(nullptr, nullptr, nullptr, nullptr));
    com_ptr<IErrorInfo> info;
    CHECK_HR(S_FALSE, GetErrorInfo(0, info.put()));
}

// Each copy of the DLL loads its own type description on first need, here
// with a locale for which the library is not registered.
TEST_CASE(dispatch_first_use_with_other_locale)
{
    std::wstring dir = L"C:\\lintrop-lcid";
    if (!CHECK(PrepareFolder(dir, {{kInstalledPath, L"Lintrop.DLL"}}))) return;
    Component copy = Component::Load(dir + L"\\Lintrop.DLL");
    if (!CHECK(copy)) return;
    com_ptr<IAltivoClient2> client = NewClient(copy);
    if (!client) return;
    HRESULT hr;
    CHECK_EQ(22L, IdOf(client.get(), L"machineid", 0x407, hr));
    CHECK_HR(S_OK, hr);
    unique_variant v;
    CHECK_HR(S_OK, GetProperty(client.get(), 28, 0x407, v));
    CHECK(V_VT(v.get()) == VT_BOOL && V_BOOL(v.get()) == VARIANT_TRUE);
}

// The catch-all of the text members, reached through a real failed copy: the
// member answers DISP_E_EXCEPTION with "Exception in Lintrop" and the client's
// ProgID as source, and the field it was to set is left empty.
TEST_CASE(catch_all_through_members)
{
    com_ptr<IAltivoClient2> client = NewClient(Installed());
    if (!client) return;
    unique_bstr before(SysAllocString(L"before")), text(SysAllocString(L"a text to copy"));
    CHECK_HR(S_OK, client->put_MachineID(before.get()));
    // Every string then comes from task memory, none from the string cache.
    auto noCache = reinterpret_cast<void(WINAPI*)()>(GetProcAddress(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache"));
    if (!CHECK(noCache)) return;
    noCache();
    FailingAllocations spy;
    if (!CHECK(SUCCEEDED(CoRegisterMallocSpy(&spy)))) return;
    // Wine's spy keeps a table of the blocks allocated under it, made by the
    // first such allocation; freeing a block from before the spy needs it.
    CoTaskMemFree(CoTaskMemAlloc(1));
    const struct {
        const char* member;
        HRESULT (*call)(IAltivoClient2*, BSTR);
    } rows[] = {
        {"put_MachineID", [](IAltivoClient2* c, BSTR v) { return c->put_MachineID(v); }},
        {"put_ConnectText", [](IAltivoClient2* c, BSTR v) { return c->put_ConnectText(v); }},
        {"SignIn", [](IAltivoClient2* c, BSTR v) { return c->SignIn(v, v); }},
    };
    for (const auto& row : rows) {
        SetErrorInfo(0, nullptr);
        spy.failing = 1;
        HRESULT hr = row.call(client.get(), text.get());
        spy.failing = 0;
        TEST_ROW("%s", row.member);
        CHECK_MSG(hr == DISP_E_EXCEPTION, th::hex(hr));
        com_ptr<IErrorInfo> info;
        if (!CHECK_MSG(GetErrorInfo(0, info.put()) == S_OK && info, "no error info")) continue;
        unique_bstr description, source;
        info->GetDescription(description.put());
        info->GetSource(source.put());
        CHECK_WSTR(L"Exception in Lintrop", description.get());
        CHECK_WSTR(kProgId, source.get());
    }
    CoRevokeMallocSpy();
    unique_bstr machineId;
    CHECK_HR(S_OK, client->get_MachineID(machineId.put()));
    CHECK(SysStringLen(machineId.get()) == 0);
}

TEST_MAIN()
