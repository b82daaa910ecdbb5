// Checks the correctly rounded exp and log (math/) bit for bit against MPFR, and the float32
// exp and log kernels against the float32 rounding of the correctly rounded double.
//
//   build/verify/verify_math [count [seed [float64 | float32 [threads]]]]     (make verify-math)
//
// float64 exp and log: `count` random inputs each (default 10^9), a quarter of them random bit
// patterns over the whole domain (NaN, infinities, zeros, subnormals, both signs), the rest
// spread over the range where the function has finite nonzero results (exp: uniform over
// [-745.2, 709.8] and log-uniform magnitudes down to 2^-60; log: every positive double, and
// the neighbourhood of 1); then the published worst cases and families hard by construction
// (exp near 0 and at the overflow and underflow edges, log near 1 and near powers of two).
// Every input goes through the scalar function and through the array form with each lane kind
// the processor runs (baseline, AVX2, AVX-512), each called explicitly. The oracle is MPFR's
// mpfr_exp and mpfr_log at 53 bits with the double exponent range and subnormalisation; a NaN
// argument must come back quieted (x + x), log of a negative number as the default NaN.
// float32: every one of the 2^32 inputs through every kernel the processor runs.
//
// Last run of the float64 functions, 2026-12-20, `verify_math 1000000000 2031 float64 6`
// (23 minutes on 6 threads at low priority), on the fast phases with the shortened chains
// (log's rows indexed in general registers, fused steps, the rounding test on the unnormalised
// sums), glibc 2.36, MPFR 4.2, 15-core Intel Xeon (Skylake-SP, AVX-512) KVM guest, every lane
// kind (scalar, baseline, avx2, avx512) on every input:
//   exp float64: 1000000000 random inputs, 0 mismatches in each lane kind
//   exp float64: 729689 worst and hard cases, 0 mismatches in each lane kind
//   log float64: 1000000000 random inputs, 0 mismatches in each lane kind
//   log float64: 140186 worst and hard cases, 0 mismatches in each lane kind
//   total mismatches: 0
// exp and log float32, `verify_math 1000000000 2028 "" 11` on 2026-12-19: all 4294967296
// inputs, 0 mismatches in each kernel (scalar, AVX2, AVX-512). Again after the AVX2 kernel's
// widening became one conversion, `verify_math 0 1 float32 15` on 2026-12-20, 15-core AMD EPYC
// (Zen 3, AVX2, no AVX-512): all 4294967296 inputs, 0 mismatches (scalar, AVX2).
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "math/cr.h"
#include "ops/fastmath_f32.h"

namespace {

namespace f32 = vorta::fastmath::f32;
using vorta::math::Lanes;

uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double double_of(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

struct Rng {  // splitmix64
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

std::mutex print_mutex;

struct Function {
    const char* name;
    double (*scalar)(double);
    void (*array)(const double*, double*, size_t, Lanes);
    int (*oracle)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    bool negative_invalid;  // log: x < 0 gives the default NaN
    double (*draw)(Rng&);
};

double draw_exp(Rng& r) {
    if (r.next() % 4 == 0) {  // small magnitudes, where e^x is 1 + x + x^2/2 + ...
        const double m = std::ldexp(1.0 + r.uniform(0.0, 1.0), -static_cast<int>(r.next() % 60));
        return r.next() & 1 ? m : -m;
    }
    return r.uniform(-745.2, 709.8);
}

double draw_log(Rng& r) {
    if (r.next() % 4 == 0) return 1.0 + r.uniform(-0x1p-8, 0x1p-8) * std::ldexp(1.0, -static_cast<int>(r.next() % 40));
    return double_of(r.next() >> 1);  // every positive double
}

double expected(const Function& f, mpfr_t in, mpfr_t out, double x) {
    if (x != x) return x + x;
    if (f.negative_invalid && x < 0) return double_of(0xFFF8000000000000u);
    mpfr_set_d(in, x, MPFR_RNDN);
    const int t = f.oracle(out, in, MPFR_RNDN);
    mpfr_subnormalize(out, t, MPFR_RNDN);
    return mpfr_get_d(out, MPFR_RNDN);
}

struct LaneKind {
    const char* name;
    bool scalar;
    Lanes lanes;
};

std::vector<LaneKind> lane_kinds() {
    std::vector<LaneKind> kinds = {{"scalar", true, Lanes::kBaseline},
                                   {"baseline", false, Lanes::kBaseline}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kinds.push_back({"avx2", false, Lanes::kAvx2});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        kinds.push_back({"avx512", false, Lanes::kAvx512});
    return kinds;
}

// Compares x through every lane kind with the oracle; adds the mismatches to bad[kind].
void check(const Function& f, const std::vector<LaneKind>& kinds, const std::vector<double>& x,
           std::vector<std::atomic<uint64_t>>& bad) {
    mpfr_set_emin(-1073);  // per thread: doubles, subnormals down to 2^-1074, overflow at 2^1024
    mpfr_set_emax(1024);
    mpfr_t in, out;
    mpfr_init2(in, 53);
    mpfr_init2(out, 53);
    std::vector<double> want(x.size()), got(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = expected(f, in, out, x[i]);
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k].scalar) {
            for (size_t i = 0; i < x.size(); ++i) got[i] = f.scalar(x[i]);
        } else {
            // Pieces of varying length, so every lane position and the tail see every input.
            for (size_t done = 0, piece = 1; done < x.size(); done += piece, piece = piece % 1031 + 7)
                f.array(x.data() + done, got.data() + done, std::min(piece, x.size() - done), kinds[k].lanes);
        }
        for (size_t i = 0; i < x.size(); ++i) {
            if (bits_of(got[i]) == bits_of(want[i])) continue;
            if (bad[k]++ < 10) {
                std::lock_guard<std::mutex> lock(print_mutex);
                std::printf("  MISMATCH %s %s(%a): got %a, MPFR %a\n", kinds[k].name, f.name, x[i],
                            got[i], want[i]);
            }
        }
    }
    mpfr_clear(in);
    mpfr_clear(out);
}

template <class Body> void parallel(unsigned threads, uint64_t parts, Body body) {
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (uint64_t p; (p = next++) < parts;) body(p);
            mpfr_free_cache();
        });
    for (auto& th : pool) th.join();
}

