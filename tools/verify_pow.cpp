// Checks the correctly rounded pow bit for bit against MPFR (mpfr_pow at 53 bits, round to
// nearest, with the double's exponent range and subnormals), through every lane kind: the
// scalar pow and pow_arrays on the baseline, AVX2 and AVX-512 lanes, each called explicitly
// (the levels this processor lacks are skipped and named).
//
//   build/verify/verify_pow [count [seed [threads]]]                     (make verify-math)
//
// Random inputs, `count` in all: x as random bit patterns over (0, inf) (subnormals included)
// with y uniform over the range that keeps |y log2 x| < 1022; the same x with y an integer or a
// half-integer from that range, half of the integer ones with x negative. Then the constructed
// hard cases, count / 100 of each family: exact powers a^n and (c^(2^k))^(b/2^k), midpoints
// (54-bit squares and cubes, and c^5 2^-1075 on the subnormal grid), results near the overflow
// and underflow thresholds and across the subnormal range, x within 64 ulps of 1 with large
// y, powers of two with fractional y, and square roots (y = 0.5 of any x, through the
// one-exponent form as well). NaN results are compared with the system's pow,
// whose bits they keep.
//
// Result of the last run, 2026-12-20, `verify_pow 1000000000 2030 6` (54 minutes on 6 threads
// at low priority), on the row-table, two-vector lanes, MPFR 4.2.0, 15-core Intel Xeon
// (Skylake-SP, AVX-512) KVM guest, every lane kind (scalar, baseline, avx2, avx512) on every
// input:
//   x > 0, real y: 333333334 inputs, 0 mismatches
//   x of both signs, integer y: 333333333 inputs, 0 mismatches
//   x > 0, half-integer y: 333333333 inputs, 0 mismatches
//   exact powers, midpoints, near overflow, underflow and subnormal results, x near 1 with
//   large y, powers of two, square roots (both forms of y = 0.5): 10000000 inputs each,
//   0 mismatches
//   total mismatches: 0
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/cpus.h"
#include "math/pow.h"

namespace {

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

// The correctly rounded double power by MPFR.
double oracle(double x, double y) {
    mpfr_t mx, my, r;
    mpfr_inits2(53, mx, my, r, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(mx, x, MPFR_RNDN);
    mpfr_set_d(my, y, MPFR_RNDN);
    int t = mpfr_pow(r, mx, my, MPFR_RNDN);
    t = mpfr_subnormalize(r, t, MPFR_RNDN);
    const double v = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clears(mx, my, r, static_cast<mpfr_ptr>(nullptr));
    return std::isnan(v) ? std::pow(x, y) : v;
}

using Maker = void (*)(std::mt19937_64& g, double* x, double* y, size_t n);

struct Family {
    const char* name;
    Maker make;
    bool one_y = false;  // every y alike: the one-exponent form pow_array_scalar is checked too
};

double uniform(std::mt19937_64& g, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

double positive_bits(std::mt19937_64& g) {
    for (;;) {
        const double x = double_of(g() >> 1);
        if (x > 0 && std::isfinite(x)) return x;
    }
}

// y's reach: |y log2 x| < 1022.
double reach(double x) {
    const double l = std::fabs(std::log2(x));
    return l > 0 ? 1022 / l : 1e300;
}

void random_real(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = positive_bits(g);
        y[i] = uniform(g, -1, 1) * reach(x[i]);
    }
}

void random_integer(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = positive_bits(g);
        y[i] = std::trunc(uniform(g, -1, 1) * reach(x[i]));
        if (i % 2 == 1) x[i] = -x[i];
    }
}

void random_half(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = positive_bits(g);
        const double r = reach(x[i]);
        const double h = std::trunc(uniform(g, -1, 1) * r);
        y[i] = h + (h < 0 ? -0.5 : 0.5);
    }
}

uint64_t odd_in(std::mt19937_64& g, uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(g) | 1;
}

int int_in(std::mt19937_64& g, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(g);
}

