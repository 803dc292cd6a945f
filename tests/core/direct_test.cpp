// The direct route (SoapCall) against the test service: what a peer
// receives, how the entity is written and the reply read, what progress the
// host sees, and what each kind of reply gives the caller.
#include <algorithm>
#include <cstring>

#include <shlobj.h>

#include "check.h"
#include "core/soapcall.h"
#include "recorder.h"
#include "service.h"
#include "support.h"

using namespace lintrop;
using namespace support;

namespace {

constexpr HRESULT kHostStop = static_cast<HRESULT>(0x8004CA11);

// Bytes of the envelope around a body of "<P>...</P>" for operation "Op" in
// the module namespace; the body fills the entity up to a wanted length.
std::string BodyForEntity(size_t entityLength)
{
    const size_t frame = Envelope("Op", th::narrow(kModuleNs), "<P></P>").size();
    return "<P>" + std::string(entityLength - frame, 'x') + "</P>";
}

struct Call {
    HRESULT hr = E_UNEXPECTED;
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<ISoapReader> reader;
};

// One call through the recording transport; the log holds what it did.
Call Run(const std::wstring& url, const std::string& body, int share, rec::ProgressRecorder* progress,
         bool asReader = false, bool withAttachments = false, const wchar_t* op = L"Op",
         const wchar_t* ns = kModuleNs)
{
    rec::Log().clear();
    Call c;
    const std::wstring text = W(body);
    if (asReader)
        c.hr = SoapCallWith<rec::RecordingTransport>(url.c_str(), op, ns, text, progress, share, withAttachments,
                                                     c.reader.put());
    else
        c.hr = SoapCallWith<rec::RecordingTransport>(url.c_str(), op, ns, text, progress, share, c.doc.put());
    return c;
}

using svc::Xml;

// The reply bytes of a given length (a comment pads a small envelope).
std::string ReplyOfLength(size_t n)
{
    std::string head = ReplyEnvelope("<OpResponse/>");
    std::string pad = "<!--" + std::string(n - head.size() - 7, 'c') + "-->";
    return head + pad;
}

bool Bound(IXMLDOMDocument* doc)
{
    return doc && SUCCEEDED(SetSelectionNamespaces(doc));
}

long long ReceivedBytes()
{
    long long received = 0;
    for (const rec::Event& e : rec::Log())
        if (e.what == "read" && e.extra > 0) received += e.extra;
    return received;
}

// The thread's error description, taken (and so cleared).
std::string ErrorDescription()
{
    com_ptr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return "(none)";
    unique_bstr text;
    info->GetDescription(text.put());
    return th::narrow(text.get() ? text.get() : L"");
}

} // namespace

TEST_CASE(request_line_headers_and_envelope_bytes)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(ReplyEnvelope("<SignInResponse/>"))));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/svc/api.asmx").c_str(), L"SignIn", kServiceNs,
                            L"<UserName>u</UserName><Password></Password>", nullptr, 1, doc.put()));
    const std::string entity =
        Envelope("SignIn", th::narrow(kServiceNs), "<UserName>u</UserName><Password></Password>");
    std::vector<std::string> expected = {
        "POST /svc/api.asmx HTTP/1.0",
        "soapaction: http://www.corvane.com/schema/altivo/SignIn",
        "content-type: text/xml; charset=\"UTF-8\"",
        "cache-control: no-cache",
        "Host: 127.0.0.1:" + std::to_string(svc::Port("http")),
        "Content-Length: " + std::to_string(entity.size()),
        "User-Agent: Wexo_WinInet",
    };
    std::vector<std::string> lines = svc::HeadLines();
    CHECK_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < expected.size() && i < lines.size(); ++i) CHECK_STR(expected[i], lines[i]);
    CHECK_STR(entity, svc::Body());
    CHECK(Bound(doc.get()));
    CHECK_STR("", SelectText(doc.get(), L"/soap:Envelope/soap:Body/SignInResponse"));
}

TEST_CASE(escaped_values_reach_the_peer_escaped)
{
    std::wstring body = L"<UserName>";
    AppendEscaped(body, L"a<b&c>d\"e'f");
    body += L"</UserName><SessionID>";
    body += L"id&<";  // identifiers go unchanged
    body += L"</SessionID>";
    CHECK_STR("<UserName>a&lt;b&amp;c>d\"e'f</UserName><SessionID>id&<</SessionID>", th::narrow(body.c_str()));

    CHECK(svc::Reset());
    std::wstring value = L"<UserName>";
    AppendEscaped(value, L"x<y&z>w");
    value += L"</UserName>";
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/a").c_str(), L"PasswordHint", kServiceNs, value.c_str(), nullptr,
                            1, doc.put()));
    CHECK(svc::Body().find("<UserName>x&lt;y&amp;z>w</UserName>") != std::string::npos);
}

TEST_CASE(append_escaped_table)
{
    struct Row {
        std::wstring before;
        const wchar_t* value;
        std::wstring after;
    } rows[] = {
        {L"", nullptr, L""},
        {L"<a>", nullptr, L"<a>"},
        {L"<a>", L"", L"<a>"},
        {L"<a>", L"plain", L"<a>plain"},
        {L"", L"&", L"&amp;"},
        {L"", L"<", L"&lt;"},
        {L"", L"&&<<", L"&amp;&amp;&lt;&lt;"},
        {L"x", L"> \" ' &amp;", L"x> \" ' &amp;amp;"},
        {L"", L"\u00e9<\U0001F600&", L"\u00e9&lt;\U0001F600&amp;"},
        // The ">" that would close "]]>" (which character data may not hold),
        // and only that one; the "]]" may come before the value.
        {L"", L"]]>", L"]]&gt;"},
        {L"", L"a]]>b]>c>]] >", L"a]]&gt;b]>c>]] >"},
        {L"", L"]]]>>", L"]]]&gt;>"},
        {L"<a>]", L"]>", L"<a>]]&gt;"},
        {L"<a>]]", L">", L"<a>]]&gt;"},
        {L"<a>]]", L"x>", L"<a>]]x>"},
        {L"", L"]]&>", L"]]&amp;>"},
    };
    for (const Row& r : rows) {
        std::wstring body = r.before;
        AppendEscaped(body, r.value);
        CHECK_WSTR(r.after.c_str(), body.c_str());
    }
}

