// Checks the fast exp, log and pow(x, 2.0) kernels bit for bit against the math library.
//
//   build/verify/verify_math [count [seed [float64 | float32]]]        (make verify-math)
//
// float64 exp, log and x ** 2.0: `count` random inputs each (default 10^9), a quarter of them
// random bit patterns over the whole domain (NaN, infinities, zeros, subnormals, both signs)
// and the rest spread over the range where the function has finite nonzero results; then the
// hard cases: inputs whose exact result lies within 2^-20 ulp of a midpoint between two
// doubles, found by a quad-precision search, and families that are hard by construction (exp
// near 0 and near the overflow and underflow edges, log near 1, squares of numbers near a
// power of two). float32 exp and log: every one of the 2^32 inputs through every kernel the
// processor runs (scalar, AVX2, AVX-512), each called explicitly, in pieces of varying length.
//
// Result of the last run, 2026-12-16, `verify_math 1000000000 1`, AVX-512 path, glibc 2.36
// (its FMA routines), Intel family 6 model 167:
//   evaluation error over 10000000 inputs each: exp 0.00288 ulp, log 0.0021 ulp (bound 0.00781)
//   exp float64: 1000000000 random inputs (seed 1), 0 mismatches
//   hard cases: 331007 constructed, 16 within 2^-20 ulp of a midpoint out of 10000000 searched
//   exp float64: 331023 hard cases, 0 mismatches
//   log float64: 1000000000 random inputs (seed 1), 0 mismatches
//   hard cases: 331007 constructed, 16 within 2^-20 ulp of a midpoint out of 10000000 searched
//   log float64: 331023 hard cases, 0 mismatches
//   x ** 2.0 float64: 1000000000 random inputs (seed 1), 0 mismatches
//   hard cases: 331007 constructed, 10 within 2^-20 ulp of a midpoint out of 10000000 searched
//   x ** 2.0 float64: 331017 hard cases, 0 mismatches
//   total mismatches: 0
// Again after the AVX-512 float64 lanes fused their multiply-adds, same machine and library,
// `verify_math 1000000000 1 float64` (the unfused sequence is unchanged):
//   evaluation error (unfused) over 10000000 inputs each: exp 0.00288 ulp, log 0.0021 ulp (bound 0.00781)
//   evaluation error (fused) over 10000000 inputs each: exp 0.00197 ulp, log 0.00209 ulp (bound 0.00781)
//   exp, log and x ** 2.0 float64: 1000000000 random inputs each (seed 1), 0 mismatches
//   exp, log: 331023 hard cases each, x ** 2.0: 331017 hard cases, 0 mismatches
//   total mismatches: 0
// float32, 2026-12-16, `verify_math 1000 1 float32`, same machine and library, after the exp
// kernel's reduction by vreducepd, the AVX-512 checks of sixteen inputs at a time and the log
// kernel's reduction by vgetmantpd and vgetexppd:
//   exp float32, scalar kernel: all 4294967296 inputs, 0 mismatches
//   exp float32, AVX2 kernel: all 4294967296 inputs, 0 mismatches
//   exp float32, AVX-512 kernel: all 4294967296 inputs, 0 mismatches
//   log float32, scalar kernel: all 4294967296 inputs, 0 mismatches
//   log float32, AVX2 kernel: all 4294967296 inputs, 0 mismatches
//   log float32, AVX-512 kernel: all 4294967296 inputs, 0 mismatches
//   total mismatches: 0
// Again after the AVX-512 float32 kernels fused their multiply-adds, same machine and library:
//   exp float32, scalar, AVX2 and AVX-512 kernels: all 4294967296 inputs each, 0 mismatches
//   log float32, scalar, AVX2 and AVX-512 kernels: all 4294967296 inputs each, 0 mismatches
//   total mismatches: 0
// Under qemu-x86_64 on the same day, 2 * 10^6 random inputs per float64 function plus the hard
// cases: -cpu Haswell (AVX2 path, seed 3) and -cpu qemu64 (scalar path and glibc's routines
// without FMA, seed 4), 0 mismatches each; and the float32 exp and log tests of
// tests/test_fastmath.py and tests/test_unary.py pass under both.
#include <quadmath.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ops/fastmath.h"
#include "ops/fastmath_f32.h"
#include "ops/fastmath_f64_kernel.h"

