// Error information belongs to one call: after a call that left a record on
// the thread, a later success, or a later failure that describes nothing,
// leaves none; a failure that describes itself leaves its own. And Invoke
// answers only for the reserved IID_NULL.
#include <functional>

#include "fixture.h"

using namespace ops;

namespace {

const std::string kModuleNs = "http://www.corvane.com/schema/module/";

svc::Reply ModuleResponse(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kModuleNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

svc::Reply ModuleApiReply()
{
    return Response("GetModuleAPI", "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>");
}

// Leaves an earlier call's record on the thread: GetModule refusing a path
// that holds a NUL.
void LeaveRecord(IAltivoClient2* client)
{
    unique_bstr path = unique_bstr::copy(L"a\0b", 3);
    com_ptr<IXMLDOMNode> node;
    CHECK_HR(E_INVALIDARG, client->GetModule(path.get(), node.put()));
    com_ptr<IErrorInfo> info;
    CHECK(GetErrorInfo(0, info.put()) == S_OK && info);
    SetErrorInfo(0, info.get());  // back on the thread for the call under test
}

com_ptr<IXMLDOMNode> EmptyList()
{
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, lintrop::CreateResultDocument(false, doc.put()));
    com_ptr<IXMLDOMNode> list;
    if (!doc) return list;
    unique_bstr xml(SysAllocString(L"<m:ChunkList xmlns:m=\"http://www.corvane.com/schema/module/\"/>"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(xml.get(), &ok);
    com_ptr<IXMLDOMElement> root;
    doc->get_documentElement(root.put());
    if (root) root->QueryInterface(IID_IXMLDOMNode, list.put_void());
    return list;
}

} // namespace

TEST_CASE(error_information_of_one_call)
{
    struct Row {
        const char* name;
        std::vector<svc::Reply> replies;
        std::function<HRESULT(IAltivoClient2*)> call;
        HRESULT hr;
        const char* description;  // none: no record
    };
    const Row rows[] = {
        {"success",
         {Response("GetSystemMetrics", "<GetSystemMetricsResult><Users>3</Users></GetSystemMetricsResult>")},
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetSystemMetrics(node.put());
         },
         S_OK, nullptr},
        {"resource not found",
         {FaultReply("q0:ResourceNotFound", "nf")},
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetResource(Arg(L"r"), node.put());
         },
         static_cast<HRESULT>(0x80041001), nullptr},
        {"resource not available",
         {FaultReply("q0:ResourceNotAvailable", "na")},
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetResource(Arg(L"r"), node.put());
         },
         static_cast<HRESULT>(0x80041002), nullptr},
        {"missing out place", {}, [](IAltivoClient2* c) { return c->get_SessionID(nullptr); }, E_POINTER, nullptr},
        {"not implemented", {}, [](IAltivoClient2* c) { return c->Join(nullptr); }, E_NOTIMPL, nullptr},
        {"property put", {}, [](IAltivoClient2* c) { return c->put_Referrer(5); }, S_OK, nullptr},
        {"a fault of its own", {FaultReply("soap:Server", "Disk full")},
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetModule(Arg(L"m"), node.put());
         },
         DISP_E_EXCEPTION, "Disk full"},
        {"module client success",
         {ModuleApiReply(), ModuleResponse("GetModuleDetails", "<ChunkList/>")},
         [](IAltivoClient2* c) {
             com_ptr<IModuleClient> module;
             CHECK_HR(S_OK, c->GetModuleAPI(Arg(L"T"), module.put()));
             if (!module) return E_UNEXPECTED;
             LeaveRecord(c);
             com_ptr<IXMLDOMNode> list;
             return module->GetModuleDetails(Arg(L"7"), list.put());
         },
         S_OK, nullptr},
        {"module client stopped by its handler",
         {ModuleApiReply()},
         [](IAltivoClient2* c) {
             com_ptr<IModuleClient> module;
             CHECK_HR(S_OK, c->GetModuleAPI(Arg(L"T"), module.put()));
             if (!module) return E_UNEXPECTED;
             rec::ProgressRecorder stop;
             stop.answer = [](long) { return E_ABORT; };
             CHECK_HR(S_OK, module->putref_ProgressHandler(&stop));
             LeaveRecord(c);
             const HRESULT hr = module->SetModuleData(Arg(L"7"), EmptyList().get());
             // Read before the put below, which is a call of its own.
             const ErrorRecord error = TakeError();
             module->putref_ProgressHandler(nullptr);
             th::check(!error.present, "no record", __FILE__, __LINE__, error.description);
             return hr;
         },
         E_ABORT, nullptr},
        {"module client missing out place",
         {ModuleApiReply()},
         [](IAltivoClient2* c) {
             com_ptr<IModuleClient> module;
             CHECK_HR(S_OK, c->GetModuleAPI(Arg(L"T"), module.put()));
             if (!module) return E_UNEXPECTED;
             LeaveRecord(c);
             return module->GetModuleDetails(Arg(L"7"), nullptr);
         },
         E_POINTER, nullptr},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        com_ptr<IAltivoClient2> client = SignedIn(row.replies);
        if (!client) return;
        LeaveRecord(client.get());
        CHECK_HR(row.hr, row.call(client.get()));
        const ErrorRecord error = TakeError();
        if (row.description) {
            CHECK(error.present);
            CHECK_STR(row.description, error.description);
        } else {
            th::check(!error.present, "no record", __FILE__, __LINE__, error.description);
        }
    }
}

// Invoke with a riid other than IID_NULL, on both objects.
TEST_CASE(invoke_answers_for_iid_null_only)
{
    com_ptr<IAltivoClient2> client = SignedIn({ModuleApiReply()});
    if (!client) return;
    com_ptr<IModuleClient> module;
    CHECK_HR(S_OK, client->GetModuleAPI(Arg(L"T"), module.put()));
    if (!module) return;
    struct Object {
        const char* name;
        IDispatch* dispatch;
        DISPID property;  // SessionID, ProgressHandler
    };
    com_ptr<IDispatch> clientDispatch, moduleDispatch;
    CHECK_HR(S_OK, client.query(IID_IDispatch, clientDispatch));
    CHECK_HR(S_OK, module.query(IID_IDispatch, moduleDispatch));
    const Object objects[] = {{"client", clientDispatch.get(), 10}, {"module client", moduleDispatch.get(), 5}};
    const GUID other = {0x1c5b7a3e, 0x2f0d, 0x4a6b, {0x9e, 0x31, 0x5d, 0x77, 0x02, 0xc4, 0x8a, 0x19}};
    struct Iid {
        const char* name;
        const IID* iid;
        HRESULT hr;
    };
    const Iid iids[] = {{"IID_NULL", &IID_NULL, S_OK},
                        {"IID_IDispatch", &IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
                        {"IID_IAltivoClient2", &IID_IAltivoClient2, DISP_E_UNKNOWNINTERFACE},
                        {"another", &other, DISP_E_UNKNOWNINTERFACE}};
    for (const Object& object : objects) {
        for (const Iid& iid : iids) {
            TEST_ROW("%s, %s", object.name, iid.name);
            if (!object.dispatch) continue;
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            unique_variant result;
            CHECK_HR(iid.hr, object.dispatch->Invoke(object.property, *iid.iid, 0, DISPATCH_PROPERTYGET, &none,
                                                     result.get(), nullptr, nullptr));
            if (iid.hr != S_OK) CHECK(V_VT(result.get()) == VT_EMPTY);
        }
    }
}

TEST_MAIN()
