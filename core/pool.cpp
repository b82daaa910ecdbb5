// The persistent worker pool behind parallel_for.
//
// A loop is published as a Job whose parts any thread may claim; the caller claims parts too,
// so it finishes its loop even when every worker is busy with another caller's. Workers poll
// for a while after each loop (waking a sleeping thread takes about as long as a loop of a
// hundred thousand elements) and then sleep. They never touch the host interpreter and are never
// joined: the pool lives until the process ends, and a forked child, which inherits none of
// the threads, forgets it and makes its own.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cpus.h"
#include "core/immortal.h"
#include "core/parallel.h"

namespace vorta {

namespace {

using Clock = std::chrono::steady_clock;
// Idle workers poll this long for the next loop before they sleep.
constexpr auto kWorkerSpin = std::chrono::microseconds(50);
// A caller polls this long for workers still in its loop before it sleeps.
constexpr auto kCallerSpin = std::chrono::microseconds(10);
// Attempts at the pool's lock before a thread blocks on it. Every hold is a few dozen
// instructions, and blocking costs a sleep and a wake-up of several microseconds.
constexpr unsigned kLockSpins = 256;

// True on pool workers, and on a caller while it runs parts of its own loop: a loop nested in
// a part then runs inline.
thread_local bool t_in_part = false;

struct Job {
    parallel_detail::PartTask task;
    const void* context;
    size_t parts;
    std::atomic<size_t> next{0};   // first part nobody has claimed yet
    std::atomic<size_t> users{0};  // workers that may still touch this job
    // The pool's count of published jobs with parts left, or null while unpublished.
    std::atomic<size_t>* pending = nullptr;

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= parts; }

    // Runs parts nobody has claimed until none is left.
    void drain() {
        for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            const bool last = p + 1 == parts;
            // Exactly one thread claims the last part; pollers need not look at the job after.
            if (last && pending != nullptr) pending->fetch_sub(1, std::memory_order_relaxed);
            task(context, p);
            if (last) return;  // nothing left to claim: spare the shared counter a visit
        }
    }
};

// Locks m, trying for a while before blocking.
void lock_spinning(std::mutex& m) {
    for (unsigned i = 0; i < kLockSpins; ++i) {
        if (m.try_lock()) return;
        cpu_relax();
    }
    m.lock();
}

// A lock_guard taking its mutex through lock_spinning.
class SpinningGuard {
public:
    explicit SpinningGuard(std::mutex& m) : m_(m) { lock_spinning(m_); }
    ~SpinningGuard() { m_.unlock(); }
    SpinningGuard(const SpinningGuard&) = delete;
    SpinningGuard& operator=(const SpinningGuard&) = delete;

private:
    std::mutex& m_;
};

