// The handler's first pass over a file to upload (cut, then digest each
// chunk on the digest workers while the next block is read and cut): the
// chunks are those one cut of the whole file in memory gives, whatever
// block boundaries they straddle, and each chunk's digest is its own.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "helpers.h"
#include "handler/chunker.h"
#include "handler/chunklist.h"
#include "handler/digest.h"

using namespace quandix;

namespace {

std::wstring TempFile(const wchar_t* name, const std::vector<uint8_t>& bytes)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring path = std::wstring(dir) + std::to_wstring(GetCurrentProcessId()) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    DWORD written = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

// The chunk lengths of one cut over the whole of `bytes`.
std::vector<size_t> WholeCut(const std::vector<uint8_t>& bytes)
{
    const ChunkParams params = ChooseChunkParams(bytes.size());
    std::vector<size_t> lengths;
    for (size_t at = 0; at < bytes.size();) {
        const size_t cut = FindCut(bytes.data() + at, bytes.size() - at, params);
        lengths.push_back(cut);
        at += cut;
    }
    return lengths;
}

// The pass reads its block in two halves of (maximum + max(4 MiB, 2 x
// maximum)) / 2 bytes each.
size_t Half(uint64_t size)
{
    const uint32_t max = ChooseChunkParams(size).maxSize;
    return (max + (size_t(4) << 20 > 2 * size_t(max) ? size_t(4) << 20 : 2 * size_t(max))) / 2;
}

} // namespace

TEST_CASE(first_pass_cuts_as_one_cut_of_the_whole_file)
{
    std::vector<uint8_t> zeros(5 << 20, 0);  // forced cuts at the maximum, every ID repeated
    std::vector<uint8_t> mixed = th::RandomBytes<std::vector<uint8_t>>(9 << 20, 7);
    std::fill(mixed.begin() + (3 << 20), mixed.begin() + (4 << 20), uint8_t(0));
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"one half exactly", th::RandomBytes<std::vector<uint8_t>>(Half(2113536), 1)},
        {"two halves exactly", th::RandomBytes<std::vector<uint8_t>>(2 * Half(4227072), 2)},
        {"a byte past a half", th::RandomBytes<std::vector<uint8_t>>(Half(2113537) + 1, 3)},
        {"many halves, the end inside one", th::RandomBytes<std::vector<uint8_t>>((13 << 20) + 4321, 4)},
        {"zeros", zeros},
        {"random with a run of zeros", mixed},
    };
    // Two halves exactly only when the size's parameters give that half.
    CHECK_EQ(Half(4227072) * 2, size_t(4227072));
    CHECK_EQ(Half(2113536), size_t(2113536));
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        const std::wstring path = TempFile(L"lintrop-firstpass.bin", row.bytes);
        const std::vector<size_t> expected = WholeCut(row.bytes);
        std::wstring error;
        {
            ChunkedFile file;
            CHECK_HR(S_OK, file.Open(path.c_str(), kLargestStreamedFile, error));
            CHECK_EQ(expected.size(), file.Count());
            size_t at = 0;
            for (size_t i = 0; i < expected.size() && i < file.Count(); ++i) {
                TEST_ROW("chunk %zu", i);
                CHECK_EQ(expected[i], size_t(file.Length(i)));
                // The read checks the bytes against the digest the pass made.
                std::vector<uint8_t> data(file.Length(i));
                CHECK_HR(S_OK, file.ReadChunk(i, data.data(), error));
                CHECK(std::equal(data.begin(), data.end(), row.bytes.begin() + at));
                at += file.Length(i);
                if (th::failures() > 0) break;
            }
        }
        DeleteFileW(path.c_str());
    }
}

// The two halves of a round: the caller works between them, the digests are
// those of one digest each, and a round left in flight ends with the object.
TEST_CASE(digest_rounds_in_two_halves)
{
    const std::vector<uint8_t> bytes = th::RandomBytes<std::vector<uint8_t>>(3 << 20, 9);
    Sha256 one;
    CHECK_HR(S_OK, one.Open());
    struct Row {
        const char* name;
        size_t jobs;
        unsigned workers;
    } rows[] = {{"no job", 0, 3}, {"one job", 1, 3}, {"many jobs", 96, 3}, {"many jobs, no worker", 96, 0}};
    for (const Row& row : rows) {
        TEST_ROW("%s", row.name);
        std::vector<ParallelDigests::Job> jobs;
        for (size_t i = 0; i < row.jobs; ++i) jobs.push_back({bytes.data() + i * 32768, 32768 - i, {}});
        ParallelDigests digests;
        CHECK_HR(S_OK, digests.Start(row.workers));
        CHECK_HR(S_OK, digests.Finish());  // no round begun
        digests.Begin(jobs);
        size_t spent = 0;
        for (uint8_t b : bytes) spent += b;  // the caller's own work meanwhile
        CHECK(spent > 0);
        CHECK_HR(S_OK, digests.Finish());
        for (const ParallelDigests::Job& job : jobs) {
            uint8_t digest[Sha256::kSize];
            CHECK_HR(S_OK, one.Digest(job.data, job.length, digest));
            CHECK(memcmp(digest, job.digest, sizeof digest) == 0);
        }
    }
    // A round still in flight when the object goes: it ends first.
    std::vector<ParallelDigests::Job> jobs(64, ParallelDigests::Job{bytes.data(), bytes.size(), {}});
    {
        ParallelDigests digests;
        CHECK_HR(S_OK, digests.Start(3));
        digests.Begin(jobs);
    }
    uint8_t digest[Sha256::kSize];
    CHECK_HR(S_OK, one.Digest(bytes.data(), bytes.size(), digest));
    CHECK(memcmp(digest, jobs.back().digest, sizeof digest) == 0);
}

TEST_MAIN()
