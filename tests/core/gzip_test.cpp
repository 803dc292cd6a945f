// The gzip decoder against zlib: a table of streams (gzip_cases.py) with
// zlib's verdict on each. What zlib decodes, the decoder decodes to the same
// bytes; what zlib refuses, it refuses, a cut stream as a cut one.
#include <cstring>
#include <string>

#include "check.h"
#include "base/gzip.h"

using namespace lintrop;

namespace {

struct GzipCase {
    enum Kind { Ok, Truncated, Corrupt, Refused };
    const char* name;
    const char* data;
    size_t size;
    Kind kind;
    const char* output;
    size_t outputSize;
    const char* cuts;  // zlib's verdict on each shorter prefix: 't' cut, 'o' whole
};

const GzipCase kCases[] = {
#include "gzip_cases.inc"
};

const char* Name(GzipResult r)
{
    switch (r) {
    case GzipResult::Ok: return "Ok";
    case GzipResult::Truncated: return "Truncated";
    case GzipResult::Corrupt: return "Corrupt";
    case GzipResult::TooLarge: return "TooLarge";
    case GzipResult::NoMemory: return "NoMemory";
    }
    return "?";
}

// The decoder's result on the first `size` bytes of a row's stream, decoded
// from a copy of exactly that length (a read past it would show under a
// checking heap, not borrow the rest of the table).
GzipResult Decode(const GzipCase& c, size_t size, GrowingBlock& out)
{
    std::string copy(c.data, size);
    return Gunzip(reinterpret_cast<const BYTE*>(copy.data()), size, UINT64_MAX, out);
}

void Expect(const GzipCase& c, size_t size, GzipCase::Kind kind)
{
    GrowingBlock out;
    const GzipResult r = Decode(c, size, out);
    switch (kind) {
    case GzipCase::Ok:
        th::check(r == GzipResult::Ok, "decoded", __FILE__, __LINE__, Name(r));
        if (r == GzipResult::Ok && size == c.size)
            th::check(out.size() == c.outputSize && (!out.size() || !memcmp(out.data(), c.output, out.size())),
                      "zlib's bytes", __FILE__, __LINE__, std::to_string(out.size()) + " bytes");
        break;
    case GzipCase::Truncated: th::check(r == GzipResult::Truncated, "a cut stream", __FILE__, __LINE__, Name(r)); break;
    case GzipCase::Corrupt: th::check(r == GzipResult::Corrupt, "a broken stream", __FILE__, __LINE__, Name(r)); break;
    case GzipCase::Refused:
        th::check(r == GzipResult::Truncated || r == GzipResult::Corrupt, "refused", __FILE__, __LINE__, Name(r));
        break;
    }
}

} // namespace

TEST_CASE(decodes_what_zlib_decodes_and_refuses_what_it_refuses)
{
    for (const GzipCase& c : kCases) {
        TEST_ROW("%s", c.name);
        Expect(c, c.size, c.kind);
    }
}

TEST_CASE(every_cut_is_a_cut_stream)
{
    for (const GzipCase& c : kCases) {
        for (size_t cut = 0; c.cuts[cut]; ++cut) {
            TEST_ROW("%s: %u bytes", c.name, static_cast<unsigned>(cut));
            Expect(c, cut, c.cuts[cut] == 'o' ? GzipCase::Ok : GzipCase::Truncated);
        }
    }
}

// Members are streams of their own, whatever came before them in the output
// block: a second call into a block that already holds bytes decodes the
// same, and its references still stop at its own start.
TEST_CASE(earlier_output_is_out_of_reach)
{
    for (const GzipCase& c : kCases) {
        if (c.kind != GzipCase::Ok && c.kind != GzipCase::Corrupt) continue;
        TEST_ROW("%s", c.name);
        GrowingBlock out;
        CHECK(out.Append("abcdefgh", 8));
        const GzipResult r = Gunzip(reinterpret_cast<const BYTE*>(c.data), c.size, UINT64_MAX, out);
        CHECK(r == (c.kind == GzipCase::Ok ? GzipResult::Ok : GzipResult::Corrupt));
    }
}

TEST_MAIN()
