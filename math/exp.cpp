// Correctly rounded e^x.
//
// Fast phase (vector lanes, exp_lanes.inc): x = k ln2/64 + r with k = round(64 x / ln2),
// ln2/64 in two parts (the first with 36 bits so k times it is exact), |r| <= 2^-7.5 kept as a
// double-double; e^r - 1 by its Taylor polynomial of degree 7, the terms r and r^2/2 exact in
// double-double and the rest in double; times 2^(j/64) (j = k mod 64) from a table of
// double-double values within 2^-106, then times 2^(k div 64) exactly. Relative error: below
// 2^-73.8 (truncation 2^-75.5, rounding of the r^3 terms 2^-76, reduction 2^-81, the rest below
// 2^-100); the rounding test uses 2^-72. The result is accepted when both ends of the error
// interval round to the same double, i.e. no midpoint lies inside: about 1 input in 2^18 fails.
// Lanes with |x| >= 707 (results near overflow, subnormal or zero) go to the scalar path.
//
// Accurate phase (exp_fixed, in the fixed point of math/fixed.h with 256 fraction bits): x = k ln2 + r, r/2^12 by a
// Taylor series of 17 terms, squared 12 times. Relative error below 2^-236, which is far
// tighter than correct rounding needs. Lefevre and Muller's exhaustive search ("Worst cases
// for correct rounding of the elementary functions in double precision", ARITH 15, 2001)
// bounds how close e^x of a double can come to a midpoint; the hardest case they list for exp,
// x = 7.5417527749959590085206221e-10 (0x1.9e9cbbfd6080bp-31), has the rounding bit followed
// by 57 zeros (checked with MPFR), within 2^-111 relative of a midpoint: 2^-236 leaves a
// margin of 2^125.
// |x| < 2^-54 gives 1; x > 709.79 gives +inf; x < -745.14 gives +0 (e^x < 2^-1075).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "math/accurate.h"
#include "math/cr.h"
#include "math/tables.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorta::math {

namespace {

constexpr double k64OverLn2 = 0x1.71547652b82fep+6;
constexpr double kLn2Over64Hi = 0x1.62e42fefap-7;
constexpr double kLn2Over64Lo = 0x1.cf79abc9e3b3ap-46;
constexpr double kExpC3 = 1.0 / 6, kExpC4 = 1.0 / 24, kExpC5 = 1.0 / 120, kExpC6 = 1.0 / 720,
                 kExpC7 = 1.0 / 5040;
constexpr double kExpFastError = 0x1p-72;

double exp_undecided(double x);

namespace base {
#include "math/simd_base.inc"
#include "math/exp_lanes.inc"
}  // namespace base

#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
#include "math/simd_avx2.inc"
#include "math/exp_lanes.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
// Scheduled before register allocation (32 registers leave room) so the two vectors of a step
// interleave.
#pragma GCC optimize("schedule-insns")
namespace avx512 {
#include "math/simd_avx512.inc"
#include "math/exp_lanes.inc"
}  // namespace avx512
#pragma GCC pop_options
#endif

Fixed ln2_fixed() {
    Fixed w = fixed_integer(0, kAccurateLimbs);
    for (int i = 0; i < 4; ++i) w.mag[3 - i] = tables::kLn2Limbs[i];
    return w;
}

double exp_accurate(double x) {
    Fixed m;
    int k;
    exp_fixed(fixed_from_double(x, kAccurateLimbs), x, m, k);
    return fixed_round(m, k);
}

// Everything the fast phase leaves: special values, the ends of the range and hard cases.
double exp_undecided(double x) {
    if (x != x) return x + x;
    if (x > 709.79) return HUGE_VAL;
    if (x < -745.14) return 0.0;
    if (std::fabs(x) < 0x1p-54) return 1.0;
    return exp_accurate(x);
}

}  // namespace

void exp_fixed(const Fixed& x, double approx, Fixed& m, int& k) {
    // Never destroyed: a thread the host abandons at exit may still be computing here while
    // the exit-time destructors run.
    static const Fixed& ln2 = *new Fixed(ln2_fixed());
    k = static_cast<int>(std::nearbyint(approx * 0x1.71547652b82fep+0));
    const Fixed r = fixed_sub(x, fixed_mul_int(ln2, k));
    const Fixed s = fixed_shift(r, -12);
    const Fixed one = fixed_integer(1, kAccurateLimbs);
    Fixed e = one;
    for (int n = 17; n >= 1; --n) e = fixed_add(one, fixed_div_small(fixed_mul(s, e), static_cast<uint64_t>(n)));
    for (int i = 0; i < 12; ++i) e = fixed_mul(e, e);
    m = std::move(e);
}

double cr_exp(double x) {
    double y;
    return base::exp_fast(x, y) ? exp_undecided(x) : y;
}

void cr_exp_array(const double* in, double* out, size_t n, Lanes lanes) {
    size_t done = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (lanes == Lanes::kAvx512) done = avx512::exp_pass(in, out, n);
    else if (lanes == Lanes::kAvx2) done = avx2::exp_pass(in, out, n);
#else
    (void)lanes;
#endif
    for (size_t i = done; i < n; ++i) out[i] = cr_exp(in[i]);
}

}  // namespace vorta::math