// A literal's whole text, embedded NULs included.
template <size_t N>
std::wstring Whole(const wchar_t (&text)[N])
{
    return std::wstring(text, N - 1);
}

// The body's length travels with it: text after an embedded NUL goes out
// too, inside the operation element, and escaped values keep theirs.
TEST_CASE(embedded_nul_goes_out_whole)
{
    const std::wstring body = Whole(L"<A>x\0y</A><B>z</B>");
    std::wstring escaped = L"<C>";
    AppendEscaped(escaped, Whole(L"p\0<q&"));
    unique_bstr value(SysAllocStringLen(L"r\0<s", 4));
    AppendEscaped(escaped, BstrView(value.get()));
    escaped += L"</C>";
    CHECK(escaped == Whole(L"<C>p\0&lt;q&amp;r\0&lt;s</C>"));
    for (const std::wstring& text : {body, escaped}) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml(ReplyEnvelope("<OpResponse/>"))));
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/a").c_str(), L"Op", kModuleNs, text, nullptr, 1, doc.put()));
        const std::string bytes(text.begin(), text.end());
        CHECK_STR(Envelope("Op", th::narrow(kModuleNs), bytes), svc::Body());
    }
    // A BSTR body as a whole too; a C string ends at its NUL.
    unique_bstr bstrBody(SysAllocStringLen(body.data(), static_cast<UINT>(body.size())));
    CHECK(BstrView(bstrBody.get()) == body);
    CHECK(BstrView(nullptr).empty());
    std::wstring cut = L"<a>";
    AppendEscaped(cut, static_cast<const wchar_t*>(L"b\0<c"));
    CHECK(cut == L"<a>b");
}

TEST_CASE(non_ascii_body_is_utf8_with_its_byte_length)
{
    CHECK(svc::Reset());
    const std::string value = "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x98\x80";  // "Grüße € 😀"
    const std::string body = "<Name>" + value + "</Name>";
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/a").c_str(), L"SignIn", kServiceNs, W(body).c_str(), nullptr, 1,
                            doc.put()));
    const std::string entity = Envelope("SignIn", th::narrow(kServiceNs), body);
    CHECK_STR(entity, svc::Body());
    bool found = false;
    for (const std::string& line : svc::HeadLines())
        found = found || line == "Content-Length: " + std::to_string(entity.size());
    CHECK(found);
    CHECK(entity.size() > W(entity).size());  // bytes, not characters
}

TEST_CASE(characters_across_write_boundaries)
{
    // Three-byte characters from the start of the body: the write boundaries
    // fall inside characters, and the peer still gets every byte in order.
    CHECK(svc::Reset());
    std::string value;
    for (int i = 0; i < 2100; ++i) value += i % 2 ? "\xe2\x82\xac" : "\xc3\xa9";
    const std::string body = "<Name>" + value + "</Name>";
    const std::string entity = Envelope("Op", th::narrow(kModuleNs), body);
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/m"), body, 50, &progress);
    CHECK_HR(S_OK, c.hr);
    std::vector<long long> writes = rec::Values("write");
    long long total = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (i + 1 < writes.size()) CHECK_EQ(2000LL, writes[i]);
        total += writes[i];
    }
    CHECK_EQ(static_cast<long long>(entity.size()), total);
    CHECK(svc::Body() == entity);
}

TEST_CASE(write_sizes_and_send_progress)
{
    struct Row {
        size_t entity;
        int share;
        std::vector<long long> writes;
        std::vector<long long> progress;  // whole call, reply small
    } rows[] = {
        {4000, 10, {2000, 2000}, {0, 5, 10, 100}},
        {4001, 10, {2000, 2000, 1}, {0, 4, 10, 100}},
        {1999, 50, {1999}, {0, 50, 100}},
        {9000, 10, {2000, 2000, 2000, 2000, 1000}, {0, 2, 4, 6, 10, 100}},
        {2000, 98, {2000}, {0, 98, 100}},
    };
    for (const Row& r : rows) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml(ReplyEnvelope("<OpResponse/>"))));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/m"), BodyForEntity(r.entity), r.share, &progress);
        CHECK_HR(S_OK, c.hr);
        std::vector<long long> opens = rec::Values("open");
        CHECK(opens.size() == 1 && opens[0] == static_cast<long long>(r.entity));
        CHECK(rec::Values("write") == r.writes);
        std::vector<long long> seen = rec::Values("progress");
        th::check(seen == r.progress, "progress sequence", __FILE__, __LINE__,
                  "entity " + std::to_string(r.entity) + ", " + std::to_string(seen.size()) + " reports");
        CHECK_EQ(r.entity, svc::Body().size());
        CHECK(rec::Log().back().what == "destroy");
        for (const std::wstring& op : progress.operations) CHECK_WSTR(L"Op", op.c_str());
    }
}

TEST_CASE(nine_thousand_bytes_at_ten_percent_interleave)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(ReplyEnvelope("<OpResponse/>"))));
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/m"), BodyForEntity(9000), 10, &progress);
    CHECK_HR(S_OK, c.hr);
    std::string order;
    for (const rec::Event& e : rec::Log()) {
        if (e.what == "write") order += "w" + std::to_string(e.value) + " ";
        if (e.what == "progress") order += "p" + std::to_string(e.value) + " ";
        if (e.what == "end") order += "end ";
    }
    CHECK_STR("p0 w2000 w2000 p2 w2000 p4 w2000 p6 w1000 end p10 p100 ", order);
}

