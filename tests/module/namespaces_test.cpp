// Nodes a host passes back into a request keep their namespaces: a list cut
// from a reply, a part of it, a node of a free-threaded copy, nodes a host
// built, with default and prefixed namespaces, through each member that
// takes a node. The test service reads every request with a parser of its
// own (Python's), so what it sees is what any peer would see.
#include <functional>

#include "fixture.h"

using namespace fx;
using namespace support;

namespace {

const std::string kOtherNs = "urn:lintrop-test:other";

// The reply of `op` whose result inherits every namespace it uses: the
// prefixes from the envelope, the default namespace from the response.
svc::Reply InheritingResponse(const std::string& op, const std::string& ns, const std::string& inner)
{
    return svc::Xml("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap="
                    "\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:m=\"" + kModNs + "\" xmlns:o=\"" +
                    kOtherNs + "\"><soap:Body><" + op + "Response xmlns=\"" + ns + "\">" + inner + "</" + op +
                    "Response></soap:Body></soap:Envelope>");
}

// A node of a document the host loaded; the first node `xpath` selects
// (prefixes bound as in the text).
com_ptr<IXMLDOMNode> Loaded(const std::wstring& text, const wchar_t* xpath, const wchar_t* selection)
{
    com_ptr<IXMLDOMDocument> document;
    if (FAILED(lintrop::CreateResultDocument(false, document.put()))) return nullptr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(document->loadXML(B(text).get(), &ok)) || !ok) return nullptr;
    com_ptr<IXMLDOMDocument2> document2;
    if (FAILED(document.query(lintrop::kIidXMLDOMDocument2, document2))) return nullptr;
    document2->setProperty(B(L"SelectionNamespaces").get(), *lintrop::variant_of(selection).get());
    com_ptr<IXMLDOMNode> node;
    document->selectSingleNode(B(xpath).get(), node.put());
    return node;
}

// A list built node by node (createNode), never parsed from a text.
com_ptr<IXMLDOMNode> Built()
{
    com_ptr<IXMLDOMDocument> document;
    if (FAILED(lintrop::CreateResultDocument(false, document.put()))) return nullptr;
    const std::wstring ns(kModNs.begin(), kModNs.end());
    VARIANT element;
    VariantInit(&element);
    V_VT(&element) = VT_I4;
    V_I4(&element) = NODE_ELEMENT;
    com_ptr<IXMLDOMNode> list, chunk, crc, added;
    document->createNode(element, B(L"m:ChunkList").get(), B(ns).get(), list.put());
    document->createNode(element, B(L"m:Chunk").get(), B(ns).get(), chunk.put());
    document->createNode(element, B(L"m:DataCRC").get(), B(ns).get(), crc.put());
    if (!list || !chunk || !crc) return nullptr;
    chunk->appendChild(crc.get(), added.put());
    list->appendChild(chunk.get(), added.put());
    return list;
}

// What the service's parser saw of the request's last parameter.
std::string Tail()
{
    return svc::Control("GET", "/_control/tail/-1").body;
}

struct Member {
    const char* name;
    svc::Reply reply;
    std::function<HRESULT(IXMLDOMNode*)> call;
};

// The module client a signed-in client hands out (none: the check failed).
com_ptr<IModuleClient> ModulesOf(IAltivoClient2* client)
{
    com_ptr<IModuleClient> modules;
    CHECK(client != nullptr && svc::Script(ModuleApi()));
    if (client) CHECK_HR(S_OK, client->GetModuleAPI(B(L"QuandixFile").get(), modules.put()));
    return modules;
}

} // namespace

