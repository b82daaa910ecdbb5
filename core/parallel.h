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

/// Threads a loop may use from the calling thread: the CPUs the process may run on (its
/// affinity mask and cgroup quota), or 1 inside a piece of another parallel loop.
size_t parallel_width();

/// How many chunks parallel_for cuts n units into: at most one per usable core, each of at
/// least grain units.
inline size_t parallel_parts(size_t n, size_t grain) {
    const size_t most = n / std::max<size_t>(grain, 1);
    if (most <= 1) return 1;
    return std::min(parallel_width(), most);
}

namespace parallel_detail {
/// A piece of a parallel loop: runs part `part` of the loop described by context.
using PartTask = void (*)(const void* context, size_t part);
/// Runs task(context, p) for every p in [0, parts), on pool workers and on the calling thread,
/// and returns when all have finished. Safe from several threads at once.
void run_parts(size_t parts, PartTask task, const void* context);
}  // namespace parallel_detail

/// Runs body(begin, end) -- or body(begin, end, part) -- over [0, n) in parallel_parts(n,
/// grain) contiguous chunks whose inner edges are multiples of align; part numbers the chunk
/// and is below parallel_parts(n, grain). Callers give bodies that compute each unit
/// independently of the split and never throw, so the result is the same however the range is
/// cut. A loop of at least grain units lets the host's other threads run meanwhile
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
        size_t edge(size_t p) const { return p == parts ? n : n / parts * p / align * align; }
    };
    // A thread's worth of work is long enough to be worth letting the host's threads run.
    const HostLockRelease unlocked(n < grain ? 0 : kReleaseWork);
    const Loop loop{&body, n, parallel_parts(n, grain), std::max<size_t>(align, 1)};
    if (loop.parts == 1) {
        loop.run(0);
        return;
    }
    parallel_detail::run_parts(
        loop.parts,
        [](const void* context, size_t part) { static_cast<const Loop*>(context)->run(part); },
        &loop);
}

}  // namespace vorta
