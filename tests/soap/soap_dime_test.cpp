// DimeParser30: DIME messages split into the envelope and the attachments,
// messages that are no DIME (E_INVALIDARG), and corrupt framing (SOAPTK_E_BAD_DIME).
#include <vector>

#include "soaptest.h"

namespace {

// An attachment as a row expects it back: id and type are compared as UTF-8, data byte for byte,
// and a chunked one is listed in its joined form.
struct Attachment {
    std::string id, type;
    int typeFormat;
    std::string data;
};

const std::string kEnv = Envelope("<r:Op xmlns:r=\"urn:x\">dime</r:Op>");
// The explicit length 5 is needed because the literal begins with a NUL; without it the string
// would be empty.
const std::string kBinary("\x00\x01\xFF\x7F\x80", 5);

std::string Rec(int flags, int tnf, const std::string& id, const std::string& type, const std::string& data,
                const std::string& options = std::string())
{
    return DimeRecordBytes(flags, tnf, id, type, data, options);
}

std::string First(int flags, const std::string& data = kEnv) { return Rec(flags, T_URI, "", kEnvelopeType, data); }

// TwoRecords() ends in "hello" plus three padding bytes, so cutting 3 removes just the padding and
// cutting 5 leaves "hel".
std::string Cut(const std::string& s, size_t keep) { return s.substr(0, keep); }

// Overwrites one byte of a copy, so calls can be nested to change two bytes of one message. The
// index is not checked and must lie inside the string.
std::string Patched(std::string s, size_t at, char value)
{
    s[at] = value;
    return s;
}

// The second record takes 12 bytes of header, 8 for the 6-byte id, 12 for the 10-byte type and 8
// for the 5-byte data, 40 in all. Rows that patch or cut it count on this layout, so a new id,
// type or payload here moves the bytes they hit.
std::string TwoRecords() { return First(MB) + Rec(ME, T_MEDIA, "uuid:a", "text/plain", "hello"); }

struct Case {
    const char* name;
    std::string bytes;
    HRESULT expected;
    std::string envelope;
    std::vector<Attachment> attachments;
};

// The first header byte carries the version shifted left by three, with MB, ME and CF in the low
// bits, so text can pass for a header. A line feed, 0x0A, reads as version 1 with ME but no MB; a
// tab, 0x09, as version 1 with CF; and CR, 0x0D, as version 1 with MB and CF, so only later header
// bytes can rule CR out.
std::vector<Case> Cases()
{
    // Cuts the envelope into 10, 7 and the remaining bytes, so the first two chunks carry 2 and 1
    // padding bytes that must not reach the joined text. Id, type and type format stand only in
    // the first chunk of a run, and the last chunk drops CF.
    std::string chunks = Rec(MB | CF, T_URI, "", kEnvelopeType, kEnv.substr(0, 10)) +
                         Rec(CF, T_UNCHANGED, "", "", kEnv.substr(10, 7)) +
                         Rec(0, T_UNCHANGED, "", "", kEnv.substr(17)) +
                         Rec(CF, T_MEDIA, "uuid:c", "application/octet-stream", "abc") +
                         Rec(ME, T_UNCHANGED, "", "", kBinary);
    // 304 bytes, 0x0130, so the id length needs both bytes of its header field.
    std::string longId = "cid:" + std::string(300, 'i');
    // 70000 is more than 65535, so a data length held in 16 bits would lose its upper part.
    std::string big(70000, 'z');
    // A fault in the first record, even an overrun of its declared lengths, gives E_INVALIDARG,
    // because nothing yet proves that the bytes are DIME. Once that record has been accepted, a
    // break in what follows gives SOAPTK_E_BAD_DIME, so a damaged message is not taken for plain
    // XML.
    return {
        // Messages that parse.
        {"one record", First(MB | ME), S_OK, kEnv, {}},
        {"attachments of every type format and padding",
         First(MB) + Rec(0, T_MEDIA, "uuid:1", "image/png", kBinary) + Rec(0, T_URI, "uuid:2", "http://x/t", "ab") +
             Rec(0, T_UNKNOWN, "uuid:3", "", "abc") + Rec(0, T_MEDIA, "", "text/plain", "abcd") +
             Rec(ME, T_NONE, "uuid:5", "", ""),
         S_OK,
         kEnv,
         {{"uuid:1", "image/png", T_MEDIA, kBinary},
          {"uuid:2", "http://x/t", T_URI, "ab"},
          {"uuid:3", "", T_UNKNOWN, "abc"},
          {"", "text/plain", T_MEDIA, "abcd"},
          {"uuid:5", "", T_NONE, ""}}},
        {"chunked envelope and chunked attachment are joined", chunks, S_OK, kEnv,
         {{"uuid:c", "application/octet-stream", T_MEDIA, "abc" + kBinary}}},
        {"options are skipped", Rec(MB, T_URI, "", kEnvelopeType, kEnv, std::string("\x00\x01\x00\x03xyz", 7)) +
                                    Rec(ME, T_MEDIA, "uuid:o", "text/plain", "opt", "o"),
         S_OK, kEnv, {{"uuid:o", "text/plain", T_MEDIA, "opt"}}},
        {"long id and a payload larger than one read", First(MB) + Rec(ME, T_MEDIA, longId, "text/plain", big), S_OK,
         kEnv, {{longId, "text/plain", T_MEDIA, big}}},

        // Not a DIME message: the caller falls back to plain XML.
        {"empty stream", "", E_INVALIDARG, "", {}},
        {"shorter than a header", Cut(First(MB | ME), 11), E_INVALIDARG, "", {}},
        {"version 0", Patched(First(MB | ME), 0, static_cast<char>(0 << 3 | MB | ME)), E_INVALIDARG, "", {}},
        {"version 2", Patched(First(MB | ME), 0, static_cast<char>(2 << 3 | MB | ME)), E_INVALIDARG, "", {}},
        {"plain envelope", kEnv, E_INVALIDARG, "", {}},
        {"envelope after a line feed", "\n" + kEnv, E_INVALIDARG, "", {}},
        {"envelope after CR LF", "\r\n" + kEnv, E_INVALIDARG, "", {}},
        {"envelope after a tab", "\t" + kEnv, E_INVALIDARG, "", {}},
        {"envelope with a UTF-8 BOM", "\xEF\xBB\xBF" + kEnv, E_INVALIDARG, "", {}},
        {"first record without MB", Patched(First(MB | ME), 0, static_cast<char>(1 << 3 | ME)), E_INVALIDARG, "", {}},
        // CR then a space reads as version 1, MB and CF, type format 2; the
        // lengths that the text after it names do not fit.
        {"envelope after CR and a space", "\r " + kEnv, E_INVALIDARG, "", {}},
        {"envelope after CR, a space, CR LF", "\r \r\n" + kEnv, E_INVALIDARG, "", {}},
        {"envelope after CR and spaces", "\r      " + kEnv, E_INVALIDARG, "", {}},
        {"envelope after CR and a digit", "\r0" + kEnv, E_INVALIDARG, "", {}},
        {"envelope after CR and an at sign", "\r@" + kEnv, E_INVALIDARG, "", {}},
        // A first record whose own lengths overrun the bytes is no DIME message either.
        {"huge declared length on the only record", Patched(First(MB | ME), 8, '\x7F'), E_INVALIDARG, "", {}},
        {"huge options length", Patched(Patched(First(MB | ME), 2, '\xFF'), 3, '\xFF'), E_INVALIDARG, "", {}},

        // DIME framing that breaks: a clear failure, never an over-read.
        {"truncated inside the data", Cut(TwoRecords(), TwoRecords().size() - 5), SOAPTK_E_BAD_DIME, "", {}},
        {"truncated inside the second header", Cut(TwoRecords(), First(MB).size() + 5), SOAPTK_E_BAD_DIME, "", {}},
        {"missing final padding", Cut(TwoRecords(), TwoRecords().size() - 3), SOAPTK_E_BAD_DIME, "", {}},
        {"no record with ME", First(MB), SOAPTK_E_BAD_DIME, "", {}},
        {"no record with ME after attachments", First(MB) + Rec(0, T_MEDIA, "a", "t/t", "x"), SOAPTK_E_BAD_DIME, "",
         {}},
        {"MB in the middle", First(MB) + Rec(MB | ME, T_MEDIA, "a", "t/t", "x"), SOAPTK_E_BAD_DIME, "", {}},
        {"nonzero padding", Patched(TwoRecords(), First(MB).size() + 12 + 6, 'X'), SOAPTK_E_BAD_DIME, "", {}},
        {"chunk run that never ends", First(MB) + Rec(CF, T_MEDIA, "a", "t/t", "x") + Rec(CF, T_UNCHANGED, "", "", "y"),
         SOAPTK_E_BAD_DIME, "", {}},
        {"CF together with ME", First(MB) + Rec(CF | ME, T_MEDIA, "a", "t/t", "x"), SOAPTK_E_BAD_DIME, "", {}},
        {"continuation chunk with a type format",
         First(MB) + Rec(CF, T_MEDIA, "a", "t/t", "x") + Rec(ME, T_MEDIA, "", "", "y"), SOAPTK_E_BAD_DIME, "", {}},
        {"continuation chunk with an id",
         First(MB) + Rec(CF, T_MEDIA, "a", "t/t", "x") + Rec(ME, T_UNCHANGED, "b", "", "y"), SOAPTK_E_BAD_DIME, "", {}},
        {"new record with type format unchanged", First(MB) + Rec(ME, T_UNCHANGED, "", "", "x"), SOAPTK_E_BAD_DIME, "",
         {}},
        {"reserved type format", First(MB) + Rec(ME, 5, "a", "t/t", "x"), SOAPTK_E_BAD_DIME, "", {}},
        {"later record of version 2",
         First(MB) + Patched(Rec(ME, T_MEDIA, "a", "t/t", "x"), 0, static_cast<char>(2 << 3 | ME)), SOAPTK_E_BAD_DIME,
         "", {}},
        {"reserved bits set on a later record",
         First(MB) + Patched(Rec(ME, T_MEDIA, "a", "t/t", "x"), 1, static_cast<char>(T_MEDIA << 4 | 1)),
         SOAPTK_E_BAD_DIME, "", {}},
        {"huge declared data length", Patched(Patched(TwoRecords(), First(MB).size() + 8, '\xFF'),
                                              First(MB).size() + 9, '\xFF'),
         SOAPTK_E_BAD_DIME, "", {}},
        {"bytes after the last record", First(MB | ME) + std::string(4, '\0'), SOAPTK_E_BAD_DIME, "", {}},
    };
}

// A null BSTR has length 0, and for length 0 the conversion returns 0, so null and empty both come
// out as an empty string. That lets a row give "" for an absent id or type.
std::string Narrow(BSTR s)
{
    std::string out;
    int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(SysStringLen(s)), nullptr, 0, nullptr, nullptr);
    out.resize(n > 0 ? n : 0);
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(SysStringLen(s)), &out[0], n, nullptr, nullptr);
    return out;
}

