// A string argument that holds a NUL is refused with E_INVALIDARG before
// anything is sent, with error information naming it: cut at the NUL it
// would name another folder or module (the parent of the one the host
// meant), or make a shorter password. One row per method and parameter.
#include <functional>

#include "fixture.h"

using namespace ops;

namespace {

// "Projects", NUL, "/Old drafts".
unique_bstr WithNul()
{
    static const wchar_t text[] = L"Projects\0/Old drafts";
    return unique_bstr(SysAllocStringLen(text, static_cast<UINT>(sizeof text / sizeof text[0] - 1)));
}

unique_variant TextVariant(BSTR value)
{
    unique_variant v;
    V_VT(v.get()) = VT_BSTR;
    V_BSTR(v.get()) = SysAllocStringLen(value, SysStringLen(value));
    return v;
}

com_ptr<IXMLDOMNode> SomeNode()
{
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, lintrop::CreateResultDocument(false, doc.put()));
    if (!doc) return nullptr;
    unique_bstr xml(SysAllocString(L"<Module/>"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(xml.get(), &ok);
    com_ptr<IXMLDOMElement> root;
    doc->get_documentElement(root.put());
    com_ptr<IXMLDOMNode> node;
    if (root) root->QueryInterface(IID_IXMLDOMNode, node.put_void());
    return node;
}

// A call with `v` (holding a NUL) in the place of the parameter the row names.
using ClientCall = std::function<HRESULT(IAltivoClient2*, BSTR v)>;

struct Row {
    const char* method;
    const char* parameter;
    ClientCall call;
};

const std::vector<Row>& ClientRows()
{
    static const std::vector<Row> rows = {
        {"GetModuleAPI", "bsModuleType",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IModuleClient> m;
             return c->GetModuleAPI(v, m.put());
         }},
        {"CreateModule", "bsModuleType",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->CreateModule(v, Arg(L"n"), Arg(L"f"), n.put());
         }},
        {"CreateModule", "bsModuleName",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->CreateModule(Arg(L"t"), v, Arg(L"f"), n.put());
         }},
        {"CreateModule", "bsFolder",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->CreateModule(Arg(L"t"), Arg(L"n"), v, n.put());
         }},
        {"DeleteModule", "vModuleId", [](IAltivoClient2* c, BSTR v) { return c->DeleteModule(*TextVariant(v).get()); }},
        {"DeleteModule", "vModuleId",  // by reference, as a typed host passes it
         [](IAltivoClient2* c, BSTR v) {
             BSTR held = v;
             VARIANT ref;
             V_VT(&ref) = VT_BSTR | VT_BYREF;
             V_BSTRREF(&ref) = &held;
             return c->DeleteModule(ref);
         }},
        {"GetModule", "bsFullModulePath",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->GetModule(v, n.put());
         }},
        {"GetLatestResourceList", "bsClientResourceVersion",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->GetLatestResourceList(v, Arg(L"p"), n.put());
         }},
        {"GetLatestResourceList", "bsProductCode",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->GetLatestResourceList(Arg(L"1"), v, n.put());
         }},
        {"CheckProductUpgrade", "bsProductName",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->CheckProductUpgrade(v, Arg(L"1.0"), n.put());
         }},
        {"CheckProductUpgrade", "bsProductVersion",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->CheckProductUpgrade(Arg(L"P"), v, n.put());
         }},
        {"CreateModuleInteractive", "bsModuleType",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr u;
             return c->CreateModuleInteractive(v, Arg(L"n"), Arg(L"f"), Arg(L"r"), u.put());
         }},
        {"CreateModuleInteractive", "bsModuleName",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr u;
             return c->CreateModuleInteractive(Arg(L"t"), v, Arg(L"f"), Arg(L"r"), u.put());
         }},
        {"CreateModuleInteractive", "bsFolder",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr u;
             return c->CreateModuleInteractive(Arg(L"t"), Arg(L"n"), v, Arg(L"r"), u.put());
         }},
        {"CreateModuleInteractive", "bsReturnURL",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr u;
             return c->CreateModuleInteractive(Arg(L"t"), Arg(L"n"), Arg(L"f"), v, u.put());
         }},
        {"RenameFolder", "bsFolderPath", [](IAltivoClient2* c, BSTR v) { return c->RenameFolder(v, Arg(L"New")); }},
        {"RenameFolder", "bsNewName", [](IAltivoClient2* c, BSTR v) { return c->RenameFolder(Arg(L"Old"), v); }},
        {"GetResource", "bsResourceName",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->GetResource(v, n.put());
         }},
        {"GetPurchaseHtml", "bsResourceName",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr t;
             return c->GetPurchaseHtml(v, t.put());
         }},
        {"GetPurchaseURL", "bsResourceName",
         [](IAltivoClient2* c, BSTR v) {
             unique_bstr t;
             return c->GetPurchaseURL(v, t.put());
         }},
        {"UploadFile", "bsFilename",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->UploadFile(v, Arg(L"7"), Arg(L"f"), TS_DEFAULT, n.put());
         }},
        {"UploadFile", "bsModuleId",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->UploadFile(Arg(L"C:\\windows\\win.ini"), v, Arg(L"f"), TS_DEFAULT, n.put());
         }},
        {"UploadFile", "bsFolderPath",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNode> n;
             return c->UploadFile(Arg(L"C:\\windows\\win.ini"), Arg(L""), v, TS_DEFAULT, n.put());
         }},
        {"GetActiveResourceList", "bsClientResourceVersion",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNodeList> l;
             return c->GetActiveResourceList(v, Arg(L"p"), l.put());
         }},
        {"GetActiveResourceList", "bsProductCode",
         [](IAltivoClient2* c, BSTR v) {
             com_ptr<IXMLDOMNodeList> l;
             return c->GetActiveResourceList(Arg(L"1"), v, l.put());
         }},
        {"TriggerProcess", "bsModuleId", [](IAltivoClient2* c, BSTR v) { return c->TriggerProcess(v); }},
        {"DeleteFolder", "bsFolderPath", [](IAltivoClient2* c, BSTR v) { return c->DeleteFolder(v); }},
        {"SetModule", "bsModuleId", [](IAltivoClient2* c, BSTR v) { return c->SetModule(v, SomeNode().get()); }},
        {"CreateAccount", "bsEmail",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(v, Arg(L"pw"), Arg(L"h"), Arg(L"A"), Arg(L"B"), Arg(L"C"), 0, 0);
         }},
        {"CreateAccount", "bsPassword",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(Arg(L"e@x"), v, Arg(L"h"), Arg(L"A"), Arg(L"B"), Arg(L"C"), 0, 0);
         }},
        {"CreateAccount", "bsPasswordHint",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(Arg(L"e@x"), Arg(L"pw"), v, Arg(L"A"), Arg(L"B"), Arg(L"C"), 0, 0);
         }},
        {"CreateAccount", "bsFirstNames",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(Arg(L"e@x"), Arg(L"pw"), Arg(L"h"), v, Arg(L"B"), Arg(L"C"), 0, 0);
         }},
        {"CreateAccount", "bsLastName",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(Arg(L"e@x"), Arg(L"pw"), Arg(L"h"), Arg(L"A"), v, Arg(L"C"), 0, 0);
         }},
        {"CreateAccount", "bsCountry",
         [](IAltivoClient2* c, BSTR v) {
             return c->CreateAccount(Arg(L"e@x"), Arg(L"pw"), Arg(L"h"), Arg(L"A"), Arg(L"B"), v, 0, 0);
         }},
        {"PasswordHint", "bsUsername", [](IAltivoClient2* c, BSTR v) { return c->PasswordHint(v); }},
        {"GetResources", "pvResourceNames",
         [](IAltivoClient2* c, BSTR v) {
             unique_variant names = TextVariant(v), attachments;
             com_ptr<IXMLDOMNodeList> l;
             return c->GetResources(names.get(), VARIANT_TRUE, attachments.get(), l.put());
         }},
        {"GetResources", "pvResourceNames",  // one name of an array
         [](IAltivoClient2* c, BSTR v) {
             SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
             LONG i = 0;
             SafeArrayPutElement(array, &i, Arg(L"fine"));
             i = 1;
             SafeArrayPutElement(array, &i, v);
             unique_variant names, attachments;
             V_VT(names.get()) = VT_ARRAY | VT_BSTR;
             V_ARRAY(names.get()) = array;
             com_ptr<IXMLDOMNodeList> l;
             return c->GetResources(names.get(), VARIANT_TRUE, attachments.get(), l.put());
         }},
    };
    return rows;
}

