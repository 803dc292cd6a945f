// The client object's module, folder, resource, product and metrics
// operations, early-bound through the registered DLL, against the test
// service: what each sends on which route, how it reads its reply, how faults
// and a lost session come back, and what the progress handler sees.
#include <functional>

#include "core/soapcall.h"
#include "fixture.h"

using namespace ops;
using support::ReplyEnvelope;

namespace {

// What an operation handed out.
struct Outcome {
    com_ptr<IXMLDOMNode> node;
    com_ptr<IXMLDOMNodeList> list;
    unique_bstr text;
    bool textGiven = false;

    // The result as text: a node's text, a list's texts joined by "|", a
    // string in quotes; "(none)" when nothing was handed out.
    std::string Summary()
    {
        if (node) return support::SelectText(node.get(), L".");
        if (list) {
            std::string joined;
            long n = 0;
            list->get_length(&n);
            for (long i = 0; i < n; ++i) {
                com_ptr<IXMLDOMNode> item;
                list->get_item(i, item.put());
                joined += (i ? "|" : "") + support::SelectText(item.get(), L".");
            }
            return "[" + joined + "]";
        }
        if (text) return "\"" + th::narrow(text.get()) + "\"";
        return "(none)";
    }
};

// Values given to every operation: user-typed ones and identifiers alike
// travel escaped, so no value can add markup of its own (the ">" that would
// close "]]>" included, which character data may not hold).
const wchar_t kTyped[] = L"a&b<c>d\"e'f";
const char kTypedSent[] = "a&amp;b&lt;c>d\"e'f";
const wchar_t kIdent[] = L"p&q<r>]]>";
const char kIdentSent[] = "p&amp;q&lt;r>]]&gt;";

// A module node inside a document of its own, in the service namespace
// declared on an ancestor.
com_ptr<IXMLDOMNode> ModuleNode()
{
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, lintrop::CreateResultDocument(false, doc.put()));
    if (!doc) return nullptr;
    unique_bstr xml(SysAllocString(L"<root xmlns=\"http://www.corvane.com/schema/altivo/\"><Module><ModuleId>m&amp;7"
                                   L"</ModuleId></Module></root>"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(xml.get(), &ok);
    CHECK(ok == VARIANT_TRUE);
    com_ptr<IXMLDOMNode> node;
    unique_bstr path(SysAllocString(L"/*/*"));
    doc->selectSingleNode(path.get(), node.put());
    return node;
}

using Call = std::function<HRESULT(IAltivoClient2*, Outcome&)>;

struct Operation {
    const char* name;
    bool direct;
    std::string body;         // after the session identifier
    std::string reply;        // the response element's content, with the result
    std::string result;       // Outcome::Summary() of that reply
    Call call;
};

unique_variant Text(const wchar_t* s)
{
    unique_variant v;
    V_VT(v.get()) = VT_BSTR;
    V_BSTR(v.get()) = SysAllocString(s);
    return v;
}

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> table = {
        {"CreateModule", false,
         std::string("<ModuleType>") + kIdentSent + "</ModuleType><ModuleName>" + kTypedSent + "</ModuleName><Folder>" +
             kTypedSent + "</Folder>",
         "<Module><ModuleId>m-7</ModuleId></Module>", "m-7",
         [](IAltivoClient2* c, Outcome& o) { return c->CreateModule(Arg(kIdent), Arg(kTyped), Arg(kTyped), o.node.put()); }},
        {"DeleteModule", false, "<ModuleIDList><string>a&amp;b&lt;c&gt;d\"e'f</string></ModuleIDList>", "", "(none)",
         [](IAltivoClient2* c, Outcome&) { return c->DeleteModule(*Text(kTyped).get()); }},
        {"GetModule", false, std::string("<PathOrID>") + kTypedSent + "</PathOrID>",
         "<GetModuleResult><ModuleId>m-8</ModuleId></GetModuleResult>", "m-8",
         [](IAltivoClient2* c, Outcome& o) { return c->GetModule(Arg(kTyped), o.node.put()); }},
        {"CreateModuleInteractive", false,
         std::string("<ModuleType>") + kIdentSent + "</ModuleType><ModuleName>" + kTypedSent + "</ModuleName><Folder>" +
             kTypedSent + "</Folder><ReturnURL>" + kTypedSent + "</ReturnURL>",
         "<CreateModuleInteractiveResult>http://x/?a=1&amp;b=2</CreateModuleInteractiveResult>",
         "\"http://x/?a=1&b=2\"",
         [](IAltivoClient2* c, Outcome& o) {
             return c->CreateModuleInteractive(Arg(kIdent), Arg(kTyped), Arg(kTyped), Arg(kTyped), o.text.put());
         }},
        {"RenameFolder", false,
         std::string("<FolderPath>") + kTypedSent + "</FolderPath><NewName>" + kTypedSent + "</NewName>", "", "(none)",
         [](IAltivoClient2* c, Outcome&) { return c->RenameFolder(Arg(kTyped), Arg(kTyped)); }},
        {"TriggerProcess", false, std::string("<ModuleID>") + kIdentSent + "</ModuleID>", "", "(none)",
         [](IAltivoClient2* c, Outcome&) { return c->TriggerProcess(Arg(kIdent)); }},
        {"DeleteFolder", false, std::string("<FolderPath>") + kTypedSent + "</FolderPath>", "", "(none)",
         [](IAltivoClient2* c, Outcome&) { return c->DeleteFolder(Arg(kTyped)); }},
        // The node as the platform's DOM writes it, with the namespace it
        // inherits (Wine's DOM indents element-only content).
        {"SetModule", false, std::string("<ModuleID>") + kIdentSent + "</ModuleID>" + CloneXml(ModuleNode().get()),
         "", "(none)",
         [](IAltivoClient2* c, Outcome&) { return c->SetModule(Arg(kIdent), ModuleNode().get()); }},
        {"GetSystemMetrics", false, "", "<GetSystemMetricsResult><Users>5</Users></GetSystemMetricsResult>", "5",
         [](IAltivoClient2* c, Outcome& o) { return c->GetSystemMetrics(o.node.put()); }},
        {"GetLatestResourceList", true,
         std::string("<ClientResourceVersion>") + kIdentSent + "</ClientResourceVersion><ProductCode>" + kIdentSent +
             "</ProductCode>",
         "<GetLatestResourceListResult><R>r1</R></GetLatestResourceListResult>", "r1",
         [](IAltivoClient2* c, Outcome& o) { return c->GetLatestResourceList(Arg(kIdent), Arg(kIdent), o.node.put()); }},
        {"CheckProductUpgrade", false,
         std::string("<ProductName>") + kTypedSent + "</ProductName><ProductVersion>" + kIdentSent + "</ProductVersion>",
         "<CheckProductUpgradeResult><V>2.0</V></CheckProductUpgradeResult>", "2.0",
         [](IAltivoClient2* c, Outcome& o) { return c->CheckProductUpgrade(Arg(kTyped), Arg(kIdent), o.node.put()); }},
        {"GetResource", false, std::string("<ResourceName>") + kTypedSent + "</ResourceName>",
         "<GetResourceResult><Data>d</Data></GetResourceResult>", "d",
         [](IAltivoClient2* c, Outcome& o) { return c->GetResource(Arg(kTyped), o.node.put()); }},
        {"GetPurchaseHtml", false, std::string("<ResourceName>") + kTypedSent + "</ResourceName>",
         "<Html>&lt;b&gt;buy&lt;/b&gt;</Html>", "\"<b>buy</b>\"",
         [](IAltivoClient2* c, Outcome& o) { return c->GetPurchaseHtml(Arg(kTyped), o.text.put()); }},
        {"GetPurchaseURL", false, std::string("<ResourceName>") + kTypedSent + "</ResourceName>",
         "<URL>http://buy/</URL>", "\"http://buy/\"",
         [](IAltivoClient2* c, Outcome& o) { return c->GetPurchaseURL(Arg(kTyped), o.text.put()); }},
        {"GetActiveResourceList", false,
         std::string("<ClientResourceVersion>") + kIdentSent + "</ClientResourceVersion><ProductCode>" + kIdentSent +
             "</ProductCode>",
         "<Name>a</Name><Other>x</Other><Name>b</Name><Deeper><Name>c</Name></Deeper>", "[a|b]",
         [](IAltivoClient2* c, Outcome& o) { return c->GetActiveResourceList(Arg(kIdent), Arg(kIdent), o.list.put()); }},
        {"GetResources", true,
         std::string("<ResourceNames><ResourceName>") + kTypedSent +
             "</ResourceName></ResourceNames><Compressed>true</Compressed><UseAttachments>true</UseAttachments>",
         "<GetResourcesResult><R>r1</R><R>r2</R></GetResourcesResult>", "[r1|r2]",
         [](IAltivoClient2* c, Outcome& o) {
             unique_variant names = Text(kTyped), attachments;
             return c->GetResources(names.get(), VARIANT_TRUE, attachments.get(), o.list.put());
         }},
    };
    return table;
}

const Operation& Find(const char* name)
{
    for (const Operation& op : Operations())
        if (strcmp(op.name, name) == 0) return op;
    static Operation none{};
    return none;
}

std::string Request(const Operation& op, const std::string& session)
{
    std::string body = "<SessionID>" + session + "</SessionID>" + op.body;
    return op.direct ? DirectRequest(op.name, body) : ConnectorRequest(op.name, body);
}

} // namespace

