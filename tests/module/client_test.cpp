// The module client and UploadFile through the registered DLL against the
// test service: request bodies, result reading, faults, a lost session, the
// upload's cases and its progress sequence. Needs a build that can sign in
// silently; without one the program reports itself skipped.
#include <algorithm>
#include <map>

#include "QuandixHandler.h"

#include "tests/dialogs/host.h"
#include "fixture.h"

#include <wincrypt.h>

using namespace fx;
using namespace support;
using lintrop::unique_variant;

namespace {

using Pairs_t = std::vector<std::pair<std::string, long long>>;

std::string Chunk(const std::string& id, const std::string& crc, const std::string& data = "ZGF0YQ==")
{
    return "<m:Chunk ID=\"" + id + "\"><m:DataCRC>" + crc + "</m:DataCRC><m:Data>" + data + "</m:Data></m:Chunk>";
}

std::string LocalList(const std::string& inner)
{
    return "<m:ChunkList xmlns:m=\"" + kModNs + "\">" + inner + "</m:ChunkList>";
}

// Stored lists as the service sends them: in the module namespace by default.
std::string StoredList(const std::string& inner)
{
    return "<ChunkList xmlns:m=\"" + kModNs + "\">" + inner + "</ChunkList>";
}

using th::Contains;

// The XML text of a stored list as a request carries it: with the default
// namespace it inherits from the reply declared on it.
std::string SentList(IXMLDOMNode* list)
{
    std::string xml = XmlOf(list);
    return xml.compare(0, 10, "<ChunkList") == 0 ? "<ChunkList xmlns=\"" + kModNs + "\"" + xml.substr(10) : xml;
}

// The m:Chunk children of the list in a recorded SetModuleData request: ID -> chunk XML.
std::map<std::string, std::string> SentChunks(const std::string& body)
{
    std::map<std::string, std::string> chunks;
    for (size_t at = body.find("<m:Chunk "); at != std::string::npos; at = body.find("<m:Chunk ", at + 1)) {
        size_t end = body.find("</m:Chunk>", at);
        size_t id = body.find("ID=\"", at) + 4;
        chunks[body.substr(id, body.find('"', id) - id)] = body.substr(at, end + 10 - at);
    }
    return chunks;
}

// Drops the layout characters a DOM may add when it serialises.
std::string Flat(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }),
               text.end());
    return text;
}


// The text between `open` and `close` in `text` after `from`; empty when absent.
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0)
{
    size_t at = text.find(open, from);
    if (at == std::string::npos) return {};
    at += open.size();
    size_t end = text.find(close, at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

std::string FromBase64(const std::string& text)
{
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return "(bad base64)";
    std::string bytes(size, '\0');
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                         reinterpret_cast<BYTE*>(&bytes[0]), &size, nullptr, nullptr);
    bytes.resize(size);
    return bytes;
}

// Bytes that do not repeat, the same for the same seed.
std::string Noise(size_t size, uint32_t seed)
{
    return th::RandomBytes(size, seed);
}

// What the service holds of a module after SetModuleData requests: each
// chunk's check value and bytes by ID, and the file order last sent.
struct Stored {
    std::map<std::string, std::pair<std::string, std::string>> chunks;  // ID -> (m:DataCRC, bytes)
    std::string order;

    void Receive(const std::string& body)
    {
        order = Between(body, "<m:Order>", "</m:Order>");
        for (const auto& chunk : SentChunks(body))
            chunks[chunk.first] = {Between(chunk.second, "<m:DataCRC>", "</m:DataCRC>"),
                                   FromBase64(Between(chunk.second, "<m:Data>", "</m:Data>"))};
    }
    // The stored list as GetModuleDetails gives it: IDs and check values.
    std::string Details() const
    {
        std::string inner;
        for (const auto& chunk : chunks)
            inner += "<m:Chunk ID=\"" + chunk.first + "\"><m:DataCRC>" + chunk.second.first + "</m:DataCRC></m:Chunk>";
        return StoredList(inner);
    }
    // The file the order rebuilds; "(missing ...)" names a chunk it lacks.
    std::string File() const
    {
        std::string file;
        for (size_t at = 0; at < order.size();) {
            size_t end = std::min(order.find(' ', at), order.size());
            auto found = chunks.find(order.substr(at, end - at));
            if (found == chunks.end()) return "(missing " + order.substr(at, end - at) + ")";
            file += found->second.second;
            at = end + 1;
        }
        return file;
    }
};

struct Upload {
    HRESULT hr = E_UNEXPECTED;
    com_ptr<IXMLDOMNode> module;
    Pairs_t progress;
    th::ErrorRecord<std::wstring> error;  // the thread's, right after the call
};

Upload RunUpload(IAltivoClient2* client, const std::wstring& file, const wchar_t* moduleId,
                 const wchar_t* folder = L"\\Docs")
{
    Upload run;
    rec::Log().clear();
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    run.hr = client->UploadFile(B(file).get(), B(moduleId).get(), B(folder).get(), TS_DEFAULT, run.module.put());
    run.error = th::TakeErrorInfo<std::wstring>();
    client->putref_ProgressHandler(nullptr);
    run.progress = Pairs(progress);
    return run;
}

// The sequence with the SetModuleData values between 0 and 100 left out
// (they are checked to rise to 98 on their own).
Pairs_t Outline(const Pairs_t& pairs)
{
    Pairs_t outline;
    long long last = -1;
    bool rising = true;
    for (const auto& p : pairs) {
        if (p.first == "SetModuleData" && p.second > 0 && p.second < 100) {
            rising = rising && p.second > last;
            last = p.second;
            continue;
        }
        outline.push_back(p);
    }
    if (!rising || (last != -1 && last < 98)) outline.push_back({"SetModuleData values not rising to 98", last});
    return outline;
}

std::string ModuleIdOf(IXMLDOMNode* module) { return module ? SelectText(module, L"s:ModuleId") : "(none)"; }

const std::string kExisting = "<GetModuleResult><ModuleId>M1</ModuleId><Name>old</Name></GetModuleResult>";
const std::string kCreated = "<Module><ModuleId>M9</ModuleId></Module>";

} // namespace

