// The fixed-point arithmetic of math/fixed.h.
#include "math/fixed.h"

#include <cmath>

namespace vorta::math {

namespace {

using u128 = unsigned __int128;

int compare_mag(const Fixed& a, const Fixed& b) {
    for (size_t i = a.mag.size(); i-- > 0;) {
        if (a.mag[i] != b.mag[i]) return a.mag[i] < b.mag[i] ? -1 : 1;
    }
    return 0;
}

// a += b (no overflow: the callers' values stay far below 2^63).
void add_mag(std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
        a[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
}

// a -= b, a >= b.
void sub_mag(std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) != 0 ? 1 : 0;
    }
}

}  // namespace

Fixed fixed_integer(uint64_t v, size_t n) {
    Fixed f{std::vector<uint64_t>(n, 0), false};
    f.mag[n - 1] = v;
    return f;
}

Fixed fixed_from_double(double d, size_t n) {
    Fixed r{std::vector<uint64_t>(n, 0), d < 0};
    if (d == 0) return r;
    int e;
    const double f = std::frexp(std::fabs(d), &e);  // |d| = f 2^e, f in [0.5, 1)
    uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
    int64_t lsb = e - 53 + 64 * static_cast<int64_t>(n - 1);  // the bit m's lowest lands on
    if (lsb < 0) {
        m = -lsb >= 64 ? 0 : m >> -lsb;
        lsb = 0;
    }
    const size_t limb = static_cast<size_t>(lsb / 64);
    const unsigned off = static_cast<unsigned>(lsb % 64);
    r.mag[limb] = m << off;
    if (off != 0 && limb + 1 < n) r.mag[limb + 1] = m >> (64 - off);
    return r;
}

bool fixed_is_zero(const Fixed& a) {
    for (uint64_t w : a.mag) {
        if (w != 0) return false;
    }
    return true;
}

Fixed fixed_add(Fixed a, const Fixed& b) {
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

Fixed fixed_neg(Fixed a) {
    a.neg = !a.neg;
    return a;
}

Fixed fixed_sub(Fixed a, const Fixed& b) {
    return fixed_add(std::move(a), fixed_neg(b));
}

Fixed fixed_mul(const Fixed& a, const Fixed& b) {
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
    return {std::vector<uint64_t>(p.begin() + static_cast<long>(n - 1),
                                  p.begin() + static_cast<long>(2 * n - 1)),
            a.neg != b.neg};
}

Fixed fixed_mul_small(Fixed a, uint64_t m) {
    uint64_t carry = 0;
    for (uint64_t& w : a.mag) {
        const u128 t = static_cast<u128>(w) * m + carry;
        w = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    return a;
}

Fixed fixed_mul_int(Fixed a, int64_t m) {
    Fixed r = fixed_mul_small(std::move(a), m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m));
    if (m < 0) r.neg = !r.neg;
    return r;
}

Fixed fixed_div_small(Fixed a, uint64_t d) {
    u128 rem = 0;
    for (size_t i = a.mag.size(); i-- > 0;) {
        const u128 cur = (rem << 64) | a.mag[i];
        a.mag[i] = static_cast<uint64_t>(cur / d);
        rem = cur % d;
    }
    return a;
}

Fixed fixed_shift(const Fixed& a, int64_t s) {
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

Fixed fixed_plus_ulps(Fixed a, int64_t k) {
    Fixed d{std::vector<uint64_t>(a.mag.size(), 0), k < 0};
    d.mag[0] = static_cast<uint64_t>(k < 0 ? -k : k);
    return fixed_add(std::move(a), d);
}

double fixed_approximate(const Fixed& a) {
    const size_t n = a.mag.size();
    const double v = static_cast<double>(a.mag[n - 1]) + std::ldexp(static_cast<double>(a.mag[n - 2]), -64);
    return a.neg ? -v : v;
}

double fixed_round(const Fixed& v, int64_t k) {
    const double sign = v.neg ? -1.0 : 1.0;
    if (fixed_is_zero(v)) return sign * 0.0;
    const size_t n = v.mag.size();
    const int64_t fraction_bits = 64 * static_cast<int64_t>(n - 1);
    size_t top = n - 1;
    while (v.mag[top] == 0) --top;
    const int64_t length = 64 * static_cast<int64_t>(top) + 64 - __builtin_clzll(v.mag[top]);
    const int64_t exponent = length - 1 - fraction_bits + k;
    if (exponent > 1023) return sign * HUGE_VAL;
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
    return sign * std::ldexp(static_cast<double>(kept + (up ? 1 : 0)), static_cast<int>(ulp));
}

}  // namespace vorta::math
