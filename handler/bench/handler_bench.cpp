// Benchmark of the file type handler (not a test): for a generated file of
// the given size (default 64 MB), the registered handler's BuildChunkList
// throughput beside the raw cost of its parts (reading, cutting, SHA-256),
// the chunk statistics, the effect of a 100-byte insertion in the middle,
// and the process's peak working set over the file size.
//
// usage: handler_bench.exe DIR [MEGABYTES]   (run in the test prefix)
#include <windows.h>
#include <ole2.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Lintrop.h"
#include "QuandixHandler.h"
#include "chunker.h"
#include "base/com.h"
#include "base/handles.h"
#include "digest.h"

using lintrop::com_ptr;
using lintrop::unique_bstr;

namespace {

// Seconds from an arbitrary start, so only differences mean anything: 25,000,000 ticks at
// 10,000,000 per second give 2.5.
double Now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

// Incompressible pseudo-random bytes (xorshift): no repeats to help.
std::vector<uint8_t> MakeContent(size_t size)
{
    std::vector<uint8_t> data(size);
    // The seed is fixed, so equal sizes give equal bytes; main relies on this to recreate the
    // file's content later instead of keeping it in memory. It must not be zero, since xorshift
    // would then produce nothing but zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = uint8_t(x >> 24);
    }
    return data;
}

bool WriteWhole(const std::wstring& path, const std::vector<uint8_t>& data)
{
    lintrop::unique_file file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    HANDLE h = file.get();
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 16 MB: 40 MB
        // is written as 16, 16 and 8.
        DWORD part = DWORD(std::min<size_t>(data.size() - done, 1 << 24));
        // A short write counts as a failure, because a truncated file would falsify every figure.
        ok = WriteFile(h, data.data() + done, part, &n, nullptr) && n == part;
        done += n;
    }
    return ok;
}

// `ids` and `sizes` run in parallel in list order. A chunk ID that occurs twice has two entries
// there but one in `sizeOf`.
struct ListStats {
    std::vector<std::wstring> ids;
    std::vector<size_t> sizes; // decoded from the m:Data lengths
    std::map<std::wstring, size_t> sizeOf;
};

// A plain text search, not an XML parser: it expects exactly this spelling, ID as the first
// attribute and an m:Data element in each chunk.
ListStats Parse(const wchar_t* text, size_t length)
{
    ListStats s;
    std::wstring t(text, length);
    const std::wstring open = L"<m:Chunk ID=\"", data = L"<m:Data>", end = L"</m:Data>";
    for (size_t p = t.find(open); p != std::wstring::npos; p = t.find(open, p + 1)) {
        size_t q = t.find(L'"', p + open.size());
        std::wstring id = t.substr(p + open.size(), q - p - open.size());
        size_t d = t.find(data, q) + data.size();
        size_t e = t.find(end, d);
        size_t chars = e - d;
        size_t pad = (chars && t[e - 1] == L'=') + (chars > 1 && t[e - 2] == L'=');
        // Four base64 characters hold three bytes, less one for each "=" at the end. Eight
        // characters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes. Line breaks inside the data
        // would be counted as characters.
        size_t bytes = chars / 4 * 3 - pad;
        s.ids.push_back(id);
        s.sizes.push_back(bytes);
        s.sizeOf[id] = bytes;
    }
    return s;
}