std::vector<double> hard_cases(const Function& f) {
    std::vector<double> out;
    if (f.negative_invalid) {
        // Published worst cases (Lefevre and Muller) and their neighbours.
        for (double w : {0x1.ea71d85cee020p-509, 0x1.7cd72dd946e1fp+1017})
            for (int m = -2; m <= 2; ++m) out.push_back(w + m * std::ldexp(w, -52));
        for (int m = -50000; m <= 50000; ++m) out.push_back(1.0 + m * 0x1p-52);  // near 1
        for (int m = -2000; m <= 2000; ++m) out.push_back(1.0 + m * 0x1p-53);
        for (int k = -1074; k <= 1023; ++k)  // around every power of two
            for (int m = -8; m <= 8; ++m) out.push_back(std::ldexp(1.0 + m * 0x1p-52, k));
        for (int j = 6; j <= 40; j += 2)  // log(1 + (2^j + o 2^(j/2)) 2^-52): just off a midpoint
            for (int o = 1; o < 64 && o < (1 << (j / 2)); o += 2)
                out.push_back(1.0 + std::ldexp(std::ldexp(1.0, j) + o * std::ldexp(1.0, j / 2), -52));
    } else {
        for (double w : {7.5417527749959590085206221e-10, -0x1.f4a207cae4296p+7, -0x1.73612614370adp+8})
            for (int m = -2; m <= 2; ++m) out.push_back(w + m * std::ldexp(std::fabs(w), -52));
        for (int k = 1; k <= 1074; ++k)  // near 0, where e^x = 1 + x + x^2/2 + ...
            for (int m = -64; m <= 64; ++m)
                for (double s : {1.0, -1.0}) out.push_back(s * std::ldexp(1.0 + m * 0x1p-52, -k));
        for (int odd = 1; odd < 1 << 16; odd += 2) out.push_back(odd * 0x1p-26);  // past a midpoint
        for (int m = -40000; m <= 40000; ++m) {
            out.push_back(709.782712893384 + m * 0x1p-44);  // overflow edge
            out.push_back(-708.3964185322641 + m * 0x1p-44);  // results turn subnormal
            out.push_back(-745.1332191019411 + m * 0x1p-44);  // results underflow to zero
            out.push_back(707.0 + m * 0x1p-44);  // the end of the vector lanes' range
            out.push_back(-707.0 + m * 0x1p-44);
        }
        for (int k = -1100; k <= 1100; ++k)
            for (int m = -4; m <= 4; ++m) out.push_back(k * 0.6931471805599453 + m * 0x1p-40);
    }
    return out;
}