namespace {

namespace f32 = vorta::fastmath::f32;
using vorta::fastmath::opaque;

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

struct Function {
    const char* name;
    void (*fast)(const double*, double*, size_t);
    double (*library)(double);
    __float128 (*exact)(__float128);
    double (*draw)(Rng&);  // an input from the range of finite nonzero results
};

double lib_exp(double x) { return std::exp(opaque(x)); }
double lib_log(double x) { return std::log(opaque(x)); }
double lib_square(double x) { return std::pow(x, opaque(2.0)); }
__float128 quad_exp(__float128 x) { return expq(x); }
__float128 quad_log(__float128 x) { return logq(x); }
__float128 quad_square(__float128 x) { return x * x; }
double draw_exp(Rng& r) { return r.uniform(-745.2, 709.8); }
double draw_log(Rng& r) { return double_of(r.next() >> 1); }  // every positive double
double draw_square(Rng& r) { return double_of(r.next()); }

// The ulp of the double nearest y (normal range).
__float128 ulp_of(__float128 y) {
    int e;
    frexpq(y, &e);
    return ldexpq(static_cast<__float128>(1.0), std::max(e - 53, -1074));
}

// Distance in ulps of the exact value from the nearest midpoint between two doubles.
double midpoint_distance(__float128 y) {
    const double d = static_cast<double>(y);
    if (!std::isfinite(d) || d == 0.0) return 1.0;
    int e;
    frexpq(y, &e);
    const __float128 ulp = ldexpq(static_cast<__float128>(1.0), std::max(e - 53, -1074));
    const __float128 scaled = y / ulp;
    const __float128 frac = scaled - floorq(scaled);
    return static_cast<double>(fabsq(fabsq(frac) - static_cast<__float128>(0.5)));
}

// Counts the inputs where the kernel and the library disagree in any bit.
size_t compare(const Function& f, const std::vector<double>& x, std::vector<double>& y) {
    f.fast(x.data(), y.data(), x.size());
    size_t bad = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = f.library(x[i]);
        if (bits_of(want) != bits_of(y[i])) {
            if (bad < 10)
                std::printf("  MISMATCH %s(%a): kernel %a, library %a\n", f.name, x[i], y[i], want);
            ++bad;
        }
    }
    return bad;
}

// Inputs that are hard by construction, and the quad-precision search for more.
std::vector<double> hard_cases(const Function& f, Rng& rng, size_t search) {
    std::vector<double> out;
    for (int k = 1; k <= 1074; ++k) {
        for (int m = -64; m <= 64; ++m) {
            const double t = std::ldexp(1.0 + m * 0x1p-52, -k);
            out.push_back(t);
            out.push_back(-t);
        }
    }
    for (int m = -4096; m <= 4096; ++m) {
        out.push_back(1.0 + m * 0x1p-52);  // log near 1
        out.push_back(std::nextafter(709.782712893384, 0.0) + m * 0x1p-43);  // exp overflow edge
        out.push_back(-708.3964185322641 + m * 0x1p-43);  // exp: results turn subnormal
        out.push_back(-745.1332191019411 + m * 0x1p-43);  // exp: results underflow to zero
        out.push_back(std::ldexp(1.0, m % 1100) * (1.0 + m * 0x1p-52));  // squares near 2^k
        out.push_back(std::sqrt(std::ldexp(1.0, m % 1100)) * (1.0 + m * 0x1p-52));
    }
    for (int k = -1100; k <= 1100; ++k) out.push_back(k * 0.6931471805599453);  // exp near 2^k
    // exp(odd 2^-26) = 1 + odd 2^-26 + (odd^2 / 2) ulp + a little: just past a midpoint.
    for (int odd = 1; odd < 4096; odd += 2) out.push_back(odd * 0x1p-26);
    // log(1 + (2^j + o 2^(j/2)) 2^-52): the square term puts the result a little off a midpoint.
    for (int j = 6; j <= 40; j += 2)
        for (int o = 1; o < 64 && o < (1 << (j / 2)); o += 2)
            out.push_back(1.0 + std::ldexp(std::ldexp(1.0, j) + o * std::ldexp(1.0, j / 2), -52));
    const size_t constructed = out.size();
    size_t found = 0;
    for (size_t i = 0; i < search; ++i) {
        const double x = f.draw(rng);
        if (midpoint_distance(f.exact(x)) < 0x1p-20) {
            out.push_back(x);
            ++found;
        }
    }
    std::printf("  hard cases: %zu constructed, %zu within 2^-20 ulp of a midpoint out of %zu searched\n",
                constructed, found, search);
    return out;
}

// The largest error, in ulps of the exact value, of the unevaluated sums hi + lo the float64
// kernels round from, over `count` inputs: half over the whole range, half where the error
// analysis is tightest (exp near 0, log near 1). Must stay below the kernels' bound E, for the
// unfused sequence (scalar and AVX2 lanes) and the fused one (AVX-512 lanes).
template <class PairLanes, PairLanes (*Exp)(double, double&), PairLanes (*Log)(double)>
void evaluation_error(const char* which, uint64_t count, Rng& rng) {
    double worst_exp = 0.0, worst_log = 0.0;
    for (uint64_t i = 0; i < count; ++i) {
        const bool near = i % 2 == 1;
        const double xe = near ? rng.uniform(-0x1p-6, 0x1p-6) : rng.uniform(-708.0, 709.0);
        double scale;
        const PairLanes e = Exp(xe, scale);
        const __float128 ye = expq(xe) / scale;
        worst_exp = std::max(worst_exp, static_cast<double>(
            fabsq((static_cast<__float128>(e.hi) + e.lo) - ye) / ulp_of(ye)));
        const double xl = near ? rng.uniform(1.0 - 0x1p-7, 1.0 + 0x1p-6)
                               : double_of((rng.next() >> 12) + 0x0010000000000000u * (1 + rng.next() % 2045));
        const PairLanes l = Log(xl);
        const __float128 yl = logq(xl);
        if (yl != 0)
            worst_log = std::max(worst_log, static_cast<double>(
                fabsq((static_cast<__float128>(l.hi) + l.lo) - yl) / ulp_of(yl)));
    }
    std::printf("evaluation error (%s) over %" PRIu64 " inputs each: exp %.3g ulp, log %.3g ulp (bound %.3g)\n",
                which, count, worst_exp, worst_log, vorta::fastmath::f64::kEvalError);
}