void exact_powers(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            // a^p with a^p below 2^55: exact, a midpoint, or just past both.
            const int p = int_in(g, 1, 34);
            const uint64_t a_max = static_cast<uint64_t>(std::pow(2.0, 55.0 / p));
            const uint64_t a = odd_in(g, 3, std::max<uint64_t>(a_max, 3));
            const int e = int_in(g, -1000 / p, 900 / p);
            x[i] = std::ldexp(static_cast<double>(a), e);
            y[i] = p;
        } else {
            // (c^(2^k))^(b / 2^k) = c^b 2^(f b / 2^k).
            const int k = int_in(g, 1, 5);
            const uint64_t c_max = static_cast<uint64_t>(std::pow(2.0, 53.0 / (1 << k)));
            const uint64_t c = odd_in(g, 1, std::max<uint64_t>(c_max, 3));
            uint64_t m = 1;
            for (int j = 0; j < (1 << k); ++j) m *= c;
            x[i] = std::ldexp(static_cast<double>(m), int_in(g, -20, 20) * (1 << k));
            y[i] = std::ldexp(static_cast<double>(odd_in(g, 1, 33)), -k);
        }
    }
}

void midpoints(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        switch (i % 3) {
            case 0: {  // odd M with M^2 of 54 bits
                const uint64_t m = odd_in(g, 94906266, (uint64_t{1} << 27) - 1);
                x[i] = std::ldexp(static_cast<double>(m), int_in(g, -500, 480));
                y[i] = 2;
                break;
            }
            case 1: {  // odd c with c^3 of 54 bits, as (c^2)^1.5
                const uint64_t c = odd_in(g, 208064, (uint64_t{1} << 18) - 1);
                x[i] = std::ldexp(static_cast<double>(c * c), 2 * int_in(g, -300, 300));
                y[i] = 1.5;
                break;
            }
            default: {  // c^5 2^-1075, halfway between subnormals
                x[i] = std::ldexp(static_cast<double>(odd_in(g, 1, 1551)), -215);
                y[i] = 5;
                break;
            }
        }
    }
}

void range_edges(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        x[i] = positive_bits(g);
        const double l = std::log(x[i]);
        double z = 0;
        switch (i % 3) {
            case 0: z = 709.782712893384 + uniform(g, -1e-9, 1e-9); break;
            case 1: z = -745.1332191019412 + uniform(g, -1e-9, 1e-9); break;
            default: z = uniform(g, -745.2, -708.3); break;
        }
        y[i] = l != 0 ? z / l : 1;
    }
}

void near_one(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int k = int_in(g, -64, 64);
        x[i] = 1.0 + std::ldexp(static_cast<double>(k == 0 ? 1 : k), -52 - static_cast<int>(i % 2));
        // Results over the whole range, subnormal and near overflow included: outside
        // (-708.3, 709) the fast phase leaves every lane to the last phase.
        y[i] = uniform(g, -745.13, 709.78) / std::log(x[i]);
    }
}

void powers_of_two(std::mt19937_64& g, double* x, double* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int e = int_in(g, -1074, 1023);
        x[i] = std::ldexp(1.0, e);
        const double r = e == 0 ? 1 : 1100.0 / std::abs(e);
        y[i] = std::ldexp(std::trunc(uniform(g, -r, r) * 1024), -10);
        if (y[i] == 0) y[i] = 0.5;
    }
}

// x^(1/2), which the one-exponent form takes to the square root: random bit patterns of both
// signs with zeros, infinities, NaNs and subnormals among them.
void square_roots(std::mt19937_64& g, double* x, double* y, size_t n) {
    const double specials[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""),
                               double_of(0x7FF0000000000001u), 5e-324, -5e-324, 1.0, -1.0};
    constexpr size_t kSpecials = sizeof specials / sizeof specials[0];
    for (size_t i = 0; i < n; ++i) {
        x[i] = g() % 16 == 0 ? specials[g() % kSpecials] : double_of(g());
        y[i] = 0.5;
    }
}

const Family kRandom[] = {
    {"x > 0, real y", random_real},
    {"x of both signs, integer y", random_integer},
    {"x > 0, half-integer y", random_half},
};

