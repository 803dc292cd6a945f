// CWinInet: URL splitting, UTF-8 conversion, and one POST exchange each over
// the real WinInet against the test service.
#include <cstring>

#include "check.h"
#include "base/wininet.h"
#include "service.h"
#include "support.h"

using namespace lintrop;

namespace {

// Reads until a call fails or delivers nothing. A failed read isn't reported here; it leaves the
// body short, and the caller's comparison shows it.
std::string Exchange(CWinInet& net)
{
    std::string body;
    // Smaller than the longest scripted reply on purpose or not, this size makes 3000 bytes take
    // at least five reads, so pieces have to be joined in order.
    char buffer[700];
    for (;;) {
        DWORD n = 0;
        if (FAILED(net.Read(buffer, sizeof buffer, &n)) || n == 0) break;
        body.append(buffer, n);
    }
    return body;
}


} // namespace

TEST_CASE(split_url_table)
{
    // The longest host accepted is 63 characters and the longest path 1023, counting its slash;
    // the rows below try each limit and one character more. The string must outlive the table,
    // because a row keeps a pointer into it.
    const std::string longHost(63, 'h');
    const std::string longPath = "/" + std::string(1022, 'p');
    // Without a colon the port follows the scheme, 443 for https in either case and 80 otherwise,
    // even for ftp. After a colon the leading digits count: "81x" gives 81, "abc" and nothing give
    // 0, and 65536 is refused. The host limit takes in the port text: 60 characters plus ":8080"
    // make 65 and are refused.
    struct Row {
        std::string url;
        bool ok;
        const char* host;
        std::string path;
        int port;
        bool secure;
    } rows[] = {
        {"http://svc.example:81/svc/api.asmx", true, "svc.example", "/svc/api.asmx", 81, false},
        {"http://svc.example", true, "svc.example", "/", 80, false},
        {"http://svc.example/", true, "svc.example", "/", 80, false},
        {"https://svc.example/svc", true, "svc.example", "/svc", 443, true},
        {"HTTPS://svc.example/svc", true, "svc.example", "/svc", 443, true},
        {"https://svc.example:8443", true, "svc.example", "/", 8443, true},
        {"ftp://svc.example/x", true, "svc.example", "/x", 80, false},
        {"http://svc.example:abc/x", true, "svc.example", "/x", 0, false},
        {"https://svc.example:/x", true, "svc.example", "/x", 0, true},
        {"http://svc.example:81x/x", true, "svc.example", "/x", 81, false},
        {"http://svc.example/a.asmx?op=SignIn&x=1", true, "svc.example", "/a.asmx?op=SignIn&x=1", 80, false},
        {"http://svc.example/a/b//c", true, "svc.example", "/a/b//c", 80, false},
        {"svc.example/svc", false, "", "", 0, false},
        {"http:/svc.example/svc", false, "", "", 0, false},
        {"", false, "", "", 0, false},
        {"http://" + longHost + "/x", true, longHost.c_str(), "/x", 80, false},
        {"http://" + longHost + "h/x", false, "", "", 0, false},
        {"http://" + std::string(60, 'h') + ":8080/x", false, "", "", 0, false},
        {"http://h" + longPath, true, "h", longPath, 80, false},
        {"http://h" + longPath + "p", false, "", "", 0, false},
        {"http://h:65535/", true, "h", "/", 65535, false},
        {"http://h:65536/", false, "", "", 0, false},
    };
    for (const Row& r : rows) {
        UrlParts parts;
        bool ok = CWinInet::SplitUrl(r.url.c_str(), parts);
        if (!th::check(ok == r.ok, "split result", __FILE__, __LINE__, r.url.substr(0, 80))) continue;
        // For a refused URL only the result is compared; what parts holds then is not pinned down
        // by this test.
        if (!ok) continue;
        CHECK_STR(r.host, parts.host);
        CHECK_STR(r.path, parts.path);
        CHECK_EQ(r.port, static_cast<int>(parts.port));
        CHECK_EQ(r.secure, parts.secure);
    }
    UrlParts parts;
    // Null needs a check of its own, since the table keeps its URLs in std::string.
    CHECK(!CWinInet::SplitUrl(nullptr, parts));
}

