// Content-defined chunking (FastCDC style): a gear rolling hash over the
// bytes after the minimum size, a harder mask before the average size and an
// easier one after it (normalised chunking), a cut forced at the maximum.
// Boundaries depend only on nearby content, so an insertion or a deletion
// moves the cuts around it and leaves the others where they were.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quandix {

struct ChunkParams {
    uint32_t minSize;
    uint32_t averageSize;
    uint32_t maxSize;
    uint64_t maskSmall; // before the average size: more bits, cuts rarer
    uint64_t maskLarge; // after it: fewer bits, cuts likelier
};

// Sizes for a file of `fileSize` bytes. Every chunk costs its list entry on
// each upload and a changed chunk costs its data (base64: 1.33 bytes a
// byte), so the average sits near sqrt(file size x entry cost / 1.33), a
// power of two from 2 KB to 1 MB.
ChunkParams ChooseChunkParams(uint64_t fileSize);

// Length of the chunk that starts at `data`, given `available` bytes from
// there. Short of the maximum size, `available` must reach the end of the
// file: the rest then is the last chunk when no cut comes first.
size_t FindCut(const uint8_t* data, size_t available, const ChunkParams& params);

} // namespace quandix
