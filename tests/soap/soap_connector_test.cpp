// HttpConnector30 against the test service: properties, message order, the
// request on the wire, reply framing, statuses, connection failures, TLS
// certificate checks and proxies.
#include "service.h"
#include "soaptest.h"
#include "base/wininet.h"

namespace {

constexpr HRESULT kCannotConnect = HRESULT_FROM_WIN32(12029);  // ERROR_INTERNET_CANNOT_CONNECT
constexpr HRESULT kNameNotResolved = HRESULT_FROM_WIN32(12007); // ERROR_INTERNET_NAME_NOT_RESOLVED
constexpr HRESULT kInvalidCa = HRESULT_FROM_WIN32(12045);       // ERROR_INTERNET_INVALID_CA

HRESULT Put(ISoapConnector* c, const wchar_t* name, const VARIANT& value)
{
    unique_bstr n = Bstr(name);
    return c->put_Property(n.get(), value);
}

HRESULT PutText(ISoapConnector* c, const wchar_t* name, const std::wstring& text)
{
    return Put(c, name, *lintrop::variant_of(text.c_str()).get());
}

unique_variant Get(ISoapConnector* c, const wchar_t* name)
{
    unique_variant v;
    unique_bstr n = Bstr(name);
    CHECK_HR(S_OK, c->get_Property(n.get(), v.put()));
    return v;
}

// A property value as type and text: "I4 30000", "BOOL -1", "BSTR text".
std::wstring Shown(const unique_variant& v)
{
    switch (V_VT(v.get())) {
    case VT_I4: return L"I4 " + std::to_wstring(V_I4(v.get()));
    case VT_BOOL: return L"BOOL " + std::to_wstring(V_BOOL(v.get()));
    case VT_BSTR: return L"BSTR " + std::wstring(V_BSTR(v.get()), SysStringLen(V_BSTR(v.get())));
    default: return L"type " + std::to_wstring(V_VT(v.get()));
    }
}

com_ptr<ISoapConnector> Connector(const std::wstring& url)
{
    com_ptr<ISoapConnector> c = Create<ISoapConnector>(CLSID_HttpConnector30, IID_ISoapConnector);
    if (c) CHECK_HR(S_OK, PutText(c.get(), L"EndPointURL", url));
    return c;
}

// One message: Connect, BeginMessage, the request bytes into InputStream, EndMessage.
HRESULT Send(ISoapConnector* c, const std::string& request)
{
    RETURN_IF_FAILED(c->Connect());
    RETURN_IF_FAILED(c->BeginMessage());
    com_ptr<IStream> input;
    RETURN_IF_FAILED(c->get_InputStream(input.put()));
    ULONG written = 0;
    if (!request.empty()) RETURN_IF_FAILED(input->Write(request.data(), static_cast<ULONG>(request.size()), &written));
    return c->EndMessage();
}

// The reply bytes from the OutputStream's current position.
std::string Reply(ISoapConnector* c)
{
    com_ptr<IStream> output;
    CHECK_HR(S_OK, c->get_OutputStream(output.put()));
    return StreamBytes(output.get());
}

svc::Reply Scripted(int status, const std::string& body) { return svc::Xml(body, status); }

// `data` (below 64 KB) in the gzip format, as one stored deflate block.
std::string Gzip(const std::string& data)
{
    auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    const uint32_t n = static_cast<uint32_t>(data.size());
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x01", 11) + le(n, 2) + le(~n & 0xFFFF, 2) + data +
           le(~crc, 4) + le(n, 4);
}

} // namespace