TEST_CASE(receive_blocks_follow_the_declared_length)
{
    struct Row {
        size_t reply;
        int share;
        size_t chunk;  // service trickles the reply in pieces of this size (0: at once)
    } rows[] = {
        {100000, 10, 0}, {100000, 10, 7000}, {30000, 50, 3000}, {5000, 98, 0}, {900, 5, 0}, {60000, 1, 0},
    };
    for (const Row& r : rows) {
        CHECK(svc::Reset());
        svc::Reply reply = Xml(ReplyOfLength(r.reply));
        reply.chunk = r.chunk;
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", r.share, &progress);
        CHECK_HR(S_OK, c.hr);
        CHECK(HasDocumentElement(c.doc.get()));
        CHECK(rec::Values("length") == std::vector<long long>{static_cast<long long>(r.reply)});

        const unsigned long long n = r.reply, s = static_cast<unsigned long long>(r.share);
        const unsigned long long block = std::max<unsigned long long>(1024, 4 * n / (100 - s));
        unsigned long long received = 0;
        long long last = s;
        std::vector<long long> expectedProgress;
        bool ok = true;
        for (const rec::Event& e : rec::Log()) {
            if (e.what != "read") continue;
            ok = ok && static_cast<unsigned long long>(e.value) == std::min(block, n - received);
            if (e.extra > 0) received += static_cast<unsigned long long>(e.extra);
            long long value = static_cast<long long>(s + (100 - s) * received / n);
            if (value > last && value < 100) expectedProgress.push_back(last = value);
        }
        th::check(ok, "read capacities", __FILE__, __LINE__, "reply " + std::to_string(r.reply));
        CHECK_EQ(n, received);
        std::vector<long long> seen = rec::Values("progress");
        std::vector<long long> afterSend(seen.begin() + std::min<size_t>(seen.size(), 2), seen.end());
        expectedProgress.push_back(100);
        CHECK(afterSend == expectedProgress);
        for (size_t i = 1; i < seen.size(); ++i) CHECK(seen[i] > seen[i - 1]);
        if (r.share == 98) {
            // The block is at least twice the reply: one read takes it all
            // when it has arrived; the first read may ask for all of it.
            std::vector<long long> reads = rec::Values("read");
            CHECK(!reads.empty() && reads[0] == static_cast<long long>(n));
        }
    }
}

TEST_CASE(trickled_reply_is_read_whole)
{
    CHECK(svc::Reset());
    const std::string reply = ReplyEnvelope("<OpResponse><Text>" + std::string(5000, 't') + "</Text></OpResponse>");
    svc::Reply r = Xml(reply);
    r.chunk = 512;
    r.pauseMs = 5;
    CHECK(svc::Script(r));
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
    CHECK_HR(S_OK, c.hr);
    CHECK(Bound(c.doc.get()));
    CHECK_EQ(5000u, SelectText(c.doc.get(), L"/soap:Envelope/soap:Body/OpResponse/Text").size());
    CHECK(rec::Values("read").size() >= 2);
}

TEST_CASE(host_stops_while_sending)
{
    struct Row {
        HRESULT answer;
        HRESULT result;
    } rows[] = {{kHostStop, kHostStop}, {E_FAIL, E_FAIL}, {S_FALSE, kProgressStopped}, {2, kProgressStopped}};
    for (const Row& r : rows) {
        CHECK(svc::Reset());
        rec::ProgressRecorder progress;
        progress.answer = [&](long v) { return v == 4 ? r.answer : S_OK; };
        Call c = Run(svc::WUrl("http", "/m"), BodyForEntity(9000), 10, &progress);
        CHECK_HR(r.result, c.hr);
        CHECK(!c.doc);
        CHECK(rec::Values("progress") == (std::vector<long long>{0, 2, 4}));
        CHECK(rec::Values("write").size() == 3);
        CHECK(!rec::Has("end"));
        CHECK(rec::Log().back().what == "destroy");
    }
}

TEST_CASE(host_stops_at_the_end_of_sending_or_while_receiving)
{
    struct Row {
        long stopAt;
        HRESULT answer;
        HRESULT result;
    } rows[] = {{10, kHostStop, kHostStop}, {10, S_FALSE, kProgressStopped}, {11, E_ABORT, E_ABORT}, {11, S_FALSE, kProgressStopped}};
    for (const Row& r : rows) {
        CHECK(svc::Reset());
        svc::Reply reply = Xml(ReplyOfLength(200000));
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        progress.answer = [&](long v) { return v >= r.stopAt ? r.answer : S_OK; };
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
        CHECK_HR(r.result, c.hr);
        CHECK(!c.doc);
        std::vector<long long> seen = rec::Values("progress");
        CHECK(!seen.empty() && seen.back() >= r.stopAt && seen.back() < 100);
        CHECK(rec::Has("end"));
        CHECK_EQ(r.stopAt == 10, !rec::Has("read"));
        CHECK(rec::Log().back().what == "destroy");
    }
}

TEST_CASE(handler_dropped_by_the_host_inside_its_callback_lives_to_the_end_of_the_call)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(ReplyOfLength(20000))));
    rec::ProgressRecorder progress;
    // At its first report the host lets go of the handler (as when it clears
    // the client's handler property from inside SetProgress); the call's own
    // reference must keep it alive for every later report.
    bool dropped = false;
    ULONG fewest = ~0UL;
    progress.answer = [&](long) {
        if (!dropped) {
            dropped = true;
            progress.Release();
        }
        fewest = std::min(fewest, progress.refs());
        return S_OK;
    };
    Call c = Run(svc::WUrl("http", "/m"), BodyForEntity(9000), 10, &progress);
    CHECK_HR(S_OK, c.hr);
    CHECK(rec::Values("progress").size() > 3);
    CHECK(rec::Values("progress").back() == 100);
    CHECK(fewest >= 1);
    CHECK_EQ(0UL, progress.refs());  // the call let go of its reference at the end
    progress.AddRef();
}