// Every float32 input through every kernel this processor runs, against the library call.
size_t exhaustive_float32(const char* name, void (*with)(f32::Isa, const float*, float*, size_t),
                          double (*lib)(double)) {
    const size_t chunk = size_t{1} << 20;
    std::vector<float> x(chunk), want(chunk), got(chunk);
    std::vector<f32::Isa> isas;
    for (const f32::Isa isa : {f32::Isa::kScalar, f32::Isa::kAvx2, f32::Isa::kAvx512})
        if (f32::supported(isa)) isas.push_back(isa);
    std::vector<size_t> bad(isas.size(), 0);
    for (uint64_t start = 0; start < (uint64_t{1} << 32); start += chunk) {
        for (size_t i = 0; i < chunk; ++i) {
            const uint32_t u = static_cast<uint32_t>(start + i);
            std::memcpy(&x[i], &u, sizeof u);
            want[i] = static_cast<float>(lib(static_cast<double>(x[i])));
        }
        for (size_t v = 0; v < isas.size(); ++v) {
            // Each chunk in pieces of varying length, so that every position in a group and
            // the padded tail see every kind of input.
            for (size_t done = 0, piece = 1; done < chunk; done += piece, piece = piece % 1031 + 7)
                with(isas[v], x.data() + done, got.data() + done, std::min(piece, chunk - done));
            for (size_t i = 0; i < chunk; ++i) {
                if (std::memcmp(&want[i], &got[i], sizeof(float)) != 0) {
                    if (bad[v] < 10)
                        std::printf("  MISMATCH %s %s(%a): kernel %a, library %a\n", f32::name(isas[v]),
                                    name, x[i], got[i], want[i]);
                    ++bad[v];
                }
            }
        }
    }
    size_t total = 0;
    for (size_t v = 0; v < isas.size(); ++v) {
        std::printf("%s float32, %s kernel: all 4294967296 inputs, %zu mismatches\n", name,
                    f32::name(isas[v]), bad[v]);
        total += bad[v];
    }
    std::fflush(stdout);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000000u;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const Function functions[] = {
        {"exp", vorta::fastmath::exp_float64, lib_exp, quad_exp, draw_exp},
        {"log", vorta::fastmath::log_float64, lib_log, quad_log, draw_log},
        {"x ** 2.0", vorta::fastmath::square_float64, lib_square, quad_square, draw_square},
    };
    // A third argument runs one half only: `float64` (the random and hard cases) or `float32`.
    const char* only = argc > 3 ? argv[3] : "";
    const bool float64 = std::strcmp(only, "float32") != 0;
    const bool float32 = std::strcmp(only, "float64") != 0;
    if (float64) {
        Rng rng{seed};
        namespace plain = vorta::fastmath::f64::lanes_scalar;
        namespace fused = vorta::fastmath::f64::lanes_scalar_fused;
        const uint64_t n = std::max<uint64_t>(count / 100, 1000);
        evaluation_error<plain::PairLanes, plain::exp_pair_lanes, plain::log_pair_lanes>("unfused", n, rng);
        evaluation_error<fused::PairLanes, fused::exp_pair_lanes, fused::log_pair_lanes>("fused", n, rng);
    }
    size_t total_bad = 0;
    const size_t chunk = size_t{1} << 20;
    std::vector<double> x(chunk), y(chunk);
    for (const Function& f : functions) {
        if (!float64) break;
        Rng rng{seed};
        size_t bad = 0;
        for (uint64_t done = 0; done < count; done += chunk) {
            x.resize(std::min<uint64_t>(chunk, count - done));
            y.resize(x.size());
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = i % 4 == 0 ? double_of(rng.next()) : f.draw(rng);
            bad += compare(f, x, y);
        }
        std::printf("%s float64: %" PRIu64 " random inputs (seed %" PRIu64 "), %zu mismatches\n",
                    f.name, count, seed, bad);
        std::vector<double> hard = hard_cases(f, rng, std::max<uint64_t>(count / 100, 1000));
        y.resize(hard.size());
        const size_t hard_bad = compare(f, hard, y);
        std::printf("%s float64: %zu hard cases, %zu mismatches\n", f.name, hard.size(), hard_bad);
        total_bad += bad + hard_bad;
        std::fflush(stdout);
    }
    if (float32) total_bad += exhaustive_float32("exp", f32::exp_with, lib_exp);
    if (float32) total_bad += exhaustive_float32("log", f32::log_with, lib_log);
    std::printf("total mismatches: %zu\n", total_bad);
    return total_bad == 0 ? 0 : 1;
}
