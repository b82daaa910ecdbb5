"""float64 pow, correctly rounded: bit for bit against MPFR (gmpy2) on special values, exact
and midpoint powers, hard cases and random draws, through tensor ** scalar and tensor ** tensor,
on every vector instruction set the processor has."""
import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import vorta
from elementwise_oracle import assert_same, store
from pow_oracle import libm_pow, pow_cr

INF = math.inf
NAN = math.nan


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def f64(values):
    return vorta.tensor(list(values), dtype=vorta.float64)


def pow_pairs(x, y):
    """x ** y elementwise through tensor ** tensor, and each through tensor ** scalar."""
    pairs = f64(x).pow(f64(y)).tolist()
    singles = [f64([a]).pow(b).item() for a, b in zip(x, y)]
    return pairs, singles


def assert_bits(got, want, x, y):
    bad = [(a.hex(), b.hex(), g, w) for a, b, g, w in zip(x, y, got, want) if bits(g) != bits(w)]
    assert not bad, bad[:10]


ANNEX_F = [
    # pow(x, +-0) = 1 and pow(1, y) = 1 for any x and y, even NaN.
    (NAN, 0.0, 1.0), (NAN, -0.0, 1.0), (-INF, 0.0, 1.0), (1.0, NAN, 1.0), (1.0, -INF, 1.0),
    (-1.0, INF, 1.0), (-1.0, -INF, 1.0),
    # Zeros: odd integer exponents keep the sign.
    (0.0, -3.0, INF), (-0.0, -3.0, -INF), (-0.0, -2.0, INF), (-0.0, -0.5, INF), (-0.0, -INF, INF),
    (0.0, 3.0, 0.0), (-0.0, 3.0, -0.0), (-0.0, 2.0, 0.0), (-0.0, 0.5, 0.0), (-0.0, INF, 0.0),
    # Infinite exponents.
    (0.5, -INF, INF), (-0.5, -INF, INF), (2.0, -INF, 0.0), (-2.0, -INF, 0.0),
    (0.5, INF, 0.0), (-0.5, INF, 0.0), (2.0, INF, INF), (-2.0, INF, INF),
    # Infinite bases.
    (-INF, -3.0, -0.0), (-INF, -2.0, 0.0), (-INF, -0.5, 0.0), (-INF, 3.0, -INF),
    (-INF, 2.0, INF), (-INF, 0.5, INF), (INF, -1.0, 0.0), (INF, 0.5, INF), (0.0, 0.5, 0.0),
    # Negative bases with integer exponents; overflow and underflow keep the sign rule.
    (-2.0, 3.0, -8.0), (-2.0, -3.0, -0.125), (-3.0, 2.0, 9.0), (-10.0, 309.0, -INF),
    (-10.0, 310.0, INF), (-10.0, -400.0, 0.0), (-10.0, -401.0, -0.0), (-1.0, 1e300, 1.0),
    (-1.0, 2.0 ** 53 + 2, 1.0), (-1.0, 2.0 ** 53 - 1, -1.0),
]


@pytest.mark.parametrize("x,y,want", ANNEX_F)
def test_special_values(x, y, want):
    got = f64([x]).pow(y).item()
    assert bits(got) == bits(want), (x, y, got, want)
    assert bits(f64([x]).pow(f64([y])).item()) == bits(want)


NAN_PAYLOADS = [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000123, 0xFFF0000000000456,
                0x7FF0000000000001]
NAN_PARTNERS = [2.0, 0.5, -3.0, 1.0, -1.0, 0.0, INF, -INF, 2.0 ** 53 - 1, 1.5, -2.0, 1e300]


def nan_pair_bits(x, y):
    # Both NaN: x quieted, as the x86 processor's own arithmetic picks inside the C library. Not
    # asked of the C library here: an emulated processor may pick y, the library never does.
    return bits(x) | 0x0008000000000000


@pytest.mark.parametrize("payload", NAN_PAYLOADS, ids=hex)
def test_nan_bits_as_before(payload):
    # A NaN argument comes back as the C library's pow returns it (quieted, its sign cleared by
    # an odd integer exponent; a signalling NaN even against a zero exponent or a base of 1).
    n = from_bits(payload)
    x = [n] * len(NAN_PARTNERS) + NAN_PARTNERS + [n] * len(NAN_PAYLOADS)
    y = NAN_PARTNERS + [n] * len(NAN_PARTNERS) + [from_bits(p) for p in NAN_PAYLOADS]
    want = [nan_pair_bits(a, b) if math.isnan(a) and math.isnan(b) else bits(libm_pow(a, b))
            for a, b in zip(x, y)]
    for got in pow_pairs(x, y):
        assert [bits(g) for g in got] == want