TEST_CASE(fault_with_status_500_is_a_successful_call)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(FaultEnvelope(), 500)));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/a").c_str(), L"SignOut", kServiceNs, L"<SessionID>1</SessionID>",
                            nullptr, 1, doc.put()));
    CHECK(Bound(doc.get()));
    CHECK_STR("gone", SelectText(doc.get(), L"/soap:Envelope/soap:Body/soap:Fault/detail/e:message"));
}

// What the reply's declared length makes of the call: none (whatever the
// status), zero (an empty reply is no SOAP message, named with its status),
// shorter than the reply (only that many bytes are read, and a cut envelope is
// no SOAP message), above the ceiling (refused before any buffer is taken;
// "-1" reads as the largest 32-bit number), and the ceiling itself, a length
// like any other (taken, the small reply then falling short of it, or not
// allocatable).
TEST_CASE(declared_lengths)
{
    const std::string small = ReplyEnvelope("<OpResponse>small</OpResponse>");
    const std::string whole = ReplyEnvelope("<OpResponse><Text>whole</Text></OpResponse>");
    const long long shorter = static_cast<long long>(whole.size()) - 10;
    constexpr long long kNoRead = -1, kAnyRead = -2;
    struct Row {
        const char* what;
        std::string envelope;
        int status;
        std::string contentLength;      // as the service declares it ("none": no header)
        long long length;               // as the transport reports it
        std::vector<HRESULT> results;   // what the call answers (the ceiling: either)
        long long received;             // bytes read, kNoRead, or kAnyRead: not examined
        std::vector<long long> progress;  // every report; empty: not examined
        const char* description;        // the error description; none: not examined
    };
    const Row rows[] = {
        {"no length, status 200", small, 200, "none", -1, {E_POINTER}, kNoRead, {0, 10}, nullptr},
        {"no length, status 500", small, 500, "none", -1, {E_POINTER}, kNoRead, {0, 10}, nullptr},
        {"zero", "", 200, "auto", 0, {kNoSoapReply}, kNoRead, {0, 10},
         "The service's reply is no SOAP message (HTTP status 200)"},
        {"ten bytes short of the reply", whole, 200, std::to_string(shorter), shorter, {kNoSoapReply}, shorter, {},
         nullptr},
        {"three thousand million", small, 200, "3000000000", 3000000000LL, {kReplyTooLarge}, kNoRead, {0, 10}, nullptr},
        {"the largest 32-bit number", small, 200, "4294967295", 4294967295LL, {kReplyTooLarge}, kNoRead, {0, 10},
         nullptr},
        {"-1", small, 200, "-1", 4294967295LL, {kReplyTooLarge}, kNoRead, {0, 10}, nullptr},
        {"one above the ceiling", small, 200, std::to_string(kMaxReplySize + 1),
         static_cast<long long>(kMaxReplySize + 1), {kReplyTooLarge}, kNoRead, {0, 10}, nullptr},
        {"the ceiling", small, 200, std::to_string(kMaxReplySize), static_cast<long long>(kMaxReplySize),
         {kReplyCutShort, E_FAIL}, kAnyRead, {}, nullptr},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.what);
        CHECK(svc::Reset());
        svc::Reply reply = Xml(row.envelope, row.status);
        reply.contentLength = row.contentLength;
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        SetErrorInfo(0, nullptr);
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
        const bool expected = std::find(row.results.begin(), row.results.end(), c.hr) != row.results.end();
        th::check(expected, "result", __FILE__, __LINE__, th::hex(c.hr));
        CHECK(!c.doc);
        CHECK(rec::Values("length") == std::vector<long long>{row.length});
        if (row.received == kNoRead) CHECK(!rec::Has("read"));
        else if (row.received != kAnyRead) CHECK_EQ(row.received, ReceivedBytes());
        if (!row.progress.empty()) CHECK(rec::Values("progress") == row.progress);
        if (row.description) CHECK_STR(row.description, ErrorDescription());
        // A reply over the limit says which limit.
        if (c.hr == kReplyTooLarge)
            th::check(th::Contains(ErrorDescription(), "limit of " + std::to_string(kMaxReplySize) + " bytes"),
                      "the limit named", __FILE__, __LINE__);
        CHECK(rec::Log().back().what == "destroy");
    }
}