TEST_CASE(properties_by_name_without_letter_case)
{
    com_ptr<ISoapConnector> c = Create<ISoapConnector>(CLSID_HttpConnector30, IID_ISoapConnector);
    if (!c) return;
    const struct {
        const wchar_t* name;
        const wchar_t* shown;
    } defaults[] = {{L"timeout", L"I4 30000"},
                    {L"ENABLEAUTOPROXY", L"BOOL 0"},
                    {L"EndPointUrl", L"BSTR "},
                    {L"proxyServer", L"BSTR "},
                    {L"soapaction", L"BSTR "}};
    for (const auto& d : defaults) CHECK_TEXT(d.shown, Shown(Get(c.get(), d.name)));

    // Values are converted to the property's type: a text, or else a number.
    const struct {
        const wchar_t* put;
        const wchar_t* text;
        long number;
        const wchar_t* get;
        const wchar_t* shown;
    } puts[] = {
        {L"EndPointURL", L"http://127.0.0.1:1/x", 0, L"endpointurl", L"BSTR http://127.0.0.1:1/x"},
        {L"proxyserver", L"<CURRENT_USER>", 0, L"ProxyServer", L"BSTR <CURRENT_USER>"},
        {L"SOAPACTION", L"urn:s/GetModule", 0, L"SoapAction", L"BSTR urn:s/GetModule"},
        {L"Timeout", L"5000", 0, L"TIMEOUT", L"I4 5000"},
        {L"EnableAutoProxy", nullptr, 1, L"enableautoproxy", L"BOOL -1"},
        {L"EnableAutoProxy", L"false", 0, L"EnableAutoProxy", L"BOOL 0"},
        {L"Timeout", nullptr, 250, L"Timeout", L"I4 250"},
    };
    for (const auto& p : puts) {
        unique_variant value = lintrop::variant_of(p.text ? p.text : L"");
        if (!p.text) {
            V_VT(value.put()) = VT_I4;
            V_I4(value.get()) = p.number;
        }
        CHECK_HR(S_OK, Put(c.get(), p.put, *value.get()));
        CHECK_TEXT(p.shown, Shown(Get(c.get(), p.get)));
    }
}

TEST_CASE(bad_property_names_and_values_are_refused)
{
    com_ptr<ISoapConnector> c = Create<ISoapConnector>(CLSID_HttpConnector30, IID_ISoapConnector);
    if (!c) return;
    unique_variant v;
    unique_bstr unknown = Bstr(L"AuthUser");
    CHECK_HR(E_INVALIDARG, c->get_Property(unknown.get(), v.put()));
    CHECK_HR(E_INVALIDARG, c->put_Property(unknown.get(), *lintrop::variant_of(L"x").get()));
    CHECK_HR(E_INVALIDARG, c->get_Property(nullptr, v.put()));
    CHECK_HR(E_POINTER, c->get_Property(unknown.get(), nullptr));
    CHECK_HR(DISP_E_TYPEMISMATCH, PutText(c.get(), L"Timeout", L"soon"));
    CHECK_HR(E_INVALIDARG, PutText(c.get(), L"Timeout", L"-1"));
    // A line break in a value would write header lines of its own.
    for (const wchar_t* name : {L"SoapAction", L"EndPointURL", L"ProxyServer"})
        CHECK_HR(E_INVALIDARG, PutText(c.get(), name, L"urn:a\r\nX-Injected: 1"));
    CHECK_TEXT(L"BSTR ", Shown(Get(c.get(), L"SoapAction")));
}

TEST_CASE(connect_needs_an_http_endpoint)
{
    for (const wchar_t* url : {L"", L"not a url", L"ftp://127.0.0.1/x", L"file:///C:/x", L"http:///nohost"}) {
        com_ptr<ISoapConnector> c = Connector(url);
        if (!c) return;
        CHECK_HR(SOAPTK_E_CONNECT, c->Connect());
        CHECK_HR(SOAPTK_E_NOT_CONNECTED, c->BeginMessage());
    }
    com_ptr<ISoapConnector> none = Create<ISoapConnector>(CLSID_HttpConnector30, IID_ISoapConnector);
    if (none) CHECK_HR(SOAPTK_E_CONNECT, none->Connect());
}

TEST_CASE(message_calls_out_of_order)
{
    CHECK(svc::Reset());
    com_ptr<ISoapConnector> c = Connector(svc::WUrl("http", "/order"));
    if (!c) return;
    com_ptr<IStream> stream;
    CHECK_HR(SOAPTK_E_NOT_CONNECTED, c->BeginMessage());
    CHECK_HR(SOAPTK_E_NOT_CONNECTED, c->EndMessage());
    CHECK_HR(S_OK, c->Connect());
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->EndMessage());
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->get_InputStream(stream.put()));
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->get_OutputStream(stream.put()));
    CHECK(!stream);
    CHECK_HR(S_OK, c->BeginMessage());
    CHECK_HR(S_OK, c->EndMessage());
    // The message is used up; its reply stays until the next message starts.
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->EndMessage());
    CHECK_HR(S_OK, c->get_OutputStream(stream.put()));
    CHECK_HR(S_OK, c->BeginMessage());
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->get_OutputStream(stream.put()));
    CHECK_HR(S_OK, c->Reset());
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->get_InputStream(stream.put()));
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->EndMessage());
    CHECK_EQ(1, svc::Count());
    CHECK_HR(E_POINTER, c->get_InputStream(nullptr));
}