TEST_CASE(module_node_namespaces)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    com_ptr<IModuleClient> modules = ModulesOf(client.get());
    if (!modules) return;

    // A stored list as GetModuleDetails hands it out, and a part of it.
    CHECK(svc::Script(InheritingResponse(
        "GetModuleDetails", kModNs,
        "<ChunkList o:mark=\"1\"><m:Chunk ID=\"a\"><m:DataCRC>AAAA</m:DataCRC></m:Chunk><Order>a</Order></ChunkList>")));
    com_ptr<IXMLDOMNode> stored, chunk;
    CHECK_HR(S_OK, modules->GetModuleDetails(B(L"M1").get(), stored.put()));
    if (stored) stored->selectSingleNode(B(L"m:Chunk").get(), chunk.put());

    // A result of a client that hands out free-threaded copies, and a node
    // inside the copy.
    CHECK_HR(S_OK, client->put_FreeThreadedDOM(VARIANT_TRUE));
    CHECK(svc::Script(InheritingResponse(
        "GetModule", kSvcNs,
        "<GetModuleResult><ModuleId>M1</ModuleId><o:Tag o:k=\"v\"><m:Note>n</m:Note></o:Tag></GetModuleResult>")));
    com_ptr<IXMLDOMNode> copy, inCopy;
    CHECK_HR(S_OK, client->GetModule(B(L"M1").get(), copy.put()));
    CHECK_HR(S_OK, client->put_FreeThreadedDOM(VARIANT_FALSE));
    if (copy) copy->selectSingleNode(B(L"*[local-name()='Tag']").get(), inCopy.put());

    const std::wstring mod(kModNs.begin(), kModNs.end()), other(kOtherNs.begin(), kOtherNs.end());
    const std::wstring selection = L"xmlns:m='" + mod + L"' xmlns:o='" + other + L"'";
    const std::string m = "{" + kModNs + "}", o = "{" + kOtherNs + "}", s = "{" + kSvcNs + "}";
    struct Row {
        const char* name;
        com_ptr<IXMLDOMNode> node;
        std::string names;  // as the service's parser reads them
    } rows[] = {
        {"list from a reply", stored,
         m + "ChunkList @" + o + "mark\n  " + m + "Chunk @ID\n    " + m + "DataCRC\n  " + m + "Order\n"},
        {"chunk of that list", chunk, m + "Chunk @ID\n  " + m + "DataCRC\n"},
        {"free-threaded result", copy,
         s + "GetModuleResult\n  " + s + "ModuleId\n  " + o + "Tag @" + o + "k\n    " + m + "Note\n"},
        {"node inside a free-threaded result", inCopy, o + "Tag @" + o + "k\n  " + m + "Note\n"},
        {"host's prefixed list under a root",
         Loaded(L"<root xmlns:m='" + mod + L"' xmlns:o='" + other +
                    L"'><m:ChunkList o:a='1'><m:Chunk ID='b'/></m:ChunkList></root>",
                L"/*/m:ChunkList", selection.c_str()),
         m + "ChunkList @" + o + "a\n  " + m + "Chunk @ID\n"},
        {"host's list in an inherited default namespace",
         Loaded(L"<root xmlns='" + other + L"'><ChunkList><Chunk ID='c'/></ChunkList></root>", L"/*/o:ChunkList",
                selection.c_str()),
         o + "ChunkList\n  " + o + "Chunk @ID\n"},
        {"host's list that declares its own namespace",
         Loaded(L"<m:ChunkList xmlns:m='" + mod + L"'><m:Chunk ID='d'/></m:ChunkList>", L"/m:ChunkList",
                selection.c_str()),
         m + "ChunkList\n  " + m + "Chunk @ID\n"},
        {"host's list with a prefix bound anew inside",
         Loaded(L"<root xmlns:m='" + other + L"'><m:L><m:A/><m:S xmlns:m='" + mod + L"'><m:B/></m:S></m:L></root>",
                L"/*/*", selection.c_str()),
         o + "L\n  " + o + "A\n  " + m + "S\n    " + m + "B\n"},
        {"host's list built node by node", Built(), m + "ChunkList\n  " + m + "Chunk\n    " + m + "DataCRC\n"},
        // Markup-like text in a comment, a CDATA section and an attribute value names no namespace.
        {"host's list with markup-like text",
         Loaded(L"<root xmlns:m='" + mod + L"'><m:ChunkList note='a &gt; b/&gt;'><!-- <q:x/> --><m:Data>"
                    L"<![CDATA[<z:y>]]></m:Data><?p <w:v?></m:ChunkList></root>",
                L"/*/m:ChunkList", selection.c_str()),
         m + "ChunkList @note\n  " + m + "Data\n"},
    };

    Member members[] = {
        {"GetModuleData", Response("GetModuleData", kModNs, ""),
         [&](IXMLDOMNode* node) {
             com_ptr<IXMLDOMNode> result;
             return modules->GetModuleData(B(L"M1").get(), node, result.put());
         }},
        {"SetModuleData", Response("SetModuleData", kModNs, ""),
         [&](IXMLDOMNode* node) { return modules->SetModuleData(B(L"M1").get(), node); }},
        {"SetModule", Response("SetModule", kSvcNs, ""),
         [&](IXMLDOMNode* node) { return client->SetModule(B(L"M1").get(), node); }},
    };
    for (Row& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(row.node.get() != nullptr);
        if (!row.node) continue;
        for (Member& member : members) {
            TEST_ROW("%s", member.name);
            CHECK(svc::Reset());
            CHECK(svc::Script(member.reply));
            CHECK_HR(S_OK, member.call(row.node.get()));
            CHECK_EQ(1, svc::Count());
            CHECK_STR(row.names, Tail());
        }
    }
}

// A request the service cannot read is one of its faults like any other:
// its text comes back with 0x80020009 (a JScript host sees E_FAIL, its
// language's number for it, with the same description).
TEST_CASE(module_malformed_request_fault)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    com_ptr<IModuleClient> modules = ModulesOf(client.get());
    if (!modules) return;
    CHECK(svc::Script(Fault("soap:Client", "Malformed request: not well-formed XML: unbound prefix.")));
    com_ptr<IXMLDOMNode> result;
    CHECK_HR(DISP_E_EXCEPTION, modules->GetModuleData(B(L"M1").get(), nullptr, result.put()));
    CHECK_STR("Malformed request: not well-formed XML: unbound prefix.", signin::Description());
}

int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    svc::StartWinsock();
    int result = 0;
    {
        HRESULT answer = S_OK;
        com_ptr<IAltivoClient2> probe = SignedInClient("S1", &answer);
        if (!probe) {
            printf("SKIP: no silent sign-in in this build (SignIn answered %s)\n", th::hex(answer).c_str());
            result = 77;
        } else {
            result = th::run(argc, argv);
        }
    }
    CoUninitialize();
    return result;
}
