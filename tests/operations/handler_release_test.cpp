// A host that drops its progress handler from inside the handler's report of
// 0, while the client (or module client) holds the handler's last reference:
// the exchange must end cleanly, and nothing may reach the handler after its
// last release. Each handler is kept (never freed) and counts every call
// that comes after its last release; with LINTROP_FREE_HANDLERS=1 it is
// freed for real at its last release instead (the test is run that way under
// WINEDEBUG=warn+heap too, so a use after free shows as a crash).
#include <cstdlib>
#include <functional>

#include "fixture.h"

using namespace ops;

namespace {

bool FreeForReal()
{
    const char* value = getenv("LINTROP_FREE_HANDLERS");
    return value && value[0] == '1';
}

// Calls that reached a handler after its last release.
int& CallsAfterRelease()
{
    static int calls = 0;
    return calls;
}

class SelfClearingHandler final : public IQelProgress {
public:
    // `clear` drops the handler from whoever holds it.
    explicit SelfClearingHandler(std::function<void()> clear) : clear_(std::move(clear)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        Touch();
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IQelProgress) {
            *out = static_cast<IQelProgress*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        Touch();
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        Touch();
        if (released_) return 0;
        const ULONG left = --refs_;
        if (left == 0) {
            released_ = true;
            if (FreeForReal()) delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetProgress(BSTR, long value) override
    {
        Touch();
        values.push_back(value);
        if (value == 0 && clear_) {
            std::function<void()> clear = std::move(clear_);
            clear_ = nullptr;
            clear();
        }
        return S_OK;
    }

    std::vector<long> values;
    bool released() const { return released_; }

private:
    void Touch()
    {
        if (released_) ++CallsAfterRelease();
    }

    std::function<void()> clear_;
    ULONG refs_ = 1;
    bool released_ = false;
};

// Gives `holder` a new handler that clears `holder`'s handler property when
// it reports 0, and drops the test's own reference: the holder's is the last.
template <class Holder>
SelfClearingHandler* GiveHandler(Holder* holder)
{
    auto* handler = new SelfClearingHandler([holder] { holder->putref_ProgressHandler(nullptr); });
    CHECK_HR(S_OK, holder->putref_ProgressHandler(handler));
    handler->Release();
    return handler;
}

std::string ModuleApiReply()
{
    return "<ServiceApi><URL>" + svc::Url("http", "/module.asmx") + "</URL></ServiceApi>";
}

const char kModuleNs[] = "http://www.corvane.com/schema/module/";

svc::Reply ModuleResponse(const std::string& operation, const std::string& inner)
{
    return svc::Xml(support::ReplyEnvelope("<" + operation + "Response xmlns=\"" + kModuleNs + "\">" + inner + "</" +
                                           operation + "Response>"));
}

} // namespace

// The client object: a connector-route operation, a direct-route one, and
// GetModuleAPI (which hands the client's handler on to the module client).
TEST_CASE(client_handler_cleared_during_its_first_report)
{
    struct Row {
        const char* what;
        svc::Reply reply;
        std::function<HRESULT(IAltivoClient2*)> call;
    };
    const Row rows[] = {
        {"GetModule (connector)", Response("GetModule", "<GetModuleResult><Id>m</Id></GetModuleResult>"),
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetModule(Arg(L"m"), node.put());
         }},
        {"GetLatestResourceList (direct)",
         Response("GetLatestResourceList", "<GetLatestResourceListResult/>"),
         [](IAltivoClient2* c) {
             com_ptr<IXMLDOMNode> node;
             return c->GetLatestResourceList(Arg(L"1"), Arg(L"p"), node.put());
         }},
        {"GetModuleAPI (connector)", Response("GetModuleAPI", ModuleApiReply()),
         [](IAltivoClient2* c) {
             com_ptr<IModuleClient> module;
             HRESULT hr = c->GetModuleAPI(Arg(L"T"), module.put());
             if (SUCCEEDED(hr) && module) {
                 com_ptr<IUnknown> handler;
                 CHECK_HR(S_OK, module->get_ProgressHandler(handler.put()));
                 CHECK(!handler);
             }
             return hr;
         }},
    };
    for (const Row& row : rows) {
        com_ptr<IAltivoClient2> client = SignedIn({row.reply});
        if (!client) return;
        CallsAfterRelease() = 0;
        SelfClearingHandler* handler = GiveHandler(client.get());
        TEST_ROW("%s", row.what);
        CHECK(row.call(client.get()) == S_OK);
        CHECK_MSG(CallsAfterRelease() == 0, "calls after release: " + std::to_string(CallsAfterRelease()));
        if (!FreeForReal()) {
            CHECK_MSG(handler->released(), "handler still held");
            // Held to the end of the exchange: the 100 reaches it too.
            CHECK(!handler->values.empty() && handler->values.front() == 0 && handler->values.back() == 100);
        }
        com_ptr<IUnknown> current;
        CHECK_HR(S_OK, client->get_ProgressHandler(current.put()));
        CHECK(!current);
    }
}

// The module client: GetModuleDetails on its connector, SetModuleData on the
// direct route.
TEST_CASE(module_client_handler_cleared_during_its_first_report)
{
    for (bool direct : {false, true}) {
        com_ptr<IAltivoClient2> client =
            SignedIn({Response("GetModuleAPI", ModuleApiReply()),
                      direct ? ModuleResponse("SetModuleData", "")
                             : ModuleResponse("GetModuleDetails", "<ChunkList xmlns=\"" + std::string(kModuleNs) +
                                                                      "\"/>")});
        if (!client) return;
        com_ptr<IModuleClient> module;
        CHECK_HR(S_OK, client->GetModuleAPI(Arg(L"T"), module.put()));
        if (!module) return;
        CallsAfterRelease() = 0;
        SelfClearingHandler* handler = GiveHandler(module.get());
        HRESULT hr = E_UNEXPECTED;
        if (direct) {
            com_ptr<IXMLDOMDocument> doc;
            CHECK_HR(S_OK, lintrop::CreateResultDocument(false, doc.put()));
            unique_bstr xml(SysAllocString(L"<m:ChunkList xmlns:m=\"http://www.corvane.com/schema/module/\"/>"));
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (doc) doc->loadXML(xml.get(), &ok);
            com_ptr<IXMLDOMElement> root;
            if (doc) doc->get_documentElement(root.put());
            com_ptr<IXMLDOMNode> list;
            if (root) root->QueryInterface(IID_IXMLDOMNode, list.put_void());
            hr = module->SetModuleData(Arg(L"7"), list.get());
        } else {
            com_ptr<IXMLDOMNode> list;
            hr = module->GetModuleDetails(Arg(L"7"), list.put());
        }
        CHECK_HR(S_OK, hr);
        TEST_ROW("%s", direct ? "SetModuleData" : "GetModuleDetails");
        CHECK_MSG(CallsAfterRelease() == 0, "calls after release: " + std::to_string(CallsAfterRelease()));
        if (!FreeForReal()) CHECK(handler->released());
    }
}

TEST_MAIN()