class Pool {
public:
    explicit Pool(size_t workers) {
        jobs_.reserve(64);
        for (size_t i = 0; i < workers; ++i) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                break;  // fewer workers: callers claim the parts nobody else takes
            }
        }
    }

    void run(Job& job) {
        Job* free_slot = nullptr;
        if (express_.compare_exchange_strong(free_slot, &job, std::memory_order_seq_cst)) {
            // The common case, one caller at a time: published with one store, no lock.
            if (sleepers_.load(std::memory_order_seq_cst) != 0) wake_sleepers();
            run_alone(job);
            // Every part is claimed. No worker joins from here on; wait out any that read the
            // slot before this store and has yet to count itself among the users.
            express_.store(nullptr, std::memory_order_seq_cst);
            // The window is a few instructions, unless the reader lost its core.
            spin_until([&] { return entering_.load(std::memory_order_seq_cst) == 0; }, 64);
        } else {
            bool wake = false;
            try {
                const SpinningGuard lock(mutex_);
                jobs_.push_back(&job);
                job.pending = &pending_;
                pending_.fetch_add(1, std::memory_order_relaxed);
                wake = sleepers_.load(std::memory_order_relaxed) != 0;
            } catch (const std::bad_alloc&) {
                run_alone(job);
                return;
            }
            if (wake) wake_.notify_all();
            run_alone(job);
            const SpinningGuard lock(mutex_);
            remove(job);
        }
        // Every part is claimed; wait for the workers that claimed some to finish them.
        const auto give_up = Clock::now() + kCallerSpin;
        for (unsigned i = 1; job.users.load(std::memory_order_acquire) != 0; ++i) {
            cpu_relax();
            if (i % 64 == 0 && Clock::now() > give_up) {
                lock_spinning(mutex_);
                std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
                // A worker finishing after this store sees it and passes through the lock.
                waiting_.fetch_add(1, std::memory_order_seq_cst);
                done_.wait(lock, [&] { return job.users.load(std::memory_order_seq_cst) == 0; });
                waiting_.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
        }
    }

    static void run_alone(Job& job) {
        const bool outer = t_in_part;
        t_in_part = true;
        job.drain();
        t_in_part = outer;
    }

private:
    void work() {
        mark_thread_without_host_lock();
        t_in_part = true;
        for (;;) {
            Job& job = next_job();
            job.drain();
            if (job.users.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                waiting_.load(std::memory_order_seq_cst) != 0) {
                // Passing through the lock orders this wake-up after the sleeping caller's
                // last check. Callers that still poll see users reach zero themselves.
                { const SpinningGuard lock(mutex_); }
                done_.notify_all();
            }
        }
    }

    // A loop with unclaimed parts, counted as used by this worker: the one in the express
    // slot, else the oldest queued one. Polls, then sleeps.
    Job& next_job() {
        const auto give_up = Clock::now() + kWorkerSpin;
        for (unsigned i = 1;; ++i) {
            if (Job* job = enter_express()) return *job;
            if (pending_.load(std::memory_order_relaxed) != 0) {
                const SpinningGuard lock(mutex_);
                if (Job* job = take()) return *job;
            }
            cpu_relax();
            if (i % 64 == 0 && Clock::now() > give_up) break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (Job* job = take()) return *job;
            // Counted first: a caller filling the express slot after the check below sees a
            // sleeper and wakes it.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            Job* job = enter_express();
            if (job == nullptr) wake_.wait(lock);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
            if (job != nullptr) return *job;
        }
    }

    // The job in the express slot, if any, with this worker counted among its users before
    // its caller can see the slot's readers gone.
    Job* enter_express() {
        if (express_.load(std::memory_order_seq_cst) == nullptr) return nullptr;
        entering_.fetch_add(1, std::memory_order_seq_cst);
        Job* job = express_.load(std::memory_order_seq_cst);
        if (job != nullptr) job->users.fetch_add(1, std::memory_order_seq_cst);
        entering_.fetch_sub(1, std::memory_order_seq_cst);
        return job;
    }

    // Passing through the lock orders the wake-up after a sleeping worker's last check.
    void wake_sleepers() {
        { const SpinningGuard lock(mutex_); }
        wake_.notify_all();
    }

    // Under the lock: drops fully claimed jobs from the front and takes the next one.
    Job* take() {
        while (!jobs_.empty()) {
            Job* job = jobs_.front();
            if (!job->exhausted()) {
                job->users.fetch_add(1, std::memory_order_relaxed);
                return job;
            }
            remove(*job);
        }
        return nullptr;
    }

    void remove(Job& job) {
        const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
        if (it != jobs_.end()) jobs_.erase(it);
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // workers wait here for loops
    std::condition_variable done_;  // callers wait here for the workers in their loop
    std::vector<Job*> jobs_;        // published loops, oldest first
    // Published loops whose last part nobody has claimed yet: polled without the lock, so
    // workers leave the lock alone while a caller finishes a loop they have no part in.
    std::atomic<size_t> pending_{0};
    std::atomic<size_t> waiting_{0};   // callers asleep on done_
    std::atomic<size_t> sleepers_{0};  // workers asleep on wake_
    // One loop at a time skips the queue: workers poll this slot, on a line of its own.
    alignas(64) std::atomic<Job*> express_{nullptr};
    std::atomic<size_t> entering_{0};  // workers between reading the slot and joining its job
};

struct Registry {
    std::mutex mutex;
    std::atomic<Pool*> current{nullptr};
    // Every pool made in this process; a forked child leaves its parent's pool here unused.
    std::vector<std::unique_ptr<Pool>> pools;
};

Registry& registry() {
    static Immortal<Registry> instance;
    return instance.get();
}

// The fork handlers hold the registry's lock across fork(), so the child's copy is consistent;
// the child then forgets the pool whose threads it did not inherit.
void before_fork() { registry().mutex.lock(); }
void after_fork_parent() { registry().mutex.unlock(); }
void after_fork_child() {
    Registry& r = registry();
    r.current.store(nullptr, std::memory_order_relaxed);
    r.mutex.unlock();
}

// The process's pool, made on first use; null when the fork handlers could not be installed,
// since a forked child would then wait for workers it does not have.
Pool* pool() {
    Registry& r = registry();
    if (Pool* p = r.current.load(std::memory_order_acquire)) return p;
    static const bool fork_safe =
        pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
    if (!fork_safe) return nullptr;
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (Pool* p = r.current.load(std::memory_order_relaxed)) return p;
    r.pools.push_back(std::make_unique<Pool>(usable_cpus() - 1));
    r.current.store(r.pools.back().get(), std::memory_order_release);
    return r.pools.back().get();
}

}  // namespace

size_t parallel_width() { return t_in_part ? 1 : usable_cpus(); }

namespace parallel_detail {

void run_parts(size_t parts, PartTask task, const void* context) {
    Job job{task, context, parts};
    Pool* p = nullptr;
    try {
        if (parallel_width() > 1) p = pool();
    } catch (const std::exception&) {
        // No pool to be had (memory, threads): the caller runs every part itself.
    }
    if (p != nullptr) {
        p->run(job);
    } else {
        Pool::run_alone(job);
    }
}

}  // namespace parallel_detail

}  // namespace vorta
