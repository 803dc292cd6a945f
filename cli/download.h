// The download command's file: a module's file rebuilt from its chunks in
// bounded memory. The stored list without data (GetModuleDetails) gives the
// plan; the chunks' data comes a few megabytes at a time (GetModuleData
// asked for some chunks of the list) and goes into a file beside the target,
// which is renamed into place only when whole and checked.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/com.h"

namespace cli {

// What the plan allows and what a download did.
struct Rebuilt {
    unsigned long long bytes = 0;
    size_t chunks = 0;     // chunks written, repeats of the order included
    size_t exchanges = 0;  // data requests made
    size_t ways = 0;       // ways that asked for data: 2 when the second one opened
    // What a failed download stopped on: the data request of the first or
    // the second way (the call reported why), an exception (an allocation),
    // or what the download itself found wrong (`problem`).
    enum class Cause { Checks, FirstWay, SecondWay, Exception } cause = Cause::Checks;
};

// The most chunks a download takes, in the list and in the file's order: a
// list or an order above it is refused (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
// the limit named) before the plan grows past it. The plan holds ~50 bytes a
// chunk (its ID and check value once, then 32-bit indexes), ~200 MB at the
// limit, so that even a 32-bit lintrop keeps it beside the service's reply.
constexpr size_t kMaxPlanChunks = 4u << 20;

// The file's plan from an m:ChunkList without data. Every chunk has an ID
// and a check value (missing or empty: refused); the file's order is m:Order
// (space separated IDs) or else the chunks' document order, and names only
// listed chunks; an ID listed twice is refused. A chunk may recur in the
// order only when the list states the file's size (m:Size): without it
// nothing bounds what a short list would make the file. A list without
// chunks stands for an empty file only when it says so (m:Size 0).
class ChunkPlan {
public:
    using Index = unsigned int;  // a chunk, by its place in the list
    static constexpr Index kNone = ~0u;

    size_t Chunks() const { return chunks_.size(); }
    std::wstring Id(Index chunk) const;
    // The chunk of that ID; kNone when the list has none.
    Index Find(const std::wstring& id) const;
    bool SameCheck(Index chunk, const std::wstring& check) const;

    std::vector<Index> order;  // the file, as chunks
    std::vector<Index> fetch;  // each chunk once, in the order of first use
    bool sized = false;
    unsigned long long size = 0;

private:
    friend HRESULT PlanChunks(IXMLDOMNode* details, ChunkPlan& plan, std::wstring& problem);
    Index Find(const char* id, size_t length) const;
    const char* Text(size_t at) const { return text_.data() + at; }

    // IDs and check values in UTF-8, each ended by a NUL; a chunk is where
    // its two texts start, and `sorted_` its index in the order of its ID.
    std::string text_;
    struct Chunk {
        Index id, check;
    };
    std::vector<Chunk> chunks_;
    std::vector<Index> sorted_;
};
HRESULT PlanChunks(IXMLDOMNode* details, ChunkPlan& plan, std::wstring& problem);

// Asks the service for the chunks of `asked` (an m:ChunkList of m:Chunk
// elements with IDs only) and gives the reply's list with their data.
using FetchChunks = std::function<HRESULT(IXMLDOMNode* asked, lintrop::com_ptr<IXMLDOMNode>& list)>;

// A second way to the chunks' data, for a thread of its own, so that the
// next request is on the wire while the last reply is decoded and written.
// `open` runs on that thread, in a COM apartment of its own, and gives the
// fetch it uses there; when it fails the download goes on with one request
// at a time. `close` runs on that thread at the end whatever happened (what
// `open` signed in is signed out).
struct SecondWay {
    std::function<HRESULT(FetchChunks& fetch)> open;
    std::function<void()> close;
};

// Writes the planned file to `path`, a few megabytes of chunks a request,
// through `fetch` and, when given and the file takes more than one request,
// `second` beside it. The data of each reply must be the chunks asked for,
// each once, as strict base64 whose bytes give the planned check value; the
// file is written in its order and never grows past the stated size. The
// first failure on either way stops both; the target is left as it was on
// any failure, and is replaced only when `overwrite`. `problem` says what
// was wrong.
HRESULT DownloadFile(const ChunkPlan& plan, const FetchChunks& fetch, const SecondWay* second, const std::wstring& path,
                     bool overwrite, Rebuilt& result, std::wstring& problem);

// The check value of a chunk's bytes, as the file type handler writes it
// (base64 of the first 96 bits of SHA-256).
std::wstring ChunkCheckValue(const void* bytes, size_t size);
inline std::wstring ChunkCheckValue(const std::string& bytes) { return ChunkCheckValue(bytes.data(), bytes.size()); }

using lintrop::DecodeBase64;

} // namespace cli
