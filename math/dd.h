#pragma once
// Exact and nearly exact arithmetic on pairs and triples of doubles, the building blocks of the
// correctly rounded functions. u = 2^-53 is the unit roundoff of round-to-nearest. Every bound
// below assumes round-to-nearest and no overflow; the exact transformations also need products
// and sums to stay clear of the subnormal range (exponents above -969), which the callers
// guarantee by scaling. Bounds for the double-word operations are those proved by Joldes,
// Muller and Popescu, "Tight and rigorous error bounds for basic building blocks of
// double-word arithmetic" (ACM TOMS 44, 2017); the triple-word ones are derived beside each.
#include <cmath>

namespace vorta::math {

/// A double-word number hi + lo with |lo| <= ulp(hi)/2 (hi = RN(hi + lo)).
struct DD {
    double hi, lo;
};

/// A triple-word number hi + mi + lo with |mi| <= ulp(hi)/2 and |lo| <= ulp(mi)/2 after
/// td_renorm; the arithmetic below accepts slightly overlapping terms (|mi| <= 2^-50 |hi|,
/// |lo| <= 2^-50 |mi|) and its bounds allow for that.
struct TD {
    double hi, mi, lo;
};

/// s + e == a + b exactly, s = RN(a + b); needs a == 0 or exponent(a) >= exponent(b)
/// (|a| >= |b| suffices). Three operations.
inline DD fast_two_sum(double a, double b) {
    const double s = a + b;
    const double z = s - a;
    return {s, b - z};
}

/// s + e == a + b exactly, s = RN(a + b), with no condition on a and b (Knuth). Six operations.
inline DD two_sum(double a, double b) {
    const double s = a + b;
    const double ap = s - b;
    const double bp = s - ap;
    return {s, (a - ap) + (b - bp)};
}

/// p + e == a * b exactly, p = RN(a * b), by one fused multiply-add (a hardware instruction
/// where the build or the target attribute has FMA, else the C library's exact fma).
inline DD two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

/// hi + lo == a with hi holding the top 26 bits and lo the rest, both exact (Veltkamp);
/// |a| < 2^996 so the scaling cannot overflow.
inline DD split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

/// Same as two_prod without a fused multiply-add (Dekker): exact for |a|, |b| < 2^996. Seventeen
/// operations; for code that must not call a software fma.
inline DD two_prod_dekker(double a, double b) {
    const DD x = split(a), y = split(b);
    const double p = a * b;
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

/// a + b with relative error at most 2u^2 (DWPlusFP).
inline DD dd_add(DD a, double b) {
    const DD s = two_sum(a.hi, b);
    const double v = a.lo + s.lo;
    return fast_two_sum(s.hi, v);
}

/// a + b with relative error at most 3u^2 / (1 - 4u) < 3.0000001 u^2 (AccurateDWPlusDW).
/// Cancellation is harmless: the bound is relative to the exact sum.
inline DD dd_add(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    const DD v = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(v.hi, t.lo + v.lo);
}

/// a + b when |a| >= |b| or a cannot cancel b: relative error at most 2u^2 relative to
/// |a.hi| + |b.hi| (SloppyDWPlusDW). Cheaper; use only where no cancellation can occur.
inline DD dd_add_fast(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    const double v = s.lo + (a.lo + b.lo);
    return fast_two_sum(s.hi, v);
}

/// a * b with relative error at most 2u^2 (DWTimesFP3, with FMA).
inline DD dd_mul(DD a, double b) {
    const DD c = two_prod(a.hi, b);
    const double cl3 = std::fma(a.lo, b, c.lo);
    return fast_two_sum(c.hi, cl3);
}

/// a * b with relative error at most 4u^2 (DWTimesDW3, with FMA).
inline DD dd_mul(DD a, DD b) {
    const DD c = two_prod(a.hi, b.hi);
    const double tl0 = a.lo * b.lo;
    const double tl1 = std::fma(a.hi, b.lo, tl0);
    const double cl2 = std::fma(a.lo, b.hi, tl1);
    return fast_two_sum(c.hi, c.lo + cl2);
}

/// a * a with relative error at most 4u^2 (the product above with equal operands).
inline DD dd_sqr(DD a) {
    return dd_mul(a, a);
}

/// The same number with |mi| <= ulp(hi)/2 and |lo| <= ulp(mi)/2, exactly (no rounding error
/// when the terms overlap by at most a few bits: |mi| <= 2^-48 |hi| and |lo| <= 2^-48 |mi|
/// suffice for every fast_two_sum below to meet its exponent condition).
inline TD td_renorm(TD a) {
    const DD t = fast_two_sum(a.mi, a.lo);
    const DD u = fast_two_sum(a.hi, t.hi);
    const DD v = fast_two_sum(u.lo, t.lo);
    return {u.hi, v.hi, v.lo};
}

/// a + b, triple-word: the six terms are summed by error-free transformations down to a last
/// rounding of the third word, so the result has absolute error at most
/// 2^-150 (|a| + |b|) (relative to the exact sum when no cancellation exceeds 2^-40). Output
/// renormalised.
inline TD td_add(TD a, TD b) {
    const DD s0 = two_sum(a.hi, b.hi);
    const DD s1 = two_sum(a.mi, b.mi);
    const double s2 = a.lo + b.lo;           // error <= u |a.lo + b.lo| <= 2^-153 (|a|+|b|)
    const DD t1 = two_sum(s0.lo, s1.hi);     // exact
    const DD h = fast_two_sum(s0.hi, t1.hi);  // exact; |s0.hi| >= |t1.hi| up to overlap
    const double m_lo = t1.lo + s1.lo + s2;  // error <= 2u * 2^-104 (|a|+|b|)
    const DD m = two_sum(h.lo, m_lo);        // exact
    return td_renorm({h.hi, m.hi, m.lo});
}

/// a * b, triple-word: relative error at most 2^-149. The terms a.hi*b.hi, a.hi*b.mi and
/// a.mi*b.hi are split exactly; the order-2^-104 terms a.hi*b.lo, a.mi*b.mi, a.lo*b.hi and
/// the low parts of the exact products are added in double (each error below 2^-156 relative);
/// the dropped terms a.mi*b.lo, a.lo*b.mi and a.lo*b.lo are below 2^-150 relative together.
inline TD td_mul(TD a, TD b) {
    const DD p00 = two_prod(a.hi, b.hi);
    const DD p01 = two_prod(a.hi, b.mi);
    const DD p10 = two_prod(a.mi, b.hi);
    const double low = ((a.hi * b.lo + a.lo * b.hi) + a.mi * b.mi) + (p01.lo + p10.lo);
    const DD m = two_sum(p01.hi, p10.hi);    // exact
    const DD n = two_sum(p00.lo, m.hi);      // exact
    const DD h = fast_two_sum(p00.hi, n.hi);  // exact
    const DD l = two_sum(h.lo, n.lo + (m.lo + low));
    return td_renorm({h.hi, l.hi, l.lo});
}

/// a * b for a double b: relative error at most 2^-150 (the td_mul terms with b.mi = b.lo = 0).
inline TD td_mul(TD a, double b) {
    const DD p0 = two_prod(a.hi, b);
    const DD p1 = two_prod(a.mi, b);
    const double low = a.lo * b + p1.lo;
    const DD n = two_sum(p0.lo, p1.hi);
    const DD h = fast_two_sum(p0.hi, n.hi);
    const DD l = two_sum(h.lo, n.lo + low);
    return td_renorm({h.hi, l.hi, l.lo});
}

}  // namespace vorta::math
