// Each way an exchange can fail, on both routes: the code the caller gets,
// the description naming the step that failed and its platform cause, and
// (beneath the direct route's E_FAIL and E_POINTER) the cause kept with the
// error information. The services are raw sockets on loopback that do one
// thing wrong each.
#include <string>
#include <vector>

#include "check.h"
#include "core/soapcall.h"
#include "helpers.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

// What the service does once it has a connection.
enum class Act {
    ResetAfter,  // takes `take` bytes of the request, then resets the connection
    Answer,      // takes the whole request, writes `answer`, then closes
};

struct Service {
    Act act = Act::Answer;
    size_t take = 0;
    std::string answer;
    SOCKET listener = INVALID_SOCKET;
    HANDLE thread = nullptr;
    int port = 0;
};

// The whole request: its head, then as many bytes as its Content-Length says.
void TakeRequest(SOCKET s)
{
    std::string got;
    char b[65536];
    size_t want = std::string::npos;
    while (got.size() < want) {
        const int n = recv(s, b, sizeof b, 0);
        if (n <= 0) return;
        got.append(b, static_cast<size_t>(n));
        const size_t end = got.find("\r\n\r\n");
        if (want == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            std::string lower = got.substr(0, end);
            for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            const size_t at = lower.find("content-length:");
            if (at != std::string::npos) length = strtoul(lower.c_str() + at + 15, nullptr, 10);
            want = end + 4 + length;
        }
    }
}

