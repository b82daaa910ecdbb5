"""float64 and float32 exp and log: bit for bit the correctly rounded results (MPFR through
gmpy2; rounded to float32 for float32) on every special value, at the edges of the ranges, on
the published worst cases and inputs whose exact result lies next to a midpoint between two
values of the type, on random draws over the whole domain, wherever an element sits in its
array, and on every instruction-set level."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import vorta
from elementwise_oracle import libm

TINY = 5e-324
MIN_NORMAL = sys.float_info.min
MAX = sys.float_info.max
SPECIAL = [0.0, -0.0, TINY, -TINY, MIN_NORMAL, -MIN_NORMAL, math.nextafter(MIN_NORMAL, 0.0),
           MAX, -MAX, math.inf, -math.inf, math.nan, -math.nan, 1.0, -1.0, 0.5, 2.0]


def around(values, steps=2):
    """Each value and its `steps` nearest doubles on either side."""
    out = []
    for v in values:
        lo = hi = v
        out.append(v)
        for _ in range(steps):
            lo, hi = math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf)
            out += [lo, hi]
    return out


# The overflow and underflow thresholds, where the results turn subnormal, and the
# ends of the range the vectorised path accepts.
EDGES = {
    "exp": around([709.782712893384, -708.3964185322641, -745.1332191019411, -744.4400719213812,
                   708.0, -708.0, 709.0, -709.0, 0.0]),
    "log": around([MIN_NORMAL, 1.0, MAX, 2.0, 0.5, math.sqrt(0.5), math.sqrt(2.0), math.e]),
}

# Inputs whose exact result lies within 2^-13 ulp of a midpoint between two doubles: Lefevre and
# Muller's worst cases (exp: 57 zeros after the rounding bit; log: 62 equal bits), cases found
# by a quad-precision search, and built: exp(odd 2^-26) = 1 + odd 2^-26 + (odd^2 / 2) ulp + a
# little, and log(1 + (2^j + o 2^(j/2)) 2^-52), whose square term is an odd number of half ulps.
NEAR_MIDPOINT = {
    "exp": [float.fromhex(h) for h in ("0x1.9e9cbbfd6080bp-31", "-0x1.f4a207cae4296p+7",
                                       "-0x1.73612614370adp+8")]
           + [odd * 2.0 ** -26 for odd in range(1, 32, 2)],
    "log": [float.fromhex(h) for h in ("0x1.ea71d85cee020p-509", "0x1.695e90e3d464p+700",
                                       "0x1.b198fdcf8d3dfp+833",
                                       "0x1.7d9a9b722c6acp+923", "0x1.822ed7e4bd457p+972")]
           + [1.0 + (2.0 ** j + o * 2.0 ** (j // 2)) * 2.0 ** -52
              for j in range(6, 21, 2) for o in (1, 3, 5)],
}
# Families hard in other ways: exp near 0, where the result is 1 + x + x^2/2, and log near 1.
FAMILIES = {
    "exp": [s * math.ldexp(1.0 + m * 2.0 ** -52, -k)
            for k in range(1, 80) for m in (-3, -1, 0, 1, 3) for s in (1.0, -1.0)],
    "log": [1.0 + m * 2.0 ** -52 for m in range(-2000, 2000)]
           + [1.0 + s * math.ldexp(1.0, -k) for k in range(1, 54) for s in (1.0, -1.0)],
}


def random_draws(name, n, seed):
    """Random bit patterns (every class, both signs) and draws over the range where the
    function has finite nonzero results."""
    rng = np.random.default_rng(seed)
    anything = rng.integers(0, 2 ** 64, n, dtype=np.uint64).view(np.float64)
    if name == "exp":
        ranged = rng.uniform(-745.2, 709.8, n)
    else:  # every positive double, subnormals included
        ranged = (rng.integers(0, 2 ** 63, n, dtype=np.uint64)).view(np.float64)
    return np.concatenate([anything, ranged])


def check(name, x, got=None):
    """vorta's float64 name(x) (or the given result) against the correctly rounded value, bit
    for bit, NaNs included."""
    x = [float(v) for v in x]
    if got is None:
        got = getattr(vorta.tensor(x, dtype=vorta.float64), name)().tolist()
    want = [libm(name, v) for v in x]
    g = np.array(got, dtype=np.float64).view(np.uint64)
    w = np.array(want, dtype=np.float64).view(np.uint64)
    bad = [(v.hex(), a, b) for v, a, b, ok in zip(x, got, want, g == w) if not ok]
    assert not bad, bad[:5]


@pytest.mark.parametrize("level", ["baseline", "avx2", "avx512"])
def test_every_simd_level(level, tmp_path):
    # Each instruction-set level (a level the processor lacks falls back to a wider one) gives
    # the correctly rounded bits, NaNs included, on inputs of every kind.
    x = np.concatenate([SPECIAL, EDGES["exp"], EDGES["log"], NEAR_MIDPOINT["exp"],
                        NEAR_MIDPOINT["log"], random_draws("exp", 2000, seed=5),
                        random_draws("log", 2000, seed=6)])
    np.save(tmp_path / "x.npy", x)
    script = ("import sys, numpy as np, vorta\n"
              "x = np.load(sys.argv[1])\n"
              "t = vorta.tensor(x.tolist(), dtype=vorta.float64)\n"
              "np.save(sys.argv[2], np.array([t.exp().tolist(), t.log().tolist()]))\n")
    env = dict(os.environ, VORTA_SIMD=level)
    subprocess.run([sys.executable, "-c", script, str(tmp_path / "x.npy"),
                    str(tmp_path / "y.npy")], env=env, check=True)
    got = np.load(tmp_path / "y.npy")
    for row, name in enumerate(("exp", "log")):
        check(name, x, got[row].tolist())


@pytest.mark.parametrize("name", ["exp", "log"])
@pytest.mark.parametrize("group", ["special", "edges", "hard", "random"])
def test_float64_exp_log_bit_exact(name, group):
    x = {
        "special": SPECIAL,
        "edges": EDGES[name],
        "hard": NEAR_MIDPOINT[name] + FAMILIES[name],
        "random": random_draws(name, 50_000, seed=len(name)),
    }[group]
    check(name, x)


@pytest.mark.parametrize("n", [1, 3, 7, 8, 9, 15, 17, 511, 512, 513, 1031, 2600])
def test_every_position_in_the_array(n):
    # Elements the vectorised path leaves to the scalar path (NaN, zero, out of range) at
    # every offset within a lane group, at block ends and in the tail; each must land back at
    # its own index.
    rng = np.random.default_rng(n)
    x = rng.uniform(0.001, 30.0, n)
    awkward = [math.nan, 0.0, -1.0, 1000.0, -800.0, TINY, math.inf, 1.0]
    for i in range(0, n, 5):
        x[i] = awkward[i % len(awkward)]
    for name in ("exp", "log"):
        check(name, x)


def test_strided_view():
    # A strided 2-d view is read through its strides and keeps its shape.
    base = vorta.tensor([[0.25 * i - 3.0 + j for i in range(40)] for j in range(3)],
                        dtype=vorta.float64)
    view = base[:, ::3]
    flat = [v for row in view.tolist() for v in row]
    for name in ("exp", "log"):
        got = getattr(view, name)()
        assert got.shape == view.shape
        check(name, flat, [v for row in got.tolist() for v in row])


# float32: every element is evaluated in double and kept only where its rounding to float32 is
# settled; the rest goes to the correctly rounded double function. The inputs below reach both sides of that test,
# the ends of the range each kernel accepts, and every way an array reaches the kernel.

F32_TINY = float(np.float32(1.4e-45))
F32_MIN_NORMAL = float(np.finfo(np.float32).tiny)
F32_MAX = float(np.finfo(np.float32).max)
F32_SPECIAL = [0.0, -0.0, F32_TINY, -F32_TINY, F32_MIN_NORMAL, -F32_MIN_NORMAL,
               float(np.nextafter(np.float32(F32_MIN_NORMAL), np.float32(0))), F32_MAX, -F32_MAX,
               math.inf, -math.inf, math.nan, -math.nan, 1.0, -1.0, 0.5, 2.0]


def around32(values, steps=3):
    """Each value rounded to float32 and its `steps` nearest float32 values on either side."""
    out = []
    for v in np.float32(values):
        lo = hi = v
        out.append(v)
        for _ in range(steps):
            with np.errstate(over="ignore"):
                lo, hi = np.nextafter(lo, np.float32(-np.inf)), np.nextafter(hi, np.float32(np.inf))
            out += [lo, hi]
    return [float(v) for v in out]


# The subnormal and overflow thresholds of float32 results, the ends of the range the kernels
# decide, the inputs the shortcut settles without evaluating (below -104, from 89),
# multiples of ln 2 / 16 (where exp's remainder wraps round), and the ends of log's reduction
# ranges and of the intervals around 1 (0.703125 and 0.75 times powers of two, 1 - 2^-5, 1 + 2^-4).
F32_EDGES = {
    "exp": around32([-87.3365, -87.33, -87.328125, 88.7228, 89.0, -104.0, -103.9721, -103.2789, 0.0,
                     0.0216608, -0.0216608, 0.0433217, -0.0433217, 44.0, -44.0]),
    "log": around32([F32_MIN_NORMAL, 1.0, F32_MAX, 0.703125, 1.40625, 2.0, 0.5,
                     0.984375, 1.03125, 0.703125 * 2.0 ** 40, 1.40625 * 2.0 ** -40,
                     0.75, 1.5, 0.96875, 1.0625, 0.75 * 2.0 ** 40, 1.5 * 2.0 ** -40]),
}


def near_float32_midpoints(name, per_band, seed):
    """float32 inputs whose double result lies 2^j to 2^(j+2) ulps from a midpoint between two
    float32 values, per_band of them for each even j up to 22: the nearest are the scalar
    call's, the farthest the kernels', and the margin between falls in one of the bands."""
    rng = np.random.default_rng(seed)
    if name == "exp":
        x = rng.uniform(-87.0, 88.0, 1 << 22).astype(np.float32)
        y = np.exp(x.astype(np.float64))
    else:  # every positive float, and the binades around 1, where the error counts most
        x = np.concatenate([rng.integers(1, 0x7F800000, 1 << 21, dtype=np.uint32).view(np.float32),
                            rng.uniform(0.25, 4.0, 1 << 21).astype(np.float32)])
        rng.shuffle(x)
        y = np.log(x.astype(np.float64))
    low = y.view(np.uint64) & np.uint64(0x1FFFFFFF)
    distance = np.abs(low.astype(np.int64) - (1 << 28))  # in ulps of the double
    return [float(v) for j in range(0, 23, 2)
            for v in x[(distance >= 2 ** j) & (distance < 2 ** (j + 2))][:per_band]]


def check32(name, x, got=None):
    """vorta's float32 name(x) (or the given result) against the correctly rounded double
    result rounded to float32, bit for bit (any NaN matches any NaN)."""
    x = [float(v) for v in np.float32(x)]
    if got is None:
        got = getattr(vorta.tensor(x, dtype=vorta.float32), name)().tolist()
    with np.errstate(over="ignore"):
        want = np.array([libm(name, v) for v in x], dtype=np.float64).astype(np.float32)
        got = np.array(got, dtype=np.float64).astype(np.float32)
    same = (got.view(np.uint32) == want.view(np.uint32)) | (np.isnan(got) & np.isnan(want))
    bad = [(v.hex(), float(g), float(w)) for v, g, w, ok in zip(x, got, want, same) if not ok]
    assert not bad, bad[:5]


@pytest.mark.parametrize("name", ["exp", "log"])
@pytest.mark.parametrize("group", ["special", "edges", "near midpoint", "random"])
def test_float32_exp_log_bit_exact(name, group):
    x = {
        "special": F32_SPECIAL,
        "edges": F32_EDGES[name],
        "near midpoint": lambda: near_float32_midpoints(name, 2000, seed=len(name)),
        "random": lambda: np.concatenate([
            np.random.default_rng(3).integers(0, 2 ** 32, 50_000, dtype=np.uint64)
            .astype(np.uint32).view(np.float32),
            np.random.default_rng(4).uniform(-110.0, 95.0, 50_000).astype(np.float32)]),
    }[group]
    check32(name, x() if callable(x) else x)


# Elements the kernels leave to the scalar function (NaN, zero, negative, out of range,
# subnormal), spread so that each lands at every offset within a group of eight.
AWKWARD = [math.nan, 0.0, -1.0, 100.0, -90.0, -200.0, F32_TINY, math.inf, -math.inf, 1.0, 89.5]


def with_awkward(n, seed):
    x = np.random.default_rng(seed).uniform(0.001, 30.0, n).astype(np.float32)
    for i in range(0, n, 3):
        x[i] = AWKWARD[(i // 3) % len(AWKWARD)]
    return x


@pytest.mark.parametrize("n", [1, 5, 7, 8, 9, 16, 23, 511, 512, 513, 1031, 9_001, 40_003, 70_001])
def test_float32_every_position_and_size(n):
    # Sizes below one group (the padded tail alone), at and around group and block ends, and
    # large enough to be cut over several threads; every result lands at its own index.
    x = with_awkward(n, seed=n)
    for name in ("exp", "log"):
        check32(name, x)


@pytest.mark.parametrize("layout", ["transposed", "step-sliced", "large transposed"])
def test_float32_non_contiguous(layout):
    # Transposed inputs reach the kernel a tile row at a time, step-sliced ones a gathered block
    # at a time; the result keeps the view's shape and logical order.
    rows, cols = (70, 45) if layout == "transposed" else (300, 301)
    base_np = with_awkward(rows * cols, seed=rows).reshape(rows, cols)
    base = vorta.tensor(base_np.tolist(), dtype=vorta.float32)
    if layout == "step-sliced":
        view, view_np = base[:, ::3], base_np[:, ::3]
    else:
        view, view_np = base.t(), base_np.T
    for name in ("exp", "log"):
        got = getattr(view, name)()
        assert got.shape == view.shape
        check32(name, view_np.ravel(), [v for row in got.tolist() for v in row])