// A reply in the gzip coding, which the direct route never asks for but a
// server or a proxy may send: decoded whole, or failing as a cut reply when
// its stream ends early (its Content-Length matching what was sent), never
// a partial or empty document.
TEST_CASE(compressed_reply_decoded_whole_or_failing)
{
    std::string text;
    for (int i = 0; i < 300; ++i) text += (i ? " word" : "word") + std::to_string(i % 37);
    // zlib's gzip (level 9) of ReplyEnvelope("<OpResponse xmlns=\"" + module namespace + "\"><Text>" + text + "</Text></OpResponse>").
    static const char kHex[] =
    "1f8b0800000000000203edd64d6e83301005e0ab20ef8b33e3fea4c8102952d795aa5e00819b44021b6102e9ed0b7e567fae5079f300a3f9"
    "c45b31fa70ebbb6c36a3bf385b0aca772233b671edc59e4a719d3eeef6e25069efeaa178b1b3e9dc60b275c4fa623b2bc5799a86424adf9c"
    "4d5ffb7c7db59de76e3cc9ed469a382445548eaefdacf4ebf066fce0ac8fda37b42c4bdeb871aead59af7d8465efda6b179077739baac58d"
    "ed2edb9242724815f23ee443c8c7904f21f7219f311587314d1827cc130082402008060121280c85e3374061280c85a1301486c250188a82"
    "a2a0a858058a82a2a02828a9782a9e8aa7e2a9782afe3f8b6b19fef25afeac09ebc3aff541fe5948aa2ff926c1c5c6080000";
    std::string gz;
    for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2) gz += static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16));
    const struct {
        const char* what;
        std::string entity;
        const char* coding;
        HRESULT hr;
    } rows[] = {
        {"whole", gz, "gzip", S_OK},
        {"cut to 60 per cent", gz.substr(0, gz.size() * 6 / 10), "gzip", kReplyCutShort},
        {"trailer missing", gz.substr(0, gz.size() - 8), "gzip", kReplyCutShort},
        {"a coding never asked for", gz, "br", kDecodingFailed},
    };
    for (const auto& row : rows) {
        for (bool asReader : {false, true}) {
            CHECK(svc::Reset());
            svc::Reply reply = Xml(row.entity);
            reply.headers = {{"Content-Type", "text/xml"}, {"Content-Encoding", row.coding}};
            CHECK(svc::Script(reply));
            Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, nullptr, asReader);
            TEST_ROW("%s", row.what);
            CHECK_MSG(c.hr == row.hr, th::hex(c.hr));
            if (row.hr != S_OK) {
                CHECK_MSG(!c.doc && !c.reader, "a reply given out");
                continue;
            }
            com_ptr<IXMLDOMDocument> dom = c.doc;
            if (asReader && c.reader) c.reader->get_Dom(dom.put());
            CHECK_MSG(Bound(dom.get()) &&
                          SelectText(dom.get(), L"/soap:Envelope/soap:Body/m:OpResponse/m:Text") == text,
                      asReader ? "as a reader" : "as a document");
        }
    }
}

// A reply that ends before its declared length is a failed call, however it
// ends: the whole envelope but less than declared, a close or a reset right
// after the headers (no body at all), a reset in the middle of the body. A
// close gives the cut-short code; a reset may overtake the headers or the
// read (WinInet then answers with the reset's own code, or finds no length),
// so there any failure will do, and never a result.
TEST_CASE(reply_ending_before_its_declared_length_fails)
{
    const std::string whole = ReplyEnvelope("<OpResponse><Text>whole</Text></OpResponse>");
    struct Row {
        const char* what;
        std::string envelope;
        std::string contentLength;
        long long closeAfter;  // reset after this many body bytes; -1: close in order
        long long truncate;    // body bytes sent before the close; -1: all
    };
    const std::string wholeLength = std::to_string(whole.size());
    const Row rows[] = {
        {"longer declared length", whole, std::to_string(whole.size() + 100), -1, -1},
        {"closed after the headers", whole, wholeLength, -1, 0},
        {"reset after the headers", whole, "auto", 0, -1},
        {"reset in the body", ReplyOfLength(50000), "auto", 20000, -1},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.what);
        CHECK(svc::Reset());
        svc::Reply reply = Xml(row.envelope);
        reply.contentLength = row.contentLength;
        reply.closeAfter = row.closeAfter;
        reply.truncate = row.truncate;
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
        if (row.closeAfter < 0)
            CHECK_MSG(c.hr == kReplyCutShort && !c.doc, th::hex(c.hr));
        else
            CHECK_MSG(FAILED(c.hr) && !c.doc, th::hex(c.hr));
        const long long declared = row.contentLength == "auto" ? static_cast<long long>(row.envelope.size())
                                                               : std::stoll(row.contentLength);
        CHECK_MSG(ReceivedBytes() < declared, std::to_string(ReceivedBytes()));
        // The read that meets the reset ends the receiving.
        if (row.closeAfter >= 0) CHECK_MSG(ReceivedBytes() <= row.closeAfter, std::to_string(ReceivedBytes()));
        // No 100 for a call that failed.
        std::vector<long long> values = rec::Values("progress");
        CHECK(!values.empty() && values.back() < 100);
        CHECK(rec::Log().back().what == "destroy");
    }
}

// A server that falls silent, before its reply headers or in the middle of
// the body, ends the call with the time-out's failure (shortened here).
TEST_CASE(silent_server_ends_the_call)
{
    struct ShortTimeout {
        ShortTimeout() { rec::RecordingTransport::timeout() = 2000; }
        ~ShortTimeout() { rec::RecordingTransport::timeout() = kExchangeTimeout; }
    } shortTimeout;
    svc::SilentListener silent;
    if (!CHECK(silent)) return;
    rec::ProgressRecorder progress;
    Call c = Run(silent.Url("/m"), "<P/>", 10, &progress);
    th::check(c.hr == kExchangeTimedOut && !c.doc, "before the headers", __FILE__, __LINE__, th::hex(c.hr));

    CHECK(svc::Reset());
    svc::Reply reply = Xml(ReplyOfLength(5000));
    reply.chunk = 1000;
    reply.pauseMs = 20000;
    CHECK(svc::Script(reply));
    c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
    th::check(c.hr == kExchangeTimedOut && !c.doc, "after the headers", __FILE__, __LINE__, th::hex(c.hr));
    CHECK(rec::Log().back().what == "destroy");
}