TEST_CASE(module_api)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    rec::Log().clear();
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    CHECK(svc::Script(ModuleApi()));
    com_ptr<IModuleClient> moduleClient;
    CHECK_HR(S_OK, client->GetModuleAPI(B(L"Type&1").get(), moduleClient.put()));
    CHECK(moduleClient);
    CHECK(Contains(svc::Body(0), "<GetModuleAPI xmlns=\"" + kSvcNs +
                                     "\"><SessionID>S1</SessionID><ModuleType>Type&amp;1</ModuleType></GetModuleAPI>"));
    CHECK(Pairs(progress) == (Pairs_t{{"GetModuleAPI", 0}, {"GetModuleAPI", 100}}));

    // A reply that names no module service gives none.
    const std::string replies[] = {"<ServiceApi/>", "<URL>x</URL>"};
    for (const std::string& inner : replies) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Response("GetModuleAPI", kSvcNs, inner)));
        com_ptr<IModuleClient> none;
        CHECK_HR(E_FAIL, client->GetModuleAPI(B(L"T").get(), none.put()));
        CHECK(!none);
    }
    CHECK_HR(E_POINTER, client->GetModuleAPI(B(L"T").get(), nullptr));
    client->putref_ProgressHandler(nullptr);
}

TEST_CASE(module_operations)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    CHECK(svc::Script(ModuleApi()));
    com_ptr<IModuleClient> moduleClient;
    CHECK_HR(S_OK, client->GetModuleAPI(B(L"T").get(), moduleClient.put()));
    if (!moduleClient) return;
    // The module client keeps the handler it was given.
    client->putref_ProgressHandler(nullptr);

    const std::string stored = StoredList(Chunk("a", "AAAA"));
    struct Row {
        const char* name;
        svc::Reply reply;
        HRESULT hr;
        const char* firstId;
    } rows[] = {
        {"present", Response("GetModuleDetails", kModNs, stored), S_OK, "a"},
        {"missing body entry", Response("Other", kModNs, stored), S_OK, "(no node)"},
        {"missing list", Response("GetModuleDetails", kModNs, "<Nothing/>"), S_OK, "(no node)"},
        {"module not found", Fault("q0:ResourceNotFound"), static_cast<HRESULT>(0x80041001), "(no node)"},
        {"other fault", Fault("soap:Server", "Disk full"), DISP_E_EXCEPTION, "(no node)"},
    };
    for (Row& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        CHECK(svc::Script(row.reply));
        rec::Log().clear();
        progress.operations.clear();
        com_ptr<IXMLDOMNode> list;
        CHECK_HR(row.hr, moduleClient->GetModuleDetails(B(L"M&1").get(), list.put()));
        CHECK_STR(row.firstId, SelectText(list.get(), L"m:Chunk/@ID"));
        CHECK_EQ(1, svc::Count());
        CHECK(Contains(svc::HeadLines()[0], "POST /module.asmx "));
        CHECK(Contains(svc::Body(), "<GetModuleDetails xmlns=\"" + kModNs +
                                        "\"><SessionID>S1</SessionID><ModuleID>M&amp;1</ModuleID></GetModuleDetails>"));
        CHECK(Pairs(progress) == (Pairs_t{{"GetModuleDetails", 0}, {"GetModuleDetails", 100}}));
    }

    // GetModuleData: with a list, its XML follows the identifiers; without, nothing does.
    com_ptr<IXMLDOMNode> list;
    CHECK(svc::Reset());
    CHECK(svc::Script({Response("GetModuleData", kModNs, stored), Response("GetModuleData", kModNs, stored)}));
    CHECK_HR(S_OK, moduleClient->GetModuleData(B(L"M1").get(), nullptr, list.put()));
    CHECK(Contains(svc::Body(0), "<SessionID>S1</SessionID><ModuleID>M1</ModuleID></GetModuleData>"));
    com_ptr<IXMLDOMNode> again;
    CHECK_HR(S_OK, moduleClient->GetModuleData(B(L"M1").get(), list.get(), again.put()));
    CHECK_STR("a", SelectText(again.get(), L"m:Chunk/@ID"));
    CHECK(Contains(Flat(svc::Body(1)), "<ModuleID>M1</ModuleID>" + Flat(SentList(list.get())) + "</GetModuleData>"));

    // SetModuleData: the direct route's envelope to the module service.
    CHECK(svc::Reset());
    CHECK(svc::Script(Response("SetModuleData", kModNs, "")));
    rec::Log().clear();
    progress.operations.clear();
    CHECK_HR(S_OK, moduleClient->SetModuleData(B(L"M1").get(), list.get()));
    CHECK_STR(Envelope("SetModuleData", kModNs, "<SessionID>S1</SessionID><ModuleID>M1</ModuleID>" + SentList(list.get())),
              svc::Body());
    CHECK_STR(kModNs + "SetModuleData", svc::HeaderValue("soapaction"));
    Pairs_t pairs = Pairs(progress);
    CHECK(!pairs.empty() && pairs.front() == std::make_pair(std::string("SetModuleData"), 0LL) &&
          pairs.back() == std::make_pair(std::string("SetModuleData"), 100LL));
    CHECK(Outline(pairs).size() == 2);

    // A handler failure while sending ends SetModuleData with it.
    CHECK(svc::Reset());
    progress.answer = [](long value) { return value == 98 ? E_ABORT : S_OK; };
    CHECK_HR(E_ABORT, moduleClient->SetModuleData(B(L"M1").get(), list.get()));
    progress.answer = nullptr;

    CHECK_HR(E_POINTER, moduleClient->SetModuleData(B(L"M1").get(), nullptr));
    CHECK_HR(E_POINTER, moduleClient->GetModuleDetails(B(L"M1").get(), nullptr));
    CHECK_HR(E_POINTER, moduleClient->GetModuleData(B(L"M1").get(), nullptr, nullptr));
    moduleClient->putref_ProgressHandler(nullptr);
}