const Family kHard[] = {
    {"exact powers", exact_powers},
    {"midpoints", midpoints},
    {"near overflow, underflow and subnormal results", range_edges},
    {"x near 1, large y", near_one},
    {"powers of two", powers_of_two},
    {"square roots (y = 0.5, both forms)", square_roots, true},
};

const vorta::SimdLevel kLevels[] = {vorta::SimdLevel::kBaseline, vorta::SimdLevel::kAvx2,
                                    vorta::SimdLevel::kAvx512};

struct Tally {
    std::atomic<uint64_t> checked{0};
    std::atomic<uint64_t> mismatches{0};
    std::mutex print;
};

constexpr size_t kChunk = 4096;

// Every lane kind on one chunk against the oracle.
void check_chunk(const Family& f, uint64_t seed, size_t count, Tally& tally) {
    std::mt19937_64 g(seed);
    std::vector<double> x(count), y(count), want(count), got(count);
    f.make(g, x.data(), y.data(), count);
    for (size_t i = 0; i < count; ++i) want[i] = oracle(x[i], y[i]);
    const auto check = [&](const char* lane, size_t i, double v) {
        if (bits_of(v) == bits_of(want[i])) return;
        if (tally.mismatches.fetch_add(1) >= 50) return;
        std::lock_guard<std::mutex> lock(tally.print);
        std::printf("MISMATCH %s (%s): pow(%a, %a) = %a, want %a\n", lane, f.name, x[i], y[i], v,
                    want[i]);
    };
    for (size_t i = 0; i < count; ++i) check("scalar", i, vorta::math::pow(x[i], y[i]));
    for (const vorta::SimdLevel level : kLevels) {
        if (!vorta::cpu_supports(level)) continue;
        vorta::math::pow_arrays(x.data(), y.data(), got.data(), count, level);
        for (size_t i = 0; i < count; ++i) check(vorta::simd_level_name(level), i, got[i]);
        if (!f.one_y) continue;
        vorta::math::pow_array_scalar(x.data(), y[0], got.data(), count, level);
        for (size_t i = 0; i < count; ++i) check(vorta::simd_level_name(level), i, got[i]);
    }
    tally.checked.fetch_add(count);
}

uint64_t run_family(const Family& f, uint64_t seed, uint64_t count, unsigned threads) {
    Tally tally;
    const uint64_t chunks = (count + kChunk - 1) / kChunk;
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            mpfr_set_emin(-1073);
            mpfr_set_emax(1024);
            for (uint64_t c; (c = next.fetch_add(1)) < chunks;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, count - c * kChunk));
                check_chunk(f, seed * 1000003 + c, n, tally);
            }
            mpfr_free_cache();
        });
    }
    for (std::thread& t : pool) t.join();
    std::printf("%s: %" PRIu64 " inputs, %" PRIu64 " mismatches\n", f.name, tally.checked.load(),
                tally.mismatches.load());
    std::fflush(stdout);
    return tally.mismatches.load();
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const unsigned threads = std::max(
        1u, argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                     : std::thread::hardware_concurrency());
    std::printf("pow against MPFR %s, %u threads, seed %" PRIu64 "; lanes: scalar",
                mpfr_get_version(), threads, seed);
    for (const vorta::SimdLevel level : kLevels) {
        std::printf(", %s%s", vorta::simd_level_name(level),
                    vorta::cpu_supports(level) ? "" : " (not on this processor)");
    }
    std::printf("\n");
    uint64_t mismatches = 0;
    for (uint64_t i = 0; i < 3; ++i) {
        mismatches += run_family(kRandom[i], seed + i, count / 3 + (i < count % 3 ? 1 : 0), threads);
    }
    for (uint64_t i = 0; i < sizeof kHard / sizeof kHard[0]; ++i) {
        mismatches += run_family(kHard[i], seed + 10 + i, std::max<uint64_t>(count / 100, 1000), threads);
    }
    std::printf("total mismatches: %" PRIu64 "\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
