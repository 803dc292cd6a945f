// The chunk list of one file as XML text (the format is described in
// handler/README.md):
//     <m:ChunkList xmlns:m=... m:Algorithm="gear-cdc-1" m:Size=... m:MinSize=... m:AverageSize=... m:MaxSize=...>
//       <m:Order>ID ID ...</m:Order>
//       <m:Chunk ID="..."><m:DataCRC>...</m:DataCRC><m:Data>...</m:Data></m:Chunk> ...
//     </m:ChunkList>
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quandix {

// The largest file whose list fits one text (a BSTR holds at most 2^30
// characters; the list is ~4/3 characters a byte): 760 MiB.
constexpr uint64_t kLargestListedFile = 760ull << 20;
// The largest file a streamed upload can carry (its request's length is
// counted in 32 bits; the request is ~4/3 bytes a byte): 3056 MiB.
constexpr uint64_t kLargestStreamedFile = 3056ull << 20;

// The text of the error "the file changed while it was uploaded", naming the file.
std::wstring FileChangedText(const wchar_t* path);

// A file open for its chunk list: cut and digested when opened, read again
// for the chunks' data. Writers are kept out while it is open; a chunk whose
// bytes no longer match its digest fails with QUANDIX_E_FILE_CHANGED. On
// failure `error` says what went wrong with which file.
class ChunkedFile {
public:
    ChunkedFile();
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // Refuses a file above `largest` bytes before reading it.
    HRESULT Open(const wchar_t* path, uint64_t largest, std::wstring& error);
    // The list, allocated once at its exact length; with every chunk's data
    // (a second pass over the file) or without.
    HRESULT Text(bool withData, BSTR* out, std::wstring& error);
    size_t Count() const;
    uint32_t Length(size_t chunk) const;
    // The chunk's bytes (Length(chunk) of them), checked.
    HRESULT ReadChunk(size_t chunk, uint8_t* out, std::wstring& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The list for sending, with every chunk's data; `*out` stays none on failure.
HRESULT BuildChunkListText(const wchar_t* path, BSTR* out, std::wstring& error);

} // namespace quandix