TEST_CASE(module_properties)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    rec::ProgressRecorder first, second;
    client->putref_ProgressHandler(&first);
    CHECK(svc::Script(ModuleApi()));
    com_ptr<IModuleClient> moduleClient;
    CHECK_HR(S_OK, client->GetModuleAPI(B(L"T").get(), moduleClient.put()));
    if (!moduleClient) return;
    client->putref_ProgressHandler(&second);
    com_ptr<IUnknown> handler;
    CHECK_HR(S_OK, moduleClient->get_ProgressHandler(handler.put()));
    CHECK(handler.get() == static_cast<IUnknown*>(&first));

    // An object without IQelProgress is refused and the handler stays.
    com_ptr<IXMLDOMDocument> notHandler;
    CHECK_HR(S_OK, lintrop::CreateResultDocument(false, notHandler.put()));
    CHECK_HR(E_NOINTERFACE, moduleClient->putref_ProgressHandler(notHandler.get()));
    CHECK_HR(S_OK, moduleClient->get_ProgressHandler(handler.put()));
    CHECK(handler.get() == static_cast<IUnknown*>(&first));
    CHECK_HR(S_OK, moduleClient->putref_ProgressHandler(nullptr));
    CHECK_HR(S_OK, moduleClient->get_ProgressHandler(handler.put()));
    CHECK(!handler);
    CHECK_HR(E_POINTER, moduleClient->get_ProgressHandler(nullptr));

    // The client stays usable through the module client after the host let it go.
    client->putref_ProgressHandler(nullptr);
    client = nullptr;
    com_ptr<IDispatch> back;
    CHECK_HR(S_OK, moduleClient->get_AltivoClient(back.put()));
    com_ptr<IAltivoClient2> again;
    CHECK(back && SUCCEEDED(back.query(IID_IAltivoClient2, again)));
    unique_bstr session;
    CHECK(again && again->get_SessionID(session.put()) == S_OK);
    CHECK_WSTR(L"S1", session.get());
    CHECK_HR(E_POINTER, moduleClient->get_AltivoClient(nullptr));

    // Errors of its own carry no source: the class has no ProgID.
    com_ptr<ISupportErrorInfo> support;
    CHECK(SUCCEEDED(moduleClient.query(IID_ISupportErrorInfo, support)));
    CHECK_HR(S_OK, support->InterfaceSupportsErrorInfo(IID_IModuleClient));
    CHECK_HR(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IAltivoClient2));
}

// A lost session: the client signs in again and the module client's repeated
// request carries the new session identifier.
TEST_CASE(module_lost_session)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    CHECK(svc::Script(ModuleApi()));
    com_ptr<IModuleClient> moduleClient;
    CHECK_HR(S_OK, client->GetModuleAPI(B(L"T").get(), moduleClient.put()));
    if (!moduleClient) return;
    CHECK(svc::Reset());
    CHECK(svc::Script({Fault("q0:SessionNotFound"), signin::SignInReply("S2"),
                       Response("GetModuleDetails", kModNs, StoredList(Chunk("a", "A")))}));
    com_ptr<IXMLDOMNode> list;
    CHECK_HR(S_OK, moduleClient->GetModuleDetails(B(L"M1").get(), list.put()));
    CHECK_EQ(3, svc::Count());
    CHECK(Contains(svc::Body(0), "<SessionID>S1</SessionID>"));
    CHECK(Contains(svc::Body(2), "<SessionID>S2</SessionID><ModuleID>M1</ModuleID>"));
    unique_bstr session;
    CHECK_HR(S_OK, client->get_SessionID(session.put()));
    CHECK_WSTR(L"S2", session.get());

    // The same on the direct route.
    CHECK(svc::Reset());
    CHECK(svc::Script({Fault("q0:SessionNotFound"), signin::SignInReply("S3"), Response("SetModuleData", kModNs, "")}));
    CHECK_HR(S_OK, moduleClient->SetModuleData(B(L"M1").get(), list.get()));
    CHECK(Contains(svc::Body(0), "<SessionID>S2</SessionID>"));
    CHECK(Contains(svc::Body(2), "<SessionID>S3</SessionID><ModuleID>M1</ModuleID>"));
}