// A reply that trickles (one byte a second) ends the call with the
// time-out's code once a window passes with too few bytes, though every read
// brings something; one that keeps the pace is read whole. The window is
// shortened here.
TEST_CASE(reply_that_trickles_ends_the_call)
{
    th::EnvironmentFor pace(L"LINTROP_REPLY_PACE", svc::kShortPace);
    for (const svc::Pace& row : svc::Paces()) {
        TEST_ROW("%s", row.what);
        const HRESULT expected = row.tooSlow ? kExchangeTimedOut : S_OK;
        CHECK(svc::Reset());
        svc::Reply reply = Xml(ReplyOfLength(4000));
        reply.chunk = row.chunk;
        reply.pauseMs = row.pauseMs;
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        SetErrorInfo(0, nullptr);
        const ULONGLONG start = GetTickCount64();
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
        const ULONGLONG spent = GetTickCount64() - start;
        CHECK_HR(expected, c.hr);
        CHECK(!c.doc == row.tooSlow);
        if (row.tooSlow) {
            const std::string why = ErrorDescription();
            th::check(th::Contains(why, svc::kShortPaceText), "description", __FILE__, __LINE__, why);
            // Bounded by the window, not by the reply's 4000 s.
            th::check(spent < 30000, "time", __FILE__, __LINE__, std::to_string(spent) + " ms");
            CHECK(rec::Log().back().what == "destroy");
        }
    }
}

// A service that takes a request's first bytes, then resets the connection.
// A service that takes up to `take` bytes of a request (all of it: until
// nothing more comes for a second), then resets the connection.
struct Taker {
    SOCKET listener = INVALID_SOCKET;
    int take = 0;
};

static DWORD WINAPI TakeThenReset(void* p)
{
    const Taker& taker = *static_cast<Taker*>(p);
    SOCKET s = accept(taker.listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return 1;
    DWORD wait = 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    char b[4096];
    for (int taken = 0; taken < taker.take;) {
        const int n = recv(s, b, sizeof b, 0);
        if (n <= 0) break;
        taken += n;
    }
    linger reset = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closesocket(s);
    return 0;
}

// A service gone in the middle of the upload (it resets the connection after
// the first bytes): the writes stop, and the call fails with the write's own
// cause and says what failed. One gone after the whole request, before its
// reply: the call says so too, and fails as a call without a reply length does.
TEST_CASE(service_gone_while_sending_names_the_cause)
{
    if (!CHECK(svc::StartWinsock())) return;
    struct Row {
        const char* what;
        size_t entity;
        int take;
        const char* description;
        bool writeFailed;  // the code is the write's cause, not the missing length
    };
    const Row rows[] = {
        {"gone in the middle of the request", 8u << 20, 8192, "Sending the request failed after", true},
        {"gone after the whole request", 5000, 1 << 30, "The service gave no reply after the request was sent", false},
    };
    for (const Row& row : rows) {
        TEST_ROW("%s", row.what);
        Taker taker;
        taker.take = row.take;
        taker.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof at;
        if (!CHECK(bind(taker.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                   listen(taker.listener, 1) == 0 &&
                   getsockname(taker.listener, reinterpret_cast<sockaddr*>(&at), &size) == 0)) {
            closesocket(taker.listener);
            return;
        }
        HANDLE gone = CreateThread(nullptr, 0, TakeThenReset, &taker, 0, nullptr);
        const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ntohs(at.sin_port)) + L"/m";
        rec::ProgressRecorder progress;
        SetErrorInfo(0, nullptr);
        Call c = Run(url, BodyForEntity(row.entity), 98, &progress);
        WaitForSingleObject(gone, 10000);
        CloseHandle(gone);
        closesocket(taker.listener);
        if (row.writeFailed) CHECK(FAILED(c.hr) && c.hr != E_POINTER && HRESULT_FACILITY(c.hr) == FACILITY_WIN32);
        else CHECK_HR(E_POINTER, c.hr);
        CHECK(!c.doc);
        const std::string why = ErrorDescription();
        th::check(th::Contains(why, row.description), "description", __FILE__, __LINE__, why);
        if (row.entity > kWriteSize * 100) {
            // Nothing more went out after the failed write, and the request was not ended.
            CHECK(rec::Values("write").size() < row.entity / kWriteSize);
            CHECK(!rec::Has("end"));
        }
        CHECK(rec::Log().back().what == "destroy");
    }
}

// Files under a folder, all levels down.
size_t CountFiles(const std::wstring& dir)
{
    size_t n = 0;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            n += CountFiles(dir + L"\\" + found.cFileName);
        else
            ++n;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return n;
}

// Replies stay out of the user's URL cache: a sign-in reply carries the
// session identifier, and the cache would grow by a file a call.
TEST_CASE(replies_stay_out_of_the_url_cache)
{
    wchar_t cache[MAX_PATH] = {};
    if (!CHECK(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_INTERNET_CACHE, nullptr, 0, cache)))) return;
    const size_t before = CountFiles(cache);
    for (int i = 0; i < 20; ++i) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml(ReplyEnvelope("<SignInResponse><SessionID>secret-" + std::to_string(i) +
                                            "</SessionID></SignInResponse>"))));
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(S_OK, SoapCall(svc::WUrl("http", "/svc").c_str(), L"SignIn", kServiceNs, std::wstring(L"<UserName/>"),
                                nullptr, 1, doc.put()));
    }
    th::check(CountFiles(cache) == before, "cache files", __FILE__, __LINE__,
              std::to_string(before) + " before, " + std::to_string(CountFiles(cache)) + " after");
}

TEST_CASE(open_failures_give_e_fail)
{
    const std::wstring longHost = L"http://" + std::wstring(64, L'h') + L"/x";
    const wchar_t* urls[] = {nullptr, L"", L"localhost/svc", longHost.c_str()};
    for (const wchar_t* url : urls) {
        rec::ProgressRecorder progress;
        rec::Log().clear();
        com_ptr<IXMLDOMDocument> doc;
        CHECK_HR(E_FAIL, SoapCallWith<rec::RecordingTransport>(url, L"Op", kModuleNs, L"<P/>", &progress, 10,
                                                              doc.put()));
        CHECK(!doc);
        CHECK(rec::Values("progress") == std::vector<long long>{0});
        CHECK(!rec::Has("write"));
        CHECK(rec::Log().back().what == "destroy");
    }
}

