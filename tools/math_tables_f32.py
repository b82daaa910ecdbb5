"""Prints ops/fastmath_f32_tables.h: the tables and polynomials of the float32 exp and log
kernels, which evaluate in double.

Polynomials interpolate at Chebyshev nodes (near the best uniform fit), with exact rational
arithmetic and 60-digit reference values from the decimal module; each is printed with its
largest error over a dense grid, measured with its coefficients as doubles. Run from the
repository root: python3 tools/math_tables_f32.py > ops/fastmath_f32_tables.h
"""
import math
import struct
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 60
EXP_BITS = 4  # exp: 2^(j / 16)
LOG_BITS = 4  # log: 16 intervals of the reduced argument
# Reduced log arguments z lie in [0.75, 1.5), a binary mantissa m halved where m >= 1.5; the top
# four fraction bits of z number the intervals: 0 to 7 cut [1, 1.5) into sixteenths, 8 to 15 cut
# [0.75, 1) into thirty-seconds. The two intervals that end at 1.0 have the reciprocal 1.
LOG_DEGREE = 5
RECIPROCAL_BITS = 20  # with a float's 24 bits, z * c is exact


def dbl(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def dec(q):
    return Decimal(q.numerator) / Decimal(q.denominator)


def round_to_bits(x, bits):
    m, e = math.frexp(x)
    return math.ldexp(round(m * (1 << bits)), e - bits)


def solve(rows, rhs):
    """Gaussian elimination over the rationals."""
    n = len(rows)
    a = [list(r) + [v] for r, v in zip(rows, rhs)]
    for c in range(n):
        p = next(r for r in range(c, n) if a[r][c] != 0)
        a[c], a[p] = a[p], a[c]
        for r in range(n):
            if r != c and a[r][c] != 0:
                f = a[r][c] / a[c][c]
                a[r] = [x - f * y for x, y in zip(a[r], a[c])]
    return [a[i][n] / a[i][i] for i in range(n)]


def interpolate(f, degree, lo, hi):
    """Coefficients (as doubles) of the polynomial of `degree` through f at the Chebyshev nodes
    of [lo, hi]."""
    nodes = [Fraction((lo + hi) / 2 + (hi - lo) / 2 * math.cos((2 * k + 1) * math.pi / (2 * degree + 2)))
             for k in range(degree + 1)]
    coef = solve([[x ** j for j in range(degree + 1)] for x in nodes],
                 [Fraction(f(dec(x))) for x in nodes])
    return [float(c) for c in coef]


def worst(f, coef, lo, hi, scale, points=4000):
    """Largest |p(r) - f(r)| / scale(r) over a grid of [lo, hi], the polynomial evaluated
    exactly from its double coefficients."""
    top = Decimal(0)
    for i in range(points + 1):
        r = Fraction(lo) + (Fraction(hi) - Fraction(lo)) * i / points
        if r == 0:
            continue
        p = sum(Fraction(c) * r ** j for j, c in enumerate(coef))
        top = max(top, abs(dec(p) - f(dec(r))) / scale(dec(r)))
    return top


def log2_of(d):
    return math.log2(float(d))


def exp_part(out):
    table = [float(Fraction(Decimal(2) ** (Decimal(j) / (1 << EXP_BITS)))) for j in range(1 << EXP_BITS)]
    top = 1 / (1 << EXP_BITS) * (1 + 2 ** -20)  # f bound, with room for rounding
    ln2 = Decimal(2).ln()
    coef = interpolate(lambda f: (f * ln2).exp(), 4, 0.0, top)
    err = worst(lambda f: (f * ln2).exp(), coef, 0.0, top, lambda f: (f * ln2).exp())
    out.append(f"/// 2^(j / {1 << EXP_BITS}) rounded to double.")
    out.append(f"alignas(64) constexpr double kExp2Frac[{len(table)}] = {{")
    out += [f"    {t.hex()}," for t in table] + ["};"]
    out.append(f"/// 2^f for 0 <= f <= {top:.6f}, relative error 2^{log2_of(err):.1f}.")
    out.append("constexpr double kExpPoly[] = {" + ", ".join(c.hex() for c in coef) + "};")
    out.append("")


def log_part(out):
    inv, neg_logs, lo, hi = [], [], 0.0, 0.0
    ln2 = Decimal(2).ln()
    for i in range(1 << LOG_BITS):
        if i < 8:
            a, b = 1.0 + i / 16, 1.0 + (i + 1) / 16
        else:
            a, b = 0.75 + (i - 8) / 32, 0.75 + (i - 7) / 32
        c = 1.0 if a == 1.0 or b == 1.0 else round_to_bits(2.0 / (a + b), RECIPROCAL_BITS)
        inv.append(c)
        # z < 1 stands for the mantissa 2 z: its log carries ln 2.
        neg_logs.append(float(Fraction(-dec(Fraction(c)).ln() + (ln2 if i >= 8 else 0))))
        lo, hi = min(lo, a * c - 1.0), max(hi, b * c - 1.0)
    # log1p(r) = r + r^2 q(r): q carries an absolute error, so the sum keeps a relative one.
    q = lambda r: ((1 + r).ln() - r) / (r * r)
    lo, hi = lo * (1 + 2 ** -20), hi * (1 + 2 ** -20)
    coef = interpolate(q, LOG_DEGREE, lo, hi)
    err = worst(q, coef, lo, hi, lambda r: Decimal(1))
    out.append(f"/// Reciprocals of {RECIPROCAL_BITS} bits near the centre of each interval of the reduced argument.")
    out.append(f"alignas(64) constexpr double kLogInv[{len(inv)}] = {{")
    out += [f"    {c.hex()}," for c in inv] + ["};"]
    out.append("/// -log(kLogInv[i]), plus ln 2 for i >= 8, rounded to double.")
    out.append(f"alignas(64) constexpr double kLogNegLogInv[{len(inv)}] = {{")
    out += [f"    {v.hex()}," for v in neg_logs] + ["};"]
    out.append(f"/// (log1p(r) - r) / r^2 for {lo:.6f} <= r <= {hi:.6f}, absolute error 2^{log2_of(err):.1f}.")
    out.append("constexpr double kLog1pPoly[] = {" + ", ".join(c.hex() for c in coef) + "};")
    out.append("")


def main():
    out = ["#pragma once", "// Generated by tools/math_tables_f32.py; do not edit.", "",
           "namespace vorta::fastmath::f32::tables {", ""]
    exp_part(out)
    log_part(out)
    out.append("}  // namespace vorta::fastmath::f32::tables")
    print("\n".join(out))


if __name__ == "__main__":
    main()