// Every operation: its exact request on its route, the reply's result, and
// after "q0:SessionNotFound" one sign-in and the same request around the new
// session identifier; the progress handler sees each exchange.
TEST_CASE(every_operation_resends_after_lost_session)
{
    for (const Operation& op : Operations()) {
        TEST_ROW("%s", op.name);
        com_ptr<IAltivoClient2> client =
            SignedIn({SessionLost(), SignInReply("s-2"), Response(op.name, op.reply)}, "s-1");
        if (!client) return;
        rec::ProgressRecorder progress;
        CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
        rec::Log().clear();
        Outcome outcome;
        HRESULT hr = op.call(client.get(), outcome);
        CHECK_MSG(hr == S_OK, "got " + th::hex(hr));
        CHECK_MSG(outcome.Summary() == op.result, "result " + outcome.Summary());
        CHECK_EQ(4, svc::Count());
        CHECK_MSG(svc::Body(1) == Request(op, "s-1"), "first request " + svc::Body(1));
        CHECK(svc::Body(2).find("<SignIn ") != std::string::npos);
        CHECK_MSG(svc::Body(3) == Request(op, "s-2"), "resent request " + svc::Body(3));
        CHECK(SessionOf(client.get()) == "s-2");
        std::string action = svc::HeaderValue("SOAPAction", 3);
        CHECK(action.find(std::string(kServiceNs) + op.name) != std::string::npos);
        // Two exchanges, each reported from 0 to 100 under the operation's name
        // (the sign-in between them reports nothing).
        std::vector<long long> values = rec::Values("progress");
        if (!op.direct) {
            CHECK(values == (std::vector<long long>{0, 100, 0, 100}));
        } else {
            CHECK(std::count(values.begin(), values.end(), 0LL) == 2);
            CHECK(std::count(values.begin(), values.end(), 100LL) == 2);
            CHECK(!values.empty() && values.front() == 0 && values.back() == 100);
        }
        for (const std::wstring& name : progress.operations) CHECK(name == svc::Wide(op.name));
        client->putref_ProgressHandler(nullptr);
    }
}

