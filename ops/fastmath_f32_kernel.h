#pragma once
// The float32 exp and log kernels: each element is evaluated in double to within a relative
// error E of the exact value, and the float it rounds to is kept where that rounding is settled.
//
// A double y in the normal float range rounds to float by its low 29 significand bits, and
// the midpoints between two floats are exactly the doubles whose low bits are 2^28 (powers of
// two are floats, so no midpoint sits at a binade edge; above the largest float the overflow
// threshold plays the midpoint's part). The exact value lies within E |y| (1 + E) < 2^53 E (1 + E)
// ulps of y, and the library's double within one ulp of the exact value, so where y lies more
// than a margin M > 2^53 E (1 + E) + 1 ulps from a midpoint, no midpoint separates y, the exact
// value and the library's double: all three round to the same float. Every other element
// (2M in 2^29 of them, and the inputs outside the ranges below) is left to the library call.
#include <cstdint>

#include "ops/fastmath_f32_tables.h"

namespace vorta::fastmath::f32 {

/// Adding midpoint_bias(M) to a double's bits leaves the bits of midpoint_field(M) all zero
/// exactly where its low 29 bits lie within M of 2^28, below or level (M a power of two).
constexpr uint64_t midpoint_bias(uint64_t margin) { return (uint64_t{1} << 28) + margin; }
constexpr uint64_t midpoint_field(uint64_t margin) { return uint64_t{0x1FFFFFFF} & ~(2 * margin - 1); }

// exp(x) = 2^u = 2^floor(u) 2^(j / 16) 2^f: u = x / ln 2 rounded, floor(u) + j / 16 =
// floor(16 u) / 16, 0 <= f = u - floor(16 u) / 16 <= 1/16. Errors relative to the result: u's
// two roundings, at |u| <= 2^7.01 below 2^-45 in the exponent, 2^-45.5 in the result (f itself
// is exact, or within 2^-57 where u lies just below 0); the polynomial 2^-38.5; the table, the
// polynomial's and the last product's roundings 2^-50. E < 2^-38.4, so M = 2^16 ulps leaves a
// factor 2.5 to spare.
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kInvLn2 = 0x1.71547652b82fep0;
// Adding it, rounding down, leaves floor(16 u) in the low bits.
constexpr double kShift = 0x1.8p48;
// Results from the smallest normal float (e^-87.3365) up to past the overflow threshold
// (e^88.7228); outside, and for NaN, the library call decides. Both ends are floats, so that
// the AVX-512 kernel checks the inputs before widening them.
constexpr float kExpLow = -87.328125f;
constexpr float kExpHigh = 89.0f;
constexpr uint64_t kExpMargin = uint64_t{1} << 16;

// log(x) = e ln 2 + log(m) = e ln 2 - log(c) + log1p(r): x = 2^e m with m in [1, 2); z = m,
// halved where m >= 1.5 (the table then adds ln 2), lies in [0.75, 1.5), cut into 16 intervals
// by its top fraction bits; c a 20-bit reciprocal of z's interval, exactly 1 for the two
// intervals [1 - 2^-5, 1) and [1, 1 + 2^-4) that end at 1; r = z c - 1, exact (z has 24 bits,
// z c lies within a factor of two of 1), -2^-5 <= r <= 2^-4; log1p(r) = r + r^2 q(r) with q
// within 2^-34.6 absolutely. Errors relative to the result: where c = 1 and x lies near 1 (e = 0,
// or e = -1 and the table's ln 2 cancels e ln 2 exactly) the result is near r, and q's error
// weighs |r| 2^-34.6 <= 2^-38.6; where c = 1 elsewhere the result is at least 0.63; in the other
// intervals |r| <= 2^-5, the result is at least 0.0317 and q's error r^2 2^-34.6 weighs at most
// 2^-39.6; e ln 2, the table and the sums round within a few 2^-53 of a result that small.
// E < 2^-38.3, so M = 2^16 ulps leaves a factor 2.5 to spare.
constexpr uint64_t kLogMargin = uint64_t{1} << 16;

}  // namespace vorta::fastmath::f32