// An existing module with chunks of every kind: only the changed ones go out,
// as the handler wrote them, with the order child.
TEST_CASE(upload_existing_module)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    const std::string local = LocalList("<m:Order>a b c d e</m:Order>" + Chunk("a", "AAAA", "YQ==") +
                                        Chunk("b", "bBbB", "Yg==") + Chunk("c", "CCCC", "Yw==") +
                                        Chunk("d", "DDDD", "ZA==") + Chunk("e", "EEEE", "ZQ=="));
    const std::wstring file = WriteFile("existing.list", local);
    CHECK(svc::Script({Response("GetModule", kSvcNs, kExisting), ModuleApi(),
                       Response("GetModuleDetails", kModNs,
                                StoredList(Chunk("a", "aaaa") + Chunk("b", "BbBb") + Chunk("c", "") +
                                           Chunk("e", "EEEF") + Chunk("z", "ZZZZ"))),
                       Response("SetModuleData", kModNs, "")}));
    Upload run = RunUpload(client.get(), file, L"\\Docs\\existing.list");
    CHECK_HR(S_OK, run.hr);
    CHECK_STR("M1", ModuleIdOf(run.module.get()));
    CHECK_STR("old", SelectText(run.module.get(), L"s:Name"));
    CHECK_EQ(4, svc::Count());
    CHECK(Contains(svc::Body(0), "<PathOrID>\\Docs\\existing.list</PathOrID>"));
    CHECK(Contains(svc::Body(1), "<ModuleType>TestModule</ModuleType>"));
    CHECK(Contains(svc::Body(2), "<ModuleID>M1</ModuleID>"));

    // What the service received: the local chunks minus the unchanged ones.
    const std::string sent = Flat(svc::Body(3));
    std::map<std::string, std::string> chunks = SentChunks(sent);
    CHECK(chunks.size() == 3 && chunks.count("c") && chunks.count("d") && chunks.count("e"));
    CHECK_STR(Chunk("c", "CCCC", "Yw=="), chunks["c"]);
    CHECK_STR(Chunk("d", "DDDD", "ZA=="), chunks["d"]);
    CHECK_STR(Chunk("e", "EEEE", "ZQ=="), chunks["e"]);
    CHECK(Contains(sent, "<ModuleID>M1</ModuleID><m:ChunkList xmlns:m=\"" + kModNs + "\"><m:Order>a b c d e</m:Order>"));

    CHECK(Outline(run.progress) == (Pairs_t{{"UploadFile", 0},
                                            {"GetModule", 0},
                                            {"GetModule", 100},
                                            {"GetModuleAPI", 0},
                                            {"GetModuleAPI", 100},
                                            {"GetModuleDetails", 0},
                                            {"GetModuleDetails", 100},
                                            {"SetModuleData", 0},
                                            {"SetModuleData", 100},
                                            {"UploadFile", 100}}));
}

TEST_CASE(upload_new_module)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    const std::wstring file = WriteFile("new&one.list", LocalList(Chunk("a", "AAAA") + Chunk("b", "BBBB")));
    const struct {
        const char* name;
        const wchar_t* moduleId;
        std::vector<svc::Reply> first;  // before CreateModule
        Pairs_t head;
        const char* detailsInner;       // the stored list for a new module: empty or absent
    } rows[] = {
        {"empty module id", L"", {}, {{"UploadFile", 0}}, "<ChunkList/>"},
        {"unknown module id", L"nowhere", {Fault("q0:ResourceNotFound")},
         {{"UploadFile", 0}, {"GetModule", 0}, {"GetModule", 100}}, "<ChunkList/>"},
        {"module id whose GetModule gives no node", L"M5", {Response("GetModule", kSvcNs, "")},
         {{"UploadFile", 0}, {"GetModule", 0}, {"GetModule", 100}}, ""},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        std::vector<svc::Reply> replies = row.first;
        for (svc::Reply r : {Response("CreateModule", kSvcNs, kCreated), ModuleApi(),
                             Response("GetModuleDetails", kModNs, row.detailsInner),
                             Response("SetModuleData", kModNs, "")})
            replies.push_back(r);
        CHECK(svc::Script(replies));
        Upload run = RunUpload(client.get(), file, row.moduleId, L"\\Folder&<1>");
        CHECK_HR(S_OK, run.hr);
        CHECK_STR("M9", ModuleIdOf(run.module.get()));
        const int create = static_cast<int>(row.first.size());
        CHECK_EQ(create + 4, svc::Count());
        CHECK(Contains(svc::Body(create), "<ModuleType>TestModule</ModuleType><ModuleName>new&amp;one.list"
                                          "</ModuleName><Folder>\\Folder&amp;&lt;1></Folder>"));
        std::map<std::string, std::string> chunks = SentChunks(Flat(svc::Body(create + 3)));
        CHECK(chunks.size() == 2 && chunks.count("a") && chunks.count("b"));
        Pairs_t expected = row.head;
        for (auto p : Pairs_t{{"CreateModule", 0}, {"CreateModule", 100}, {"GetModuleAPI", 0}, {"GetModuleAPI", 100},
                              {"GetModuleDetails", 0}, {"GetModuleDetails", 100}, {"SetModuleData", 0},
                              {"SetModuleData", 100}, {"UploadFile", 100}})
            expected.push_back(p);
        CHECK(Outline(run.progress) == expected);
    }
}

