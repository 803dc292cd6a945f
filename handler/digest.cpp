/*
 * Computes SHA-256 digests through CNG, one at a time or as a round of jobs shared between worker
 * threads and the caller. Start comes before the first round. Begin sets the job list and the
 * counters before it releases the workers; Finish digests on the caller's thread until no job is
 * left to claim, then waits for the others. Threads claim jobs through one shared index, so no
 * lock is needed, and busy_ tells which thread is the last to leave the round.
 */
#include "digest.h"

#include <new>

#include "base/com.h"
#include "base/errors.h"

namespace quandix {

namespace {

HRESULT FromStatus(NTSTATUS status) { return status >= 0 ? S_OK : HRESULT_FROM_NT(status); }

HRESULT HashInto(BCRYPT_HASH_HANDLE hash, const void* data, size_t length, uint8_t* out)
{
    HRESULT hr = S_OK;
    const UCHAR* p = static_cast<const UCHAR*>(data);
    while (SUCCEEDED(hr) && length > 0) {
        // BCryptHashData counts in 32 bits, so the input goes in parts of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5. Empty input skips the loop and still gets its digest from the
        // finish call.
        ULONG part = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        hr = FromStatus(BCryptHashData(hash, const_cast<UCHAR*>(p), part, 0));
        p += part;
        length -= part;
    }
    // Finishing also resets a reusable object for the next digest.
    if (SUCCEEDED(hr)) hr = FromStatus(BCryptFinishHash(hash, out, Sha256::kSize, 0));
    return hr;
}

} // namespace

HRESULT Sha256::Open()
{
    if (alg_) return S_OK;
    if (BCryptOpenAlgorithmProvider(alg_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_HASH_REUSABLE_FLAG) >= 0 &&
        BCryptCreateHash(alg_.get(), hash_.put(), nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG) >= 0)
        return S_OK;
    // A provider without reusable objects: one object per digest. A hash
    // that was not made is not one to destroy.
    hash_.release();
    alg_.reset();
    // hash_ stays empty on this path, which is how Digest knows to create an object for each call.
    return FromStatus(BCryptOpenAlgorithmProvider(alg_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0));
}

HRESULT Sha256::Digest(const void* data, size_t length, uint8_t (&out)[kSize])
{
    if (hash_) {
        HRESULT hr = HashInto(hash_.get(), data, length, out);
        // The object's state is unknown after a failure: none from now on.
        if (FAILED(hr)) hash_.reset();
        return hr;
    }
    lintrop::unique_bcrypt_hash hash;
    // No object buffer: the provider allocates the hash state itself.
    RETURN_IF_FAILED(FromStatus(BCryptCreateHash(alg_.get(), hash.put(), nullptr, 0, nullptr, 0, 0)));
    return HashInto(hash.get(), data, length, out);
}

ParallelDigests::~ParallelDigests()
{
    if (jobs_) lintrop::IgnoreFailure(Finish());  // a round in flight ends first: its result has no taker
    // Set before the release, so that a worker woken by it returns instead of looking for jobs.
    stopping_ = true;
    if (start_ && !workers_.empty())
        lintrop::IgnoreFailure(ReleaseSemaphore(start_.get(), static_cast<LONG>(workers_.size()), nullptr));
    for (Worker* w : workers_) {
        lintrop::IgnoreFailure(WaitForSingleObject(w->thread.get(), INFINITE));  // our own thread: it ends
        delete w;
    }
}

HRESULT ParallelDigests::Start(unsigned workers)
{
    HRESULT hr = own_.Open();
    if (FAILED(hr)) return hr;
    start_.reset(CreateSemaphoreW(nullptr, 0, 64, nullptr));
    done_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!start_ || !done_) return HRESULT_FROM_WIN32(GetLastError());
    if (workers > 63) workers = 63;
    for (unsigned i = 0; i < workers; ++i) {
        Worker* w = new (std::nothrow) Worker{this, {}, {}};
        if (!w) break;
        if (SUCCEEDED(w->sha.Open()))
            w->thread.reset(CreateThread(nullptr, 64 * 1024, &Main, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
        // A worker without a thread ends the loop but not Start: the caller can digest a whole
        // round alone.
        if (!w->thread) {
            delete w;
            break;
        }
        workers_.push_back(w);
    }
    return S_OK;
}

DWORD WINAPI ParallelDigests::Main(void* worker)
{
    Worker* w = static_cast<Worker*>(worker);
    ParallelDigests* owner = w->owner;
    for (;;) {
        lintrop::IgnoreFailure(WaitForSingleObject(owner->start_.get(), INFINITE));
        if (owner->stopping_) return 0;
        owner->Work(w->sha);
        if (InterlockedDecrement(&owner->busy_) == 0) lintrop::IgnoreFailure(SetEvent(owner->done_.get()));
    }
}

void ParallelDigests::Work(Sha256& sha)
{
    std::vector<Job>& jobs = *jobs_;
    for (;;) {
        // The increment returns the new value, so less one it gives each thread an index of its
        // own: first 0, then 1. An index past the end means that nothing is left to claim.
        LONG i = InterlockedIncrement(&next_) - 1;
        if (i >= static_cast<LONG>(jobs.size())) return;
        HRESULT hr = sha.Digest(jobs[i].data, jobs[i].length, jobs[i].digest);
        // Only the first failure replaces S_OK; the remaining jobs are still tried.
        if (FAILED(hr)) InterlockedCompareExchange(&failure_, hr, S_OK);
    }
}

HRESULT ParallelDigests::Run(std::vector<Job>& jobs)
{
    Begin(jobs);
    return Finish();
}

void ParallelDigests::Begin(std::vector<Job>& jobs)
{
    jobs_ = &jobs;
    next_ = 0;
    failure_ = S_OK;
    // Small rounds are not worth waking the workers for.
    const LONG helpers = jobs.size() > 1 ? static_cast<LONG>(workers_.size()) : 0;
    // The caller counts as one: three workers and several jobs give 4. It leaves only in Finish,
    // so the count cannot reach zero earlier.
    busy_ = helpers + 1;
    if (helpers) lintrop::IgnoreFailure(ReleaseSemaphore(start_.get(), helpers, nullptr));
}

HRESULT ParallelDigests::Finish()
{
    if (!jobs_) return S_OK;
    Work(own_);
    // When the caller is the last to leave, no worker sets done_, and a wait here would never end.
    if (InterlockedDecrement(&busy_) != 0) lintrop::IgnoreFailure(WaitForSingleObject(done_.get(), INFINITE));
    jobs_ = nullptr;
    return failure_;
}

} // namespace quandix
