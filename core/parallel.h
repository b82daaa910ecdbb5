#pragma once
// Splitting large loops whose units are computed independently over the processor's cores.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace vorta {

/// Elements per thread below which a loop stays on the calling thread: starting and joining
/// a thread costs tens of microseconds.
inline constexpr size_t kCheapGrain = size_t{1} << 18;     // a few operations per element
inline constexpr size_t kModerateGrain = size_t{1} << 16;  // tens of operations per element
inline constexpr size_t kCostlyGrain = size_t{1} << 14;    // a math-library call per element

/// How many chunks parallel_for cuts n units into: at most one per core, each of at least
/// grain units.
inline size_t parallel_parts(size_t n, size_t grain) {
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min(cores, n / std::max<size_t>(grain, 1)));
}

/// Runs body(begin, end) -- or body(begin, end, part) -- over [0, n) in parallel_parts(n,
/// grain) contiguous chunks whose inner edges are multiples of align: the last chunk on the
/// calling thread, the others on threads joined before returning. Callers give bodies that
/// compute each unit independently of the split and never throw, so the result is the same
/// however the range is cut.
template <class Body>
void parallel_for(size_t n, size_t grain, const Body& body, size_t align = 64) {
    const auto run = [&body](size_t begin, size_t end, size_t part) {
        if constexpr (std::is_invocable_v<const Body&, size_t, size_t, size_t>) {
            body(begin, end, part);
        } else {
            body(begin, end);
        }
    };
    const size_t parts = parallel_parts(n, grain);
    if (parts == 1) {
        run(0, n, 0);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    size_t begin = 0;
    for (size_t p = 1; p < parts; ++p) {
        // Aligned edges keep each thread's stores in cache lines of its own.
        const size_t end = std::max(begin, n / parts * p / align * align);
        try {
            workers.emplace_back([&run, begin, end, p] { run(begin, end, p - 1); });
        } catch (const std::system_error&) {
            run(begin, end, p - 1);  // no thread to be had: run the chunk here
        }
        begin = end;
    }
    run(begin, n, parts - 1);
    for (std::thread& w : workers) w.join();
}

}  // namespace vorta