std::string ContentsOf(IReceivedAttachment* item)
{
    unique_variant contents;
    CHECK_HR(S_OK, item->get_Contents(contents.put()));
    // The text returned here equals no expected payload, so a wrong variant type fails the
    // comparison in the caller.
    if (V_VT(contents.get()) != (VT_ARRAY | VT_UI1)) return "(not a byte array)";
    SAFEARRAY* array = V_ARRAY(contents.get());
    // These start values give length 0 if a bound cannot be read. An empty array reports an upper
    // bound one below the lower one, so it gives 0 as well; bounds 0 and 4 give 5 bytes.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    void* data = nullptr;
    std::string out;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        out.assign(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
        SafeArrayUnaccessData(array);
    }
    return out;
}

} // namespace

TEST_CASE(dime_table)
{
    for (const Case& c : Cases()) {
        TEST_ROW("%s", c.name);
        com_ptr<IDimeParser> parser = Create<IDimeParser>(CLSID_DimeParser30, IID_IDimeParser);
        if (!parser) return;
        com_ptr<IStream> message = StreamOf(c.bytes);
        com_ptr<IStream> envelope;
        com_ptr<IReceivedAttachments> attachments;
        CHECK_HR(c.expected, parser->Parse(message.get(), envelope.put(), attachments.put()));
        if (FAILED(c.expected)) {
            CHECK(!envelope && !attachments);
            continue;
        }
        // The check inside is bound to fail here; it records the missing object, and the row is
        // left before either pointer is used.
        if (!envelope || !attachments) {
            CHECK(envelope && attachments);
            continue;
        }
        CHECK(StreamBytes(envelope.get()) == c.envelope);
        long count = -1;
        CHECK_HR(S_OK, attachments->get_Count(&count));
        CHECK_EQ(static_cast<long>(c.attachments.size()), count);
        // After a wrong count the loop still compares the items both sides have. An untouched -1
        // converts to a huge size_t and leaves the first bound in force.
        for (size_t i = 0; i < c.attachments.size() && i < static_cast<size_t>(count); ++i) {
            const Attachment& want = c.attachments[i];
            com_ptr<IReceivedAttachment> item;
            CHECK_HR(S_OK, attachments->get_Item(static_cast<long>(i), item.put()));
            if (!item) continue;
            unique_bstr id, type;
            long format = -1, size = -1;
            CHECK_HR(S_OK, item->get_Id(id.put()));
            CHECK_HR(S_OK, item->get_Type(type.put()));
            CHECK_HR(S_OK, item->get_TypeNameFormat(&format));
            CHECK_HR(S_OK, item->get_Size(&size));
            CHECK(Narrow(id.get()) == want.id);
            CHECK(Narrow(type.get()) == want.type);
            CHECK_EQ(want.typeFormat, static_cast<int>(format));
            CHECK_EQ(static_cast<long>(want.data.size()), size);
            CHECK(ContentsOf(item.get()) == want.data);
        }
    }
}

// Leaves out one pointer at a time, so each E_POINTER can come only from the argument that is null
// in that call.
TEST_CASE(parse_checks_its_arguments)
{
    com_ptr<IDimeParser> parser = Create<IDimeParser>(CLSID_DimeParser30, IID_IDimeParser);
    if (!parser) return;
    com_ptr<IStream> message = StreamOf(First(MB | ME));
    com_ptr<IStream> envelope;
    com_ptr<IReceivedAttachments> attachments;
    CHECK_HR(E_POINTER, parser->Parse(nullptr, envelope.put(), attachments.put()));
    CHECK_HR(E_POINTER, parser->Parse(message.get(), nullptr, attachments.put()));
    CHECK_HR(E_POINTER, parser->Parse(message.get(), envelope.put(), nullptr));
}

TEST_MAIN()
