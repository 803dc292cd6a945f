// HttpConnector30 against the test service: properties, message order, the
// request on the wire, reply framing, statuses, connection failures, TLS
// certificate checks and proxies.
#include "service.h"
#include "soaptest.h"
#include "core/wininet.h"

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

// The per-user proxy settings that "<CURRENT_USER>" takes; restored on scope exit.
class UserProxy {
public:
    explicit UserProxy(const std::wstring& server)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD enable = 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<BYTE*>(&enable), sizeof enable);
        RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    }
    ~UserProxy()
    {
        DWORD enable = 0;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<BYTE*>(&enable), sizeof enable);
        RegDeleteValueW(key_, L"ProxyServer");
        RegCloseKey(key_);
    }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    HKEY key_ = nullptr;
};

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
        th::current() = c.path;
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
    th::current() = "request_on_the_wire";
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
    // Compressed: Content-Length is the compressed size; WinInet decodes.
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
        th::current() = c.name;
        CHECK(svc::Reset());
        CHECK(svc::Script(c.reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/reply"));
        if (!connector) return;
        CHECK_HR(S_OK, Send(connector.get(), "<x/>"));
        // Positioned at its start: a plain read gives the whole entity.
        CHECK(Reply(connector.get()) == c.expected);
        CHECK(svc::HeaderValue("Accept-Encoding") == "gzip");
    }
    th::current() = "reply_entity_with_and_without_length";
}

// The reply ceiling: a declared length above it is refused before reading.
TEST_CASE(declared_length_above_the_ceiling_is_refused)
{
    for (const std::string& length : {std::string("4294967295"), std::to_string(lintrop::kMaxReplySize + 1)}) {
        th::current() = length.c_str();
        svc::Reply reply = Scripted(200, Envelope("<m:R xmlns:m=\"urn:m\">small</m:R>"));
        reply.contentLength = length;
        CHECK(svc::Reset());
        CHECK(svc::Script(reply));
        com_ptr<ISoapConnector> connector = Connector(svc::WUrl("http", "/reply"));
        if (!connector) return;
        CHECK_HR(lintrop::kReplyTooLarge, Send(connector.get(), "<x/>"));
    }
    th::current() = "declared_length_above_the_ceiling_is_refused";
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
        th::check(FAILED(hr), th::narrow(url.c_str()).c_str(), __FILE__, __LINE__, th::hex(hr));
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
        th::current() = std::to_string(c.status).c_str();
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
    th::current() = "status_200_and_500_succeed_others_fail";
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
    UserProxy settings(proxy);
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
