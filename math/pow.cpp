// pow(x, y) correctly rounded to nearest, in three phases.
//
// Fast phase (pow_lanes.inc, vectorised): ln x as a double-double from two table reductions,
//   x = 2^e m, t1 = m R1 - 1 (|t1| < 2^-7, formed exactly), t2 = (1 + t1) R2 - 1 (|t2| <
//   2^-13.98, within 2^-110), ln x = e ln 2 - ln R1 - ln R2 + log1p(t2) with log1p to degree
//   7: relative error below 2^-80.4 (the rounding of the cubic term; the table pairs and the
//   sums add less than 2^-94, the remainder 2^-100; tools/verify_pow measures 2^-82.4). Then
//   z = y ln x as a double-double (2^-80.3 |z| absolute) and exp(z) = 2^n 2^(j/256) exp(r),
//   |r| < 2^-9.52, exp(r) - 1 to degree 7: 2^-81 relative (the cubic term's roundings
//   2^-82.5 and the sums' 5 2^-84; measured 2^-81.4). The result hi + lo is thus within
//   E = 2^-80 (|z| + 1) of x^y relative, and it is returned when hi + (lo - E hi) and
//   hi + (lo + E hi) round alike: the test is against the midpoint itself, so about
//   2^54 E of the inputs fail it, 2^-16 where |z| is near its largest and 2^-22 at |z| = 10.
// Exact phase (pow_exact.cpp): the dyadic powers, the only ones that can lie on a double or
//   a midpoint, found from Lauter and Lefevre's characterisation and returned exactly.
// Last phase (pow_accurate.cpp): multiple-precision fixed point with counted error bounds,
//   the precision doubled until the rounding is decided (Ziv). It is our own rather than
//   MPFR's: the library then has no run-time dependency beyond the C++ runtime, which keeps
//   `pip install .` and the wheels as they are, and a few microseconds per undecided element
//   cost nothing at the rate the fast phase leaves them. MPFR stays the oracle of the
//   verifier (tools/verify_pow.cpp) and the tests (through gmpy2).
// Square roots: x^(1/2) is the correctly rounded square root for every x but -0 and -inf
//   (whose powers are +0 and +inf), so y = 0.5 skips all three phases: one hardware square
//   root per element in the one-exponent form, and in the scalar pow.
// Special values follow C99 Annex F; NaN results keep the bits glibc's pow gives (see pow.h).
#include "math/pow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/pow_accurate.h"
#include "math/pow_lanes.h"
#include "math/pow_rows.h"