TEST_CASE(to_utf8_table)
{
    // Text and length go in separately, so the null inside "a\0b" must come out as a byte like
    // others. U+1F600 is two UTF-16 units that have to become one sequence of four bytes, not two
    // of three.
    struct Row {
        std::wstring text;
        std::string bytes;
    } rows[] = {
        {L"", ""},
        {L"abc", "abc"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const Row& r : rows) {
        Utf8Text out;
        CHECK(CWinInet::ToUtf8(r.text.data(), r.text.size(), out));
        CHECK_EQ(r.bytes.size(), out.length);
        CHECK(out.bytes && memcmp(out.bytes.get(), r.bytes.data(), r.bytes.size()) == 0);
        // The terminator lies just past length and isn't counted in it, and the empty text must
        // have one too, so bytes is never null after success.
        CHECK(out.bytes && out.bytes[out.length] == '\0');
    }
}

TEST_CASE(utf8_pieces_read_in_runs)
{
    // The bytes of the joined text, whatever the run sizes, also where a run
    // ends inside a character's bytes or a piece.
    const std::wstring body = L"x\u20acy\U0001F600" + std::wstring(50, L'a') + L"\u00e9";
    // 68 bytes in all. A run of 1 cuts through each multi-byte character, 64 leaves a last run of
    // 4, and 1000 takes everything at once.
    const std::string expected = "<a>x\xe2\x82\xacy\xf0\x9f\x98\x80" + std::string(50, 'a') + "\xc3\xa9</a>";
    for (size_t run : {1, 2, 3, 5, 7, 64, 1000}) {
        Utf8Pieces pieces;
        // The empty second piece must be stepped over; taken as the end, it would stop the text
        // after "<a>".
        CHECK(pieces.Prepare({L"<a>", L"", body, L"</a>"}));
        CHECK_EQ(expected.size(), pieces.length());
        std::string out;
        char buffer[1000];
        for (size_t n; (n = pieces.Read(buffer, run)) > 0;) {
            // Only the run that reaches the end may be short. A short one earlier would mean that
            // Read stops at a piece or character boundary.
            CHECK(n == run || out.size() + n == expected.size());
            out.append(buffer, n);
        }
        CHECK_STR(expected, out);
        // Once the text is used up, a further Read still returns 0 and doesn't start over.
        CHECK_EQ(0u, pieces.Read(buffer, run));
    }
}

TEST_CASE(post_exchange_on_the_wire)
{
    CHECK(svc::Reset());
    svc::Reply reply;
    reply.body = std::string(3000, 'r');
    // The reply is scripted before Open, so that it is in place when the request arrives.
    CHECK(svc::Script(reply));
    CWinInet net;
    const char headers[] = "x-first: 1\r\nX-Second: two\r\n";
    // Open announces 10 bytes, and the two writes of 5 below have to add up to just that before
    // EndRequest.
    CHECK_HR(S_OK, net.Open(svc::Url("http", "/svc/api.asmx?wsdl&x=%20y").c_str(), 10, headers));
    CHECK_HR(S_OK, net.Write("01234", 5));
    CHECK_HR(S_OK, net.Write("56789", 5));
    CHECK_HR(S_OK, net.EndRequest());
    CHECK_EQ(3000LL, net.GetContentLength());
    CHECK(Exchange(net) == reply.body);

    std::vector<std::string> lines = svc::HeadLines();
    // Requests that keep their replies out of the cache say so: WinInet adds
    // its own no-cache line, wherever it puts it.
    size_t noCache = 0;
    // erase returns the iterator after the removed line, so the loop steps forward only when
    // nothing was removed.
    for (auto it = lines.begin(); it != lines.end();) {
        if (_stricmp(it->c_str(), "cache-control: no-cache") == 0 || _stricmp(it->c_str(), "pragma: no-cache") == 0) {
            it = lines.erase(it);
            ++noCache;
        } else {
            ++it;
        }
    }
    CHECK(noCache >= 1);
    // The order is part of the check: the caller's headers come straight after the request line,
    // ahead of Host. The query and its %20 must arrive as written, neither decoded nor escaped
    // again.
    std::vector<std::string> expected = {
        "POST /svc/api.asmx?wsdl&x=%20y HTTP/1.0",
        "x-first: 1",
        "X-Second: two",
        "Host: 127.0.0.1:" + std::to_string(svc::Port("http")),
        "Content-Length: 10",
        "User-Agent: Wexo_WinInet",
    };
    CHECK_EQ(expected.size(), lines.size());
    // The loop stops at the shorter list, so a wrong number of lines is reported above without
    // reading past the end here.
    for (size_t i = 0; i < expected.size() && i < lines.size(); ++i) CHECK_STR(expected[i], lines[i]);
    CHECK_STR("0123456789", svc::Body());
}

TEST_CASE(url_without_path_posts_to_root)
{
    CHECK(svc::Reset());
    CWinInet net;
    // A length of 0 means no Write at all; EndRequest follows Open directly.
    CHECK_HR(S_OK, net.Open(svc::Url("http", "").c_str(), 0, ""));
    CHECK_HR(S_OK, net.EndRequest());
    std::vector<std::string> lines = svc::HeadLines();
    CHECK(!lines.empty() && lines[0] == "POST / HTTP/1.0");
}

TEST_CASE(missing_length_is_minus_one_whatever_the_status)
{
    for (int status : {200, 404, 500}) {
        CHECK(svc::Reset());
        svc::Reply reply;
        reply.status = status;
        reply.body = "no length here";
        // With this setting the reply carries no Content-Length, and -1 keeps that case apart from
        // a true length of 0.
        reply.contentLength = "none";
        CHECK(svc::Script(reply));
        CWinInet net;
        CHECK_HR(S_OK, net.Open(svc::Url("http", "/x").c_str(), 0, ""));
        CHECK_HR(S_OK, net.EndRequest());
        CHECK_EQ(-1LL, net.GetContentLength());
        // The entity of any status is delivered.
        CHECK_STR("no length here", Exchange(net));
    }
}

TEST_CASE(https_with_the_trusted_certificate)
{
    CHECK(svc::Reset());
    svc::Reply reply;
    reply.body = "secure";
    CHECK(svc::Script(reply));
    CWinInet net;
    CHECK_HR(S_OK, net.Open(svc::Url("https", "/tls").c_str(), 3, ""));
    CHECK_HR(S_OK, net.Write("abc", 3));
    CHECK_HR(S_OK, net.EndRequest());
    CHECK_EQ(6LL, net.GetContentLength());
    CHECK_STR("secure", Exchange(net));
    // Shows that the request came in through the TLS listener and not over plain HTTP.
    CHECK_STR("https", svc::Listener());
    CHECK_STR("abc", svc::Body());
}

TEST_CASE(https_with_an_untrusted_certificate_fails_to_open)
{
    CHECK(svc::Reset());
    CWinInet net;
    // The cause, as WinInet gave it when the sending was refused.
    CHECK_HR(HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_CA),
             net.Open(svc::Url("https_untrusted", "/tls").c_str(), 3, ""));
    // The refusal comes before the request gets through, so the service has counted nothing.
    CHECK_EQ(0, svc::Count());
}