TEST_CASE(upload_all_chunks_equal)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    const std::wstring file = WriteFile("same.list", LocalList(Chunk("a", "abcd") + Chunk("b", "EF01")));
    // The identical file: the same chunks in the same order (check values compared without letter case).
    CHECK(svc::Script({Response("GetModule", kSvcNs, kExisting), ModuleApi(),
                       Response("GetModuleDetails", kModNs, StoredList(Chunk("a", "ABCD") + Chunk("b", "ef01")))}));
    Upload run = RunUpload(client.get(), file, L"M1");
    CHECK_HR(S_OK, run.hr);
    CHECK_STR("M1", ModuleIdOf(run.module.get()));
    CHECK_EQ(3, svc::Count());  // no SetModuleData
    CHECK(!run.progress.empty() && run.progress.back() == std::make_pair(std::string("UploadFile"), 100LL));
    CHECK(run.progress.size() == 8);
}

// Every chunk the file has is stored, but the file is not the stored one (a
// chunk deleted, chunks reordered, the file emptied): the list goes out
// without chunks, its order telling the service the new file.
TEST_CASE(upload_chunks_removed_or_moved)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    const std::string a = Chunk("a", "AAAA"), b = Chunk("b", "BBBB"), c = Chunk("c", "CCCC");
    const struct {
        const char* name;
        std::string order, local, stored;
        bool sent = true;
    } rows[] = {
        {"one chunk deleted", "a c", a + c, a + b + c},
        {"chunks reordered", "c a b", c + a + b, a + b + c},
        {"file emptied", "", "", a + b},
        // The service's order child decides, not the order it lists its
        // chunks in (here its storage order, which is the file's new one).
        {"reordered, the service lists its chunks as the new order", "b a c", b + a + c,
         "<m:Order>a b c</m:Order>" + b + a + c},
        {"unchanged, the service lists its chunks in another order", "a b c", a + b + c,
         "<m:Order>a b c</m:Order>" + c + b + a, false},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        const std::wstring file = WriteFile("removed.list", LocalList("<m:Order>" + row.order + "</m:Order>" + row.local));
        CHECK(svc::Reset());
        CHECK(svc::Script({Response("GetModule", kSvcNs, kExisting), ModuleApi(),
                           Response("GetModuleDetails", kModNs, StoredList(row.stored)),
                           Response("SetModuleData", kModNs, "")}));
        Upload run = RunUpload(client.get(), file, L"M1");
        CHECK_HR(S_OK, run.hr);
        if (!row.sent) {
            CHECK_EQ(3, svc::Count());
            continue;
        }
        CHECK_EQ(4, svc::Count());
        const std::string sent = Flat(svc::Body(3));
        CHECK(SentChunks(sent).empty());
        CHECK(Contains(sent, "<ModuleID>M1</ModuleID><m:ChunkList xmlns:m=\"" + kModNs + "\"><m:Order>" + row.order +
                                 "</m:Order></m:ChunkList>") ||
              Contains(sent, "<ModuleID>M1</ModuleID><m:ChunkList xmlns:m=\"" + kModNs + "\"><m:Order/></m:ChunkList>"));
        CHECK(!run.progress.empty() && run.progress.back() == std::make_pair(std::string("UploadFile"), 100LL));
    }
}

// Which of the handler's two ways the upload takes: streamed through its
// IVekChunkSource, or (the handler told to hide it) the whole list as one text.
struct HandlerWay {
    const char* name;
    bool textOnly;
    HandlerWay(const char* n, bool t) : name(n), textOnly(t)
    {
        SetEnvironmentVariableW(L"QUANDIX_TEXT_LIST_ONLY", textOnly ? L"1" : nullptr);
    }
    ~HandlerWay() { SetEnvironmentVariableW(L"QUANDIX_TEXT_LIST_ONLY", nullptr); }
};