namespace vorta::math {

namespace pow_detail {

namespace lanes_baseline {
typedef double V __attribute__((vector_size(8)));
typedef int64_t I __attribute__((vector_size(8)));
typedef uint64_t U __attribute__((vector_size(8)));
constexpr size_t kLanes = 1;
constexpr bool kFused = false;
constexpr bool kTwoVectors = false;
inline V fused(V a, V b, V c) {
    return a * b + c;
}
template <typename Row, size_t N>
inline void rows(const Row* table, U i, V (&c)[N]) {
    for (size_t k = 0; k < N; ++k) c[k] = V{table[i[0]].c[k]};
}
inline V root(V v) {
    return V{std::sqrt(v[0])};
}
#include "math/pow_lanes.inc"
}  // namespace lanes_baseline

void pow_pass_baseline(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                       bool one_y) {
    lanes_baseline::pow_pass_lanes(x, y, out, marks, n, one_y);
}

void half_pass_baseline(const double* x, double* out, size_t n) {
    lanes_baseline::half_pass_lanes(x, out, n);
}

bool pow_fast(double x, double y, double& out, double& z) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    double e = static_cast<double>(static_cast<int64_t>(bits >> 52)) - 1023;
    if ((bits >> 52) == 0) {
        // A subnormal: 2^64 x is normal.
        const double scaled = x * 0x1p64;
        std::memcpy(&bits, &scaled, sizeof bits);
        e = static_cast<double>(static_cast<int64_t>(bits >> 52)) - 1023 - 64;
    }
    bits = (bits & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    using namespace lanes_baseline;
    const PowLanes r = pow_fast_lanes(V{m}, V{e}, V{y});
    out = r.value[0];
    z = r.zhi[0];
    return r.keep[0] != 0;
}

}  // namespace pow_detail

namespace {

constexpr uint64_t kSign = uint64_t{1} << 63;
constexpr uint64_t kInfinity = 0x7FF0000000000000u;
constexpr uint64_t kQuiet = uint64_t{1} << 51;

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

bool is_integer(double y) {
    return std::fabs(y) >= 0x1p52 || y == std::trunc(y);
}

// Odd integers all lie below 2^53 in magnitude.
bool is_odd_integer(double y) {
    if (!(std::fabs(y) < 0x1p53) || y != std::trunc(y)) return false;
    return (static_cast<int64_t>(y) & 1) != 0;
}

// The processor's default NaN, as an invalid operation produces it at run time.
double invalid() {
    volatile double zero = 0.0;
    return zero / zero;
}

// x^y for x > 0 finite, x != 1, y finite and nonzero.
double positive_pow(double x, double y) {
    double r = 0;
    double z = 0;
    if (pow_detail::pow_fast(x, y, r, z)) return r;
    // ln of the overflow threshold 2^1024 (1 - 2^-54) is 709.7827, of 2^-1075 (the midpoint
    // below the smallest subnormal, which rounds to 0) -745.1332; z is far closer than that.
    if (z > 709.79) return HUGE_VAL;
    if (z < -745.14) return 0.0;
    if (pow_detail::pow_exact(x, y, r)) return r;
    return pow_detail::pow_multiprecision(x, y);
}

}  // namespace

double pow(double x, double y) {
    const uint64_t bx = bits_of(x);
    const uint64_t by = bits_of(y);
    const uint64_t ax = bx & ~kSign;
    const uint64_t ay = by & ~kSign;
    const bool x_nan = ax > kInfinity;
    const bool y_nan = ay > kInfinity;
    const bool x_signalling = x_nan && (bx & kQuiet) == 0;
    const bool y_signalling = y_nan && (by & kQuiet) == 0;
    // Annex F's pow(x, 0) = 1 and pow(1, y) = 1 for every quiet NaN; a signalling NaN comes
    // back quieted, as from the system's pow.
    if (ay == 0 && !x_signalling) return 1.0;
    if (x == 1.0 && !y_signalling) return 1.0;
    if (x_nan) {
        const uint64_t quiet = bx | kQuiet;
        return double_of(!y_nan && is_odd_integer(y) ? quiet & ~kSign : quiet);
    }
    if (y_nan) return double_of(by | kQuiet);
    const double abs_x = std::fabs(x);
    if (ay == kInfinity) {
        if (abs_x == 1.0) return 1.0;
        return (abs_x < 1.0) == (y < 0) ? HUGE_VAL : 0.0;
    }
    const bool odd = is_odd_integer(y);
    if (ax == 0) {
        if (y < 0) return odd ? std::copysign(HUGE_VAL, x) : HUGE_VAL;
        return odd ? x : 0.0;
    }
    if (ax == kInfinity) {
        if (x > 0) return y < 0 ? 0.0 : HUGE_VAL;
        if (y < 0) return odd ? -0.0 : 0.0;
        return odd ? -HUGE_VAL : HUGE_VAL;
    }
    if (x < 0 && !is_integer(y)) return invalid();
    // x^(1/2) of a positive x is its correctly rounded square root.
    if (y == 0.5) return std::sqrt(abs_x);
    const double r = abs_x == 1.0 ? 1.0 : positive_pow(abs_x, y);
    return x < 0 && odd ? -r : r;
}

namespace {

using pow_detail::HalfPass;
using pow_detail::PowPass;

// The passes of the widest lanes the level has, for the whole lane groups of a run.
struct WidePass {
    PowPass pass;
    HalfPass half;
    size_t lanes;
};

WidePass wide_pass(SimdLevel level) {
#ifdef VORTA_POW_WIDE_LANES
    if (level == SimdLevel::kAvx512)
        return {pow_detail::pow_pass_avx512, pow_detail::half_pass_avx512, pow_detail::kAvx512Lanes};
    if (level == SimdLevel::kAvx2)
        return {pow_detail::pow_pass_avx2, pow_detail::half_pass_avx2, pow_detail::kAvx2Lanes};
#endif
    (void)level;
    return {pow_detail::pow_pass_baseline, pow_detail::half_pass_baseline, 1};
}

// Elements per pass: the marked ones are redone while the block is still in the L1 cache.
constexpr size_t kBlock = 512;

// The widest pass over the whole lane groups of a block, the one-lane pass over the rest,
// then the scalar pow for every marked element; the marks are read eight at a time, so the
// redo costs in proportion to the marks rather than to the elements.
void run(const double* x, const double* y, double* out, size_t n, bool one_y, SimdLevel level) {
    const WidePass wide = wide_pass(level);
    alignas(8) uint8_t marks[kBlock + 8];
    double saved_x[kBlock];
    double saved_y[kBlock];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t count = std::min(kBlock, n - start);
        const double* bx = x + start;
        const double* by = one_y ? y : y + start;
        // The redo needs the inputs the pass may have overwritten.
        if (out == x) {
            std::memcpy(saved_x, bx, count * sizeof(double));
            bx = saved_x;
        }
        if (!one_y && out == y) {
            std::memcpy(saved_y, by, count * sizeof(double));
            by = saved_y;
        }
        const size_t whole = count - count % wide.lanes;
        wide.pass(bx, by, out + start, marks, whole, one_y);
        pow_detail::pow_pass_baseline(bx + whole, one_y ? by : by + whole, out + start + whole,
                                      marks + whole, count - whole, one_y);
        std::memset(marks + count, 0, 8);
        for (size_t w = 0; w < count; w += 8) {
            uint64_t word;
            std::memcpy(&word, marks + w, sizeof word);
            while (word != 0) {
                const int bit = __builtin_ctzll(word);
                const size_t i = w + static_cast<size_t>(bit) / 8;
                out[start + i] = pow(bx[i], one_y ? by[0] : by[i]);
                word &= ~(uint64_t{0xFF} << (bit & ~7));
            }
        }
    }
}

}  // namespace

void pow_arrays(const double* x, const double* y, double* out, size_t n, SimdLevel level) {
    run(x, y, out, n, false, level);
}

void pow_array_scalar(const double* x, double y, double* out, size_t n, SimdLevel level) {
    if (y == 0.5) {
        const WidePass wide = wide_pass(level);
        const size_t whole = n - n % wide.lanes;
        wide.half(x, out, whole);
        pow_detail::half_pass_baseline(x + whole, out + whole, n - whole);
        return;
    }
    run(x, &y, out, n, true, level);
}

}  // namespace vorta::math
