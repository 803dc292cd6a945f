// The upload on the module floor alone: linked without the client object's
// floor, run against a scripted UploadClient (what the client object would
// answer), with the test handler under the handler's ProgID. What the upload
// asks of the client, in which order, and what it answers.
#include <string>
#include <vector>

#include "check.h"
#include "base/errors.h"
#include "base/namespaces.h"
#include "base/xml.h"
#include "fixture.h"
#include "module/upload.h"

using namespace lintrop;

namespace {

const std::string kChunkList = "<m:ChunkList xmlns:m=\"" + fx::kModNs +
                               "\"><m:Chunk ID=\"a\"><m:DataCRC>AAAA</m:DataCRC><m:Data>YQ==</m:Data></m:Chunk>"
                               "</m:ChunkList>";

// A module node as the client's operations hand it out.
com_ptr<IXMLDOMNode> ModuleNode(const std::string& inner)
{
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<IXMLDOMElement> root;
    com_ptr<IXMLDOMNode> node;
    const std::wstring xml = L"<s:Module xmlns:s=\"" + svc::Wide(fx::kSvcNs) + L"\">" + svc::Wide(inner) + L"</s:Module>";
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(CreateResultDocument(false, doc.put())) || FAILED(doc->loadXML(fx::B(xml).get(), &ok)) || !ok ||
        FAILED(SetSelectionNamespaces(doc.get())) || FAILED(doc->get_documentElement(root.put())) ||
        FAILED(root.query(IID_IXMLDOMNode, node)))
        return nullptr;
    return node;
}

// Answers each of the upload's questions as the row says, and notes them.
class ScriptedClient : public UploadClient {
public:
    HRESULT findAnswer = S_OK;
    std::string foundId = "M1";  // empty: a node without s:ModuleId
    bool findsNode = true;
    HRESULT makeAnswer = S_OK;
    HRESULT openAnswer = E_ACCESSDENIED;

    std::vector<std::string> calls;
    bool errorInfoAtMake = false;

    IQelProgress* Progress() const override { return nullptr; }
    HRESULT FindModule(BSTR pathOrId, com_ptr<IXMLDOMNode>& module) override
    {
        calls.push_back("find " + th::narrow(pathOrId));
        if (FAILED(findAnswer)) {
            // A lookup's failure comes with error information, as the client's does.
            IgnoreFailure(ReportError(CLSID_AltivoClient_1_0_2, L"no such module", findAnswer, GUID_NULL));
            return findAnswer;
        }
        if (findsNode) module = ModuleNode(foundId.empty() ? "" : "<s:ModuleId>" + foundId + "</s:ModuleId>");
        return S_OK;
    }
    HRESULT MakeModule(BSTR moduleType, BSTR name, BSTR folder, com_ptr<IXMLDOMNode>& module) override
    {
        calls.push_back("make " + th::narrow(moduleType) + " " + th::narrow(name) + " " + th::narrow(folder));
        com_ptr<IErrorInfo> info;
        errorInfoAtMake = GetErrorInfo(0, info.put()) == S_OK;
        if (FAILED(makeAnswer)) return makeAnswer;
        module = ModuleNode("<s:ModuleId>M9</s:ModuleId>");
        return S_OK;
    }
    HRESULT OpenModuleClient(BSTR moduleType, ModuleClientRef&) override
    {
        calls.push_back("open " + th::narrow(moduleType));
        IgnoreFailure(ReportError(CLSID_AltivoClient_1_0_2, L"the module service is away", openAnswer, GUID_NULL));
        return openAnswer;
    }
    HRESULT DeleteModuleOnce(BSTR moduleId) override
    {
        calls.push_back("delete " + th::narrow(moduleId));
        // The clean-up's own failure and report are never the upload's.
        IgnoreFailure(ReportError(CLSID_AltivoClient_1_0_2, L"cannot delete", E_FAIL, GUID_NULL));
        return E_FAIL;
    }
};

std::string Joined(const std::vector<std::string>& calls)
{
    std::string all;
    for (const std::string& call : calls) all += (all.empty() ? "" : "; ") + call;
    return all;
}

std::string ErrorText()
{
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK) return "(none)";
    unique_bstr text;
    if (FAILED(info->GetDescription(text.put()))) return "(no text)";
    return th::narrow(text.get());
}

} // namespace

// The sequence of the upload as the client sees it: the module found or
// made, the module client asked for, a module made by the call removed again
// when the rest fails, the failure that stopped it answered with its own
// error information.
TEST_CASE(upload_through_plain_client)
{
    fx::TestHandlerRegistration handler;
    const std::wstring list = fx::WriteFile("floor.list", kChunkList);
    const std::wstring folder = svc::Wide(svc::BuildDir()) + L"\\tests\\module\\";
    struct Row {
        const char* name;
        std::wstring file;
        const wchar_t* moduleId;
        HRESULT findAnswer;
        bool findsNode;
        const char* foundId;
        HRESULT makeAnswer;
        HRESULT answer;
        const char* calls;
        const char* error;
    } rows[] = {
        {"the handler fails: nothing is asked", folder + L"floor.locked", L"M1", S_OK, true, "M1", S_OK,
         HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "", "(none)"},
        {"the lookup's dialog cancelled: nothing made", list, L"\\Docs\\floor.list", LINTROP_E_CONNECT_CANCELLED, true,
         "M1", S_OK, LINTROP_E_CONNECT_CANCELLED, "find \\Docs\\floor.list", "no such module"},
        {"an unknown module is made and goes again", list, L"M7", E_FAIL, true, "M1", S_OK, E_ACCESSDENIED,
         "find M7; make TestModule floor.list \\Docs; open TestModule; delete M9", "the module service is away"},
        {"a lookup without a node: made", list, L"M7", S_OK, false, "M1", S_OK, E_ACCESSDENIED,
         "find M7; make TestModule floor.list \\Docs; open TestModule; delete M9", "the module service is away"},
        {"no module named: made", list, L"", S_OK, true, "M1", S_OK, E_ACCESSDENIED,
         "make TestModule floor.list \\Docs; open TestModule; delete M9", "the module service is away"},
        {"an existing module stays", list, L"M1", S_OK, true, "M1", S_OK, E_ACCESSDENIED, "find M1; open TestModule",
         "the module service is away"},
        {"a module without an identifier", list, L"M1", S_OK, true, "", S_OK, E_FAIL, "find M1", "(none)"},
        {"the module cannot be made", list, L"M7", E_FAIL, true, "M1", E_OUTOFMEMORY, E_OUTOFMEMORY,
         "find M7; make TestModule floor.list \\Docs", "(none)"},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        ScriptedClient client;
        client.findAnswer = row.findAnswer;
        client.findsNode = row.findsNode;
        client.foundId = row.foundId;
        client.makeAnswer = row.makeAnswer;
        unique_bstr file = fx::B(row.file), moduleId = fx::B(row.moduleId), docs = fx::B(L"\\Docs");
        IgnoreFailure(SetErrorInfo(0, nullptr));
        com_ptr<IXMLDOMNode> module;
        CHECK_HR(row.answer, Upload(client, {file.get(), moduleId.get(), docs.get(), TS_DEFAULT}, module));
        CHECK(!module);
        CHECK_STR(row.calls, Joined(client.calls));
        // A module is made with no stale report of the lookup around.
        CHECK(!client.errorInfoAtMake);
        CHECK_STR(row.error, ErrorText());
    }
}

TEST_MAIN()