// Results with FreeThreadedDOM: the node is the root of a document of its
// own; without it the node belongs to the reply's document.
TEST_CASE(node_results_and_free_threaded_copies)
{
    for (const char* name : {"CreateModule", "GetModule", "GetSystemMetrics", "GetLatestResourceList",
                             "CheckProductUpgrade", "GetResource", "GetActiveResourceList", "GetResources"}) {
        const Operation& op = Find(name);
        for (VARIANT_BOOL freeThreaded : {VARIANT_FALSE, VARIANT_TRUE}) {
            com_ptr<IAltivoClient2> client = SignedIn({Response(op.name, op.reply)});
            if (!client) return;
            CHECK_HR(S_OK, client->put_FreeThreadedDOM(freeThreaded));
            Outcome outcome;
            CHECK_HR(S_OK, op.call(client.get(), outcome));
            CHECK(outcome.Summary() == op.result);
            com_ptr<IXMLDOMNode> node = outcome.node;
            if (outcome.list) outcome.list->get_item(0, node.put());
            if (!CHECK(node)) continue;
            com_ptr<IXMLDOMDocument> owner;
            CHECK_HR(S_OK, node->get_ownerDocument(owner.put()));
            com_ptr<IXMLDOMElement> root;
            if (owner) owner->get_documentElement(root.put());
            unique_bstr rootName;
            if (root) root->get_nodeName(rootName.put());
            std::string top = th::narrow(rootName.get() ? rootName.get() : L"");
            if (freeThreaded != VARIANT_TRUE) {
                CHECK(top == "soap:Envelope");
                continue;
            }
            // A copy of the result element (of the response element for
            // GetActiveResourceList, whose names are selected on the copy),
            // with the query prefixes bound.
            CHECK(support::SelectText(root.get(), L"/s:*") != "(none)");
            if (outcome.node) {
                unique_bstr nodeName;
                outcome.node->get_nodeName(nodeName.put());
                CHECK(support::XmlOf(root.get()) == support::XmlOf(outcome.node.get()));
                CHECK(top == th::narrow(nodeName.get()));
            } else if (op.name == std::string("GetActiveResourceList")) {
                CHECK(top == "GetActiveResourceListResponse");
            } else {
                CHECK(top == "GetResourcesResult");
            }
        }
    }
}

