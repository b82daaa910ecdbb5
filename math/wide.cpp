// The 320-bit fixed-point arithmetic of math/wide.h.
#include "math/wide.h"

#include <cmath>
#include <cstring>

namespace vorta::math {

namespace {

using u128 = unsigned __int128;
constexpr int kLimbs = 5;

Wide magnitude(const Wide& a) { return wide_negative(a) ? wide_neg(a) : a; }

int top_bit(const Wide& a) {  // -1 for zero
    for (int i = kLimbs - 1; i >= 0; --i)
        if (a.w[i]) return 64 * i + 63 - __builtin_clzll(a.w[i]);
    return -1;
}

bool bit_at(const Wide& a, int b) { return b >= 0 && ((a.w[b / 64] >> (b % 64)) & 1); }

bool any_below(const Wide& a, int b) {  // any bit at positions < b
    for (int i = 0; i < kLimbs && 64 * i < b; ++i) {
        const int n = b - 64 * i;
        const uint64_t m = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        if (a.w[i] & m) return true;
    }
    return false;
}

}  // namespace

Wide wide_from_int(int64_t n) {
    Wide r{};
    r.w[4] = static_cast<uint64_t>(n);
    return r;
}

Wide wide_from_double(double d) {
    Wide r{};
    if (d == 0) return r;
    int e;
    const double f = std::frexp(std::fabs(d), &e);  // |d| = f * 2^e, f in [0.5, 1)
    uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));
    int lsb = e - 53 + 256;  // bit position of m's lowest bit
    if (lsb < 0) {
        m = -lsb >= 64 ? 0 : m >> -lsb;
        lsb = 0;
    }
    const int limb = lsb / 64, off = lsb % 64;
    r.w[limb] = m << off;
    if (off && limb + 1 < kLimbs) r.w[limb + 1] = m >> (64 - off);
    return d < 0 ? wide_neg(r) : r;
}

Wide wide_add(const Wide& a, const Wide& b) {
    Wide r;
    unsigned carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<uint64_t>(s);
        carry = static_cast<unsigned>(s >> 64);
    }
    return r;
}

Wide wide_neg(const Wide& a) {
    Wide r;
    unsigned carry = 1;
    for (int i = 0; i < kLimbs; ++i) {
        const u128 s = static_cast<u128>(~a.w[i]) + carry;
        r.w[i] = static_cast<uint64_t>(s);
        carry = static_cast<unsigned>(s >> 64);
    }
    return r;
}

Wide wide_sub(const Wide& a, const Wide& b) { return wide_add(a, wide_neg(b)); }

bool wide_negative(const Wide& a) { return a.w[4] >> 63; }

Wide wide_mul(const Wide& a, const Wide& b) {
    const Wide x = magnitude(a), y = magnitude(b);
    uint64_t p[2 * kLimbs] = {};
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const u128 t = static_cast<u128>(x.w[i]) * y.w[j] + p[i + j] + carry;
            p[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        p[i + kLimbs] = carry;
    }
    Wide r;
    std::memcpy(r.w, p + 4, sizeof r.w);  // drop the 256 lowest bits
    return wide_negative(a) != wide_negative(b) ? wide_neg(r) : r;
}

Wide wide_mul_int(const Wide& a, int64_t n) {
    const Wide x = magnitude(a);
    const uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    Wide r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const u128 t = static_cast<u128>(x.w[i]) * m + carry;
        r.w[i] = static_cast<uint64_t>(t);
        carry = static_cast<uint64_t>(t >> 64);
    }
    return wide_negative(a) != (n < 0) ? wide_neg(r) : r;
}

Wide wide_div_uint(const Wide& a, uint64_t n) {
    const Wide x = magnitude(a);
    Wide r;
    u128 rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const u128 cur = (rem << 64) | x.w[i];
        r.w[i] = static_cast<uint64_t>(cur / n);
        rem = cur % n;
    }
    return wide_negative(a) ? wide_neg(r) : r;
}

Wide wide_shift(const Wide& a, int s) {
    Wide r{};
    const bool neg = wide_negative(a);
    for (int i = 0; i < kLimbs; ++i) {
        // Output bit 64 i + k comes from input bit 64 i + k - s.
        const int src = 64 * i - s;
        const int limb = src >= 0 ? src / 64 : -((63 - src) / 64);
        const int off = src - 64 * limb;
        auto get = [&](int l) -> uint64_t {
            if (l < 0) return 0;
            if (l >= kLimbs) return neg ? ~uint64_t{0} : 0;
            return a.w[l];
        };
        r.w[i] = off == 0 ? get(limb) : (get(limb) >> off) | (get(limb + 1) << (64 - off));
    }
    return r;
}

double wide_round(const Wide& a, int k) {
    const Wide m = magnitude(a);
    const double sign = wide_negative(a) ? -1.0 : 1.0;
    const int b = top_bit(m);
    if (b < 0) return sign * 0.0;
    const int lead = b + k - 256;  // the exponent of the leading bit
    if (lead >= 1024) return sign * HUGE_VAL;
    const int p = lead >= -1022 ? 53 : 1075 + lead;  // significant bits the result keeps
    if (p < 0) return sign * 0.0;
    const int cut = b + 1 - p;  // lowest kept bit
    uint64_t q = 0;
    for (int i = 0; i < p; ++i) q = (q << 1) | bit_at(m, b - i);
    const bool guard = bit_at(m, cut - 1);
    if (guard && (any_below(m, cut - 1) || (q & 1))) ++q;
    return sign * std::ldexp(static_cast<double>(q), lead - p + 1);
}

}  // namespace vorta::math