TEST_CASE(unreachable_or_malformed_urls_fail_to_open)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(svc::ClosedPort()) + "/x";
    const std::string longHost = "http://" + std::string(64, 'h') + "/x";
    // The slash and 1023 characters make 1024, one over the path limit. The address is that of the
    // live listener, so the count of 0 at the end shows that the URL was refused without a
    // request.
    const std::string longPath = "http://127.0.0.1:" + std::to_string(svc::Port("http")) + "/" + std::string(1023, 'p');
    const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL);
    const struct {
        const char* url;
        HRESULT cause;
    } rows[] = {
        {nullptr, invalid},
        {"", invalid},
        {"no-slashes/x", invalid},
        {closed.c_str(), HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT)},
        {longHost.c_str(), invalid},
        {longPath.c_str(), invalid},
    };
    // Reset once, ahead of the loop, so that the final count covers all six rows together.
    CHECK(svc::Reset());
    for (const auto& row : rows) {
        CWinInet net;
        const HRESULT hr = net.Open(row.url, 0, "");
        // The null row needs the substitute text, because a std::string can't be built from a null
        // pointer.
        th::check(hr == row.cause, "Open's cause", __FILE__, __LINE__,
                  std::string(row.url ? row.url : "(null)") + ": " + th::hex(hr));
    }
    CHECK_EQ(0, svc::Count());
}

TEST_MAIN()