// Replies without the result element, or without the response element.
TEST_CASE(missing_results)
{
    struct Row {
        const char* name;
        HRESULT noResult;    // a response element without the result
        HRESULT noResponse;  // a body without the response element
    };
    const Row rows[] = {
        {"CreateModule", S_OK, S_OK},           {"GetModule", S_OK, S_OK},
        {"GetSystemMetrics", S_OK, S_OK},       {"CheckProductUpgrade", S_OK, S_OK},
        {"GetResource", S_OK, S_OK},            {"GetActiveResourceList", S_OK, S_OK},
        {"GetLatestResourceList", S_OK, E_FAIL}, {"GetResources", E_FAIL, E_FAIL},
        {"CreateModuleInteractive", E_FAIL, E_FAIL}, {"GetPurchaseHtml", E_FAIL, E_FAIL},
        {"GetPurchaseURL", E_FAIL, E_FAIL},     {"DeleteFolder", S_OK, S_OK},
    };
    for (const Row& row : rows) {
        const Operation& op = Find(row.name);
        for (int variant = 0; variant < 2; ++variant) {
            svc::Reply reply = variant == 0 ? Response(op.name, "<Unrelated>x</Unrelated>")
                                            : svc::Xml(ReplyEnvelope("<OtherResponse xmlns=\"" + std::string(kServiceNs) +
                                                                     "\"><GetModuleResult>x</GetModuleResult></OtherResponse>"));
            com_ptr<IAltivoClient2> client = SignedIn({reply});
            if (!client) return;
            Outcome outcome;
            HRESULT hr = op.call(client.get(), outcome);
            HRESULT expected = variant == 0 ? row.noResult : row.noResponse;
            TEST_ROW("%s", op.name);
            CHECK_MSG(hr == expected, std::string(variant ? "no response: " : "no result: ") + "expected " +
                                          th::hex(expected) + ", got " + th::hex(hr));
            // Nothing is handed out; GetActiveResourceList lists no names.
            std::string summary = outcome.Summary();
            CHECK(summary == "(none)" || (summary == "[]" && variant == 0));
            CHECK_EQ(2, svc::Count());
        }
    }
}

// Result readings that find nothing, or an empty result, under
// FreeThreadedDOM (where the DOM's and the copy's own "nothing" answers are
// success codes other than S_OK, 1 among them): the client signs in once and
// sends the request once. Only the fault check's signal signs in again.
TEST_CASE(empty_readings_never_sign_in_again)
{
    // What each answers when its result is missing (as missing_results has it).
    const struct {
        const char* name;
        HRESULT result;
    } rows[] = {
        {"CreateModule", S_OK},          {"GetModule", S_OK},       {"GetSystemMetrics", S_OK},
        {"CheckProductUpgrade", S_OK},   {"GetResource", S_OK},     {"GetActiveResourceList", S_OK},
        {"GetLatestResourceList", S_OK}, {"GetResources", E_FAIL},
    };
    for (const auto& row : rows) {
        const Operation& op = Find(row.name);
        for (const char* content : {"", "<Unrelated>x</Unrelated>", " text only "}) {
            TEST_ROW("%s, content \"%s\"", row.name, content);
            com_ptr<IAltivoClient2> client = SignedIn({Response(op.name, content)});
            if (!client) return;
            CHECK_HR(S_OK, client->put_FreeThreadedDOM(VARIANT_TRUE));
            Outcome outcome;
            HRESULT hr = op.call(client.get(), outcome);
            CHECK_HR(row.result, hr);
            TEST_ROW("%s", op.name);
            CHECK_MSG(svc::Count() == 2, std::string(content) + ": " + std::to_string(svc::Count()) + " requests");
            CHECK(SessionOf(client.get()) == "s-1");
        }
    }
}

