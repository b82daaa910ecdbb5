#pragma once
// Splitting large loops whose units are computed independently over the processor's cores.
//
// Kernels say how to split their work; one persistent pool of worker threads (core/pool.cpp)
// runs the pieces, with the calling thread taking its share.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <type_traits>

#include "core/host_lock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vorta {

/// Elements per thread below which a loop stays on the calling thread. Handing a piece to a
/// polling worker costs about a microsecond, some ten thousand elements of the cheapest loops;
/// a piece of 2^14 of them takes about two, so a loop of 2^15 elements already ends sooner on
/// two cores, and the halves of a loop of a few hundred thousand elements each stay in their
/// own core's cache. When the other core is busy the caller claims the piece itself, so a
/// split costs little even then.
inline constexpr size_t kCheapGrain = size_t{1} << 14;     // a few operations per element
inline constexpr size_t kModerateGrain = size_t{1} << 13;  // tens of operations per element
inline constexpr size_t kCostlyGrain = size_t{1} << 14;    // a math-library call per element

/// One step of a wait on another core: a pause that leaves the core's resources to its
/// sibling and eases the memory traffic of the loop that polls.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

/// Waits until done() holds: a pause between the first `pauses` polls, then the core given
/// away at each poll, in case the thread waited on has lost its own.
template <class Done> void spin_until(const Done& done, unsigned pauses) {
    for (unsigned i = 0; !done(); ++i) {
        if (i < pauses) cpu_relax();
        else std::this_thread::yield();
    }
}

/// Threads a loop may use from the calling thread: the process's thread count
/// (get_num_threads), or 1 inside a piece of another parallel loop.
size_t parallel_width();

/// How many threads a loop of n units runs on: one per grain units, at most parallel_width().
inline size_t parallel_parts(size_t n, size_t grain) {
    const size_t most = n / std::max<size_t>(grain, 1);
    if (most <= 1) return 1;
    return std::min(parallel_width(), most);
}

/// Chunks a split loop is cut into per grain of units: whichever thread is free takes the next
/// one, so a thread that has lost its core holds the loop up by about a quarter of a grain.
inline constexpr size_t kChunksPerGrain = 4;
/// Chunks a loop is cut into at most, so claiming them stays cheap on very long loops.
inline constexpr size_t kMostChunks = 1024;

/// How many chunks parallel_for cuts n units into: one below two grains, else chunks of at
/// least a quarter grain and of align units. A function of its arguments only, never of the
/// thread count, so a body whose result depends on its chunk edges gives the same result on
/// any number of threads.
inline size_t parallel_chunks(size_t n, size_t grain, size_t align) {
    grain = std::max<size_t>(grain, 1);
    if (n / grain <= 1) return 1;
    const size_t least = std::max<size_t>((grain + kChunksPerGrain - 1) / kChunksPerGrain, align);
    return std::max<size_t>(1, std::min(n / least, kMostChunks));
}

namespace parallel_detail {
/// A piece of a parallel loop: runs chunk `part` of the loop described by context.
using PartTask = void (*)(const void* context, size_t part);
/// Runs task(context, p) for every p in [0, parts), each exactly once, on the calling thread
/// and on up to threads - 1 pool workers, and returns when all have finished. Safe from
/// several threads at once.
void run_parts(size_t parts, size_t threads, PartTask task, const void* context);
}  // namespace parallel_detail

/// Runs body(begin, end) -- or body(begin, end, part) -- over [0, n) in parallel_chunks(n,
/// grain, align) contiguous chunks whose inner edges are multiples of align, on
/// parallel_parts(n, grain) threads; part numbers the chunk. Which thread runs a chunk is not
/// fixed, but the chunks are, and chunks of one loop never run at once on one thread. Callers
/// give bodies that never throw and compute each unit independently of the thread that runs
/// it. A loop of at least grain units lets the host's other threads run meanwhile
/// (HostLockRelease), so a body must not touch host objects.
template <class Body>
void parallel_for(size_t n, size_t grain, const Body& body, size_t align = 64) {
    struct Loop {
        const Body* body;
        size_t n;
        size_t parts;
        size_t align;

        void run(size_t part) const {
            if constexpr (std::is_invocable_v<const Body&, size_t, size_t, size_t>) {
                (*body)(edge(part), edge(part + 1), part);
            } else {
                (*body)(edge(part), edge(part + 1));
            }
        }
        // Edges grow with p, so the chunks tile [0, n) whichever thread runs each; aligned
        // edges keep each thread's stores in cache lines of its own.
        size_t edge(size_t p) const {
            if (p == parts) return n;
            const size_t even = n / parts * p + n % parts * p / parts;  // floor(n * p / parts)
            return even / align * align;
        }
    };
    // A thread's worth of work is long enough to be worth letting the host's threads run.
    const HostLockRelease unlocked(n < grain ? 0 : kReleaseWork);
    const size_t align_units = std::max<size_t>(align, 1);
    const Loop loop{&body, n, parallel_chunks(n, grain, align_units), align_units};
    const size_t threads = std::min(parallel_parts(n, grain), loop.parts);
    if (threads == 1) {
        for (size_t p = 0; p < loop.parts; ++p) loop.run(p);
        return;
    }
    parallel_detail::run_parts(
        loop.parts, threads,
        [](const void* context, size_t part) { static_cast<const Loop*>(context)->run(part); },
        &loop);
}

}  // namespace vorta
