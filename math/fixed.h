#pragma once
// Binary fixed point of any length, the multiple-precision arithmetic of the accurate phases
// of exp, log and pow. Addition, subtraction, multiplication by a small integer and left
// shifts are exact; a product of two numbers, a division by a small integer and a right shift
// truncate toward zero, within one unit u = 2^-(64 (n - 1)) of the last place, which every
// caller counts in its error bound.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorta::math {

/// A signed fixed-point number: (neg ? -1 : 1) mag / 2^(64 (n - 1)), n = mag.size(); the top
/// limb is the integer part. Every operation keeps the size of its operands; callers keep
/// magnitudes below 2^63.
struct Fixed {
    std::vector<uint64_t> mag;
    bool neg = false;
};

/// The integer v, n limbs.
Fixed fixed_integer(uint64_t v, size_t n);
/// d truncated toward zero below u, n limbs; |d| < 2^63.
Fixed fixed_from_double(double d, size_t n);
bool fixed_is_zero(const Fixed& a);
Fixed fixed_add(Fixed a, const Fixed& b);
Fixed fixed_neg(Fixed a);
Fixed fixed_sub(Fixed a, const Fixed& b);
/// a b truncated toward zero: within 1 u.
Fixed fixed_mul(const Fixed& a, const Fixed& b);
/// a m exactly (the product stays below 2^63).
Fixed fixed_mul_small(Fixed a, uint64_t m);
/// a m exactly for a signed m.
Fixed fixed_mul_int(Fixed a, int64_t m);
/// a / d truncated toward zero, d > 0: within 1 u.
Fixed fixed_div_small(Fixed a, uint64_t d);
/// a 2^s: exact for s >= 0 (nothing leaves the top), truncated toward zero for s < 0.
Fixed fixed_shift(const Fixed& a, int64_t s);
/// a + k u, for a >= 0 and -a < k u.
Fixed fixed_plus_ulps(Fixed a, int64_t k);
/// a to about 2^-64 relative, as a double.
double fixed_approximate(const Fixed& a);
/// a 2^k rounded to nearest, ties to even, with gradual underflow and overflow to infinity.
double fixed_round(const Fixed& a, int64_t k);

}  // namespace vorta::math
