// Class object of the registered component: DllGetClassObject, CreateInstance
// with and without an outer object, LockServer and DllCanUnloadNow.
#include "component.h"

using namespace frame;

namespace {

const CLSID kRandomClsid = {0x5d1f0a27, 0x93c4, 0x4b6e, {0x8f, 0x11, 0x2a, 0x7c, 0x90, 0x3e, 0x55, 0xd1}};
const IID kRandomIid = {0x0c3e8a51, 0x6b2d, 0x4f90, {0xa1, 0x7e, 0x55, 0x12, 0xc4, 0x08, 0x9b, 0x3f}};

void* const kGarbage = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));

// Every case starts and ends with nothing alive in the component.
bool Idle() { return Installed().CanUnloadNow() == S_OK; }

// An outer object that aggregates the client: it records what reaches it.
class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        ++queries;
        lastQuery = iid;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (!inner) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return inner->QueryInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    ULONG refs = 1;
    int queries = 0;
    IID lastQuery = GUID_NULL;
    IUnknown* inner = nullptr; // the aggregate's own IUnknown, owned by the test
};

} // namespace

TEST_CASE(get_class_object)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    CHECK(Idle());

    CHECK_HR(E_POINTER, c.GetClassObject(CLSID_AltivoClient_1_0_2, IID_IClassFactory, nullptr));

    struct {
        const char* what;
        const CLSID* clsid;
    } const unavailable[] = {
        {"module client class", &CLSID_ModuleClient_1_0_2},
        {"random class id", &kRandomClsid},
        {"null class id", &GUID_NULL},
    };
    for (const auto& row : unavailable) {
        void* out = kGarbage;
        HRESULT hr = c.GetClassObject(*row.clsid, IID_IClassFactory, &out);
        TEST_ROW("%s", row.what);
        CHECK_MSG(hr == CLASS_E_CLASSNOTAVAILABLE, th::hex(hr));
        CHECK_MSG(out == nullptr, "out place not cleared");
    }

    // The class object answers IUnknown and IClassFactory only.
    void* out = kGarbage;
    CHECK_HR(E_NOINTERFACE, c.GetClassObject(CLSID_AltivoClient_1_0_2, IID_IDispatch, &out));
    CHECK(out == nullptr);

    com_ptr<IClassFactory> first, second;
    com_ptr<IUnknown> unknown;
    CHECK_HR(S_OK, c.GetClassObject(CLSID_AltivoClient_1_0_2, IID_IClassFactory, first.put_void()));
    CHECK_HR(S_OK, c.GetClassObject(CLSID_AltivoClient_1_0_2, IID_IClassFactory, second.put_void()));
    CHECK_HR(S_OK, c.GetClassObject(CLSID_AltivoClient_1_0_2, IID_IUnknown, unknown.put_void()));
    CHECK(first && first.get() == second.get());
    CHECK(unknown && static_cast<IUnknown*>(first.get()) == unknown.get());
    // A host holding the class object keeps the module loaded.
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    first = nullptr;
    second = nullptr;
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    unknown = nullptr;
    CHECK_HR(S_OK, c.CanUnloadNow());
}

TEST_CASE(create_instance)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    CHECK(Idle());
    Outer outer;
    {
        com_ptr<IClassFactory> f;
        CHECK_HR(S_OK, c.Factory(f));
        if (!f) return;
        CHECK_HR(E_POINTER, f->CreateInstance(nullptr, IID_IAltivoClient2, nullptr));
        CHECK_HR(E_POINTER, f->CreateInstance(&outer, IID_IUnknown, nullptr));
    }
    CHECK_HR(S_OK, c.CanUnloadNow());

    struct {
        const char* what;
        bool aggregated;
        const IID* iid;
        HRESULT expected;
    } const rows[] = {
        {"plain IAltivoClient2", false, &IID_IAltivoClient2, S_OK},
        {"plain IUnknown", false, &IID_IUnknown, S_OK},
        {"plain IDispatch", false, &IID_IDispatch, S_OK},
        {"plain ISupportErrorInfo", false, &IID_ISupportErrorInfo, S_OK},
        {"plain IModuleClient", false, &IID_IModuleClient, E_NOINTERFACE},
        {"plain random iid", false, &kRandomIid, E_NOINTERFACE},
        {"outer + IAltivoClient2", true, &IID_IAltivoClient2, CLASS_E_NOAGGREGATION},
        {"outer + IDispatch", true, &IID_IDispatch, CLASS_E_NOAGGREGATION},
        {"outer + random iid", true, &kRandomIid, CLASS_E_NOAGGREGATION},
        {"outer + IUnknown", true, &IID_IUnknown, S_OK},
    };
    for (const auto& row : rows) {
        com_ptr<IClassFactory> f;
        CHECK_HR(S_OK, c.Factory(f));
        if (!f) return;
        void* out = kGarbage;
        HRESULT hr = f->CreateInstance(row.aggregated ? &outer : nullptr, *row.iid, &out);
        f = nullptr;
        TEST_ROW("%s", row.what);
        CHECK_MSG(hr == row.expected, "expected " + th::hex(row.expected) + ", got " + th::hex(hr));
        CHECK_MSG((out != nullptr) == SUCCEEDED(row.expected), "out place");
        if (SUCCEEDED(hr) && out) {
            CHECK_MSG(c.CanUnloadNow() == S_FALSE, "object does not lock the module");
            static_cast<IUnknown*>(out)->Release();
        }
        // Whether it failed or was released, no object is left behind.
        CHECK_MSG(c.CanUnloadNow() == S_OK, "object left alive");
    }
    CHECK_EQ(1UL, outer.refs);
}