uint64_t run_float64(const Function& f, uint64_t count, uint64_t seed, unsigned threads) {
    const std::vector<LaneKind> kinds = lane_kinds();
    std::vector<std::atomic<uint64_t>> bad(kinds.size());
    const uint64_t chunk = uint64_t{1} << 20;
    const uint64_t parts = (count + chunk - 1) / chunk;
    parallel(threads, parts, [&](uint64_t p) {
        Rng rng{seed * 0x100000000u + p};
        std::vector<double> x(std::min(chunk, count - p * chunk));
        for (size_t i = 0; i < x.size(); ++i) x[i] = i % 4 == 0 ? double_of(rng.next()) : f.draw(rng);
        check(f, kinds, x, bad);
    });
    uint64_t total = 0;
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::printf("%s float64, %s: %" PRIu64 " random inputs (seed %" PRIu64 "), %" PRIu64 " mismatches\n",
                    f.name, kinds[k].name, count, seed, bad[k].load());
        total += bad[k];
        bad[k] = 0;
    }
    const std::vector<double> hard = hard_cases(f);
    const size_t per = (hard.size() + threads - 1) / threads;
    parallel(threads, threads, [&](uint64_t p) {
        const size_t lo = std::min(hard.size(), p * per), hi = std::min(hard.size(), lo + per);
        check(f, kinds, std::vector<double>(hard.begin() + lo, hard.begin() + hi), bad);
    });
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::printf("%s float64, %s: %zu worst and hard cases, %" PRIu64 " mismatches\n", f.name,
                    kinds[k].name, hard.size(), bad[k].load());
        total += bad[k];
    }
    std::fflush(stdout);
    return total;
}

// Every float32 input through every kernel this processor runs.
uint64_t exhaustive_float32(const char* name, void (*with)(f32::Isa, const float*, float*, size_t),
                            double (*cr)(double), unsigned threads) {
    std::vector<f32::Isa> isas;
    for (const f32::Isa isa : {f32::Isa::kScalar, f32::Isa::kAvx2, f32::Isa::kAvx512})
        if (f32::supported(isa)) isas.push_back(isa);
    std::vector<std::atomic<uint64_t>> bad(isas.size());
    const uint64_t chunk = uint64_t{1} << 20;
    parallel(threads, (uint64_t{1} << 32) / chunk, [&](uint64_t p) {
        std::vector<float> x(chunk), want(chunk), got(chunk);
        for (size_t i = 0; i < chunk; ++i) {
            const uint32_t u = static_cast<uint32_t>(p * chunk + i);
            std::memcpy(&x[i], &u, sizeof u);
            want[i] = static_cast<float>(cr(static_cast<double>(x[i])));
        }
        for (size_t v = 0; v < isas.size(); ++v) {
            for (size_t done = 0, piece = 1; done < chunk; done += piece, piece = piece % 1031 + 7)
                with(isas[v], x.data() + done, got.data() + done, std::min<size_t>(piece, chunk - done));
            for (size_t i = 0; i < chunk; ++i) {
                if (std::memcmp(&want[i], &got[i], sizeof(float)) == 0) continue;
                if (bad[v]++ < 10) {
                    std::lock_guard<std::mutex> lock(print_mutex);
                    std::printf("  MISMATCH %s %s(%a): kernel %a, reference %a\n", f32::name(isas[v]),
                                name, x[i], got[i], want[i]);
                }
            }
        }
    });
    uint64_t total = 0;
    for (size_t v = 0; v < isas.size(); ++v) {
        std::printf("%s float32, %s kernel: all 4294967296 inputs, %" PRIu64 " mismatches\n", name,
                    f32::name(isas[v]), bad[v].load());
        total += bad[v];
    }
    std::fflush(stdout);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000u;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const char* only = argc > 3 ? argv[3] : "";
    const unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4]))
                                      : std::max(1u, std::thread::hardware_concurrency());
    const Function functions[] = {
        {"exp", vorta::math::cr_exp, vorta::math::cr_exp_array, mpfr_exp, false, draw_exp},
        {"log", vorta::math::cr_log, vorta::math::cr_log_array, mpfr_log, true, draw_log},
    };
    uint64_t total = 0;
    if (std::strcmp(only, "float32") != 0)
        for (const Function& f : functions) total += run_float64(f, count, seed, threads);
    if (std::strcmp(only, "float64") != 0) {
        total += exhaustive_float32("exp", f32::exp_with, vorta::math::cr_exp, threads);
        total += exhaustive_float32("log", f32::log_with, vorta::math::cr_log, threads);
    }
    std::printf("total mismatches: %" PRIu64 "\n", total);
    return total == 0 ? 0 : 1;
}