@pytest.mark.parametrize("x,y", [(-8.0, 1 / 3), (-1.0, 0.5), (-1e308, 2.5), (-5e-324, 0.5),
                                 (-2.0 ** -1022, 0.5), (-1e308, 0.5)])
def test_invalid_power_is_the_default_nan(x, y):
    for got in pow_pairs([x], [y]):
        assert bits(got[0]) == bits(libm_pow(x, y)) == 0xFFF8000000000000


EXACT = [
    (9.0, 0.5), (2.0, -1074.0), (2.0, -1075.0), (0.5, 1075.0), (2.0, 1023.0), (2.0, 1024.0),
    (3.0, 34.0), (3.0, 35.0), (3.0, 33.0), (-3.0, 33.0), (6561.0, 0.125), (6561.0, -0.125),
    (4.0, -537.5), (4.0, -537.25), (256.0, 0.375), (10.0, 22.0), (10.0, 23.0), (10.0, -1.0),
    (0.1, 2.0), (1.5, 2.0), (float.fromhex("0x1.8b73d72496f98p+15"), 2.0),
    (float(94906267) ** 2 / 2 ** 20, 0.5), (float(2 ** 27 - 1), 2.0), (float(262143 ** 2), 1.5),
    (1551.0 * 2.0 ** -215, 5.0), (3.0 * 2.0 ** -43, 25.0), (5e-324, 0.5), (5e-324, 1.0),
    (5e-324, 1.5), (2.0 ** -1073, 0.5), (2.0 ** -1022, 1.0625), (1.0 + 2.0 ** -52, 2.0 ** 52),
    (1.0 - 2.0 ** -53, 2.0 ** 53), (2.0, 0.5), (7.0, -0.5),
    # x near 1 and |y| near 2^61 with the result near overflow or subnormal: outside the fast
    # phase's window, so the last phase decides, its error bound passing 2^60 units.
    (1.0 + 2.0 ** -52, float.fromhex("0x1.62c0000000001p+61")),
    (1.0 + 2.0 ** -52, float.fromhex("0x1.6280000000001p+61")),
    (1.0 + 2.0 ** -51, float.fromhex("-0x1.7200000000001p+60")),
    (1.0 - 2.0 ** -53, float.fromhex("0x1.6800000000001p+62")),
]


def test_exact_midpoint_and_hard_cases():
    x = [a for a, _ in EXACT]
    y = [b for _, b in EXACT]
    want = [pow_cr(a, b) for a, b in EXACT]
    for got in pow_pairs(x, y):
        assert_bits(got, want, x, y)


