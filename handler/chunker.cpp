#include "chunker.h"

#include <cmath>

namespace quandix {

namespace {

// Bytes one chunk costs every upload of a changed file: its entry in the
// stored list that GetModuleDetails returns (ID and m:DataCRC, ~18 bytes as
// the list travels compressed: 16,753 B for 909 chunks) and its ID in the
// m:Order of the request (8 characters and a space, not compressed).
constexpr double kEntryBytes = 18.0 + 9.0;
constexpr int kMinShift = 11; // 2 KB
constexpr int kMaxShift = 20; // 1 MB

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed
// seed). It is part of the list format ("gear-cdc-1"): changing it moves
// every cut and so every ID.
struct GearTable {
    uint64_t v[256];
    constexpr GearTable() : v()
    {
        uint64_t state = 0x51A4D1C0FFEE2024ull;
        for (int i = 0; i < 256; ++i) {
            state += 0x9E3779B97F4A7C15ull;
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            v[i] = z ^ (z >> 31);
        }
    }
};
constexpr GearTable kGear;

// The hash shifts left once a byte, so its top bits depend on the most
// recent bytes (bit 63 on the last 64): masks test the top bits.
constexpr uint64_t TopBits(int bits) { return bits <= 0 ? 0 : ~0ull << (64 - bits); }

} // namespace

ChunkParams ChooseChunkParams(uint64_t fileSize)
{
    double target = std::sqrt(static_cast<double>(fileSize) * kEntryBytes / 1.33);
    int shift = target < 1.0 ? kMinShift : static_cast<int>(std::lround(std::log2(target)));
    if (shift < kMinShift) shift = kMinShift;
    if (shift > kMaxShift) shift = kMaxShift;
    ChunkParams p;
    p.averageSize = 1u << shift;
    p.minSize = p.averageSize / 4;
    p.maxSize = p.averageSize * 4;
    p.maskSmall = TopBits(shift + 2);
    p.maskLarge = TopBits(shift - 2);
    return p;
}

size_t FindCut(const uint8_t* data, size_t available, const ChunkParams& params)
{
    if (available <= params.minSize) return available;
    size_t end = available < params.maxSize ? available : params.maxSize;
    size_t normal = end < params.averageSize ? end : params.averageSize;
    uint64_t hash = 0;
    size_t i = params.minSize;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear.v[data[i]];
        if (!(hash & params.maskSmall)) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear.v[data[i]];
        if (!(hash & params.maskLarge)) return i + 1;
    }
    return end;
}

} // namespace quandix