TEST_CASE(arguments)
{
    com_ptr<IXMLDOMDocument> doc;
    com_ptr<ISoapReader> reader;
    CHECK_HR(E_POINTER, SoapCall(L"http://127.0.0.1/", L"Op", kModuleNs, L"", nullptr, 10, nullptr));
    CHECK_HR(E_POINTER, SoapCall(L"http://127.0.0.1/", L"Op", kModuleNs, L"", nullptr, 10, false, nullptr));
    for (int share : {0, 100, -5}) {
        CHECK_HR(E_INVALIDARG, SoapCall(L"http://127.0.0.1/", L"Op", kModuleNs, L"", nullptr, share, doc.put()));
        CHECK(!doc);
        CHECK_HR(E_INVALIDARG,
                 SoapCall(L"http://127.0.0.1/", L"Op", kModuleNs, L"", nullptr, share, true, reader.put()));
        CHECK(!reader);
    }
}

TEST_CASE(https_trusted_and_untrusted)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(ReplyEnvelope("<SignInResponse><SessionID>s1</SessionID></SignInResponse>"))));
    com_ptr<IXMLDOMDocument> doc;
    CHECK_HR(S_OK, SoapCall(svc::WUrl("https", "/secure").c_str(), L"SignIn", kServiceNs, L"<UserName/>", nullptr, 1,
                            doc.put()));
    CHECK_STR("https", svc::Listener());
    CHECK(Bound(doc.get()));
    CHECK_STR("s1", SelectText(doc.get(), L"/soap:Envelope/soap:Body/SignInResponse/SessionID"));

    CHECK(svc::Reset());
    doc.reset();
    CHECK_HR(E_FAIL, SoapCall(svc::WUrl("https_untrusted", "/secure").c_str(), L"SignIn", kServiceNs,
                              L"<UserName/>", nullptr, 1, doc.put()));
    CHECK(!doc);
    CHECK_EQ(0, svc::Count());
}

TEST_CASE(hostile_replies_reach_no_file_and_stay_bounded)
{
    // A file that an external entity of the reply names.
    const char secret[] = "LINTROP-SECRET-CONTENT";
    {
        FILE* f = fopen("C:\\lintrop-secret.txt", "wb");
        CHECK(f != nullptr);
        if (f) {
            fputs(secret, f);
            fclose(f);
        }
    }
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY a0 \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
            "<OpResponse>&a9;</OpResponse></soap:Body></soap:Envelope>";
    const std::string external[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY x SYSTEM \"file:///C:/lintrop-secret.txt\">]>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<OpResponse>&x;</OpResponse></soap:Body></soap:Envelope>",
        "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope SYSTEM \"C:\\lintrop-secret.txt\">"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<OpResponse>x</OpResponse></soap:Body></soap:Envelope>",
    };
    // "<!-->" opens a comment that runs on past the root element here, so the
    // DTD after it is the reply's.
    const std::string hiddenDtd = "<!--> <soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"/> -->" +
                                  external[0].substr(21);
    for (const std::string& reply : {external[0], external[1], bomb, hiddenDtd}) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml(reply)));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/m"), "<P/>", 10, &progress);
        // A clear result: no answer, as for a reply that is not
        // well-formed; no node holds the file or the expansion.
        CHECK_HR(kNoSoapReply, c.hr);
        CHECK(!c.doc);
        if (!c.doc) continue;
        // A document given out all the same must hold neither.
        std::string xml = XmlOf(c.doc.get());
        unique_bstr text;
        c.doc->get_text(text.put());
        std::string all = xml + th::narrow(text.get() ? text.get() : L"");
        CHECK(all.find(secret) == std::string::npos);
        CHECK(all.find("aaaaaaaaaaaaaaaaaaaa") == std::string::npos);
        CHECK(all.size() < 100000);
    }
    DeleteFileA("C:\\lintrop-secret.txt");
}

// The reply in a SOAP reader, through the SOAP toolkit's reader and DIME parser.

namespace {

com_ptr<IXMLDOMElement> BodyEntry(ISoapReader* reader, const wchar_t* name, const wchar_t* ns = kServiceNs)
{
    com_ptr<IXMLDOMElement> entry;
    unique_bstr n = unique_bstr::copy(name), u = unique_bstr::copy(ns);
    if (reader) CHECK(SUCCEEDED(reader->get_BodyEntry(n.get(), u.get(), entry.put())));
    return entry;
}

std::string AttachmentBytes(IReceivedAttachment* item)
{
    unique_variant contents;
    if (FAILED(item->get_Contents(contents.put())) || V_VT(contents.get()) != (VT_ARRAY | VT_UI1)) return "(none)";
    SAFEARRAY* array = V_ARRAY(contents.get());
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return "(none)";
    std::string bytes(static_cast<const char*>(data), array->rgsabound[0].cElements);
    SafeArrayUnaccessData(array);
    return bytes;
}

const std::string kResourceReply =
    ReplyEnvelope("<GetResourcesResponse xmlns=\"http://www.corvane.com/schema/altivo/\">"
                  "<GetResourcesResult><Resource>r1</Resource></GetResourcesResult></GetResourcesResponse>");

} // namespace

TEST_CASE(reader_of_a_plain_reply)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(kResourceReply)));
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/a"), "<SessionID>1</SessionID>", 5, &progress, true, false, L"GetResources");
    CHECK_HR(S_OK, c.hr);
    if (!CHECK(c.reader)) return;
    CHECK(BodyEntry(c.reader.get(), L"GetResourcesResponse"));
    com_ptr<IXMLDOMElement> fault;
    CHECK(SUCCEEDED(c.reader->get_Fault(fault.put())));
    CHECK(!fault);
    // The reader's document carries the query prefixes.
    com_ptr<IXMLDOMDocument> dom;
    CHECK_HR(S_OK, c.reader->get_Dom(dom.put()));
    CHECK_STR("r1", SelectText(dom.get(), L"/soap:Envelope/soap:Body/s:GetResourcesResponse/s:GetResourcesResult/s:Resource"));
    CHECK(rec::Values("progress").back() == 100);
}