def edge_draws(rng, n):
    """Results near the overflow and underflow thresholds and in the subnormal range, and x
    within a few ulps of 1 with large y."""
    x = np.exp(rng.uniform(-700, 700, n))
    z = np.concatenate([709.782712893384 + rng.uniform(-1e-9, 1e-9, n // 4),
                        -745.1332191019412 + rng.uniform(-1e-9, 1e-9, n // 4),
                        rng.uniform(-745.2, -708, n - n // 2)])
    y = z / np.log(x)
    near = 1.0 + np.ldexp(rng.integers(-40, 41, n).astype(np.float64), -52)
    near[near == 1.0] = 1.0 + 2.0 ** -52
    return np.concatenate([x, near]), np.concatenate([y, rng.uniform(-700, 700, n) / np.log(near)])


def random_draws(seed, n=1500):
    rng = np.random.default_rng(seed)
    x = rng.integers(1, 0x7FF0000000000000, n, dtype=np.uint64).view(np.float64)
    reach = 1022 / np.maximum(np.abs(np.log2(x)), 1e-300)
    y = rng.uniform(-1, 1, n) * reach
    yi = np.trunc(rng.uniform(-1, 1, n) * reach)
    xs = [x, -x, x, x, rng.uniform(0, 100, n)]
    ys = [y, yi, yi + 0.5, np.full(n, 3.7), rng.uniform(-20, 20, n)]
    ex, ey = edge_draws(rng, n // 3)
    return np.concatenate(xs + [ex]), np.concatenate(ys + [ey])


@pytest.mark.parametrize("seed", [1, 2])
def test_random_draws_match_mpfr(seed):
    x, y = random_draws(seed)
    want = [pow_cr(a, b) for a, b in zip(x, y)]
    got = f64(x.tolist()).pow(f64(y.tolist())).tolist()
    assert_bits(got, want, x, y)


@pytest.mark.parametrize("e", [3.7, 0.5, -1.5, 1.0, 3.0, 1 / 3, -1022.0])
def test_scalar_exponent_matches_mpfr(e):
    x, _ = random_draws(7, 600)
    x = np.concatenate([x, -x, [0.0, -0.0, INF, -INF, NAN, 1.0, -1.0]])
    got = f64(x.tolist()).pow(e).tolist()
    assert_bits(got, [pow_cr(a, e) for a in x], x, [e] * len(x))


def test_square_is_the_rounded_product():
    # ** 2.0 is exactly x * x, where the C library's pow misrounds some squares.
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.uniform(-1e5, 1e5, 20000), [float.fromhex("0x1.8b73d72496f98p+15")],
                        np.ldexp(rng.uniform(-2, 2, 2000), rng.integers(-600, 520, 2000))])
    got = np.array(f64(x.tolist()).pow(2.0).tolist())
    with np.errstate(over="ignore"):
        square = x * x
    assert (got.view(np.uint64) == square.view(np.uint64)).all()


@pytest.mark.parametrize("dt", [vorta.float32, vorta.int32, vorta.int64, vorta.bool],
                         ids=lambda d: d.name)
def test_other_types_store_the_correctly_rounded_double(dt):
    rng = np.random.default_rng(11)
    t = vorta.tensor(rng.uniform(-30, 30, 3000).tolist(), dtype=dt)
    e = vorta.tensor(rng.uniform(-4, 4, 3000).tolist(), dtype=dt)
    xs, es = t.tolist(), e.tolist()
    assert_same(t.pow(1.7), store(np.array([pow_cr(a, 1.7) for a in xs]), dt), dt)
    # Mixed types go through double pow and store into the promoted type.
    mixed = t.pow(f64(es))
    assert_bits(mixed.tolist(), [pow_cr(a, b) for a, b in zip(xs, es)], xs, es)
    if dt in (vorta.float32, vorta.int64):
        # Same-type operands of these types also go through double pow.
        assert_same(t.pow(e), store(np.array([pow_cr(a, b) for a, b in zip(xs, es)]), dt), dt)


# The child reads this process's operands: drawing them again there could give other values, as
# NumPy's own log2 differs between instruction sets (and an emulated parent's child runs natively).
LEVEL_SCRIPT = """
import sys, struct
import vorta
raw = bytes.fromhex(sys.stdin.read())
n = len(raw) // 16
x = list(struct.unpack('<%dd' % n, raw[:8 * n]))
y = list(struct.unpack('<%dd' % n, raw[8 * n:]))
out = vorta.tensor(x, dtype=vorta.float64).pow(vorta.tensor(y, dtype=vorta.float64)).tolist()
out += vorta.tensor(x, dtype=vorta.float64).pow(3.7).tolist()
out += vorta.tensor(x, dtype=vorta.float64).pow(0.5).tolist()
sys.stdout.write(struct.pack('<%dd' % len(out), *out).hex())
"""


def test_every_simd_level_gives_the_mpfr_bits():
    x, y = random_draws(3, 700)
    # The square roots meet -0, -inf and NaN inside full vectors and in the tail.
    x[5:12] = [-0.0, -INF, NAN, -1.5, 0.0, INF, -5e-324]
    x[-3:] = [-0.0, -INF, NAN]
    want = ([pow_cr(a, b) for a, b in zip(x, y)] + [pow_cr(a, 3.7) for a in x]
            + [pow_cr(a, 0.5) for a in x])
    want_hex = struct.pack(f"<{len(want)}d", *want).hex()
    operands = (x.astype("<f8").tobytes() + y.astype("<f8").tobytes()).hex()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for level in ("avx512", "avx2", "baseline"):
        env = dict(os.environ, VORTA_SIMD=level)
        out = subprocess.run([sys.executable, "-c", LEVEL_SCRIPT], env=env, cwd=root, input=operands,
                             capture_output=True, text=True, check=True).stdout
        assert out == want_hex, level