// With the registered file type handler itself, both ways: a file uploaded
// as a new module, then (large enough to have several chunks) the same file
// with 100 bytes inserted in the middle. The service rebuilds both byte for
// byte; the second SetModuleData carries only the chunks around the
// insertion; both ways put the same bytes on the wire.
TEST_CASE(upload_real_handler_round_trips)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    // Empty, one byte, at and around the smallest sizes' chunk limits (2 KB
    // average: 512 .. 8192), several megabytes (a text list above Wine's
    // 10,000,000-character loadXML bound).
    const size_t sizes[] = {0, 1, 512, 8192, 8193, 3u << 20, 9u << 20};
    for (size_t size : sizes) {
        TEST_ROW("%s bytes", std::to_string(size).c_str());
        std::string firstBodies[2], secondBodies[2];
        for (int way = 0; way < 2; ++way) {
            HandlerWay handlerWay(way ? "text list" : "streamed", way == 1);
            TEST_ROW("round trip %s", handlerWay.name);
            std::string data = Noise(size, 7);
            const std::wstring file = WriteFile("delta.bin", data);
            CHECK(svc::Reset());
            CHECK(svc::Script({Response("CreateModule", kSvcNs, kCreated), ModuleApi(),
                               Response("GetModuleDetails", kModNs, "<ChunkList/>"),
                               Response("SetModuleData", kModNs, "")}));
            Upload first = RunUpload(client.get(), file, L"");
            CHECK_HR(S_OK, first.hr);
            // An empty file has no chunk to store in a new module.
            if (size == 0) {
                CHECK_EQ(3, svc::Count());
                continue;
            }
            if (!CHECK(svc::Count() == 4)) continue;
            firstBodies[way] = svc::Body(3);
            Stored stored;
            stored.Receive(firstBodies[way]);
            const size_t chunkCount = stored.chunks.size();
            CHECK(stored.File() == data);
            if (size < (3u << 20)) continue;
            CHECK(chunkCount > 10);

            data.insert(data.size() / 2, Noise(100, 99));
            WriteFile("delta.bin", data);
            CHECK(svc::Reset());
            CHECK(svc::Script({Response("GetModule", kSvcNs, kExisting), ModuleApi(),
                               Response("GetModuleDetails", kModNs, stored.Details()),
                               Response("SetModuleData", kModNs, "")}));
            Upload second = RunUpload(client.get(), file, L"M1");
            CHECK_HR(S_OK, second.hr);
            if (!CHECK(svc::Count() == 4)) continue;
            const std::string body = svc::Body(3);
            secondBodies[way] = body;
            const std::map<std::string, std::string> sent = SentChunks(body);
            th::check(!sent.empty() && sent.size() <= 3, "only the chunks around the insertion", __FILE__, __LINE__,
                      std::to_string(sent.size()) + " of " + std::to_string(chunkCount));
            for (const auto& chunk : sent) CHECK(!stored.chunks.count(chunk.first));
            CHECK(body.size() < 3 * size / chunkCount * 4 / 3 + 40 * chunkCount);
            stored.Receive(body);
            CHECK(stored.File() == data);
        }
        // Both ways send the same requests.
        CHECK(firstBodies[0] == firstBodies[1] && secondBodies[0] == secondBodies[1]);
    }
}

// A file changed behind the platform's sharing rules (by the service's
// side, keeping its times) after its list was made: the streamed upload
// finds the chunk whose bytes no longer match and stops with its own code,
// the request cut short of its length, so the service stores nothing.
TEST_CASE(upload_file_changed_while_sent)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    const char* build = getenv("LINTROP_BUILD");
    if (!CHECK(build != nullptr)) return;
    const size_t size = 2u << 20;
    const std::string data = Noise(size, 5);
    const std::wstring file = WriteFile("changed.bin", data);
    CHECK(svc::Reset());
    svc::Reply details = Response("GetModuleDetails", kModNs, "<ChunkList/>");
    details.alterPath = std::string(build) + "/tests/module/changed.bin";
    details.alterOffset = size / 2;
    details.alterBytes = Noise(16, 77);
    CHECK(svc::Script({Response("CreateModule", kSvcNs, kCreated), ModuleApi(), details,
                       Response("SetModuleData", kModNs, "")}));
    SetErrorInfo(0, nullptr);
    Upload run = RunUpload(client.get(), file, L"");
    CHECK_HR(QUANDIX_E_FILE_CHANGED, run.hr);
    CHECK(run.error.present);
    const std::wstring& text = run.error.description;
    th::check(text.find(L"the file changed while it was uploaded") != std::wstring::npos &&
                  text.find(file) != std::wstring::npos,
              "error information names the file", __FILE__, __LINE__, th::narrow(text.c_str()));
    CHECK(run.progress.empty() || run.progress.back() != std::make_pair(std::string("UploadFile"), 100LL));
    // A SetModuleData that began stops short of its declared length.
    if (svc::Count() == 4) {
        size_t declared = 0;
        for (const std::string& line : svc::HeadLines(3))
            if (_strnicmp(line.c_str(), "Content-Length:", 15) == 0) declared = strtoul(line.c_str() + 15, nullptr, 10);
        th::check(svc::Body(3).size() < declared, "request cut short", __FILE__, __LINE__,
                  std::to_string(svc::Body(3).size()) + " of " + std::to_string(declared));
    }
}