TEST_CASE(request_on_the_wire)
{
    const std::string small = Envelope("<m:Op xmlns:m=\"urn:m\">caf\xC3\xA9</m:Op>");
    const std::string large = Envelope("<m:Op xmlns:m=\"urn:m\">" + std::string(200000, 'x') + "</m:Op>");
    const struct {
        const char* path;
        const wchar_t* action; // none: the property is never set
        std::string body;
        const char* soapAction;
    } cases[] = {
        {"/svc/asmx?op=1", L"http://service.example/schema/altivo/GetModule", small,
         "\"http://service.example/schema/altivo/GetModule\""},
        {"/", nullptr, large, "\"\""},
        {"/empty", L"urn:x", "", "\"urn:x\""},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.path);
        CHECK(svc::Reset());
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", c.path));
        if (!connector) return;
        if (c.action) CHECK_HR(S_OK, PutText(connector.get(), L"SoapAction", c.action));
        CHECK_HR(S_OK, Send(connector.get(), c.body));
        std::vector<std::string> lines = svc::HeadLines();
        CHECK(!lines.empty() && lines[0] == std::string("POST ") + c.path + " HTTP/1.1");
        CHECK(svc::HeaderValue("SOAPAction") == c.soapAction);
        CHECK(svc::HeaderValue("Content-Type") == "text/xml; charset=\"UTF-8\"");
        CHECK(svc::HeaderValue("Content-Length") == std::to_string(c.body.size()));
        CHECK(svc::Body() == c.body);
        CHECK_EQ(1, svc::Count());
    }
}

