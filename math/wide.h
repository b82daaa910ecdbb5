#pragma once
// Fixed-point numbers of 320 bits (a signed 64-bit integer part and 256 fraction bits) for the
// accurate phases. Addition and subtraction are exact; multiplication and division by a small
// integer truncate below 2^-256, so a chain of n such steps on values near 1 errs by about
// n * 2^-256, far below what any rounding decision in double precision needs.
#include <cstdint>

namespace vorta::math {

/// Two's complement, five 64-bit limbs, least significant first; the value is the integer the
/// limbs spell times 2^-256. Callers keep |value| below 2^62.
struct Wide {
    uint64_t w[5];
};

/// d, truncated toward zero below 2^-256; |d| < 2^62.
Wide wide_from_double(double d);
/// The integer n.
Wide wide_from_int(int64_t n);
Wide wide_add(const Wide& a, const Wide& b);
Wide wide_sub(const Wide& a, const Wide& b);
Wide wide_neg(const Wide& a);
bool wide_negative(const Wide& a);
/// a * b truncated toward zero below 2^-256.
Wide wide_mul(const Wide& a, const Wide& b);
/// a * n exactly (no overflow for the callers' ranges).
Wide wide_mul_int(const Wide& a, int64_t n);
/// a / n truncated toward zero, n > 0.
Wide wide_div_uint(const Wide& a, uint64_t n);
/// a * 2^s, s in (-320, 320); a right shift truncates toward minus infinity.
Wide wide_shift(const Wide& a, int s);
/// The double nearest to |a| * 2^k (ties to even), with overflow to infinity and gradual
/// underflow; negated when a is negative.
double wide_round(const Wide& a, int k);

}  // namespace vorta::math