// A file larger than any text list a 32-bit host could hold (300 MB: its
// list would be 800 MB of UTF-16) goes out streamed, whole: the request
// arrives with every byte its length declares, the digest of each chunk
// checked on the way. Bodies are not kept by the service (their length is).
TEST_CASE(large_upload_streamed)
{
    com_ptr<IAltivoClient2> client = SignedInClient();
    const size_t size = 300u << 20;
    const std::string path = svc::BuildDir() + "\\tests\\module\\large.bin";
    FILE* f = fopen(path.c_str(), "wb");
    if (!CHECK(f != nullptr)) return;
    for (size_t at = 0; at < size; at += 1u << 20) {
        std::string piece = Noise(1u << 20, static_cast<uint32_t>(at / 4096 + 1));
        fwrite(piece.data(), 1, piece.size(), f);
    }
    fclose(f);
    CHECK(svc::Reset());
    CHECK(svc::RecordBodies(false));
    CHECK(svc::Script({Response("CreateModule", kSvcNs, kCreated), ModuleApi(),
                       Response("GetModuleDetails", kModNs, "<ChunkList/>"), Response("SetModuleData", kModNs, "")}));
    Upload run = RunUpload(client.get(), svc::Wide(path), L"");
    CHECK_HR(S_OK, run.hr);
    if (CHECK(svc::Count() == 4)) {
        const long long declared = atoll(svc::HeaderValue("Content-Length", 3).c_str());
        CHECK(declared > static_cast<long long>(size) * 4 / 3);
        CHECK_EQ(declared, svc::BodyLength(3));
    }
    CHECK(!run.progress.empty() && run.progress.back() == std::make_pair(std::string("UploadFile"), 100LL));
    DeleteFileA(path.c_str());
}

// What happens before the service is asked: the handler's failures and
// lists it cannot use end the upload with nothing sent. Needs no sign-in.
TEST_CASE(before_service_upload)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = NewClient();
    CHECK(client);
    if (!client) return;
    const struct {
        const char* name;
        std::wstring file;
        HRESULT hr;
    } rows[] = {
        {"handler failure", WriteFile("held.locked", ""), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {"missing file", svc::Wide(svc::BuildDir()) + L"\\tests\\module\\absent.list",
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"list that does not parse", WriteFile("broken.list", "<m:ChunkList"), E_FAIL},
        {"list without root", WriteFile("empty.list", ""), E_FAIL},
        {"local chunk without ID", WriteFile("noid.list", LocalList("<m:Chunk><m:DataCRC>A</m:DataCRC></m:Chunk>")),
         E_FAIL},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        Upload run = RunUpload(client.get(), row.file, L"M1");
        CHECK_HR(row.hr, run.hr);
        CHECK(!run.module);
        CHECK_EQ(0, svc::Count());
        CHECK(run.progress == (Pairs_t{{"UploadFile", 0}}));
    }
    com_ptr<IXMLDOMNode> module;
    rec::ProgressRecorder progress;
    client->putref_ProgressHandler(&progress);
    rec::Log().clear();
    CHECK_HR(E_POINTER, client->UploadFile(B(L"x").get(), B(L"M1").get(), B(L"").get(), TS_DEFAULT, nullptr));
    CHECK(!rec::Has("progress"));
    client->putref_ProgressHandler(nullptr);
}

// Failures: nothing pretends a missing element is there, and a failing
// upload never reports its 100.
TEST_CASE(upload_failures)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    const std::wstring good = WriteFile("good.list", LocalList(Chunk("a", "AAAA")));
    const struct {
        const char* name;
        std::wstring file;
        const wchar_t* moduleId;
        std::vector<svc::Reply> replies;
        HRESULT hr;
        int requests;
    } rows[] = {
        {"module node without ModuleId", good, L"M1", {Response("GetModule", kSvcNs, "<GetModuleResult/>")}, E_FAIL,
         1},
        {"CreateModule without node", good, L"", {Response("CreateModule", kSvcNs, "")}, E_FAIL, 1},
        {"existing module without stored list", good, L"M1",
         {Response("GetModule", kSvcNs, kExisting), ModuleApi(), Response("GetModuleDetails", kModNs, "")}, E_FAIL, 3},
        {"CreateModule fault", good, L"", {Fault("soap:Server", "No room")}, DISP_E_EXCEPTION, 1},
        {"SetModuleData fault", good, L"M1",
         {Response("GetModule", kSvcNs, kExisting), ModuleApi(), Response("GetModuleDetails", kModNs, "<ChunkList/>"),
          Fault("soap:Server", "No room")},
         DISP_E_EXCEPTION, 4},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        CHECK(svc::Script(row.replies));
        Upload run = RunUpload(client.get(), row.file, row.moduleId);
        CHECK_HR(row.hr, run.hr);
        CHECK(!run.module);
        CHECK_EQ(row.requests, svc::Count());
        CHECK(!run.progress.empty() && run.progress.front() == std::make_pair(std::string("UploadFile"), 0LL));
        CHECK(run.progress.back() != std::make_pair(std::string("UploadFile"), 100LL));
    }
}

