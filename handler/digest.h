// SHA-256 from the platform's CNG provider: one hash object, reused for
// every digest it makes (a worker thread owns one), and the parallel pass
// that digests many chunks of one block at once.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/handles.h"

namespace quandix {

class Sha256 {
public:
    static constexpr size_t kSize = 32;

    Sha256() = default;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    HRESULT Open();
    HRESULT Digest(const void* data, size_t length, uint8_t (&out)[kSize]);

private:
    // Declared provider first: the hash object goes first.
    lintrop::unique_bcrypt_algorithm alg_;
    lintrop::unique_bcrypt_hash hash_;  // reusable; none where the provider has no such objects
};

// Digests of many byte ranges of one block, spread over worker threads that
// each own a hash object; the calling thread works too.
class ParallelDigests {
public:
    struct Job {
        const uint8_t* data;
        size_t length;
        uint8_t digest[Sha256::kSize];
    };

    ParallelDigests() = default;
    ~ParallelDigests();
    ParallelDigests(const ParallelDigests&) = delete;
    ParallelDigests& operator=(const ParallelDigests&) = delete;

    // Starts up to `workers` threads besides the caller (fewer when they
    // cannot be made: the work is then done by those there are).
    HRESULT Start(unsigned workers);
    // Fills every job's digest; the first failure, if any.
    HRESULT Run(std::vector<Job>& jobs);
    // Run in two halves: Begin sets the workers on the jobs and returns at
    // once, so that the caller can do other work while they digest (the
    // jobs and their bytes stay put until Finish); Finish digests what is
    // left on the caller's thread, waits for the workers and answers as Run.
    void Begin(std::vector<Job>& jobs);
    HRESULT Finish();

private:
    struct Worker {
        ParallelDigests* owner;
        Sha256 sha;
        lintrop::unique_kernel thread;
    };
    static DWORD WINAPI Main(void* worker);
    void Work(Sha256& sha);

    Sha256 own_;
    std::vector<Worker*> workers_;
    lintrop::unique_kernel start_;  // semaphore: one count per worker per round
    lintrop::unique_kernel done_;   // event: the last worker of a round finished
    std::vector<Job>* jobs_ = nullptr;
    volatile LONG next_ = 0;
    volatile LONG busy_ = 0;
    volatile LONG failure_ = S_OK;
    bool stopping_ = false;
};

} // namespace quandix
