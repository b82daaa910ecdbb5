// The persistent worker pool behind parallel_for.
//
// A loop is published in one of a fixed set of slots as a run of chunks that any thread may
// claim from a shared counter; its caller claims chunks too and waits only for chunks already
// claimed, so a worker that wakes late or has lost its core delays a loop by at most the chunk
// it holds. A loop asks for no more helpers than its size pays for. Idle workers poll briefly
// after each loop, then sleep on a futex. Workers never touch the host interpreter and are
// never joined: the pool lives until the process ends, and a forked child, which inherits none
// of the threads, forgets it and makes its own.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
// Idle workers poll this long for the next loop before they sleep: waking a sleeping thread
// costs tens of microseconds on a virtual machine, and loops called back to back come sooner.
constexpr auto kWorkerSpin = std::chrono::microseconds(40);
// A caller polls this long for the chunks other threads still run before it sleeps.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
// Loops in flight at once (one per calling thread); a caller finding every slot taken runs
// its loop alone.
constexpr size_t kSlots = 64;

// True on pool workers, and on a caller while it runs chunks of its own loop: a loop nested in
// a chunk then runs inline.
thread_local bool t_in_part = false;

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word, uint32_t count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

// A slot's claim word: the loop's generation, the workers that joined it, the next chunk.
// Every claim is a compare-and-swap of the whole word, so a worker still holding an older
// generation can never claim a chunk of the slot's next loop.
constexpr int kJoinedShift = 16;
constexpr int kGenerationShift = 32;
constexpr uint64_t kFieldMask = 0xffff;
static_assert(kMostChunks < kFieldMask, "chunk numbers fit their field of the claim word");

uint64_t generation(uint64_t word) { return word >> kGenerationShift; }
uint32_t next_chunk(uint64_t word) { return static_cast<uint32_t>(word & kFieldMask); }
uint32_t joined(uint64_t word) { return static_cast<uint32_t>((word >> kJoinedShift) & kFieldMask); }

// One published loop. Slots are never freed, so a worker may read a slot whose loop has ended;
// the fields are atomics for that reason, and a claim only succeeds while they hold its loop.
struct alignas(64) Slot {
    std::atomic<uint64_t> claim{0};
    std::atomic<parallel_detail::PartTask> task{nullptr};
    std::atomic<const void*> context{nullptr};
    std::atomic<uint32_t> parts{0};
    std::atomic<uint32_t> helpers{0};  // workers the loop takes at most
    std::atomic<bool> owned{false};    // a caller is using the slot
    // Chunks finished; the caller sleeps on it. On a line of its own, apart from the claims.
    alignas(64) std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> caller_asleep{0};
};

class Pool {
public:
    // Starts workers until there are `count`; fewer if the system refuses threads, and then
    // callers run the chunks nobody else takes. Called under the registry's lock.
    void grow(size_t count) {
        while (workers_.load(std::memory_order_relaxed) < count && !refused_.load()) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                refused_.store(true);  // not asked again on every loop
                return;
            }
            workers_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Whether the pool has `count` workers, or as many as the system would give.
    bool has(size_t count) const {
        return workers_.load(std::memory_order_relaxed) >= count || refused_.load(std::memory_order_relaxed);
    }

    void run(size_t parts, size_t threads, parallel_detail::PartTask task, const void* context) {
        const size_t index = acquire_slot();
        if (index == kSlots) {
            run_alone(parts, task, context);
            return;
        }
        Slot& s = slots_[index];
        const uint64_t gen = generation(s.claim.load(std::memory_order_relaxed)) + 1;
        s.task.store(task, std::memory_order_relaxed);
        s.context.store(context, std::memory_order_relaxed);
        s.parts.store(static_cast<uint32_t>(parts), std::memory_order_relaxed);
        const uint32_t helpers = static_cast<uint32_t>(std::min(threads - 1, kFieldMask - 1));
        s.helpers.store(helpers, std::memory_order_relaxed);
        s.done.store(0, std::memory_order_relaxed);
        s.claim.store(gen << kGenerationShift, std::memory_order_release);
        active_.fetch_or(uint64_t{1} << index, std::memory_order_seq_cst);
        epoch_.fetch_add(1, std::memory_order_seq_cst);
        // Sleepers count themselves before their last look at the epoch, so one that missed
        // this loop's epoch is seen here.
        const uint32_t asleep = sleepers_.load(std::memory_order_seq_cst);
        if (asleep != 0) futex_wake(epoch_, std::min(asleep, helpers));

        const bool outer = t_in_part;
        t_in_part = true;
        help(index, false);
        t_in_part = outer;
        wait_done(s, static_cast<uint32_t>(parts));
        s.owned.store(false, std::memory_order_release);
    }