// Faults become codes with their descriptions; only "q0:SessionNotFound"
// signs in again.
TEST_CASE(faults_map_to_codes)
{
    struct Row {
        const char* code;
        const char* text;
        HRESULT result;
        const char* description;  // nullptr: no error information set
    };
    const Row rows[] = {
        {"q0:ResourceNotFound", "nf", static_cast<HRESULT>(0x80041001), nullptr},
        {"q0:ResourceNotAvailable", "na", static_cast<HRESULT>(0x80041002), nullptr},
        {"q0:Other", "It went wrong &amp; badly", DISP_E_EXCEPTION, "It went wrong & badly"},
        {"q0:sessionnotfound", "case differs", DISP_E_EXCEPTION, "case differs"},
        {"soap:SessionNotFound", "prefix differs", DISP_E_EXCEPTION, "prefix differs"},
        {"soap:Server", "", DISP_E_EXCEPTION, "No faultstring returned"},
    };
    for (const char* name : {"GetModule", "GetLatestResourceList", "DeleteFolder", "GetResources"}) {
        const Operation& op = Find(name);
        for (const Row& row : rows) {
            com_ptr<IAltivoClient2> client = SignedIn({FaultReply(row.code, row.text)});
            if (!client) return;
            SetErrorInfo(0, nullptr);
            Outcome outcome;
            HRESULT hr = op.call(client.get(), outcome);
            TEST_ROW("%s", op.name);
            CHECK_MSG(hr == row.result, std::string(row.code) + ": got " + th::hex(hr));
            ErrorRecord error = TakeError();
            CHECK_MSG(error.present == (row.description != nullptr) &&
                          (!row.description || error.description == row.description),
                      std::string(row.code) + ": description " + error.description);
            if (row.description) CHECK(error.source == "Lintrop.AltivoClient_1_0_2.1");
            CHECK(outcome.Summary() == "(none)");
            CHECK_EQ(2, svc::Count());
            CHECK(SessionOf(client.get()) == "s-1");
        }
    }
}

// A service that calls every fresh session lost: the operation stops after a
// bounded number of sign-ins and fails.
TEST_CASE(session_lost_every_time_stops)
{
    std::vector<svc::Reply> replies;
    for (int i = 0; i < 10; ++i) {
        replies.push_back(SessionLost());
        replies.push_back(SignInReply("s-" + std::to_string(i + 2)));
    }
    for (const char* name : {"GetModule", "GetResources"}) {
        com_ptr<IAltivoClient2> client = SignedIn(replies);
        if (!client) return;
        Outcome outcome;
        SetErrorInfo(0, nullptr);
        HRESULT hr = Find(name).call(client.get(), outcome);
        CHECK_HR(E_FAIL, hr);
        // Every sign-in succeeded: the report says what happened instead of
        // the connect failure's text, and names no interface.
        ErrorRecord error = TakeError();
        CHECK_STR("The service kept reporting the session as lost, each time after a new sign-in", error.description);
        CHECK(error.iid == GUID_NULL);
        CHECK(outcome.Summary() == "(none)");
        // Three sign-ins again, four requests of the operation.
        CHECK_EQ(8, svc::Count());
        CHECK(svc::Body(7).find("<SessionID>s-4</SessionID>") != std::string::npos);
    }
}

// A progress handler that stops a direct-route exchange ends the operation
// with a failure; its failure code passes through unchanged.
TEST_CASE(progress_handler_stops_direct_exchange)
{
    for (const char* name : {"GetLatestResourceList", "GetResources"}) {
        for (HRESULT answer : {static_cast<HRESULT>(0x80070005), S_FALSE}) {
            const Operation& op = Find(name);
            com_ptr<IAltivoClient2> client = SignedIn({Response(op.name, op.reply)});
            if (!client) return;
            rec::ProgressRecorder progress;
            progress.answer = [&](long value) { return value > 0 ? answer : S_OK; };
            CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
            Outcome outcome;
            HRESULT hr = op.call(client.get(), outcome);
            CHECK(FAILED(hr));
            if (FAILED(answer)) CHECK_HR(answer, hr);
            CHECK(outcome.Summary() == "(none)");
            // The handler's answer to the connector route is ignored.
            client->putref_ProgressHandler(nullptr);
        }
    }
    com_ptr<IAltivoClient2> client = SignedIn({Response("GetModule", Find("GetModule").reply)});
    if (!client) return;
    rec::ProgressRecorder progress;
    progress.answer = [](long) { return E_ABORT; };
    CHECK_HR(S_OK, client->putref_ProgressHandler(&progress));
    Outcome outcome;
    CHECK_HR(S_OK, Find("GetModule").call(client.get(), outcome));
    CHECK(outcome.Summary() == "m-8");
    client->putref_ProgressHandler(nullptr);
}