HRESULT Build(IVekFileTypeHandler* handler, const std::wstring& path, unique_bstr& out, double& seconds)
{
    // Allocated before the clock starts, so the time covers the handler's call alone.
    unique_bstr name(SysAllocString(path.c_str()));
    double t0 = Now();
    HRESULT hr = handler->BuildChunkList(name.get(), TS_DEFAULT, out.put());
    seconds = Now() - t0;
    return hr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: handler_bench DIR [MEGABYTES]\n");
        return 2;
    }
    size_t mb = argc > 2 ? size_t(atoi(argv[2])) : 64;
    size_t size = mb << 20;
    std::string dirA = argv[1];
    std::wstring dir(dirA.begin(), dirA.end());
    std::wstring original = dir + L"\\bench-original.bin", edited = dir + L"\\bench-edited.bin";

    {
        std::vector<uint8_t> content = MakeContent(size);
        if (!WriteWhole(original, content)) return 3;
        std::vector<uint8_t> insert(100, 0x5A);
        content.insert(content.begin() + content.size() / 2, insert.begin(), insert.end());
        if (!WriteWhole(edited, content)) return 3;
    }
    // The file's bytes are out of memory again: the peak below is the handler's.

    lintrop::IgnoreFailure(CoInitialize(nullptr));  // creating the handler below fails without COM
    CLSID clsid;
    com_ptr<IVekFileTypeHandler> handler;
    HRESULT hr = CLSIDFromProgID(L"Quandix.FileTypeHandler.1", &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVekFileTypeHandler, handler.put_void());
    if (FAILED(hr)) {
        printf("cannot create the handler: 0x%08lX\n", hr);
        return 1;
    }

    // The handler end to end; best of three.
    unique_bstr list;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        double s = 0;
        hr = Build(handler.get(), original, list, s);
        if (FAILED(hr)) {
            printf("BuildChunkList failed: 0x%08lX\n", hr);
            return 1;
        }
        best = std::min(best, s);
    }
    double bestNoData = 1e9;
    for (int i = 0; i < 3; ++i) {
        unique_bstr small;
        double s = 0;
        // The streamed upload's first step: the list without data, one pass.
        com_ptr<IVekChunkSource> source;
        if (FAILED(handler.query(source))) break;
        unique_bstr name(SysAllocString(original.c_str()));
        double t0 = Now();
        if (SUCCEEDED(source->OpenChunkList(name.get(), TS_DEFAULT, small.put()))) s = Now() - t0;
        else break;
        bestNoData = std::min(bestNoData, s);
    }
    // The streamed upload's reading: every chunk through ReadChunk, checked.
    double readAll = 0;
    {
        com_ptr<IVekChunkSource> source;
        unique_bstr small, name(SysAllocString(original.c_str()));
        if (SUCCEEDED(handler.query(source)) &&
            SUCCEEDED(source->OpenChunkList(name.get(), TS_DEFAULT, small.put()))) {
            std::vector<uint8_t> buffer(4 << 20);
            double t0 = Now();
            for (unsigned long i = 0;; ++i) {
                unsigned long length = 0;
                if (FAILED(source->GetChunkLength(i, &length))) break;
                if (FAILED(source->ReadChunk(i, static_cast<unsigned long>(buffer.size()), buffer.data()))) break;
            }
            readAll = Now() - t0;
        }
    }
    PROCESS_MEMORY_COUNTERS pmc = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    ListStats a = Parse(list.get(), list.length());
    size_t listLength = list.length();
    list.reset();
    unique_bstr list2;
    double s2 = 0;
    hr = Build(handler.get(), edited, list2, s2);
    if (FAILED(hr)) return 1;
    ListStats b = Parse(list2.get(), list2.length());
    list2.reset();
    std::vector<uint8_t> content = MakeContent(size);

    // Its parts, over the same bytes in memory.
    quandix::ChunkParams params = quandix::ChooseChunkParams(size);
    double t0 = Now();
    std::vector<size_t> cuts;
    for (size_t at = 0; at < size;) {
        size_t cut = quandix::FindCut(content.data() + at, size - at, params);
        cuts.push_back(cut);
        at += cut;
    }
    double tCut = Now() - t0;
    quandix::Sha256 sha;
    lintrop::IgnoreFailure(sha.Open());  // a timing: a failed digest shows as an impossible speed
    t0 = Now();
    size_t at = 0;
    for (size_t cut : cuts) {
        uint8_t d[quandix::Sha256::kSize];
        lintrop::IgnoreFailure(sha.Digest(content.data() + at, cut, d));
        at += cut;
    }
    double tSha = Now() - t0;
    lintrop::unique_file original_file(
        CreateFileW(original.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    HANDLE h = original_file.get();
    std::vector<uint8_t> block(1 << 20);
    t0 = Now();
    DWORD n = 0;
    while (ReadFile(h, block.data(), DWORD(block.size()), &n, nullptr) && n) {
    }
    double tRead = Now() - t0;
    original_file.reset();


    size_t changedChunks = 0, changedBytes = 0;
    for (size_t i = 0; i < b.ids.size(); ++i) {
        if (!a.sizeOf.count(b.ids[i])) {
            ++changedChunks;
            changedBytes += b.sizes[i];
        }
    }
    size_t minSize = *std::min_element(a.sizes.begin(), a.sizes.end() - 1);
    size_t maxSize = *std::max_element(a.sizes.begin(), a.sizes.end());
    double mbs = double(size) / (1 << 20);
    // The delta: the stored list (ID and check value per chunk, as
    // GetModuleDetails returns it), the order child and the changed chunks'
    // elements with their data in base64.
    const size_t storedEntry = 71, orderEntry = 9, chunkElement = 71 + 17;
    size_t delta = a.ids.size() * storedEntry + b.ids.size() * orderEntry + changedChunks * chunkElement +
                   (changedBytes + 2) / 3 * 4;

    printf("file                 %zu MB\n", mb);
    printf("chunk sizes          min %u  average %u  max %u\n", params.minSize, params.averageSize, params.maxSize);
    printf("chunks               %zu  (mean %.0f bytes, smallest %zu, largest %zu, last %zu)\n", a.ids.size(),
           double(size) / a.ids.size(), minSize, maxSize, a.sizes.back());
    printf("list text            %zu characters (%.2f x the file)\n", listLength, double(listLength) / size);
    printf("BuildChunkList       %.3f s  %.1f MB/s\n", best, mbs / best);
    printf("  without data       %.3f s  %.1f MB/s (IVekChunkSource: one pass, no base64)\n", bestNoData, mbs / bestNoData);
    printf("  every chunk read   %.3f s  %.1f MB/s (IVekChunkSource::ReadChunk, each checked)\n", readAll, mbs / readAll);
    printf("  read file          %.3f s  %.1f MB/s\n", tRead, mbs / tRead);
    printf("  cut (gear CDC)     %.3f s  %.1f MB/s\n", tCut, mbs / tCut);
    printf("  SHA-256 (CNG)      %.3f s  %.1f MB/s\n", tSha, mbs / tSha);
    printf("100 bytes inserted   %zu of %zu chunks new, %zu bytes of data; delta ~%zu KB\n", changedChunks,
           b.ids.size(), changedBytes, delta / 1024);
    printf("peak working set     %.2f x the file while building (the list is a UTF-16 BSTR)\n",
           double(pmc.PeakWorkingSetSize) / size);
    // Files of this run only: a failed delete leaves them in DIR.
    lintrop::IgnoreFailure(DeleteFileW(original.c_str()));
    lintrop::IgnoreFailure(DeleteFileW(edited.c_str()));
    handler = nullptr;
    CoUninitialize();
    return 0;
}