std::string ExpectedText(const char* parameter)
{
    return std::string("The argument ") + parameter + " holds a NUL character";
}

void CheckRefused(const std::string& what, HRESULT hr, const char* parameter, int sent)
{
    TEST_ROW("%s", what.c_str());
    CHECK_MSG(hr == E_INVALIDARG, th::hex(hr));
    ErrorRecord error = TakeError();
    CHECK_MSG(error.description == ExpectedText(parameter), error.description);
    CHECK_MSG(error.source == "Lintrop.AltivoClient_1_0_2.1", error.source);
    CHECK_MSG(svc::Count() == sent, "requests: " + std::to_string(svc::Count()));
}

} // namespace

// Signed in: nothing follows the sign-in.
TEST_CASE(client_arguments_with_nul_are_refused)
{
    const unique_bstr value = WithNul();
    for (const Row& row : ClientRows()) {
        com_ptr<IAltivoClient2> client = SignedIn({});
        if (!client) return;
        SetErrorInfo(0, nullptr);
        CheckRefused(std::string(row.method) + " " + row.parameter, row.call(client.get(), value.get()),
                     row.parameter, 1);
    }
}

// Without a session: not even a sign-in is sent.
TEST_CASE(refused_before_signing_in)
{
    const unique_bstr value = WithNul();
    for (const char* method : {"DeleteFolder", "CreateAccount", "GetResources"}) {
        for (const Row& row : ClientRows()) {
            if (strcmp(row.method, method) != 0) continue;
            signin::SettingsKey settings;
            CHECK(svc::Reset());
            com_ptr<IAltivoClient2> client;
            CHECK_HR(S_OK, signin::CreateClient(client.put()));
            if (!client) return;
            CheckRefused(std::string(row.method) + " " + row.parameter, row.call(client.get(), value.get()),
                         row.parameter, 0);
            break;
        }
    }
}