    static void run_alone(size_t parts, parallel_detail::PartTask task, const void* context) {
        const bool outer = t_in_part;
        t_in_part = true;
        for (size_t p = 0; p < parts; ++p) task(context, p);
        t_in_part = outer;
    }

private:
    size_t acquire_slot() {
        for (size_t i = 0; i < kSlots; ++i) {
            bool expected = false;
            if (!slots_[i].owned.load(std::memory_order_relaxed) &&
                slots_[i].owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
                return i;
        }
        return kSlots;
    }

    // Claims and runs chunks of the loop in slot index until none is left. A worker first
    // joins the loop, if it still takes helpers; the caller needs no place. Returns whether
    // this thread ran any chunk.
    bool help(size_t index, bool as_worker) {
        Slot& s = slots_[index];
        uint64_t word = s.claim.load(std::memory_order_acquire);
        const uint64_t gen = generation(word);
        bool in = !as_worker;
        for (;;) {
            // Read before the claim: a claim of this generation proves they were its own.
            const uint32_t parts = s.parts.load(std::memory_order_relaxed);
            const uint32_t part = next_chunk(word);
            if (generation(word) != gen || part >= parts) return in && as_worker;
            uint64_t claimed = word + 1;
            if (!in) {
                if (joined(word) >= s.helpers.load(std::memory_order_relaxed)) return false;
                claimed += uint64_t{1} << kJoinedShift;
            }
            const parallel_detail::PartTask task = s.task.load(std::memory_order_relaxed);
            const void* context = s.context.load(std::memory_order_relaxed);
            if (!s.claim.compare_exchange_weak(word, claimed, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            in = true;
            const bool last = part + 1 == parts;
            // Before the chunk runs, so before the loop can end and its slot be published
            // again.
            if (last) active_.fetch_and(~(uint64_t{1} << index), std::memory_order_relaxed);
            task(context, part);
            if (s.done.fetch_add(1, std::memory_order_seq_cst) + 1 == parts &&
                s.caller_asleep.load(std::memory_order_seq_cst) != 0)
                futex_wake(s.done, 1);
            if (last) return true;
            word = s.claim.load(std::memory_order_acquire);
        }
    }

    // Waits until all parts chunks of the caller's loop have finished: polls, then sleeps.
    static void wait_done(Slot& s, uint32_t parts) {
        if (s.done.load(std::memory_order_acquire) == parts) return;
        const auto give_up = Clock::now() + kCallerSpin;
        for (unsigned i = 1; s.done.load(std::memory_order_acquire) != parts; ++i) {
            cpu_relax();
            if (i % 64 == 0 && Clock::now() > give_up) break;
        }
        for (;;) {
            s.caller_asleep.store(1, std::memory_order_seq_cst);
            const uint32_t seen = s.done.load(std::memory_order_seq_cst);
            if (seen == parts) break;
            futex_wait(s.done, seen);
        }
        s.caller_asleep.store(0, std::memory_order_relaxed);
        // The finishing chunk's writes, for the caller that saw the count under seq_cst only.
        std::atomic_thread_fence(std::memory_order_acquire);
    }

    // Joins any loop with chunks left; returns whether this worker ran some.
    bool help_any() {
        bool ran = false;
        for (uint64_t mask = active_.load(std::memory_order_acquire); mask != 0; mask &= mask - 1) {
            ran = help(static_cast<size_t>(__builtin_ctzll(mask)), true) || ran;
        }
        return ran;
    }

    void work() {
        mark_thread_without_host_lock();
        t_in_part = true;
        for (;;) {
            uint32_t seen = epoch_.load(std::memory_order_acquire);
            if (help_any()) continue;
            // Nothing joinable was published up to epoch `seen`: poll for a newer one.
            const auto give_up = Clock::now() + kWorkerSpin;
            bool fresh = false;
            for (unsigned i = 1; !fresh; ++i) {
                cpu_relax();
                fresh = epoch_.load(std::memory_order_relaxed) != seen;
                if (i % 64 == 0 && Clock::now() > give_up) break;
            }
            while (!fresh) {
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                if (epoch_.load(std::memory_order_seq_cst) == seen) futex_wait(epoch_, seen);
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                fresh = epoch_.load(std::memory_order_relaxed) != seen;
            }
        }
    }

    Slot slots_[kSlots];
    // Slots whose loop has chunks nobody has claimed: what idle workers poll.
    alignas(64) std::atomic<uint64_t> active_{0};
    std::atomic<uint32_t> epoch_{0};     // loops published so far; sleeping workers wait on it
    std::atomic<uint32_t> sleepers_{0};  // workers asleep, or about to be, on epoch_
    std::atomic<size_t> workers_{0};
    std::atomic<bool> refused_{false};  // the system refused a thread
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

// The process's pool with at least `workers` workers, made on first use; null when the fork
// handlers could not be installed, since a forked child would then wait for workers it does
// not have.
Pool* pool(size_t workers) {
    Registry& r = registry();
    Pool* p = r.current.load(std::memory_order_acquire);
    if (p != nullptr && p->has(workers)) return p;
    static const bool fork_safe =
        pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;
    if (!fork_safe) return nullptr;
    const std::lock_guard<std::mutex> lock(r.mutex);
    p = r.current.load(std::memory_order_relaxed);
    if (p == nullptr) {
        r.pools.push_back(std::make_unique<Pool>());
        p = r.pools.back().get();
        r.current.store(p, std::memory_order_release);
    }
    p->grow(workers);
    return p;
}

}  // namespace

size_t parallel_width() { return t_in_part ? 1 : get_num_threads(); }

namespace parallel_detail {

void run_parts(size_t parts, size_t threads, PartTask task, const void* context) {
    Pool* p = nullptr;
    try {
        if (threads > 1) p = pool(threads - 1);
    } catch (const std::exception&) {
        // No pool to be had (memory, threads): the caller runs every chunk itself.
    }
    if (p != nullptr) {
        p->run(parts, threads, task, context);
    } else {
        Pool::run_alone(parts, task, context);
    }
}

}  // namespace parallel_detail

}  // namespace vorta
