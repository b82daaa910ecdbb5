// Correctly rounded natural logarithm.
//
// Fast phase (vector lanes, log_lanes.inc): x = 2^e m with m in [0x1.6ap-1, 0x1.6ap+0); the
// top 9 bits of m's offset from the lower end pick r ~ 1/m (exactly 1 on the two intervals
// beside 1, so no table value cancels near x = 1) and -log r from a double-double table within
// 2^-106; z = m r - 1 is exact as a double-double and |z| <= 2^-9. log1p(z) by its Taylor
// polynomial of degree 8 (z and z^2/2 exact in double-double, the rest in double), then
// e ln2 - log r + log1p(z) summed in double-double. Relative error below 2^-70.2 (rounding of
// the z^3 terms 2^-70.3 relative to z where r = 1, where |log x| >= 2^-10 elsewhere with e = 0
// and >= 0.34 where e != 0); the rounding test uses 2^-69, about 1 input in 2^15 fails.
// Lanes with x not normal, positive and finite go to the scalar path.
//
// Accurate phase (the fixed point of math/fixed.h with 256 fraction bits): with y the fast value, t = x e^-y - 1
// (e^-y by the accurate exp, relative error below 2^-236) and log x = y + log1p(t) by six
// terms; absolute error below 2^-235, so relative below 2^-181 since |log x| >= 2^-54 for
// x != 1. Correct rounding needs far less: Lefevre and Muller's exhaustive search ("Worst
// cases for correct rounding of the elementary functions in double precision", ARITH 15, 2001)
// bounds how close log x of a double can come to a midpoint or a double; the hardest log case
// they list, x = 0x1.ea71d85cee020p-509, has 62 identical bits from the rounding bit on
// (checked with MPFR), within 2^-115 relative: 2^-181 leaves a margin of 2^66.
// Special values: log(±0) = -inf, log(+inf) = +inf, log(1) = +0, x < 0 gives the default NaN.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/accurate.h"
#include "math/cr.h"
#include "math/log_rows.h"
#include "math/tables.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorta::math {

namespace {

constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kLogFastError = 0x1p-69;
// The bits of the largest double, less those of 2^-1022 and with the sign bit flipped.
constexpr int64_t kLogLastNormal =
    static_cast<int64_t>(0x7FEFFFFFFFFFFFFFu + 0x7FF0000000000000u);

double log_undecided(double x);

// The fast phase adds e ln2, -log r and log1p(z) by fast_two_sum, which is exact only with the
// larger operand first: it is where every nonzero -log r is at least twice the largest
// log1p(z) of its interval, and ln 2 exceeds both together.
constexpr double log_interval_start(int i) {  // the m whose bits are kLogBase + i 2^43
    const double f = 0x1.6ap-1 + i * 0x1p-10;
    return f < 1 ? f : 2 * f - 1;
}
constexpr double magnitude(double v) { return v < 0 ? -v : v; }
constexpr bool log_sums_ordered() {
    for (int i = 0; i < 512; ++i) {
        const double r = tables::kLogR[i];
        const double lh = magnitude(tables::kLogMinusHi[i]);
        const double z_a = magnitude(log_interval_start(i) * r - 1);
        const double z_b = magnitude(log_interval_start(i + 1) * r - 1);
        const double z = z_a > z_b ? z_a : z_b;
        const double ah = z * (1 + z);  // |log1p(z)| and its rounding, generously
        if (r == 1 ? lh != 0 : lh < 2 * ah) return false;
        if (lh + 2 * ah > kLn2Hi) return false;
    }
    return true;
}
static_assert(log_sums_ordered(), "log's table breaks the order its fast sums need");

namespace base {
#include "math/simd_base.inc"
#include "math/log_lanes.inc"
}  // namespace base

#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
#include "math/simd_avx2.inc"
#include "math/log_lanes.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
// Scheduled before register allocation (32 registers leave room) so the two vectors of a step
// interleave.
#pragma GCC optimize("schedule-insns")
namespace avx512 {
#include "math/simd_avx512.inc"
#include "math/log_lanes.inc"
}  // namespace avx512
#pragma GCC pop_options
#endif

// x positive finite, x != 1; y within 2^-40 of log x.
double log_accurate(double x, double y_hi, double y_lo) {
    const Fixed y = fixed_add(fixed_from_double(y_hi, kAccurateLimbs),
                              fixed_from_double(y_lo, kAccurateLimbs));
    Fixed m;
    int k;
    exp_fixed(fixed_neg(y), -y_hi, m, k);
    int ex;
    const double f = std::frexp(x, &ex);  // x = f 2^ex, f in [0.5, 1)
    const int64_t mx = static_cast<int64_t>(std::ldexp(f, 53));
    const Fixed one = fixed_integer(1, kAccurateLimbs);
    const Fixed t = fixed_sub(fixed_shift(fixed_mul_int(m, mx), k + ex - 53), one);
    Fixed acc = fixed_integer(0, kAccurateLimbs);
    for (int n = 6; n >= 1; --n)
        acc = fixed_sub(fixed_div_small(one, static_cast<uint64_t>(n)), fixed_mul(t, acc));
    return fixed_round(fixed_add(y, fixed_mul(t, acc)), 0);
}

// Everything the fast phase leaves: special values, subnormals and hard cases.
double log_undecided(double x) {
    if (x != x) return x + x;
    if (x < 0) return (x - x) / (x - x);  // invalid: the default NaN, as the hardware makes it
    if (x == 0) return -HUGE_VAL;
    if (x == HUGE_VAL) return x;
    double hi, lo;
    if (x < 0x1p-1022) {
        base::log_core(x * 0x1p54, hi, lo);
        hi -= 54 * 0x1.62e42fefa39efp-1;
        lo = 0;
    } else {
        base::log_core(x, hi, lo);
    }
    return log_accurate(x, hi, lo);
}

}  // namespace

double cr_log(double x) {
    double y;
    return base::log_fast(x, y) ? log_undecided(x) : y;
}

void cr_log_array(const double* in, double* out, size_t n, Lanes lanes) {
    size_t done = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (lanes == Lanes::kAvx512) done = avx512::log_pass(in, out, n);
    else if (lanes == Lanes::kAvx2) done = avx2::log_pass(in, out, n);
#else
    (void)lanes;
#endif
    for (size_t i = done; i < n; ++i) out[i] = cr_log(in[i]);
}

}  // namespace vorta::math
