// The machine's arithmetic limits for the step a matrix product repeats: a multiply followed by
// a separate add (the products here are exact, each rounded on its own), and for comparison the
// fused multiply-add. Independent chains x = x * m + c held in vector registers, no memory
// traffic, on the widest vector instruction set the processor has (or the narrower one that
// VORTA_SIMD names, as the library takes it), on one thread and on as many threads as the
// process may run on (its affinity mask). Prints one result per line as
// "<type> <nofma|fma> <threads> <GFLOP/s>".
//
// Build: g++ -O2 -std=c++17 -pthread -ffp-contract=off peak.cpp -o peak
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr long kSteps = 1L << 22;

// Chains per vector register file: every chain and the two constants stay in registers (16 on
// AVX2 and below, 32 on AVX-512), and there are enough chains to cover the latency of a
// multiply then an add on two pipes.
template <size_t VB> constexpr int kChains = VB == 64 ? 24 : 12;

// Returns a value depending on every chain so that no work can be dropped.
template <class T, size_t VB> inline __attribute__((always_inline)) T chains() {
    typedef T V __attribute__((vector_size(VB)));
    constexpr size_t W = VB / sizeof(T);
    constexpr int N = kChains<VB>;
    V x[N];
#pragma GCC unroll 32
    for (int i = 0; i < N; ++i) {
        for (size_t l = 0; l < W; ++l) x[i][l] = T(0.001) * T(i + 1) + T(l);
    }
    V m, c;
    for (size_t l = 0; l < W; ++l) {
        m[l] = T(0.999);
        c[l] = T(0.5);
    }
    for (long s = 0; s < kSteps; ++s) {
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) {
            x[i] = x[i] * m + c;  // fused or not as the entry's contraction setting says
        }
        // Keeps the compiler from seeing through the loop.
        __asm__ volatile("" : "+v"(m));
    }
    V sum = x[0];
#pragma GCC unroll 32
    for (int i = 1; i < N; ++i) sum = sum + x[i];
    T out = 0;
    for (size_t l = 0; l < W; ++l) out += sum[l];
    return out;
}

// Each kernel as built (contraction off: a multiply then an add) and, where the instruction
// exists, with contraction allowed, where the compiler fuses every step into one multiply-add.
#define FUSED __attribute__((optimize("fp-contract=fast")))
#define PEAK_ENTRIES(TARGET, VB, SUFFIX)                                                    \
    TARGET float f32_##SUFFIX() { return chains<float, VB>(); }                            \
    TARGET double f64_##SUFFIX() { return chains<double, VB>(); }
#define FUSED_ENTRIES(TARGET, VB, SUFFIX)                                                   \
    TARGET FUSED float f32_fused_##SUFFIX() { return chains<float, VB>(); }                \
    TARGET FUSED double f64_fused_##SUFFIX() { return chains<double, VB>(); }
PEAK_ENTRIES(__attribute__((target("avx512f,fma"))), 64, 512)
PEAK_ENTRIES(__attribute__((target("avx2,fma"))), 32, 256)
PEAK_ENTRIES(, 16, 128)
FUSED_ENTRIES(__attribute__((target("avx512f,fma"))), 64, 512)
FUSED_ENTRIES(__attribute__((target("avx2,fma"))), 32, 256)
#undef PEAK_ENTRIES
#undef FUSED_ENTRIES
#undef FUSED

// The vector width the library's loops take here: the widest the processor has, unless
// VORTA_SIMD asks for a narrower one.
size_t vector_bytes() {
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const size_t widest = avx512 ? 64 : avx2 ? 32 : 16;
    const char* asked = std::getenv("VORTA_SIMD");
    if (asked == nullptr) return widest;
    const size_t want = std::strcmp(asked, "avx2") == 0       ? 32
                        : std::strcmp(asked, "baseline") == 0 ? 16
                                                              : widest;
    return std::min(want, widest);
}

// Whether the fused form runs as one instruction here; without it the fused rows are skipped.
bool has_fma(size_t vb) { return vb > 16 && __builtin_cpu_supports("fma"); }

unsigned usable_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs one kernel on `threads` threads at once; returns the total GFLOP/s.
template <class T> double measure(size_t vb, bool fused, unsigned threads) {
    const auto body = [vb, fused](volatile double* sink) {
        double v = 0;
        if constexpr (sizeof(T) == 4) {
            v = fused ? (vb == 64 ? f32_fused_512() : f32_fused_256())
                      : (vb == 64 ? f32_512() : vb == 32 ? f32_256() : f32_128());
        } else {
            v = fused ? (vb == 64 ? f64_fused_512() : f64_fused_256())
                      : (vb == 64 ? f64_512() : vb == 32 ? f64_256() : f64_128());
        }
        *sink = v;
    };
    std::vector<double> sinks(threads);
    std::vector<std::thread> pool;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body, &sinks[t]);
    body(&sinks[0]);
    for (std::thread& t : pool) t.join();
    const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - t0;
    const int chains = vb == 64 ? kChains<64> : kChains<32>;
    const double flops = 2.0 * chains * kSteps * double(vb / sizeof(T)) * threads;
    return flops / secs.count() / 1e9;
}

}  // namespace

int main() {
    const size_t vb = vector_bytes();
    const unsigned cores = usable_threads();
    for (unsigned threads : {1u, cores}) {
        for (const bool fused : {false, true}) {
            if (fused && !has_fma(vb)) continue;
            // Best of five: the machine may be shared, and the limit is what matters.
            double f32 = 0, f64 = 0;
            for (int rep = 0; rep < 5; ++rep) {
                f32 = std::max(f32, measure<float>(vb, fused, threads));
                f64 = std::max(f64, measure<double>(vb, fused, threads));
            }
            const char* kind = fused ? "fma" : "nofma";
            std::printf("float32 %s %u %.1f\nfloat64 %s %u %.1f\n", kind, threads, f32, kind,
                        threads, f64);
        }
        if (threads == cores) break;
    }
    return 0;
}
