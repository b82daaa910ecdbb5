// The last phase of pow: x^y = exp(y ln x) in binary fixed point of F fractional bits, every
// step truncated with its error counted in units u = 2^-F, then Ziv's test: when both ends of
// the error interval round to the same double, that double is x^y correctly rounded; else F
// doubles. x^y is not a dyadic rational here (pow_exact sorted those out), so it is neither a
// double nor a midpoint and some precision decides it: the loop ends for every input.
//
//   ln x = e ln 2 + 2 atanh(s), s = (m - 1) / (m + 1), x = m 2^e, m in [1/sqrt 2, sqrt 2), so
//          |s| < 0.172; ln 2 = 2 atanh(1/3). The series sum s^(2i+1) / (2i+1) over T terms
//          is within (3T + 4) u: every power carries at most 1.75 u (it contracts by s^2 < 1/9
//          and gains 1.6 u per step), each term 1 u more for its division, and the series
//          stops when a power truncates to zero, leaving a tail below 2 u.
//   z = y ln x exactly as ln x times y's integer significand, then shifted: error
//          |y| err(ln x) + 1 u.
//   exp(z) = 2^k exp(r), r = z - k ln 2 with |r| < 0.36, by its Taylor series over T terms:
//          each term carries at most 3.2 u (it contracts by |r| / n and gains 2 u), the tail
//          left when a term truncates to zero is below 5 u; an error d in r changes exp(r)
//          by a factor within 1 +- 1.01 d.
#include <cmath>
#include <cstdint>
#include <utility>

#include "math/fixed.h"
#include "math/pow_accurate.h"

namespace vorta::math::pow_detail {

namespace {

struct Series {
    Fixed value;
    double error;  // in u
};

// 2 atanh(num / den) for |num / den| <= 1/3.
Series two_atanh(int64_t num, uint64_t den, size_t n) {
    const uint64_t a = static_cast<uint64_t>(num < 0 ? -num : num);
    Fixed power = fixed_div_small(fixed_integer(a, n), den);
    const Fixed square = fixed_mul(power, power);
    Fixed sum = power;
    double terms = 1;
    for (uint64_t i = 1; !fixed_is_zero(power); ++i) {
        power = fixed_mul(power, square);
        sum = fixed_add(std::move(sum), fixed_div_small(power, 2 * i + 1));
        terms += 1;
    }
    sum = fixed_shift(sum, 1);
    sum.neg = num < 0;
    return {sum, 2 * (3 * terms + 4)};
}

// exp(r) for |r| < 0.36.
Series exp_series(const Fixed& r) {
    const size_t n = r.mag.size();
    Fixed term = fixed_integer(1, n);
    Fixed sum = term;
    double terms = 0;
    for (uint64_t i = 1; !fixed_is_zero(term); ++i) {
        term = fixed_div_small(fixed_mul(term, r), i);
        sum = fixed_add(std::move(sum), term);
        terms += 1;
    }
    return {sum, 4 * terms + 8};
}

}  // namespace

double pow_multiprecision(double x, double y) {
    int ex = 0;
    double fx = std::frexp(x, &ex);  // x = fx 2^ex, fx in [0.5, 1)
    if (fx < 0.70710678118654752) {
        fx *= 2;
        ex -= 1;
    }
    // m = M 2^-53 in [1/sqrt 2, sqrt 2): s = (M - 2^53) / (M + 2^53).
    const int64_t big_m = static_cast<int64_t>(std::ldexp(fx, 53));
    const int64_t one = int64_t{1} << 53;
    int ey = 0;
    const double fy = std::frexp(std::fabs(y), &ey);
    const uint64_t y_int = static_cast<uint64_t>(std::ldexp(fy, 53));
    const int64_t y_shift = ey - 53;
    const int64_t y_bits = ey > 0 ? ey : 0;
    for (int64_t precision = 128;; precision *= 2) {
        const size_t n = static_cast<size_t>((precision + y_bits + 64) / 64 + 2);
        const Series ln2 = two_atanh(1, 3, n);
        const Series atanh = two_atanh(big_m - one, static_cast<uint64_t>(big_m + one), n);
        Fixed ln_x = fixed_mul_small(ln2.value, static_cast<uint64_t>(ex < 0 ? -ex : ex));
        ln_x.neg = ex < 0;
        ln_x = fixed_add(std::move(ln_x), atanh.value);
        const double ln_error = std::fabs(static_cast<double>(ex)) * ln2.error + atanh.error;
        Fixed z = fixed_shift(fixed_mul_small(ln_x, y_int), y_shift);
        if (y < 0) z.neg = !z.neg;
        const double z_error = ln_error * std::ldexp(static_cast<double>(y_int), static_cast<int>(y_shift)) + 1;
        const double k = std::nearbyint(fixed_approximate(z) / 0.69314718055994531);
        Fixed kln2 = fixed_mul_small(ln2.value, static_cast<uint64_t>(std::fabs(k)));
        kln2.neg = k < 0;
        const Fixed r = fixed_add(z, fixed_neg(kln2));
        const double r_error = z_error + std::fabs(k) * ln2.error;
        const Series e = exp_series(r);
        const double total = std::ceil((e.error + 1.52 * r_error + 2) * 1.0001);
        // The bound in units u can pass 2^60 (|y| near 2^62 multiplies ln x's error), at
        // every precision, since u shrinks with the precision and the count does not: the
        // spread is then count 2^s u, rounded up, so that the count fits an integer.
        int scale = 0;
        const double count = std::ceil(std::ldexp(std::frexp(total, &scale), 53));
        scale = scale > 53 ? scale - 53 : 0;
        const Fixed spread = fixed_shift(
            fixed_plus_ulps(fixed_integer(0, n), static_cast<int64_t>(scale > 0 ? count : total)),
            scale);
        const double low = fixed_round(fixed_sub(e.value, spread), static_cast<int64_t>(k));
        const double high = fixed_round(fixed_add(e.value, spread), static_cast<int64_t>(k));
        if (low == high) return low;
    }
}

}  // namespace vorta::math::pow_detail