// Out places: missing ones answer E_POINTER before anything is sent; given
// ones are set to none even when the call fails.
TEST_CASE(out_places_and_missing_arguments)
{
    com_ptr<IAltivoClient2> client = SignedIn({});
    if (!client) return;
    CHECK_HR(E_POINTER, client->CreateModule(nullptr, nullptr, nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetModule(nullptr, nullptr));
    CHECK_HR(E_POINTER, client->CreateModuleInteractive(nullptr, nullptr, nullptr, nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetSystemMetrics(nullptr));
    CHECK_HR(E_POINTER, client->GetLatestResourceList(nullptr, nullptr, nullptr));
    CHECK_HR(E_POINTER, client->CheckProductUpgrade(nullptr, nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetResource(nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetPurchaseHtml(nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetPurchaseURL(nullptr, nullptr));
    CHECK_HR(E_POINTER, client->GetActiveResourceList(nullptr, nullptr, nullptr));
    // SetModule without a node has no request to send.
    CHECK_HR(E_POINTER, client->SetModule(Arg(L"m-1"), nullptr));
    unique_variant names, attachments;
    IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(static_cast<uintptr_t>(0x1234));
    CHECK_HR(E_POINTER, client->GetResources(names.get(), VARIANT_FALSE, nullptr, &list));
    CHECK(list == nullptr);
    CHECK_HR(E_POINTER, client->GetResources(names.get(), VARIANT_FALSE, attachments.get(), nullptr));
    // Without names: E_POINTER, the attachments variant already cleared.
    V_VT(attachments.get()) = VT_I4;
    V_I4(attachments.get()) = 7;
    CHECK_HR(E_POINTER, client->GetResources(nullptr, VARIANT_FALSE, attachments.get(), &list));
    CHECK(V_VT(attachments.get()) == VT_EMPTY);
    CHECK_EQ(1, svc::Count());

    // A failing call leaves the out place none (here the service sends a fault).
    CHECK(svc::Script(FaultReply("q0:ResourceNotFound", "nf")));
    IXMLDOMNode* node = reinterpret_cast<IXMLDOMNode*>(static_cast<uintptr_t>(0x1234));
    CHECK_HR(static_cast<HRESULT>(0x80041001), client->GetModule(Arg(L"x"), &node));
    CHECK(node == nullptr);
}

namespace {

// A one-dimensional array of strings (VT_BSTR) or of variants (VT_VARIANT)
// holding `items`; a null item in a variant array is the number 7.
SAFEARRAY* ArrayOf(VARTYPE type, std::initializer_list<const wchar_t*> items)
{
    SAFEARRAY* array = SafeArrayCreateVector(type, 0, static_cast<ULONG>(items.size()));
    LONG at = 0;
    for (const wchar_t* item : items) {
        if (type == VT_BSTR) {
            unique_bstr text(SysAllocString(item));
            SafeArrayPutElement(array, &at, text.get());
        } else {
            unique_variant value = item ? Text(item) : unique_variant();
            if (!item) {
                V_VT(value.get()) = VT_I4;
                V_I4(value.get()) = 7;
            }
            SafeArrayPutElement(array, &at, value.get());
        }
        ++at;
    }
    return array;
}

} // namespace

// DeleteModule sends one "string" element for each identifier it is given:
// a string, or an array of strings, by value or by reference; a variant that
// names no module is refused with error information, and nothing is sent.
TEST_CASE(delete_module_identifier_list)
{
    const std::string one = "<ModuleIDList><string>m-1</string></ModuleIDList>";
    const std::string two = "<ModuleIDList><string>m-1</string><string>m&amp;2&lt;</string></ModuleIDList>";
    const std::string refused = "(refused)";
    struct Row {
        const char* name;
        std::function<void(VARIANT*, VARIANT* target, SAFEARRAY** array)> make;
        std::string list;
    };
    const Row rows[] = {
        {"string", [](VARIANT* v, VARIANT*, SAFEARRAY**) { Text(L"m-1").release_to(v); }, one},
        // As a script passes its variables.
        {"string by reference",
         [](VARIANT* v, VARIANT* target, SAFEARRAY**) {
             Text(L"m-1").release_to(target);
             V_VT(v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(v) = target;
         },
         one},
        {"array of strings",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_ARRAY | VT_BSTR;
             V_ARRAY(v) = ArrayOf(VT_BSTR, {L"m-1", L"m&2<"});
         },
         two},
        {"array of variants (a script's Array)",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_ARRAY | VT_VARIANT;
             V_ARRAY(v) = ArrayOf(VT_VARIANT, {L"m-1", L"m&2<"});
         },
         two},
        {"array variable by reference",
         [](VARIANT* v, VARIANT* target, SAFEARRAY**) {
             V_VT(target) = VT_ARRAY | VT_VARIANT;
             V_ARRAY(target) = ArrayOf(VT_VARIANT, {L"m-1", L"m&2<"});
             V_VT(v) = VT_BYREF | VT_VARIANT;
             V_VARIANTREF(v) = target;
         },
         two},
        {"array by reference",
         [](VARIANT* v, VARIANT*, SAFEARRAY** array) {
             *array = ArrayOf(VT_VARIANT, {L"m-1", L"m&2<"});
             V_VT(v) = VT_BYREF | VT_ARRAY | VT_VARIANT;
             V_ARRAYREF(v) = array;
         },
         two},
        {"number",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_I4;
             V_I4(v) = 17;
         },
         refused},
        {"Empty", [](VARIANT*, VARIANT*, SAFEARRAY**) {}, refused},
        {"Null", [](VARIANT* v, VARIANT*, SAFEARRAY**) { V_VT(v) = VT_NULL; }, refused},
        {"empty array",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_ARRAY | VT_VARIANT;
             V_ARRAY(v) = ArrayOf(VT_VARIANT, {});
         },
         refused},
        {"array holding a number",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_ARRAY | VT_VARIANT;
             V_ARRAY(v) = ArrayOf(VT_VARIANT, {L"m-1", nullptr});
         },
         refused},
        {"array of numbers",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             V_VT(v) = VT_ARRAY | VT_I4;
             V_ARRAY(v) = SafeArrayCreateVector(VT_I4, 0, 2);
         },
         refused},
        {"two-dimensional array",
         [](VARIANT* v, VARIANT*, SAFEARRAY**) {
             SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
             V_VT(v) = VT_ARRAY | VT_BSTR;
             V_ARRAY(v) = SafeArrayCreate(VT_BSTR, 2, bounds);
         },
         refused},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        com_ptr<IAltivoClient2> client = SignedIn({Response("DeleteModule", "")});
        if (!client) return;
        unique_variant id, target;
        SAFEARRAY* array = nullptr;
        row.make(id.get(), target.get(), &array);
        const HRESULT hr = client->DeleteModule(*id.get());
        const ErrorRecord error = TakeError();
        if (V_VT(id.get()) & VT_BYREF) V_VT(id.get()) = VT_EMPTY;  // the referred value is owned elsewhere
        if (array) SafeArrayDestroy(array);
        if (row.list == refused) {
            CHECK_HR(E_INVALIDARG, hr);
            CHECK_STR("The argument vModuleId names no module: give a module identifier or an array of them",
                      error.description);
            CHECK_EQ(1, svc::Count());  // the sign-in only
            continue;
        }
        CHECK_HR(S_OK, hr);
        CHECK(!error.present);
        CHECK_STR(ConnectorRequest("DeleteModule", "<SessionID>s-1</SessionID>" + row.list), svc::Body(1));
    }
}

