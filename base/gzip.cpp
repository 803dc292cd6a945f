#include "gzip.h"

#include "httpexchange.h"

#include <cstring>
#include <cwctype>
#include <utility>

namespace lintrop {

bool GrowingBlock::Reserve(size_t size)
{
    if (size <= capacity_) return true;
    HGLOBAL grown = block_ ? (GlobalUnlock(block_.get()), GlobalReAlloc(block_.get(), size, GMEM_MOVEABLE))
                           : GlobalAlloc(GMEM_MOVEABLE, size);
    if (!grown) {
        // A failed GlobalReAlloc leaves the old block allocated, so it is locked again and the
        // holder keeps its bytes and capacity.
        if (block_) data_ = static_cast<BYTE*>(GlobalLock(block_.get()));
        return false;
    }
    // A reallocation that moved the block has freed the old handle.
    block_.release();
    block_.reset(grown);
    // The block may have moved, so a pointer taken from data() before any growth is stale
    // afterwards.
    data_ = static_cast<BYTE*>(GlobalLock(block_.get()));
    if (!data_) return false;
    capacity_ = size;
    return true;
}

bool GrowingBlock::Make(size_t more)
{
    if (more > SIZE_MAX - size_) return false;
    const size_t needed = size_ + more;
    if (needed <= capacity_) return true;
    // A first request for 10 bytes reserves 65536; from there a need of 200000 steps through
    // 131072 to 262144. Where doubling would wrap size_t, the need itself is taken.
    size_t next = capacity_ < 65536 ? 65536 : capacity_;
    while (next < needed) next = next > SIZE_MAX / 2 ? needed : next * 2;
    // Where doubling cannot be had, exactly what is needed may still be.
    return Reserve(next) || Reserve(needed);
}

bool GrowingBlock::Append(const void* bytes, size_t count)
{
    if (!Make(count)) return false;
    if (count) memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

HRESULT GrowingBlock::DetachToStream(com_ptr<IStream>& out)
{
    out = nullptr;
    // An empty holder gets a one-byte block, so that there is a handle to build the stream on;
    // SetSize then brings the stream to length zero.
    if (!block_ && !Reserve(1)) return E_OUTOFMEMORY;
    GlobalUnlock(block_.get());
    com_ptr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(block_.get(), TRUE, stream.put());
    if (FAILED(hr)) {
        data_ = static_cast<BYTE*>(GlobalLock(block_.get()));
        return hr;
    }
    block_.release();  // the stream frees it
    data_ = nullptr;
    ULARGE_INTEGER length;
    length.QuadPart = size_;
    size_ = capacity_ = 0;
    // The new stream is as long as the allocation, which doubling leaves larger than the data, so
    // it is cut to the bytes written. If that fails, the holder is already empty and the bytes go
    // with the stream.
    RETURN_IF_FAILED(stream->SetSize(length));
    out = std::move(stream);
    return S_OK;
}

HGLOBAL GrowingBlock::Release()
{
    HGLOBAL block = block_.release();
    if (block) GlobalUnlock(block);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
}

void GrowingBlock::Swap(GrowingBlock& other) noexcept
{
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

ContentCoding ContentCodingOf(std::wstring_view header)
{
    const size_t first = header.find_first_not_of(L" \t"), last = header.find_last_not_of(L" \t");
    if (first == std::wstring_view::npos) return ContentCoding::None;
    const std::wstring_view coding = header.substr(first, last - first + 1);
    // Only the header's side is lowered, so the names passed in must be lower case. The whole
    // value has to match: a list such as "gzip, identity" ends as Other.
    auto is = [&](std::wstring_view name) {
        if (coding.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (towlower(coding[i]) != name[i]) return false;
        return true;
    };
    if (is(L"identity")) return ContentCoding::None;
    if (is(L"gzip") || is(L"x-gzip")) return ContentCoding::Gzip;
    return ContentCoding::Other;
}

namespace {

struct CrcTable {
    uint32_t entry[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // The subtraction gives all ones when the low bit is set and zero otherwise, which
            // applies the polynomial without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            entry[i] = c;
        }
    }
};

uint32_t Crc32(uint32_t crc, const BYTE* p, size_t n)
{
    static const CrcTable table;
    crc = ~crc;
    while (n--) crc = table.entry[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Raised inside the decoder; the entry point turns it into its result.
struct Stop {
    GzipResult result;
};

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

// A canonical Huffman code: a table for codes up to kFastBits long, read
// straight from the next bits, and the counts and symbols that decode
// longer codes one bit at a time.
struct Code {
    uint16_t fast[1 << kFastBits];  // symbol << 4 | length; 0 when the code is longer
    uint16_t count[kMaxBits + 1];
    uint16_t symbol[320];
    int longest;  // the longest code's length; 0: no symbol, any use is a broken stream
};

// Which codes may leave bit patterns unused: none for the code-length code;
// for the literal/length and distance codes only a code of a single symbol
// (one bit long) or of none, which encoders write for blocks that need one
// distance or none. Any other incomplete code is a broken stream, as zlib
// has it.
enum class CodeKind { Lengths, Symbols };

void BuildCode(Code& code, const uint8_t* lengths, int n, CodeKind kind)
{
    memset(code.fast, 0, sizeof code.fast);
    memset(code.count, 0, sizeof code.count);
    for (int s = 0; s < n; ++s) code.count[lengths[s]]++;
    code.count[0] = 0;
    int left = 1, longest = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - code.count[len];
        if (left < 0) throw Stop{GzipResult::Corrupt};  // more codes than bits allow
        if (code.count[len]) longest = len;
    }
    code.longest = longest;
    if (left > 0 && longest != 0 && (kind == CodeKind::Lengths || longest != 1)) throw Stop{GzipResult::Corrupt};
    uint16_t offset[kMaxBits + 2] = {};
    uint16_t next[kMaxBits + 1] = {};
    unsigned c = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        offset[len + 1] = static_cast<uint16_t>(offset[len] + code.count[len]);
        c = (c + code.count[len - 1]) << 1;
        next[len] = static_cast<uint16_t>(c);
    }
    next[1] = 0;
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (!len) continue;
        code.symbol[offset[len]++] = static_cast<uint16_t>(s);
        if (len > kFastBits) {
            next[len]++;
            continue;
        }
        // Codes travel first bit first, so the table is indexed by the
        // code's bits in reverse.
        unsigned value = next[len]++, reversed = 0;
        for (int i = 0; i < len; ++i) reversed |= ((value >> i) & 1u) << (len - 1 - i);
        for (unsigned k = reversed; k < (1u << kFastBits); k += 1u << len)
            code.fast[k] = static_cast<uint16_t>(s << 4 | len);
    }
}

class Inflater {
public:
    Inflater(const BYTE* in, size_t size, uint64_t limit, GrowingBlock& out)
        : p_(in), end_(in + size), limit_(limit), out_(out)
    {
    }

    const BYTE* position() const { return p_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    BYTE Byte()
    {
        if (p_ == end_) throw Stop{GzipResult::Truncated};
        return *p_++;
    }
    void Skip(size_t n)
    {
        if (left() < n) throw Stop{GzipResult::Truncated};
        p_ += n;
    }

    // One raw deflate stream (RFC 1951) appended to the output. Its
    // back-references reach only into its own output: each member is a
    // stream of its own.
    void Deflate()
    {
        start_ = out_.size();
        bits_ = 0;
        count_ = 0;
        bool last = false;
        while (!last) {
            last = Bits(1) != 0;
            switch (Bits(2)) {
            case 0: Stored(); break;
            case 1: Fixed(); break;
            case 2: Dynamic(); break;
            default: throw Stop{GzipResult::Corrupt};
            }
        }
        // The trailer starts at the next whole byte.
        p_ -= count_ / 8;
        bits_ = 0;
        count_ = 0;
    }

private:
    void Fill()
    {
        while (count_ <= 56 && p_ < end_) {
            bits_ |= static_cast<uint64_t>(*p_++) << count_;
            count_ += 8;
        }
    }
    unsigned Bits(int n)
    {
        if (count_ < n) {
            Fill();
            if (count_ < n) throw Stop{GzipResult::Truncated};
        }
        const unsigned value = static_cast<unsigned>(bits_ & ((1ull << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return value;
    }
    int Decode(const Code& code)
    {
        if (!code.longest) throw Stop{GzipResult::Corrupt};
        if (count_ < kMaxBits) Fill();
        const unsigned entry = code.fast[bits_ & ((1u << kFastBits) - 1)];
        if (entry && static_cast<int>(entry & 15) <= count_) {
            bits_ >>= entry & 15;
            count_ -= entry & 15;
            return static_cast<int>(entry >> 4);
        }
        int value = 0, first = 0, index = 0;
        // Past the longest code nothing can match (the unused half of a
        // one-symbol code): broken, however many bits are left.
        for (int len = 1; len <= code.longest; ++len) {
            if (len > count_) throw Stop{GzipResult::Truncated};
            value |= static_cast<int>((bits_ >> (len - 1)) & 1);
            const int n = code.count[len];
            if (value - first < n) {
                bits_ >>= len;
                count_ -= len;
                return code.symbol[index + value - first];
            }
            index += n;
            first = (first + n) << 1;
            value <<= 1;
        }
        throw Stop{GzipResult::Corrupt};
    }

    void Room(size_t n)
    {
        // The limit counts everything in the block, earlier members included, and is tested before
        // memory grows.
        if (out_.size() + n > limit_) throw Stop{GzipResult::TooLarge};
        if (!out_.Make(n)) throw Stop{GzipResult::NoMemory};
    }

    void Stored()
    {
        // Back to whole bytes: the bits held past the block header are bytes
        // not yet used.
        bits_ >>= count_ % 8;
        count_ -= count_ % 8;
        p_ -= count_ / 8;
        bits_ = 0;
        count_ = 0;
        if (left() < 4) throw Stop{GzipResult::Truncated};
        const unsigned len = p_[0] | p_[1] << 8, nlen = p_[2] | p_[3] << 8;
        p_ += 4;
        if (len != (~nlen & 0xFFFF)) throw Stop{GzipResult::Corrupt};
        if (left() < len) throw Stop{GzipResult::Truncated};
        if (len) {
            Room(len);
            memcpy(out_.data() + out_.size(), p_, len);
            out_.Grow(len);
            p_ += len;
        }
    }

    void Fixed()
    {
        if (!fixedMade_) {
            uint8_t lengths[288];
            int s = 0;
            for (; s < 144; ++s) lengths[s] = 8;
            for (; s < 256; ++s) lengths[s] = 9;
            for (; s < 280; ++s) lengths[s] = 7;
            for (; s < 288; ++s) lengths[s] = 8;
            BuildCode(fixedLit_, lengths, 288, CodeKind::Symbols);
            // All 32 five-bit codes, so that the code is complete; 30 and
            // 31 are refused where they are used.
            for (s = 0; s < 32; ++s) lengths[s] = 5;
            BuildCode(fixedDist_, lengths, 32, CodeKind::Symbols);
            fixedMade_ = true;
        }
        Codes(fixedLit_, fixedDist_);
    }

    void Dynamic()
    {
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const int nlit = static_cast<int>(Bits(5)) + 257, ndist = static_cast<int>(Bits(5)) + 1;
        const int ncode = static_cast<int>(Bits(4)) + 4;
        if (nlit > 286 || ndist > 30) throw Stop{GzipResult::Corrupt};
        uint8_t lengths[320] = {};
        for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Bits(3));
        BuildCode(lit_, lengths, 19, CodeKind::Lengths);
        uint8_t all[320] = {};
        for (int i = 0; i < nlit + ndist;) {
            int symbol = Decode(lit_);
            if (symbol < 16) {
                all[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            int repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) throw Stop{GzipResult::Corrupt};
                value = all[i - 1];
                repeat = 3 + static_cast<int>(Bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(Bits(3));
            } else {
                repeat = 11 + static_cast<int>(Bits(7));
            }
            if (i + repeat > nlit + ndist) throw Stop{GzipResult::Corrupt};
            while (repeat--) all[i++] = value;
        }
        if (all[256] == 0) throw Stop{GzipResult::Corrupt};  // no end-of-block code
        BuildCode(lit_, all, nlit, CodeKind::Symbols);
        BuildCode(dist_, all + nlit, ndist, CodeKind::Symbols);
        Codes(lit_, dist_);
    }

    void Codes(const Code& lit, const Code& dist)
    {
        static const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const int symbol = Decode(lit);
            if (symbol < 256) {
                Room(1);
                out_.data()[out_.size()] = static_cast<BYTE>(symbol);
                out_.Grow(1);
                continue;
            }
            if (symbol == 256) return;
            if (symbol > 285) throw Stop{GzipResult::Corrupt};
            const size_t length = kLengthBase[symbol - 257] + Bits(kLengthExtra[symbol - 257]);
            const int d = Decode(dist);
            if (d >= 30) throw Stop{GzipResult::Corrupt};
            const size_t distance = kDistBase[d] + Bits(kDistExtra[d]);
            if (distance > out_.size() - start_) throw Stop{GzipResult::Corrupt};
            Room(length);
            BYTE* to = out_.data() + out_.size();
            const BYTE* from = to - distance;
            // Byte by byte: a copy may overlap what it writes.
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
            out_.Grow(length);
        }
    }

    const BYTE* p_;
    const BYTE* end_;
    uint64_t limit_;
    GrowingBlock& out_;
    size_t start_ = 0;  // where the current member's output begins
    uint64_t bits_ = 0;
    int count_ = 0;
    bool fixedMade_ = false;
    Code lit_, dist_, fixedLit_, fixedDist_;
};

void Member(Inflater& in)
{
    const BYTE* const header = in.position();
    if (in.Byte() != 0x1F || in.Byte() != 0x8B || in.Byte() != 8) throw Stop{GzipResult::Corrupt};
    const BYTE flags = in.Byte();
    if (flags & 0xE0) throw Stop{GzipResult::Corrupt};
    in.Skip(6);  // time, extra flags, system
    if (flags & 4) {
        const size_t low = in.Byte();
        in.Skip(low | static_cast<size_t>(in.Byte()) << 8);
    }
    if (flags & 8)
        while (in.Byte() != 0) {}  // file name
    if (flags & 16)
        while (in.Byte() != 0) {}  // comment
    if (flags & 2) {
        // The low half of the CRC-32 of the header bytes before it.
        const uint32_t crc = Crc32(0, header, static_cast<size_t>(in.position() - header));
        const unsigned low = in.Byte();
        if ((low | static_cast<unsigned>(in.Byte()) << 8) != (crc & 0xFFFF)) throw Stop{GzipResult::Corrupt};
    }
}

} // namespace

GzipResult Gunzip(const BYTE* input, size_t size, uint64_t limit, GrowingBlock& out)
{
    try {
        Inflater in(input, size, limit, out);
        do {
            Member(in);
            // An offset rather than a pointer, since decoding may move the block.
            const size_t start = out.size();
            in.Deflate();
            uint32_t trailer[2] = {};
            for (int i = 0; i < 8; ++i) trailer[i / 4] |= static_cast<uint32_t>(in.Byte()) << (8 * (i % 4));
            const size_t produced = out.size() - start;
            // The checksum covers this member's bytes alone, and the length is compared modulo
            // 2^32, as gzip stores it. Any input left after the trailer must be another full
            // member.
            if (trailer[0] != Crc32(0, out.data() + start, produced) ||
                trailer[1] != static_cast<uint32_t>(produced))
                return GzipResult::Corrupt;
        } while (in.left() > 0);
        return GzipResult::Ok;
    } catch (const Stop& stop) {
        return stop.result;
    }
}

HRESULT DecodeGzipReply(const BYTE* input, size_t size, GrowingBlock& out)
{
    // There is no default label, so a result without a case would be answered as kDecodingFailed,
    // just as Corrupt is.
    switch (Gunzip(input, size, kMaxReplySize, out)) {
    case GzipResult::Ok: return S_OK;
    case GzipResult::Truncated: return kReplyCutShort;
    case GzipResult::TooLarge: return kReplyTooLarge;
    case GzipResult::NoMemory: return E_OUTOFMEMORY;
    case GzipResult::Corrupt: break;
    }
    return kDecodingFailed;
}

} // namespace lintrop