// The sign-in's own values: the credentials and the machine identifier.
TEST_CASE(sign_in_values_with_nul_are_refused)
{
    const unique_bstr value = WithNul();
    for (int which = 0; which < 3; ++which) {
        signin::SettingsKey settings;
        CHECK(svc::Reset());
        CHECK(svc::Script(SignInReply("s-1")));
        com_ptr<IAltivoClient2> client;
        CHECK_HR(S_OK, signin::CreateClient(client.put()));
        if (!client) return;
        HRESULT hr = E_UNEXPECTED;
        const char* parameter = "";
        if (which == 0) {
            parameter = "bsUsername";
            hr = client->SignIn(value.get(), Arg(L"secret"));
        } else if (which == 1) {
            parameter = "bsPassword";
            hr = client->SignIn(Arg(L"tester@example.com"), value.get());
        } else {
            parameter = "MachineID";
            CHECK_HR(S_OK, client->put_MachineID(value.get()));
            hr = client->SignIn(Arg(L"tester@example.com"), Arg(L"secret"));
        }
        CheckRefused(std::string("SignIn ") + parameter, hr, parameter, 0);
        CHECK(SessionOf(client.get()).empty());
    }
}

// The module client's identifier, on its connector and on the direct route.
TEST_CASE(module_client_arguments_with_nul_are_refused)
{
    const std::string api = "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>";
    com_ptr<IAltivoClient2> client = SignedIn({Response("GetModuleAPI", api)});
    if (!client) return;
    com_ptr<IModuleClient> module;
    CHECK_HR(S_OK, client->GetModuleAPI(Arg(L"T"), module.put()));
    if (!module) return;
    const unique_bstr value = WithNul();
    com_ptr<IXMLDOMNode> list = SomeNode();
    const struct {
        const char* method;
        std::function<HRESULT()> call;
    } rows[] = {
        {"GetModuleDetails",
         [&] {
             com_ptr<IXMLDOMNode> out;
             return module->GetModuleDetails(value.get(), out.put());
         }},
        {"GetModuleData",
         [&] {
             com_ptr<IXMLDOMNode> out;
             return module->GetModuleData(value.get(), list.get(), out.put());
         }},
        {"SetModuleData", [&] { return module->SetModuleData(value.get(), list.get()); }},
    };
    for (const auto& row : rows) {
        SetErrorInfo(0, nullptr);
        HRESULT hr = row.call();
        TEST_ROW("%s", row.method);
        CHECK_MSG(hr == E_INVALIDARG, th::hex(hr));
        ErrorRecord error = TakeError();
        CHECK_MSG(error.description == ExpectedText("bsModuleId"), error.description);
        CHECK_MSG(svc::Count() == 2, std::to_string(svc::Count()));
    }
}

TEST_MAIN()