TEST_CASE(reader_of_a_fault)
{
    CHECK(svc::Reset());
    CHECK(svc::Script(Xml(FaultEnvelope(), 500)));
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/a"), "<P/>", 98, &progress, true);
    CHECK_HR(S_OK, c.hr);
    if (!CHECK(c.reader)) return;
    com_ptr<IXMLDOMElement> fault;
    CHECK_HR(S_OK, c.reader->get_Fault(fault.put()));
    CHECK_STR("gone", SelectText(fault.get(), L"detail/e:message"));
}

TEST_CASE(attachment_replies)
{
    struct Row {
        const char* name;
        std::vector<svc::DimeRecord> records;
    } rows[] = {
        {"one attachment", {{kResourceReply}, {"PAYLOAD-1", "application/octet-stream", "media", "uuid:1"}}},
        {"three attachments",
         {{kResourceReply},
          {"first", "text/plain", "media", "a"},
          {std::string(5000, '\x01') + std::string("\0\xff", 2), "", "", "b"},
          {"", "application/x-empty", "media", "c"}}},
        {"chunked records",
         {{kResourceReply, "", "", "", 64},
          {std::string(10000, 'z'), "application/zip", "media", "big", 1500},
          {"tail", "text/plain", "media", "t", 1}}},
    };
    for (const Row& r : rows) {
        CHECK(svc::Reset());
        svc::Reply reply;
        reply.dime = r.records;
        CHECK(svc::Script(reply));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/a"), "<P/>", 10, &progress, true, true, L"GetResources");
        th::check(c.hr == S_OK, "call succeeds", __FILE__, __LINE__, std::string(r.name) + " " + th::hex(c.hr));
        if (!c.reader) continue;
        CHECK(BodyEntry(c.reader.get(), L"GetResourcesResponse"));
        com_ptr<IReceivedAttachments> attachments;
        CHECK_HR(S_OK, c.reader->get_Attachments(attachments.put()));
        if (!th::check(static_cast<bool>(attachments), "attachments", __FILE__, __LINE__, r.name)) continue;
        long count = -1;
        CHECK_HR(S_OK, attachments->get_Count(&count));
        CHECK_EQ(static_cast<long>(r.records.size() - 1), count);
        for (long i = 0; i < count && i + 1 < static_cast<long>(r.records.size()); ++i) {
            com_ptr<IReceivedAttachment> item;
            CHECK_HR(S_OK, attachments->get_Item(i, item.put()));
            if (!CHECK(item)) continue;
            const svc::DimeRecord& expected = r.records[static_cast<size_t>(i) + 1];
            unique_bstr id;
            CHECK_HR(S_OK, item->get_Id(id.put()));
            CHECK_STR(expected.id, th::narrow(id.get() ? id.get() : L""));
            long size = -1;
            CHECK_HR(S_OK, item->get_Size(&size));
            CHECK_EQ(static_cast<long>(expected.data.size()), size);
            CHECK(AttachmentBytes(item.get()) == expected.data);
        }
    }
}

TEST_CASE(plain_envelope_after_the_parser_rejects_it)
{
    // White space before the envelope (which then has no XML declaration),
    // some of which begins like a DIME record.
    const size_t declaration = kResourceReply.rfind("?>", kResourceReply.find('<', 1));
    const std::string envelope =
        declaration == std::string::npos ? kResourceReply : kResourceReply.substr(declaration + 2);
    for (const std::string start : {"", "\r ", "\r \r\n", "\r\n", "\t"}) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml(start + envelope)));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/a"), "<P/>", 10, &progress, true, true, L"GetResources");
        TEST_ROW("%s", ("start of " + std::to_string(start.size()) + " bytes").c_str());
        CHECK_MSG(c.hr == S_OK && c.reader, th::hex(c.hr));
        if (!c.reader) continue;
        CHECK(BodyEntry(c.reader.get(), L"GetResourcesResponse"));
        com_ptr<IXMLDOMDocument> dom;
        CHECK_HR(S_OK, c.reader->get_Dom(dom.put()));
        CHECK_STR("r1", SelectText(dom.get(), L"//s:Resource"));
    }
}

TEST_CASE(corrupt_attachment_message_fails_with_the_parser_code)
{
    svc::Reply reply;
    reply.dime = {{kResourceReply}, {std::string(3000, 'q'), "application/octet-stream", "media", "cut"}};
    reply.truncate = 1000;  // inside the attachment's data
    CHECK(svc::Reset());
    CHECK(svc::Script(reply));
    rec::ProgressRecorder progress;
    Call c = Run(svc::WUrl("http", "/a"), "<P/>", 10, &progress, true, true, L"GetResources");
    CHECK_HR(SOAPTK_E_BAD_DIME, c.hr);
    CHECK(!c.reader);
    CHECK(rec::Values("progress").back() < 100);
}

TEST_CASE(reader_of_an_empty_reply_is_no_answer)
{
    for (bool withAttachments : {false, true}) {
        CHECK(svc::Reset());
        CHECK(svc::Script(Xml("")));
        rec::ProgressRecorder progress;
        Call c = Run(svc::WUrl("http", "/a"), "<P/>", 10, &progress, true, withAttachments);
        // No SOAP message, so no answer: nothing is given out.
        CHECK_HR(kNoSoapReply, c.hr);
        CHECK(!c.reader);
        CHECK(rec::Values("progress") == (std::vector<long long>{0, 10}));
    }
}

TEST_MAIN()
