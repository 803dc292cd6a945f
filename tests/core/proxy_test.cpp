// Both routes through the user's system proxy (a logging proxy on loopback,
// tests/core/proxy.py, which runs this program): no byte of an https request's
// entity reaches the proxy outside TLS, and plain http goes through it.
#include <cstdio>
#include <cstdlib>

#include "check.h"
#include "core/soapcall.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

std::string ProxyAddress()
{
    const char* address = getenv("LINTROP_PROXY");
    return address ? address : "";
}

// One connection as the proxy saw it.
struct Seen {
    std::string kind, target;
    long long bytes = 0;
    bool tls = false;
    bool clear = false;
};

// A request made to the proxy itself, over plain Winsock.
std::string AskProxy(const std::string& path)
{
    std::string reply;
    const std::string address = ProxyAddress();
    const size_t colon = address.rfind(':');
    if (!svc::StartWinsock() || colon == std::string::npos) return reply;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(atoi(address.c_str() + colon + 1)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        send(s, request.data(), static_cast<int>(request.size()), 0);
        char b[4096];
        int n;
        while ((n = recv(s, b, sizeof b, 0)) > 0) reply.append(b, static_cast<size_t>(n));
    }
    closesocket(s);
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::vector<Seen> ProxyLog()
{
    std::vector<Seen> out;
    const std::string text = AskProxy("/_proxy/log");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        char kind[16] = {}, target[128] = {};
        long long bytes = 0;
        int tls = 0, clear = 0;
        if (sscanf(text.substr(at, end - at).c_str(), "%15s %127s %lld %d %d", kind, target, &bytes, &tls, &clear) ==
            5)
            out.push_back({kind, target, bytes, tls != 0, clear != 0});
        at = end + 1;
    }
    return out;
}

int CountKind(const std::vector<Seen>& log, const char* kind)
{
    int n = 0;
    for (const Seen& s : log) n += s.kind == kind;
    return n;
}

// No connection carried request text in the clear, and every tunnel that
// carried anything opened with TLS.
void CheckNothingInTheClear(const char* what)
{
    TEST_ROW("%s", what);
    for (const Seen& s : ProxyLog()) {
        CHECK_MSG(!s.clear || s.kind == "http", "request text in the clear to " + s.target);
        if (s.kind == "connect")
            CHECK_MSG(s.bytes == 0 || s.tls, std::to_string(s.bytes) + " bytes without TLS to " + s.target);
    }
}

const std::string kSignInBody = "<UserName>u@example.com</UserName><Password>pw-secret</Password>";

std::string SignInReply()
{
    return ReplyEnvelope("<SignInResponse><SessionID>s-proxy</SessionID></SignInResponse>");
}

HRESULT SignIn(const char* listener, com_ptr<IXMLDOMDocument>& doc)
{
    doc.reset();
    return SoapCall(svc::WUrl(listener, "/svc").c_str(), L"SignIn", kServiceNs, W(kSignInBody), nullptr, 1,
                    doc.put());
}

// A body sent in many writes, as a module's data goes out.
class ModuleData : public BodySource {
public:
    uint64_t Length() const override { return 20000; }
    HRESULT Read(char* out, size_t count) override
    {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>('a' + (offset_++ % 26));
        return S_OK;
    }

private:
    uint64_t offset_ = 0;
};

com_ptr<ISoapConnector> Connector(const std::wstring& url)
{
    com_ptr<ISoapConnector> connector;
    CHECK_HR(S_OK, create_instance(CLSID_HttpConnector30, IID_ISoapConnector, connector));
    if (!connector) return connector;
    for (auto [name, value] : {std::pair<const wchar_t*, const wchar_t*>{L"EndPointURL", url.c_str()},
                               {L"ProxyServer", L"<CURRENT_USER>"}}) {
        unique_bstr n = unique_bstr::copy(name);
        CHECK_HR(S_OK, connector->put_Property(n.get(), *variant_of(value).get()));
    }
    CHECK_HR(S_OK, connector->Connect());
    return connector;
}