// The SOAP::Lite peer parses the requests of both routes and its replies are
// read: operations without a result, a response without the result element.
TEST_CASE(soaplite_peer_answers)
{
    if (!svc::PeerRuns()) return;
    com_ptr<IAltivoClient2> client = SignedIn({}, "s-1", svc::Url("soaplite", "/"));
    if (!client) return;
    CHECK_HR(S_OK, client->TriggerProcess(Arg(L"m-1")));
    CHECK_HR(S_OK, client->RenameFolder(Arg(kTyped), Arg(kTyped)));
    com_ptr<IXMLDOMNode> latest;
    CHECK_HR(S_OK, client->GetLatestResourceList(Arg(L"1.0"), Arg(L"P-1"), latest.put()));
    CHECK(!latest);
    Outcome module;
    CHECK_HR(S_OK, Find("GetModule").call(client.get(), module));
    CHECK(module.Summary() == "(none)");
    com_ptr<IXMLDOMNodeList> names;
    CHECK_HR(S_OK, client->GetActiveResourceList(Arg(L"1.0"), Arg(L"P-1"), names.put()));
    long count = -1;
    if (CHECK(names)) names->get_length(&count);
    CHECK_EQ(0L, count);
    // A response element without a result element is no resource list.
    Outcome resources;
    CHECK_HR(E_FAIL, Find("GetResources").call(client.get(), resources));
}