// A module the upload made and could not fill goes again: its delete
// follows the failure (or the host's stop), the upload answers with its own
// failure and error information whatever the delete answers, and the next
// try with an empty module id makes the module anew.
TEST_CASE(upload_new_module_failure_deletes_it)
{
    TestHandlerRegistration handler;
    com_ptr<IAltivoClient2> client = SignedInClient();
    // Large enough for SetModuleData to report on its way.
    const std::wstring file =
        WriteFile("unfilled.list", LocalList(Chunk("a", "AAAA", std::string(30000, 'Q')) + Chunk("b", "BBBB")));
    const svc::Reply created = Response("CreateModule", kSvcNs, kCreated);
    const svc::Reply details = Response("GetModuleDetails", kModNs, "<ChunkList/>");
    const svc::Reply deleted = Response("DeleteModule", kSvcNs, "");
    const struct {
        const char* name;
        std::vector<svc::Reply> replies;  // after CreateModule and GetModuleAPI
        bool stop;                        // the host stops SetModuleData mid-way
        HRESULT hr;
        const char* description;          // none: no record
    } rows[] = {
        {"SetModuleData fault", {details, Fault("soap:Server", "No room"), deleted}, false, DISP_E_EXCEPTION,
         "No room"},
        {"GetModuleDetails fault", {Fault("soap:Server", "Busy"), deleted}, false, DISP_E_EXCEPTION, "Busy"},
        {"host stops the upload", {details, deleted}, true, E_ABORT, nullptr},
        {"the delete fails too", {details, Fault("soap:Server", "No room"), Fault("soap:Server", "Cannot delete")},
         false, DISP_E_EXCEPTION, "No room"},
    };
    for (const auto& row : rows) {
        TEST_ROW("%s", row.name);
        CHECK(svc::Reset());
        std::vector<svc::Reply> replies = {created, ModuleApi()};
        replies.insert(replies.end(), row.replies.begin(), row.replies.end());
        CHECK(svc::Script(replies));
        rec::ProgressRecorder progress;
        if (row.stop)
            progress.answer = [&](long value) {
                return progress.operations.back() == L"SetModuleData" && value > 0 && value < 98 ? E_ABORT : S_OK;
            };
        client->putref_ProgressHandler(&progress);
        com_ptr<IXMLDOMNode> module;
        const HRESULT hr = client->UploadFile(B(file).get(), B(L"").get(), B(L"\\Docs").get(), TS_DEFAULT,
                                              module.put());
        const th::ErrorRecord<std::string> error = th::TakeErrorInfo<std::string>();
        client->putref_ProgressHandler(nullptr);
        CHECK_HR(row.hr, hr);
        CHECK(!module);
        if (row.description) {
            CHECK_STR(row.description, error.description);
            CHECK_STR("Lintrop.AltivoClient_1_0_2.1", error.source);
        } else {
            th::check(!error.present, "no record", __FILE__, __LINE__, error.description);
        }
        // The delete is the last request: the module the upload made, in the
        // session it was made in. (A stopped SetModuleData arrives cut short
        // and takes no reply.)
        CHECK_EQ(static_cast<int>(replies.size()) + (row.stop ? 1 : 0), svc::Count());
        CHECK(Contains(svc::Body(-1), "<DeleteModule xmlns=\"" + kSvcNs +
                                          "\"><SessionID>S1</SessionID><ModuleIDList><string>M9</string>"
                                          "</ModuleIDList></DeleteModule>"));
        CHECK(Contains(svc::Body(0), "<CreateModule "));
        CHECK(progress.operations.empty() || progress.operations.back() != L"UploadFile");
    }

    // The next try makes the module anew and fills it.
    TEST_ROW("retry");
    CHECK(svc::Reset());
    CHECK(svc::Script({created, ModuleApi(), details, Response("SetModuleData", kModNs, "")}));
    Upload run = RunUpload(client.get(), file, L"");
    CHECK_HR(S_OK, run.hr);
    CHECK_STR("M9", ModuleIdOf(run.module.get()));
    CHECK_EQ(4, svc::Count());
}

// The connect dialog that GetModule brings up for a client without a session
// or credentials, cancelled as a person would: the upload ends with
// 0x80041000 and nothing reaches the service (no module is created). Runs
// with a display of its own (tests/harness/with-display).
TEST_CASE(cancel_upload_during_get_module)
{
    TestHandlerRegistration handler;
    host::Window window;
    com_ptr<IAltivoClient2> client = NewClient();
    if (!CHECK(client)) return;
    client->put_ParentWindow(window.handle());
    client->put_PopupWindow(VARIANT_TRUE);
    const std::wstring file = WriteFile("cancel.list", LocalList(Chunk("a", "AAAA")));
    CHECK(svc::Reset());
    const DWORD thread = GetCurrentThreadId();
    Upload run = drive::WhileDriving(
        [&] {
            HWND d = drive::WaitForDialog(thread, "Connect to Corvane", window.hwnd);
            if (!CHECK(d)) return;
            drive::Press(d, IDCANCEL);
        },
        [&] { return RunUpload(client.get(), file, L"M1"); });
    CHECK_HR(static_cast<HRESULT>(0x80041000), run.hr);
    CHECK(!run.module);
    CHECK_EQ(0, svc::Count());
    CHECK(run.progress == (Pairs_t{{"UploadFile", 0}}));
}

// Runs the cases argv[1] selects ("module_", the default; "upload_";
// "before_service_upload"; "cancel_", with a display). Without a silent
// sign-in the program reports itself skipped.
int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    svc::StartWinsock();
    const std::string selector = argc > 1 ? argv[1] : "module_";
    int result = 0;
    HRESULT answer = S_OK;
    com_ptr<IAltivoClient2> probe;
    if (selector != "before_service_upload" && !(probe = SignedInClient("S1", &answer))) {
        printf("SKIP: no silent sign-in in this build (SignIn answered %s)\n", th::hex(answer).c_str());
        result = 77;
    } else {
        result = th::run(selector);
    }
    probe = nullptr;
    CoUninitialize();
    return result;
}
