#pragma once
// What this process may use of the machine: how many CPUs, and which vector instruction sets.
#include <cstddef>

namespace vorta {

/// The CPUs the process may run on: its affinity mask, further capped by a cgroup CPU quota
/// (rounded up); at least 1. Read once, on first use.
size_t usable_cpus();

/// Threads a parallel loop may use: set_num_threads' count, else the VORTA_NUM_THREADS or,
/// failing that, OMP_NUM_THREADS environment variable read at first use (a value that is not a
/// positive decimal integer is ignored), else usable_cpus(); never above usable_cpus().
size_t get_num_threads();

/// Sets the thread count of loops started from now on, for the whole process (a forked child
/// inherits it); n must be at least 1, and a count above usable_cpus() is capped to it.
void set_num_threads(size_t n);

/// The vector instruction sets the library's hot loops are built for, narrowest first.
enum class SimdLevel { kBaseline, kAvx2, kAvx512 };

/// Whether this processor runs code built for level (AVX-512 means F, DQ, BW and VL; AVX2
/// includes FMA). kBaseline is always supported.
bool cpu_supports(SimdLevel level);

/// The level every runtime-dispatched loop takes: the widest this processor supports, unless
/// the diagnostic environment variable VORTA_SIMD ("avx512", "avx2" or "baseline", read once
/// at first use) asks for a narrower one. A level the processor lacks, or an unknown name,
/// falls back to the widest supported level. Every level computes the same values.
SimdLevel simd_level();

namespace cpus_detail {
/// simd_level(), fixed while the library loads. Zero-initialised, so anything that runs before
/// (another file's static initialisation) takes the baseline loops, which compute the same.
extern const SimdLevel chosen_level;
}  // namespace cpus_detail

/// simd_level() for the hot loops' dispatch: a plain load, no call.
inline SimdLevel dispatch_level() { return cpus_detail::chosen_level; }

/// The size of a result, in bytes, from which the flat elementwise loops ask for the lines of
/// their streams ahead themselves: 512 KiB on Intel processors, whose prefetchers keep few
/// lines in flight for a stream of stores; elsewhere a quarter of the last-level cache. On a
/// Zen 3 the requests slowed the results that stay in its L3 (float32 a * 2.5 over 3e5 and
/// 1e6 elements took 1.5 to 1.8 times as long) and sped up the larger ones (float64 a * 2.5
/// over 1e6 elements, by a third). Read once, on first use.
size_t long_stream_bytes();

/// The name of level as VORTA_SIMD spells it.
const char* simd_level_name(SimdLevel level);

/// Data cache sizes in bytes of the CPU the process starts on, for sizing blocks of work that
/// should stay in a cache level: from the kernel's description of the caches, else from the C
/// library, else typical sizes (32 KiB, 256 KiB, and no third level: 0). Read once, on first use.
struct CacheSizes {
    size_t l1d, l2, l3;
};
const CacheSizes& cache_sizes();

}  // namespace vorta