// Replies that are no SOAP message: a server's HTML error page (500), a
// proxy's empty 502, a 404. None is an answer: every operation, on either
// route, fails with kNoSoapReply and a description naming the status, hands
// out nothing, and the account methods and SignOut fail the same way (SignOut
// keeping the session the service never ended).
namespace {

struct NoAnswer {
    const char* what;
    svc::Reply reply;
    int status;
};

std::vector<NoAnswer> NoAnswers()
{
    svc::Reply page = svc::Xml("<html><body><h1>Internal Server Error</h1></body></html>", 500);
    page.headers = {{"Content-Type", "text/html"}};
    svc::Reply empty = svc::Xml("", 502);
    svc::Reply missing = svc::Xml("<html><body>Not Found</body></html>", 404);
    missing.headers = {{"Content-Type", "text/html"}};
    return {{"HTML 500", page, 500}, {"empty 502", empty, 502}, {"404", missing, 404}};
}

std::string NoAnswerText(int status)
{
    return "The service's reply is no SOAP message (HTTP status " + std::to_string(status) + ")";
}

void CheckNoAnswer(const std::string& what, HRESULT hr, int status)
{
    TEST_ROW("%s", what.c_str());
    CHECK_MSG(hr == lintrop::kNoSoapReply, th::hex(hr));
    ErrorRecord error = TakeError();
    CHECK_MSG(error.description == NoAnswerText(status), error.description);
}

} // namespace

TEST_CASE(replies_that_are_no_soap_message)
{
    for (const NoAnswer& answer : NoAnswers()) {
        for (const Operation& op : Operations()) {
            TEST_ROW("%s", op.name);
            com_ptr<IAltivoClient2> client = SignedIn({answer.reply});
            if (!client) return;
            SetErrorInfo(0, nullptr);
            Outcome outcome;
            HRESULT hr = op.call(client.get(), outcome);
            CheckNoAnswer(std::string(answer.what) + ": " + op.name, hr, answer.status);
            CHECK(outcome.Summary() == "(none)");
            CHECK(svc::Count() == 2);
            CHECK(SessionOf(client.get()) == "s-1");
        }
    }
}

TEST_CASE(account_and_session_replies_that_are_no_soap_message)
{
    const std::string api = "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>";
    for (const NoAnswer& answer : NoAnswers()) {
        const struct {
            const char* what;
            std::function<HRESULT(IAltivoClient2*)> call;
        } rows[] = {
            {"SignOut", [](IAltivoClient2* c) { return c->SignOut(); }},
            {"CreateAccount",
             [](IAltivoClient2* c) {
                 return c->CreateAccount(Arg(L"e@x"), Arg(L"pw"), Arg(L"h"), Arg(L"A"), Arg(L"B"), Arg(L"C"), 0, 0);
             }},
            {"PasswordHint", [](IAltivoClient2* c) { return c->PasswordHint(Arg(L"tester@example.com")); }},
            {"GetModuleAPI",
             [](IAltivoClient2* c) {
                 com_ptr<IModuleClient> module;
                 HRESULT hr = c->GetModuleAPI(Arg(L"T"), module.put());
                 CHECK(!module);
                 return hr;
             }},
        };
        for (const auto& row : rows) {
            com_ptr<IAltivoClient2> client = SignedIn({answer.reply});
            if (!client) return;
            SetErrorInfo(0, nullptr);
            CheckNoAnswer(std::string(answer.what) + ": " + row.what, row.call(client.get()), answer.status);
            TEST_ROW("%s", row.what);
            CHECK_MSG(SessionOf(client.get()) == "s-1", SessionOf(client.get()));
        }

        // The module client, on its connector and on the direct route.
        com_ptr<IAltivoClient2> client =
            SignedIn({Response("GetModuleAPI", api), answer.reply, answer.reply, answer.reply});
        if (!client) return;
        com_ptr<IModuleClient> module;
        CHECK_HR(S_OK, client->GetModuleAPI(Arg(L"T"), module.put()));
        if (!module) return;
        com_ptr<IXMLDOMNode> list = ModuleNode();
        com_ptr<IXMLDOMNode> out;
        CheckNoAnswer(std::string(answer.what) + ": GetModuleDetails", module->GetModuleDetails(Arg(L"7"), out.put()),
                      answer.status);
        CHECK(!out);
        CheckNoAnswer(std::string(answer.what) + ": GetModuleData",
                      module->GetModuleData(Arg(L"7"), list.get(), out.put()), answer.status);
        CHECK(!out);
        CheckNoAnswer(std::string(answer.what) + ": SetModuleData", module->SetModuleData(Arg(L"7"), list.get()),
                      answer.status);
        CHECK_EQ(5, svc::Count());
    }
}

TEST_MAIN()