HRESULT ConnectorCall(const char* listener, com_ptr<ISoapReader>& reader)
{
    com_ptr<ISoapConnector> connector = Connector(svc::WUrl(listener, "/svc"));
    if (!connector) return E_UNEXPECTED;
    com_ptr<ISoapSerializer> serializer;
    RETURN_IF_FAILED(SoapBegin(connector.get(), L"SignIn", kServiceNs, nullptr, serializer.put()));
    unique_bstr body = unique_bstr::copy(W(kSignInBody).c_str());
    RETURN_IF_FAILED(serializer->WriteXml(body.get()));
    reader.reset();
    return SoapFinish(connector.get(), serializer.get(), nullptr, L"SignIn", reader.put());
}

bool Ready()
{
    return CHECK(!ProxyAddress().empty()) && CHECK(svc::Reset()) && CHECK(!AskProxy("/_proxy/reset").empty());
}

} // namespace

// The direct route's https sign-in and module data, which the platform would
// write into an unsecured tunnel: refused before the first entity byte,
// with the security channel's code and the proxy named.
TEST_CASE(direct_https_through_an_unsecured_tunnel_sends_no_entity)
{
    if (!Ready()) return;
    th::UserProxy proxy(svc::Wide(ProxyAddress()));
    CHECK(svc::Script({svc::Xml(SignInReply()), svc::Xml(SignInReply())}));

    com_ptr<IXMLDOMDocument> doc;
    const HRESULT hr = SignIn("https", doc);
    const std::string why = th::TakeErrorInfo<std::string>().description;
    if (CountKind(ProxyLog(), "connect") == 0) SKIP("the platform did not send the request through the proxy");
    if (hr == S_OK) {
        // A platform that secures its tunnel: then the reply is a real one.
        CHECK(doc);
    } else {
        CHECK_HR(kInsecureChannel, hr);
        CHECK(!doc);
        th::check(th::Contains(why, ProxyAddress()), "description", __FILE__, __LINE__, why);
    }
    CheckNothingInTheClear("sign-in");

    com_ptr<ISoapReader> reader;
    ModuleData data;
    const HRESULT sent = SoapCall(svc::WUrl("https", "/module").c_str(), L"SetModuleData", kModuleNs, data,
                                  nullptr, 98, reader.put());
    th::check(sent == S_OK || sent == kInsecureChannel, "module data", __FILE__, __LINE__, th::hex(sent));
    CheckNothingInTheClear("module data");
    // The service heard nothing of either, or only over TLS.
    if (hr != S_OK) CHECK_EQ(0, svc::Count());
}

// The connector route sends the request inside the platform's one send
// call, which tunnels: it goes through the proxy over TLS.
TEST_CASE(connector_https_through_the_proxy_goes_over_tls)
{
    if (!Ready()) return;
    th::UserProxy proxy(svc::Wide(ProxyAddress()));
    CHECK(svc::Script(svc::Xml(SignInReply())));
    com_ptr<ISoapReader> reader;
    const HRESULT hr = ConnectorCall("https", reader);
    const std::vector<Seen> log = ProxyLog();
    if (CountKind(log, "connect") == 0) SKIP("the platform did not send the request through the proxy");
    CHECK_HR(S_OK, hr);
    CHECK(reader);
    CheckNothingInTheClear("connector");
    CHECK_EQ(1, svc::Count());
}

// Plain http goes through the proxy on both routes and keeps working.
TEST_CASE(plain_http_through_the_proxy)
{
    if (!Ready()) return;
    th::UserProxy proxy(svc::Wide(ProxyAddress()));
    CHECK(svc::Script({svc::Xml(SignInReply()), svc::Xml(SignInReply())}));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SignIn("http", doc));
    CHECK(doc);
    com_ptr<ISoapReader> reader;
    CHECK_HR(S_OK, ConnectorCall("http", reader));
    CHECK(reader);
    CHECK_EQ(2, CountKind(ProxyLog(), "http"));
    CHECK_EQ(2, svc::Count());
}

// Without a proxy, https on the direct route goes straight to the service.
TEST_CASE(direct_https_without_a_proxy)
{
    if (!Ready()) return;
    th::UserProxy proxy(L"");
    CHECK(svc::Script(svc::Xml(SignInReply())));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SignIn("https", doc));
    CHECK(doc);
    CHECK_EQ(1, svc::Count());
    CHECK_STR("https", svc::Listener());
    CHECK(ProxyLog().empty());
}

TEST_MAIN()