TEST_CASE(aggregation_delegates_to_outer)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    CHECK(Idle());
    com_ptr<IClassFactory> f;
    CHECK_HR(S_OK, c.Factory(f));
    if (!f) return;

    Outer outer;
    com_ptr<IUnknown> inner;
    CHECK_HR(S_OK, f->CreateInstance(&outer, IID_IUnknown, inner.put_void()));
    f = nullptr;
    if (!inner) return;
    outer.inner = inner.get();
    CHECK_EQ(1UL, outer.refs);
    CHECK_EQ(0, outer.queries);
    CHECK_HR(S_FALSE, c.CanUnloadNow());

    // The inner IUnknown answers for the aggregate and counts for itself.
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, inner->QueryInterface(IID_IAltivoClient2, client.put_void()));
    if (!client) return;
    CHECK_EQ(2UL, outer.refs); // the interface handed out counts on the outer object
    com_ptr<IUnknown> innerAgain;
    CHECK_HR(S_OK, inner->QueryInterface(IID_IUnknown, innerAgain.put_void()));
    CHECK(innerAgain.get() == inner.get());
    innerAgain = nullptr;
    CHECK_EQ(2UL, outer.refs);

    // Interfaces of the aggregate pass AddRef, Release and QueryInterface on.
    client->AddRef();
    CHECK_EQ(3UL, outer.refs);
    client->Release();
    CHECK_EQ(2UL, outer.refs);

    com_ptr<IUnknown> identity;
    CHECK_HR(S_OK, client->QueryInterface(IID_IUnknown, identity.put_void()));
    CHECK(identity.get() == static_cast<IUnknown*>(&outer));
    CHECK_EQ(1, outer.queries);
    CHECK(outer.lastQuery == IID_IUnknown);
    identity = nullptr;

    com_ptr<IDispatch> dispatch;
    CHECK_HR(S_OK, client->QueryInterface(IID_IDispatch, dispatch.put_void()));
    CHECK_EQ(2, outer.queries);
    CHECK(outer.lastQuery == IID_IDispatch);
    CHECK(dispatch && static_cast<void*>(dispatch.get()) == static_cast<void*>(client.get()));
    dispatch = nullptr;

    com_ptr<ISupportErrorInfo> sei;
    CHECK_HR(S_OK, client->QueryInterface(IID_ISupportErrorInfo, sei.put_void()));
    CHECK_EQ(3, outer.queries);
    if (sei) CHECK_HR(S_OK, sei->InterfaceSupportsErrorInfo(IID_IAltivoClient2));
    sei = nullptr;

    // The aggregate works as a client object.
    CHECK_HR(S_OK, client->put_Referrer(77));
    LONG referrer = 0;
    CHECK_HR(S_OK, client->get_Referrer(&referrer));
    CHECK_EQ(77L, referrer);

    client = nullptr;
    CHECK_EQ(1UL, outer.refs);
    // The inner IUnknown alone controls the aggregate's life.
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    outer.inner = nullptr;
    inner = nullptr;
    CHECK_HR(S_OK, c.CanUnloadNow());
}

TEST_CASE(lock_server_and_unload)
{
    const Component& c = Installed();
    if (!CHECK(c)) return;
    CHECK_HR(S_OK, c.CanUnloadNow());

    com_ptr<IClassFactory> f;
    CHECK_HR(S_OK, c.Factory(f));
    if (!f) return;
    CHECK_HR(S_OK, f->LockServer(TRUE));
    CHECK_HR(S_OK, f->LockServer(TRUE));
    f = nullptr;
    CHECK_HR(S_FALSE, c.CanUnloadNow()); // two locks left
    CHECK_HR(S_OK, c.Factory(f));
    CHECK_HR(S_OK, f->LockServer(FALSE));
    f = nullptr;
    CHECK_HR(S_FALSE, c.CanUnloadNow()); // one lock left
    CHECK_HR(S_OK, c.Factory(f));
    CHECK_HR(S_OK, f->LockServer(FALSE));
    CHECK_HR(S_FALSE, c.CanUnloadNow()); // the host still holds the class object
    f = nullptr;
    CHECK_HR(S_OK, c.CanUnloadNow());

    // Objects keep the module too, each for its own life.
    com_ptr<IAltivoClient2> a, b;
    CHECK_HR(S_OK, c.Create(a));
    CHECK_HR(S_OK, c.Create(b));
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    a = nullptr;
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    com_ptr<IDispatch> d;
    if (b) CHECK_HR(S_OK, b->QueryInterface(IID_IDispatch, d.put_void()));
    b = nullptr;
    CHECK_HR(S_FALSE, c.CanUnloadNow());
    d = nullptr;
    CHECK_HR(S_OK, c.CanUnloadNow());
}

TEST_CASE(com_activation_by_progid)
{
    // The registration leads hosts to the same class: CLSIDFromProgID and CoCreateInstance.
    for (const wchar_t* progId : {kProgId, kVersionIndependentProgId}) {
        CLSID clsid = GUID_NULL;
        CHECK_HR(S_OK, CLSIDFromProgID(progId, &clsid));
        CHECK(clsid == CLSID_AltivoClient_1_0_2);
    }
    com_ptr<IAltivoClient2> client;
    CHECK_HR(S_OK, CoCreateInstance(CLSID_AltivoClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IAltivoClient2,
                                    client.put_void()));
    CHECK(client);
    void* out = kGarbage;
    CHECK_HR(REGDB_E_CLASSNOTREG,
             CoCreateInstance(CLSID_ModuleClient_1_0_2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    CHECK(out == nullptr);
}

TEST_MAIN()
