// Reply entities in the gzip content coding, decoded here (for both routes)
// rather than by WinInet: WinInet takes a compressed stream that ends early
// for a whole one (a cut reply would load as a partial document), and only
// the raw bytes show whether the stream and its trailer arrived whole.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com.h"
#include "handles.h"

namespace lintrop {

// Memory that grows by doubling (a reply's bytes, tens or hundreds of
// megabytes: growing by each read's size would copy the whole block again
// and again) and becomes a memory stream without a copy.
class GrowingBlock {
public:
    GrowingBlock() = default;
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;

    // Room for `size` bytes in all; false when it cannot be had.
    bool Reserve(size_t size);
    // Room for `more` bytes past size(); grows by doubling.
    bool Make(size_t more);
    BYTE* data() { return data_; }
    const BYTE* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void Grow(size_t count) { size_ += count; }  // after writing into the room Make gave
    bool Append(const void* bytes, size_t count);
    // A stream over the bytes, at its start; the stream takes the block over.
    HRESULT DetachToStream(com_ptr<IStream>& out);
    // The block (unlocked; none when empty) for the caller to free; this is
    // left empty.
    HGLOBAL Release();
    // Exchanges the blocks of the two (a decoded reply takes a received one's place).
    void Swap(GrowingBlock& other) noexcept;

private:
    unique_locked_hglobal block_;
    BYTE* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

enum class GzipResult {
    Ok,
    Truncated,  // the input ends before the stream's trailer: a cut reply
    Corrupt,    // not gzip, a broken deflate stream, a trailer that does not match, bytes after it
    TooLarge,   // the decoded bytes would pass `limit`
    NoMemory,
};

// A reply's Content-Encoding header: none (or "identity"), gzip, or a coding
// nobody asked for.
enum class ContentCoding { None, Gzip, Other };
ContentCoding ContentCodingOf(std::wstring_view header);

// ERROR_INTERNET_DECODING_FAILED: a compressed reply that is broken, or in a
// coding that cannot be read.
constexpr HRESULT kDecodingFailed = static_cast<HRESULT>(0x80072F8F);

// Decodes the whole of `input` (one gzip member or several in a row, RFC
// 1952) into `out`, checking each member's header check value (when it has
// one), CRC-32 and length. Each member is a stream of its own (it cannot
// refer back into the one before), and what zlib refuses is refused:
// incomplete or over-subscribed codes among them.
GzipResult Gunzip(const BYTE* input, size_t size, uint64_t limit, GrowingBlock& out);

// A gzip reply entity as the bytes it stands for, up to kMaxReplySize: a
// stream that ends before its trailer is a cut reply (kReplyCutShort), like
// an entity shorter than its declared length; a broken one kDecodingFailed.
HRESULT DecodeGzipReply(const BYTE* input, size_t size, GrowingBlock& out);

} // namespace lintrop
