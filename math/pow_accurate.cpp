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
#include <vector>

#include "math/pow_accurate.h"

namespace vorta::math::pow_detail {

namespace {

// A signed fixed-point number: (neg ? -1 : 1) mag / 2^(64 (n - 1)), n = mag.size(); the top
// limb is the integer part. Every operation keeps the size of its operands.
struct Fixed {
    std::vector<uint64_t> mag;
    bool neg = false;
};

using u128 = unsigned __int128;

Fixed integer(uint64_t v, size_t n) {
    Fixed f{std::vector<uint64_t>(n, 0), false};
    f.mag[n - 1] = v;
    return f;
}

bool is_zero(const Fixed& a) {
    for (uint64_t w : a.mag) {
        if (w != 0) return false;
    }
    return true;
}

int compare_mag(const Fixed& a, const Fixed& b) {
    for (size_t i = a.mag.size(); i-- > 0;) {
        if (a.mag[i] != b.mag[i]) return a.mag[i] < b.mag[i] ? -1 : 1;
    }
    return 0;
}

// a.mag += b.mag (no overflow: the callers' values stay far below 2^63).
void add_mag(std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        a[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
}

// a.mag -= b.mag, a.mag >= b.mag.
void sub_mag(std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) != 0 ? 1 : 0;
    }
}

Fixed add(Fixed a, const Fixed& b) {
    if (a.neg == b.neg) {
        add_mag(a.mag, b.mag);
        return a;
    }
    if (compare_mag(a, b) >= 0) {
        sub_mag(a.mag, b.mag);
        return a;
    }
    Fixed r = b;
    sub_mag(r.mag, a.mag);
    return r;
}

Fixed negated(Fixed a) {
    a.neg = !a.neg;
    return a;
}

// a b truncated toward zero: within 1 u.
Fixed mul(const Fixed& a, const Fixed& b) {
    const size_t n = a.mag.size();
    std::vector<uint64_t> p(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < n; ++j) {
            const u128 t = static_cast<u128>(a.mag[i]) * b.mag[j] + p[i + j] + carry;
            p[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        p[i + n] = carry;
    }
    Fixed r{std::vector<uint64_t>(p.begin() + static_cast<long>(n - 1), p.begin() + static_cast<long>(2 * n - 1)),
            a.neg != b.neg};
    return r;
}

// a m exactly (the product stays below 2^63).
Fixed mul_small(Fixed a, uint64_t m) {
    uint64_t carry = 0;
    for (uint64_t& w : a.mag) {
        const u128 t = static_cast<u128>(w) * m + carry;
        w = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    return a;
}

// a / d truncated toward zero: within 1 u.
Fixed div_small(Fixed a, uint64_t d) {
    u128 rem = 0;
    for (size_t i = a.mag.size(); i-- > 0;) {
        const u128 cur = (rem << 64) | a.mag[i];
        a.mag[i] = static_cast<uint64_t>(cur / d);
        rem = cur % d;
    }
    return a;
}

// a 2^s exactly for s >= 0 (nothing leaves the top), a 2^s truncated toward zero for s < 0.
Fixed shifted(const Fixed& a, int64_t s) {
    const size_t n = a.mag.size();
    Fixed r{std::vector<uint64_t>(n, 0), a.neg};
    const int64_t limbs = (s < 0 ? -s : s) / 64;
    const unsigned bits = static_cast<unsigned>((s < 0 ? -s : s) % 64);
    for (size_t i = 0; i < n; ++i) {
        const int64_t src = s >= 0 ? static_cast<int64_t>(i) - limbs : static_cast<int64_t>(i) + limbs;
        const auto at = [&](int64_t k) -> uint64_t {
            return k >= 0 && k < static_cast<int64_t>(n) ? a.mag[static_cast<size_t>(k)] : 0;
        };
        if (s >= 0) {
            r.mag[i] = bits == 0 ? at(src) : (at(src) << bits) | (at(src - 1) >> (64 - bits));
        } else {
            r.mag[i] = bits == 0 ? at(src) : (at(src) >> bits) | (at(src + 1) << (64 - bits));
        }
    }
    return r;
}

// a + k u for a >= 0 and -a < k u.
Fixed plus_ulps(Fixed a, int64_t k) {
    Fixed d{std::vector<uint64_t>(a.mag.size(), 0), k < 0};
    d.mag[0] = static_cast<uint64_t>(k < 0 ? -k : k);
    return add(std::move(a), d);
}

double approximate(const Fixed& a) {
    const size_t n = a.mag.size();
    const double v = static_cast<double>(a.mag[n - 1]) + std::ldexp(static_cast<double>(a.mag[n - 2]), -64);
    return a.neg ? -v : v;
}

struct Series {
    Fixed value;
    double error;  // in u
};

// 2 atanh(num / den) for |num / den| <= 1/3.
Series two_atanh(int64_t num, uint64_t den, size_t n) {
    const uint64_t a = static_cast<uint64_t>(num < 0 ? -num : num);
    Fixed power = div_small(integer(a, n), den);
    const Fixed square = mul(power, power);
    Fixed sum = power;
    double terms = 1;
    for (uint64_t i = 1; !is_zero(power); ++i) {
        power = mul(power, square);
        sum = add(std::move(sum), div_small(power, 2 * i + 1));
        terms += 1;
    }
    sum = shifted(sum, 1);
    sum.neg = num < 0;
    return {sum, 2 * (3 * terms + 4)};
}

// exp(r) for |r| < 0.36.
Series exp_series(const Fixed& r) {
    const size_t n = r.mag.size();
    Fixed term = integer(1, n);
    Fixed sum = term;
    double terms = 0;
    for (uint64_t i = 1; !is_zero(term); ++i) {
        term = div_small(mul(term, r), i);
        sum = add(std::move(sum), term);
        terms += 1;
    }
    return {sum, 4 * terms + 8};
}

// v 2^k rounded to nearest even, subnormals and overflow included; v > 0.
double rounded(const Fixed& v, int64_t k) {
    const size_t n = v.mag.size();
    const int64_t fraction_bits = 64 * static_cast<int64_t>(n - 1);
    size_t top = n - 1;
    while (v.mag[top] == 0) --top;
    const int64_t length = 64 * static_cast<int64_t>(top) + 64 - __builtin_clzll(v.mag[top]);
    const int64_t exponent = length - 1 - fraction_bits + k;
    if (exponent > 1023) return HUGE_VAL;
    const int64_t ulp = exponent - 52 > -1074 ? exponent - 52 : -1074;
    const int64_t drop = ulp - k + fraction_bits;  // bits of v below the result's last place
    const auto bit = [&](int64_t i) -> uint64_t {
        if (i < 0 || i >= 64 * static_cast<int64_t>(n)) return 0;
        return (v.mag[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
    };
    uint64_t kept = 0;
    for (int64_t i = 53; i >= 0; --i) kept = (kept << 1) | bit(drop + i);
    const uint64_t round = bit(drop - 1);
    bool sticky = false;
    for (int64_t i = 0; i < drop - 1 && !sticky; ++i) {
        if (i % 64 == 0 && i + 64 <= drop - 1) {
            sticky = v.mag[static_cast<size_t>(i / 64)] != 0;
            i += 63;
        } else {
            sticky = bit(i) != 0;
        }
    }
    const bool up = round != 0 && (sticky || (kept & 1) != 0);
    return std::ldexp(static_cast<double>(kept + (up ? 1 : 0)), static_cast<int>(ulp));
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
        Fixed ln_x = mul_small(ln2.value, static_cast<uint64_t>(ex < 0 ? -ex : ex));
        ln_x.neg = ex < 0;
        ln_x = add(std::move(ln_x), atanh.value);
        const double ln_error = std::fabs(static_cast<double>(ex)) * ln2.error + atanh.error;
        Fixed z = shifted(mul_small(ln_x, y_int), y_shift);
        if (y < 0) z.neg = !z.neg;
        const double z_error = ln_error * std::ldexp(static_cast<double>(y_int), static_cast<int>(y_shift)) + 1;
        const double k = std::nearbyint(approximate(z) / 0.69314718055994531);
        Fixed kln2 = mul_small(ln2.value, static_cast<uint64_t>(std::fabs(k)));
        kln2.neg = k < 0;
        const Fixed r = add(z, negated(kln2));
        const double r_error = z_error + std::fabs(k) * ln2.error;
        const Series e = exp_series(r);
        const double total = std::ceil((e.error + 1.52 * r_error + 2) * 1.0001);
        if (total < 0x1p60) {
            const int64_t spread = static_cast<int64_t>(total);
            const double low = rounded(plus_ulps(e.value, -spread), static_cast<int64_t>(k));
            const double high = rounded(plus_ulps(e.value, spread), static_cast<int64_t>(k));
            if (low == high) return low;
        }
    }
}

}  // namespace vorta::math::pow_detail