TEST_CASE(reply_entity_with_and_without_length)
{
    const std::string body = Envelope("<m:R xmlns:m=\"urn:m\">" + std::string(50000, 'r') + "</m:R>");
    svc::Reply withLength = Scripted(200, body), withoutLength = Scripted(200, body), trickled = Scripted(200, body),
               chunked = Scripted(200, "");
    withoutLength.contentLength = "none";
    trickled.contentLength = "none";
    trickled.chunk = 16384;
    trickled.pauseMs = 5;
    chunked.contentLength = "none";
    chunked.headers = {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}};
    chunked.body = "10\r\n" + body.substr(0, 16) + "\r\n" + "ab\r\n" + body.substr(16, 0xab) + "\r\n0\r\n\r\n";
    // Compressed: Content-Length is the compressed size.
    svc::Reply gzipped = Scripted(200, Gzip(body));
    gzipped.headers = {{"Content-Type", "text/xml"}, {"Content-Encoding", "gzip"}};
    const struct {
        const char* name;
        svc::Reply reply;
        std::string expected;
    } cases[] = {
        {"Content-Length", withLength, body},
        {"no Content-Length", withoutLength, body},
        {"arriving in pieces", trickled, body},
        {"chunked", chunked, body.substr(0, 16 + 0xab)},
        {"empty entity", Scripted(200, ""), ""},
        {"gzip", gzipped, body},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        CHECK(svc::Reset());
        CHECK(svc::Script(c.reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/reply"));
        if (!connector) return;
        CHECK_HR(S_OK, Send(connector.get(), "<x/>"));
        // Positioned at its start: a plain read gives the whole entity.
        CHECK(Reply(connector.get()) == c.expected);
        CHECK(svc::HeaderValue("Accept-Encoding") == "gzip");
    }
}

// A reply envelope of 2,892 bytes and its gzip forms as zlib writes them
// (level 9): with dynamic codes, and with the fixed codes.
std::string CompressedReplyBody()
{
    std::string inner = "<m:R xmlns:m=\"urn:m\">";
    for (int i = 0; i < 120; ++i)
        inner += "<m:C ID='" + std::to_string(i) + "'>" + std::to_string(i * i % 9973) + "</m:C>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
           inner + "</m:R></soap:Body></soap:Envelope>";
}
const char kGzipDynamic[] =
    "1f8b08000000000002036596cd6e1b310c845fc5d8cb9e1a4ba27e28c3de00fd39f49a370852370910db419c06eddb77c648d15673316c5a"
    "cbe5270d87da5eff3c3caddef62fe7c7d37137c5ab30adf6c7bbd3b7c7e3fd6efaf1fafd834fd7cbf67cba7dde7c39beed9f4ecffb151e39"
    "9e378ceda687d7d7e7cd7a7dbe7bd81f6ecf57f88bf1abd3cbfd9a5fd6fbf787d6d37b968fa76fbf96ed6173f39ee680d7bc1c378789c14f"
    "abaf9f77739897b05de3d7df509c973884d2bce42164f3d28750c68375889579496588d579b1715dc31bc67c3e2f757c6d9f171fab8b8088"
    "4130c891642d50621eb34663e9e3fb2381fa5869249230c54a50590bace492176096a486ce6d919d075b16b604b69c652d8fc9c7bc096c25"
    "8d3524b09536d69bc056852d81adea5ab035cd0bb6a635f0d8a45e035b1736035b977d309e5b904d331e5c901d369e5c94e3b04249089f55"
    "86e5a00d80d14415e617054925408c45f496a9cd2a9099e2aca2e44cca26a2cfa474e98f7cd1a7b452a6408350662a344a83664a3405c90d"
    "ca64412a0165ca61acbb04aa5f280b2853d5d5a04c4d721763b348250594a9abb180d294b2d05ca2ec4969979693dcec4493fd2e6cc52ca7"
    "53033b54282b28adc9c957509a8b4e2a28ad8baa6a669f8b062b28b32ab682329be8bbd245b374430565aed23b1594b949a7353a8eb66503"
    "6509d2c30d94254ac3379a8e893b34ba4e162b69a02cea3badd2a37435284bd7dc1c17412be9b434a9db03878b503a286b913df14407941d"
    "74505697fd7650b620a7e3858629940eca6672f24e7b2da213a7bf36519583b275d1600f1c9742d941e949f4dd135d5a472e28bd4aef7450"
    "ba4ba7f5425317ca0e4ad427ab41d9b3f47c77ce0071880ecaee41e73feda74994ee935cc29c92a639789642130329b3499893249424f1cb"
    "28a9ba9eb344858fd175b97868359c263d48f1bceaa4a8acbcec245896c469b5a5497e5e7852d3bb0daf3c7055a99f971e4bcacb6b0f5eab"
    "ebe9b72d6a7e1a6e2f5a0fbd28fa9ffaf17983cf7f2eb1ebffaec5cb6f27f73af24c0b0000";
const char kGzipFixed[] =
    "1f8b0800000000000203b3b1afc8cd51284b2d2acecccfb35532d433505248cd4bce4fc9cc4bb7552a2d49d3b550b2b7b329ce4f2cb072cd"
    "2b4bcdc92f4855006ac92bb60289d92a6594941458e9eb172767a4e62616eb01a540e27af945e9fa20867e2a5493be12d414a7fc944a3b9b"
    "5cab20a831b9406b8af2ac72954082ce0a9e2eb6ea06ea760636fa401e42c850ddce104dc848ddce044dc858ddce124dc804a8d10c4dcc54"
    "ddcec8144dcc4cddce185d9d39d00674f32cd4edccd0adb554b7b340779d21d013860618de00f9c308432dd02b8626e8a61a1a839c8e6ebf"
    "21c84396e82e35047909c34f8666208f62a8057acbc802c35ca0c78c8d30dc60090a168c9007facd04c36f4640bf999860a805459305bab9"
    "4640bf991aa1bbc108e837537374f71a01fd6686e13723a0dfcc30d502fd668e692ed06fe6986e00451b867b8d817eb3c4f09b31d06f9618"
    "e1600c8a37038c403306459c0146081b8362ce10233a8c4d414902c37fc66620618c8836067ad0d0182355185b805310864b805e3434c548"
    "6f26a0b46986e1491350e234c348c926205f9a63247a13902f2d30f28709387d62642513500235c0f0a50928851a6264501350123532c030"
    "1be84b2363030c97007d69646280ee6e530350eac7f0a529d097466698aa81be3432c730dbd4189459305c620af4a5912566c102f4a531a6"
    "2f4d41858b214698989a83b31c86d9a09c688c11dea6a0ac6882113b6606a01c8ae14b33a02f8dcd3162de0ce84b630b8c746206f4a5b125"
    "46aa323301e5738c346806f4a509668a3503fad2c418237d9b814a51138cdc6006f4a5891946de3103fad2c41c23a799834a1ccc6c690ef4"
    "a5a901461e3607fad2d41023c39b830a1d638cd2c11c54ea98601425e6405f9a62963be666a0320a5335d097a696986683aa0b034c975882"
    "8a340c775b18802a170c5f5a007d69668a11261646a0121023042d80be34b3c0086f0ba02fcd0d3062c7c214546062f8d202e84b73638c98"
    "b70015afa618e9c40254be9a63a42a0ba02fcd2d31d2a0a501a8bac4f0a525d097164618e9dbd208544a6356b9405f5a9861e41d4ba02f2d"
    "2c30729aa529a850c7f0a525d09740f761a806fad2d20423cf5b5a80ea008c12c212e84b4b0b03ccfa1f54fc986388824a1f230b0c61502d"
    "698c6906282e317c636800f2a589318630a826313035c2100757256698ea41750966c207565de08607a66b40b589a50186e3414d1d23434c"
    "bf821a3b46c0220b431c54d49a9a63980f6af0189963b66d404d1e60a98ae17e50a3c7d808d3bfa0660fd05a4cf5a0f2d6dc10d37c50816b"
    "698ae91e5059646801733f900c0292488d587d9466b11d0027f73af24c0b0000";

std::string FromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

// Compressed replies are decoded whole or not at all: a stream cut short
// (its Content-Length matching what was sent) is a cut reply, a broken one
// a decoding failure; neither gives a reply stream.
TEST_CASE(compressed_reply_decoded_whole_or_failing)
{
    const std::string body = CompressedReplyBody(), dynamic = FromHex(kGzipDynamic), fixed = FromHex(kGzipFixed);
    const HRESULT cut = lintrop::kReplyCutShort, broken = static_cast<HRESULT>(0x80072F8F);
    std::string badCrc = dynamic;
    badCrc[badCrc.size() - 6] ^= 1;
    const struct {
        const char* name;
        std::string entity;
        const char* coding;
        HRESULT expected;
    } cases[] = {
        {"dynamic codes", dynamic, "gzip", S_OK},
        {"fixed codes", fixed, "x-gzip", S_OK},
        {"two members", Gzip(body.substr(0, 1000)) + Gzip(body.substr(1000)), "gzip", S_OK},
        {"60 per cent of the bytes", dynamic.substr(0, dynamic.size() * 6 / 10), "gzip", cut},
        {"all but the length in the trailer", dynamic.substr(0, dynamic.size() - 4), "gzip", cut},
        {"the header only", dynamic.substr(0, 10), "gzip", cut},
        {"a stored block cut", Gzip(body).substr(0, 2000), "gzip", cut},
        {"check value wrong", badCrc, "gzip", broken},
        {"bytes after the stream", dynamic + "junk", "gzip", broken},
        {"not gzip at all", body, "gzip", broken},
        {"a coding never asked for", dynamic, "br", broken},
    };
    for (const auto& c : cases) {
        TEST_ROW("%s", c.name);
        svc::Reply reply = Scripted(200, c.entity);
        reply.headers = {{"Content-Type", "text/xml"}, {"Content-Encoding", c.coding}};
        CHECK(svc::Reset());
        CHECK(svc::Script(reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/reply"));
        if (!connector) return;
        CHECK_HR(c.expected, Send(connector.get(), "<x/>"));
        if (c.expected == S_OK) {
            CHECK(Reply(connector.get()) == body);
        } else {
            com_ptr<IStream> output;
            CHECK_HR(SOAPTK_E_NO_MESSAGE, connector->get_OutputStream(output.put()));
        }
    }
}

// The reply ceiling: a declared length above it is refused before reading.
TEST_CASE(declared_length_above_the_ceiling_is_refused)
{
    for (const std::string& length : {std::string("4294967295"), std::to_string(lintrop::kMaxReplySize + 1)}) {
        TEST_ROW("%s", length.c_str());
        svc::Reply reply = Scripted(200, Envelope("<m:R xmlns:m=\"urn:m\">small</m:R>"));
        reply.contentLength = length;
        CHECK(svc::Reset());
        CHECK(svc::Script(reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/reply"));
        if (!connector) return;
        SetErrorInfo(0, nullptr);
        CHECK_HR(lintrop::kReplyTooLarge, Send(connector.get(), "<x/>"));
        const std::string why = th::TakeErrorInfo<std::string>().description;
        th::check(th::Contains(why, "limit of " + std::to_string(lintrop::kMaxReplySize) + " bytes"), "description",
                  __FILE__, __LINE__, why);
    }
}

// A reply that trickles (one byte a second) ends the message with the
// time-out's code once a window passes with too few bytes, whatever the
// Timeout property; one that keeps the pace is read whole. The window is
// shortened here.
TEST_CASE(reply_that_trickles_ends_the_message)
{
    th::EnvironmentFor pace(L"LINTROP_REPLY_PACE", svc::kShortPace);
    const std::string body = Envelope("<m:R xmlns:m=\"urn:m\">" + std::string(4000, 'r') + "</m:R>");
    for (const svc::Pace& row : svc::Paces()) {
        TEST_ROW("%s", row.what);
        svc::Reply reply = Scripted(200, body);
        reply.chunk = row.chunk;
        reply.pauseMs = row.pauseMs;
        CHECK(svc::Reset());
        CHECK(svc::Script(reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/slow"));
        if (!connector) return;
        SetErrorInfo(0, nullptr);
        const ULONGLONG start = GetTickCount64();
        CHECK_HR(row.tooSlow ? lintrop::kExchangeTimedOut : S_OK, Send(connector.get(), "<x/>"));
        const ULONGLONG spent = GetTickCount64() - start;
        if (!row.tooSlow) {
            CHECK(Reply(connector.get()) == body);
            continue;
        }
        const std::string why = th::TakeErrorInfo<std::string>().description;
        th::check(th::Contains(why, svc::kShortPaceText), "description", __FILE__, __LINE__, why);
        th::check(spent < 30000, "time", __FILE__, __LINE__, std::to_string(spent) + " ms");
        com_ptr<IStream> output;
        CHECK_HR(SOAPTK_E_NO_MESSAGE, connector->get_OutputStream(output.put()));
    }
}

// The Timeout property reaches the exchange: a server silent before its
// headers or in the middle of its body ends the message with a failure.
TEST_CASE(silent_server_ends_the_message)
{
    svc::SilentListener silent;
    if (!CHECK(silent)) return;
    svc::Reply stalled = Scripted(200, Envelope("<m:R xmlns:m=\"urn:m\">" + std::string(5000, 'r') + "</m:R>"));
    stalled.chunk = 1000;
    stalled.pauseMs = 20000;
    CHECK(svc::Reset());
    CHECK(svc::Script(stalled));
    for (const std::wstring& url : {silent.Url("/m"), svc::WUrl("http", "/reply")}) {
        com_ptr<ISoapConnector> connector = Connector(url);
        if (!connector) return;
        unique_variant ms;
        V_VT(ms.get()) = VT_I4;
        V_I4(ms.get()) = 2000;
        CHECK_HR(S_OK, Put(connector.get(), L"Timeout", *ms.get()));
        HRESULT hr = Send(connector.get(), "<x/>");
        TEST_ROW("%s", th::narrow(url.c_str()).c_str());
        CHECK_MSG(FAILED(hr), th::hex(hr));
    }
}

TEST_CASE(status_200_and_500_succeed_others_fail)
{
    const struct {
        int status;
        HRESULT expected;
    } cases[] = {
        {200, S_OK}, {500, S_OK}, {202, SOAPTK_E_HTTP_STATUS}, {302, SOAPTK_E_HTTP_STATUS},
        {400, SOAPTK_E_HTTP_STATUS}, {401, SOAPTK_E_HTTP_STATUS}, {404, SOAPTK_E_HTTP_STATUS},
        {502, SOAPTK_E_HTTP_STATUS}, {503, SOAPTK_E_HTTP_STATUS},
    };
    const std::string fault = Envelope("<soap:Fault><faultstring>no</faultstring></soap:Fault>");
    for (const auto& c : cases) {
        TEST_ROW("%s", std::to_string(c.status).c_str());
        CHECK(svc::Reset());
        svc::Reply reply = Scripted(c.status, fault);
        if (c.status == 302 || c.status == 401)
            reply.headers = {{"Content-Type", "text/xml"},
                             {c.status == 302 ? "Location" : "WWW-Authenticate",
                              c.status == 302 ? svc::Url("http", "/elsewhere") : "Basic realm=\"x\""}};
        CHECK(svc::Script({reply, reply}));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/status"));
        if (!connector) return;
        CHECK_HR(c.expected, Send(connector.get(), "<x/>"));
        com_ptr<IStream> output;
        CHECK_HR(c.expected == S_OK ? S_OK : SOAPTK_E_NO_MESSAGE, connector->get_OutputStream(output.put()));
        if (c.expected == S_OK) CHECK(StreamBytes(output.get()) == fault);
        // Neither a redirect nor an authentication request is followed.
        CHECK_EQ(1, svc::Count());
    }
}

TEST_CASE(connection_failures_give_the_wininet_error)
{
    CHECK(svc::Reset());
    com_ptr<ISoapConnector> closed =
        Connector(L"http://127.0.0.1:" + std::to_wstring(svc::ClosedPort()) + L"/x");
    if (closed) CHECK_HR(kCannotConnect, Send(closed.get(), "<x/>"));
    com_ptr<ISoapConnector> unknownHost = Connector(L"http://no-such-host.invalid/x");
    if (unknownHost) CHECK_HR(kNameNotResolved, Send(unknownHost.get(), "<x/>"));

    // A reply cut before its declared length ends.
    svc::Reply cut = Scripted(200, Envelope(std::string(20000, 'c')));
    cut.closeAfter = 1000;
    CHECK(svc::Script(cut));
    com_ptr<ISoapConnector> c = Connector(svc::WUrl("http", "/cut"));
    if (!c) return;
    HRESULT hr = Send(c.get(), "<x/>");
    // WinInet reports the cut as its own error, or as the socket's reset (10054)
    // when the reset overtakes the read.
    th::check(FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32, "a Win32 failure", __FILE__, __LINE__, th::hex(hr));
    com_ptr<IStream> output;
    CHECK_HR(SOAPTK_E_NO_MESSAGE, c->get_OutputStream(output.put()));
}

TEST_CASE(https_checks_the_certificate)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Scripted(200, Envelope("<ok/>"))));
    com_ptr<ISoapConnector> trusted = Connector(svc::WUrl("https", "/tls"));
    if (!trusted) return;
    CHECK_HR(S_OK, Send(trusted.get(), "<secure/>"));
    CHECK(Reply(trusted.get()) == Envelope("<ok/>"));
    CHECK(svc::Listener() == "https");
    CHECK(svc::Body() == "<secure/>");

    CHECK(svc::Reset());
    com_ptr<ISoapConnector> untrusted = Connector(svc::WUrl("https_untrusted", "/tls"));
    if (!untrusted) return;
    CHECK_HR(kInvalidCa, Send(untrusted.get(), "<secret/>"));
    CHECK_EQ(0, svc::Count());
}

TEST_CASE(named_proxy_and_current_user_proxy)
{
    const std::wstring proxy = L"127.0.0.1:" + std::to_wstring(svc::Port("http"));
    const std::wstring endpoint = L"http://soap-proxy.invalid/via?x=1";
    // The absolute URL in the request line (WinInet names the default port).
    auto viaProxy = [] {
        std::vector<std::string> lines = svc::HeadLines();
        return !lines.empty() && (lines[0] == "POST http://soap-proxy.invalid/via?x=1 HTTP/1.1" ||
                                  lines[0] == "POST http://soap-proxy.invalid:80/via?x=1 HTTP/1.1");
    };

    // A named proxy takes the request with the absolute URL.
    CHECK(svc::Reset());
    com_ptr<ISoapConnector> named = Connector(endpoint);
    if (!named) return;
    CHECK_HR(S_OK, PutText(named.get(), L"ProxyServer", proxy));
    CHECK_HR(S_OK, Send(named.get(), "<p/>"));
    CHECK(viaProxy());

    // "<CURRENT_USER>" takes the user's settings; without it the connector goes direct.
    th::UserProxy settings(proxy);
    CHECK(svc::Reset());
    com_ptr<ISoapConnector> user = Connector(endpoint);
    com_ptr<ISoapConnector> direct = Connector(endpoint);
    if (!user || !direct) return;
    CHECK_HR(S_OK, PutText(user.get(), L"ProxyServer", L"<CURRENT_USER>"));
    CHECK_HR(S_OK, Send(user.get(), "<u/>"));
    CHECK(viaProxy());
    CHECK(svc::Body() == "<u/>");
    CHECK_HR(kNameNotResolved, Send(direct.get(), "<d/>"));
    CHECK_EQ(1, svc::Count());
}

TEST_MAIN()
