// Powers that are dyadic rationals. Write x = a 2^e and y = b 2^-k with a and b odd (or
// y = 0 excluded). As Lauter and Lefevre characterise them, x^y is a dyadic rational exactly when
//   - y is an integer (k <= 0): then x^y = a^y 2^(e y), dyadic for y > 0, and for y < 0 only
//     when a = 1;
//   - y = b / 2^k with k >= 1: then a must be a perfect 2^k-th power c^(2^k) and 2^k must divide
//     e, and x^y = c^b 2^(e b / 2^k), dyadic for b > 0, and for b < 0 only when c = 1.
// A double or a midpoint between two has an odd part below 2^54, so with a >= 3 only
// c^b < 2^54 matters: b <= 34 and 2^k <= 33 (k <= 5). x a power of two gives 2^(e y).
#include <cmath>
#include <cstdint>

#include "math/pow_accurate.h"

namespace vorta::math::pow_detail {

namespace {

// m 2^e rounded to nearest even, subnormals and overflow included; m < 2^62.
double scaled(uint64_t m, int64_t e) {
    if (m == 0) return 0.0;
    const int length = 64 - __builtin_clzll(m);
    const int64_t top = e + length - 1;  // the value lies in [2^top, 2^(top+1))
    if (top > 1023) return HUGE_VAL;
    const int64_t ulp = top - 52 > -1074 ? top - 52 : -1074;
    if (e >= ulp) return std::ldexp(static_cast<double>(m), static_cast<int>(e));
    const int64_t drop = ulp - e;
    if (drop > 63) return 0.0;  // below a quarter of the smallest subnormal
    const uint64_t kept = m >> drop;
    const uint64_t rest = m & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    const bool up = rest > half || (rest == half && (kept & 1) != 0);
    return std::ldexp(static_cast<double>(kept + (up ? 1 : 0)), static_cast<int>(ulp));
}

// base^n when it is below 2^54, else 0.
uint64_t small_power(uint64_t base, int64_t n) {
    uint64_t r = 1;
    for (int64_t i = 0; i < n; ++i) {
        if (r > (uint64_t{1} << 54) / base) return 0;
        r *= base;
    }
    return r;
}

// The square root of a when a is a perfect square, else 0; a < 2^53.
uint64_t exact_sqrt(uint64_t a) {
    const uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(a)));
    for (uint64_t c = s > 0 ? s - 1 : 0; c <= s + 1; ++c) {
        if (c * c == a) return c;
    }
    return 0;
}

}  // namespace

bool pow_exact(double x, double y, double& out) {
    // x = a 2^e with a odd.
    int ex = 0;
    const double fx = std::frexp(x, &ex);  // x = fx 2^ex, fx in [0.5, 1)
    uint64_t a = static_cast<uint64_t>(std::ldexp(fx, 53));
    int64_t e = ex - 53;
    const int za = __builtin_ctzll(a);
    a >>= za;
    e += za;
    // y = b 2^-k with b odd.
    int ey = 0;
    const double fy = std::frexp(y, &ey);
    int64_t yb = static_cast<int64_t>(std::ldexp(fy, 53));
    int64_t k = 53 - ey;
    const int zb = __builtin_ctzll(static_cast<uint64_t>(yb < 0 ? -yb : yb));
    yb /= int64_t{1} << zb;
    k -= zb;
    if (a == 1) {
        // 2^(e y): an integer exponent when 2^k divides e (k <= 0: y is an integer).
        if (k > 0 && (k > 11 || e % (int64_t{1} << k) != 0)) return false;
        const double exponent = static_cast<double>(e) * y;  // exact: an integer of few bits
        if (exponent > 1100.0) out = HUGE_VAL;
        else if (exponent < -1100.0) out = 0.0;
        else out = scaled(1, static_cast<int64_t>(exponent));
        return true;
    }
    if (y < 0) return false;
    if (k <= 0) {
        // A positive integer: y <= 34 keeps a^y below 2^54 for a >= 3.
        if (y > 34) return false;
        const int64_t n = static_cast<int64_t>(y);
        const uint64_t m = small_power(a, n);
        if (m == 0) return false;
        out = scaled(m, e * n);
        return true;
    }
    if (k > 5 || yb > 34 || e % (int64_t{1} << k) != 0) return false;
    uint64_t c = a;
    for (int64_t i = 0; i < k; ++i) {
        c = exact_sqrt(c);
        if (c == 0) return false;
    }
    const uint64_t m = small_power(c, yb);
    if (m == 0) return false;
    out = scaled(m, (e / (int64_t{1} << k)) * yb);
    return true;
}

}  // namespace vorta::math::pow_detail