DWORD WINAPI Serve(void* p)
{
    const Service& service = *static_cast<Service*>(p);
    SOCKET s = accept(service.listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return 1;
    DWORD wait = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    if (service.act == Act::ResetAfter) {
        char b[4096];
        for (size_t taken = 0; taken < service.take;) {
            const int n = recv(s, b, sizeof b, 0);
            if (n <= 0) break;
            taken += static_cast<size_t>(n);
        }
        linger reset = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    } else {
        TakeRequest(s);
        if (!service.answer.empty()) send(s, service.answer.data(), static_cast<int>(service.answer.size()), 0);
        shutdown(s, SD_SEND);
        // A kept-alive connection is not closed by the client: a short wait.
        wait = 500;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        char b[256];
        while (recv(s, b, sizeof b, 0) > 0) {
        }
    }
    closesocket(s);
    return 0;
}

bool Start(Service& service)
{
    service.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (bind(service.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(service.listener, 1) != 0 ||
        getsockname(service.listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return false;
    service.port = ntohs(at.sin_port);
    service.thread = CreateThread(nullptr, 0, Serve, &service, 0, nullptr);
    return service.thread != nullptr;
}

void Stop(Service& service)
{
    if (service.thread) {
        WaitForSingleObject(service.thread, 15000);
        CloseHandle(service.thread);
    }
    if (service.listener != INVALID_SOCKET) closesocket(service.listener);
}

// What a failed call left: its code, the description and the kept cause.
struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    HRESULT cause = S_OK;
    std::string description;
};

Outcome Taken(HRESULT hr)
{
    Outcome o;
    o.hr = hr;
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        o.cause = ErrorCause(info.get());
        unique_bstr text;
        if (SUCCEEDED(info->GetDescription(text.put())) && text) o.description = th::narrow(text.get());
    }
    return o;
}

Outcome Direct(const std::wstring& url, const std::string& body)
{
    SetErrorInfo(0, nullptr);
    com_ptr<IXMLDOMDocument> doc;
    const HRESULT hr = SoapCall(url.c_str(), L"Op", kModuleNs, W(body), nullptr, 98, doc.put());
    CHECK(FAILED(hr) && !doc);
    return Taken(hr);
}

Outcome Connector(const std::wstring& url, const std::string& body)
{
    SetErrorInfo(0, nullptr);
    com_ptr<ISoapConnector> connector;
    const HRESULT made = create_instance(CLSID_HttpConnector30, IID_ISoapConnector, connector);
    CHECK_HR(S_OK, made);
    if (FAILED(made)) return {};
    unique_bstr name = unique_bstr::copy(L"EndPointURL");
    CHECK_HR(S_OK, connector->put_Property(name.get(), *variant_of(url.c_str()).get()));
    CHECK_HR(S_OK, connector->Connect());
    com_ptr<ISoapSerializer> serializer;
    CHECK_HR(S_OK, SoapBegin(connector.get(), L"Op", kModuleNs, nullptr, serializer.put()));
    if (!serializer) return {};
    unique_bstr text = unique_bstr::copy(W(body).c_str());
    CHECK_HR(S_OK, serializer->WriteXml(text.get()));
    com_ptr<ISoapReader> reader;
    const HRESULT hr = SoapFinish(connector.get(), serializer.get(), nullptr, L"Op", reader.put());
    CHECK(FAILED(hr) && !reader);
    return Taken(hr);
}

// In place of a code: any Win32 failure (the platform's cause varies with
// timing, a reset or an abort). No call answers this value.
constexpr HRESULT kAnyWin32 = 0x7FFFFFFF;

struct Expected {
    HRESULT code;
    const char* says;  // in the description
    HRESULT cause;     // kept beneath the code; S_OK: none, kAnyWin32: some Win32 cause
};

void Judge(const Outcome& o, const Expected& e)
{
    if (e.code == kAnyWin32) {
        th::check(FAILED(o.hr) && HRESULT_FACILITY(o.hr) == FACILITY_WIN32, "code", __FILE__, __LINE__,
                  std::to_string(static_cast<unsigned long>(o.hr)));
    } else {
        CHECK_HR(e.code, o.hr);
    }
    th::check(th::Contains(o.description, e.says), "description", __FILE__, __LINE__, o.description);
    if (e.cause == kAnyWin32) {
        th::check(FAILED(o.cause) && HRESULT_FACILITY(o.cause) == FACILITY_WIN32, "cause", __FILE__, __LINE__,
                  std::to_string(static_cast<unsigned long>(o.cause)));
    } else {
        CHECK_HR(e.cause, o.cause);
    }
}

const std::string kSmallBody = "<P>x</P>";
const std::string kLargeBody = "<P>" + std::string(8u << 20, 'x') + "</P>";

} // namespace

// Each failing step of an exchange against a live loopback service, on the
// direct route and through the toolkit connector.
TEST_CASE(failing_steps_keep_their_cause)
{
    if (!CHECK(svc::StartWinsock())) return;
    const HRESULT cannotConnect = HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT);
    const struct Row {
        const char* name;
        Act act;
        size_t take;
        std::string answer;
        const std::string& body;
        Expected direct;
        Expected connector;
    } rows[] = {
        {"refused port", Act::Answer, 0, "", kSmallBody,
         {E_FAIL, "Sending the request to 127.0.0.1:", cannotConnect},
         {cannotConnect, "Sending the request to 127.0.0.1:", S_OK}},
        {"reset in the middle of the body", Act::ResetAfter, 8192, "", kLargeBody,
         {kAnyWin32, "Sending the request failed after", S_OK},
         {kAnyWin32, "Sending the request to 127.0.0.1:", S_OK}},
        {"closed before a status line", Act::Answer, 0, "", kSmallBody,
         {E_POINTER, "The service gave no reply after the request was sent", kAnyWin32},
         // WinInet takes what is no HTTP for an HTTP/0.9 reply.
         {kNoSoapReply, "no SOAP message", S_OK}},
        {"cut after the headers", Act::Answer, 0,
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n\r\n<partial", kSmallBody,
         {kReplyCutShort, "The service's reply ended after 8 of its 1000 bytes", kReplyCutShort},
         {kReplyCutShort, "The service's reply ended after 8 of its 1000 bytes", S_OK}},
        {"bad status", Act::Answer, 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", kSmallBody,
         {kNoSoapReply, "HTTP status 404", S_OK},
         {kNoSoapReply, "no SOAP message (HTTP status 404)", S_OK}},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        for (bool direct : {true, false}) {
            TEST_ROW("%s", direct ? "direct" : "connector");
            const Expected& expected = direct ? row.direct : row.connector;
            if (!expected.says) continue;
            Service service;
            service.act = row.act;
            service.take = row.take;
            service.answer = row.answer;
            const bool refused = std::string(row.name) == "refused port";
            const int port = refused ? svc::ClosedPort() : (CHECK(Start(service)) ? service.port : 0);
            if (!port) return;
            const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/m";
            const Outcome o = direct ? Direct(url, row.body) : Connector(url, row.body);
            Stop(service);
            Judge(o, expected);
        }
    }
}

// A URL the direct route cannot read fails as the opening does (E_FAIL),
// saying so, the cause kept beneath.
TEST_CASE(unreadable_url_says_so)
{
    const Outcome o = Direct(L"http:/no-host", kSmallBody);
    Judge(o, {E_FAIL, "Reading the endpoint URL failed: the URL is missing or malformed (0x80072EE5)",
              HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL)});
}

TEST_MAIN()
