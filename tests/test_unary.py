"""Unary math: values equal to the math library's double results stored into the input's type,
pow with a tensor exponent under the tensor-tensor rules, clamp's bound order, operators."""
import math
import sys

import numpy as np
import pytest

import vorta
from conftest import DTYPES
from elementwise_oracle import (assert_same, exact_ints, i32, libm, overloads, promote, sample,
                               store, values)
from pow_oracle import pow_cr

UNARY = {
    "sqrt": lambda v: libm("sqrt", v),
    "exp": lambda v: libm("exp", v),
    "log": lambda v: libm("log", v),
    "abs": abs,
    "neg": lambda v: -v,
}


def elementwise(f, arr):
    return np.array([f(float(v)) for v in np.ravel(arr)], dtype=np.float64).reshape(np.shape(arr))


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("name", UNARY)
def test_functions_match_libm_in_every_type(name, dt):
    a = sample(dt)
    assert_same(getattr(a, name)(), store(elementwise(UNARY[name], values(a)), dt), dt)


@pytest.mark.parametrize("e", [2.0, 1.0, 0.5, -1.0, 3.0, 0.0, 2.5, -2.0])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_pow_scalar_matches_correctly_rounded_pow(dt, e):
    a = sample(dt)
    assert_same(a.pow(e), store(elementwise(lambda v: pow_cr(v, e), values(a)), dt), dt)


def float32_spread(n, seed):
    """float32 values over the whole exponent range, both signs, plus edge magnitudes."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2 ** 32, n, dtype=np.uint64).astype(np.uint32)
    v = bits.view(np.float32)
    v = v[np.isfinite(v)]
    edges = np.array([1.8446743e19, 1.8446744e19, 1e-23, 1e-22, 1.4e-45, 3.4028235e38, 1.0, 0.5],
                     dtype=np.float32)
    return np.concatenate([v, edges, -edges])


@pytest.mark.parametrize("name,f", [
    ("exp", lambda v: libm("exp", v)),
    ("log", lambda v: libm("log", v)),
    ("sqrt", lambda v: libm("sqrt", v)),
    ("pow2", lambda v: pow_cr(v, 2.0)),
    ("pow1.7", lambda v: pow_cr(v, 1.7)),
])
def test_float32_results_are_rounded_double_results(name, f):
    # exp(float32) must be float32(exp(double(x))), never a float32 approximation; the pow 2.0
    # shortcut must give exactly what pow gives, including overflow and subnormal squares.
    x = float32_spread(3000, seed=len(name))
    if name == "exp":
        x = np.concatenate([x[np.abs(x) < 120], np.linspace(-104, 89, 2000, dtype=np.float32)])
    t = vorta.tensor(x.tolist(), dtype=vorta.float32)
    out = t.pow(float(name[3:])) if name.startswith("pow") else getattr(t, name)()
    assert_same(out, store(elementwise(f, x.astype(np.float64)), vorta.float32), vorta.float32)


def same_bits(got, expected, np_type):
    """Element-wise bit equality of two float arrays of np_type; any NaN matches any NaN."""
    with np.errstate(over="ignore"):
        g = np.asarray(got, dtype=np.float64).astype(np_type)
        e = np.asarray(expected, dtype=np.float64).astype(np_type)
    uint = np.uint32 if np_type is np.float32 else np.uint64
    return (g.view(uint) == e.view(uint)) | (np.isnan(g) & np.isnan(e))


# Inputs whose exp or log lies so near the midpoint between two float32 values that a double
# approximation good to 2^-40 rounds to the wrong float: the rounding test must send them to
# the library call.
NEAR_MIDPOINT = {
    "exp": ["0x1.747de2p-15", "0x1.8d7cb6p-12", "0x1.f5ea7ap-11", "0x1.9ecffp-10",
            "0x1.aa0492p-9", "0x1.192e5cp-8", "0x1.e5007p-8", "0x1.15fcc8p-7", "0x1.909324p-7",
            "0x1.f09f34p-7"],
    "log": ["0x1.827a74p-7", "0x1.566842p-3", "0x1.5e49dep-1", "0x1.aa9a7p-1", "0x1.3f279cp+0",
            "0x1.4cd816p+0", "0x1.8aa6f2p+0", "0x1.9b84ap+1", "0x1.addc8ap+1", "0x1.585704p+7",
            "0x1.cb534cp+13", "0x1.5f313ap+42", "0x1.5190cp+78", "0x1.6351d8p+95"],
}


@pytest.mark.parametrize("name", ["exp", "log"])
def test_float32_exp_log_bit_exact(name):
    # Every bit pattern class (subnormals, NaN, infinities, both signs), a dense stretch over
    # the range where exp is a normal float, the ends of that range, and the hard cases.
    rng = np.random.default_rng(5)
    anything = rng.integers(0, 2 ** 32, 100_000, dtype=np.uint64).astype(np.uint32).view(np.float32)
    dense = rng.uniform(-105.0, 90.0, 100_000).astype(np.float32)
    if name == "log":
        dense = np.exp2(dense * 1.4).astype(np.float32)
    edges = np.array([-87.0, -86.99999, 88.0, 88.00001, 88.72283, 88.72284, -103.97208,
                      -103.97209, 0.0, -0.0, 1.0, 0.99999994, 1.0000001, 1.4e-45, 1.1754942e-38,
                      3.4028235e38, np.inf, -np.inf, np.nan], dtype=np.float32)
    hard = np.array([float.fromhex(h) for h in NEAR_MIDPOINT[name]], dtype=np.float32)
    x = np.concatenate([anything, dense, edges, hard])
    got = getattr(vorta.tensor(x.tolist(), dtype=vorta.float32), name)().tolist()
    same = same_bits(got, [libm(name, float(v)) for v in x], np.float32)
    assert same.all(), x[~same][:10]


def log_thresholds(top):
    """Smallest n with log(double(n)) >= k for k = 1..top, by bisection on the math library."""
    first = []
    lo = 1
    for k in range(1, top + 1):
        hi = 2 ** 63 - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if math.log(float(mid)) >= k:
                hi = mid
            else:
                lo = mid + 1
        first.append(lo)
    return first


@pytest.mark.parametrize("dt,bits", [(vorta.int32, 31), (vorta.int64, 63)], ids=["int32", "int64"])
def test_integer_exp_log_at_every_threshold(dt, bits):
    # Integer results change only where exp or log crosses an integer: around every such
    # input, at both saturation limits and at the binade edges.
    top = int(math.log(2.0 ** bits))
    around = [t + d for t in log_thresholds(top) if t < 2 ** bits for d in (-2, -1, 0, 1)]
    binades = [s * (2 ** e + d) for e in range(bits) for d in (-1, 0, 1) for s in (1, -1)]
    ends = [-2 ** bits, 2 ** bits - 1, -2 ** bits + 1]
    t = vorta.tensor(list(range(-50, 3000)) + around + binades + ends, dtype=dt)
    stored = exact_ints(t)  # int64 values above 2^53 arrive rounded to doubles
    for name in ("exp", "log"):
        assert_same(getattr(t, name)(), store([libm(name, float(v)) for v in stored], dt), dt)


def pow_sample(seed):
    """float64 values of every magnitude and class, and the limits of the exact-square path."""
    rng = np.random.default_rng(seed)
    anything = rng.integers(0, 2 ** 64, 50_000, dtype=np.uint64).view(np.float64)
    scaled = np.ldexp(rng.uniform(-1.0, 1.0, 50_000), rng.integers(-1080, 1025, 50_000))
    limits = [2.0 ** e for e in (-1074, -1022, -537, -511, -450, -449, 500, 501, 511, 512)]
    limits += [math.sqrt(sys.float_info.max), math.sqrt(sys.float_info.min), 1e154, 1.5, 3.0]
    limits = [math.nextafter(v, d) for v in limits for d in (0.0, v, math.inf)]
    specials = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 1.0, 2.0, 0.5]
    x = np.concatenate([anything, scaled, limits, specials])
    return np.concatenate([x, -x])


@pytest.mark.parametrize("e", [2.0, 1.0])
def test_float64_pow_two_and_one_bit_exact(e):
    # Squares close to a midpoint between doubles, subnormal and overflowing squares and
    # NaN, infinities and signed zeros must all come out exactly as the correctly rounded pow's.
    x = pow_sample(int(e))
    got = vorta.tensor(x.tolist(), dtype=vorta.float64).pow(e).tolist()
    same = same_bits(got, [pow_cr(float(v), e) for v in x], np.float64)
    assert same.all(), x[~same][:10]


def test_int64_square_matches_pow():
    # Squares above 2^53 are rounded, and above 2^63 saturate.
    rng = np.random.default_rng(3)
    v = (rng.integers(-2 ** 62, 2 ** 62, 20_000) >> rng.integers(0, 62, 20_000)).tolist()
    v += [3037000499, 3037000500, -3037000500, 94906265, 94906266, 2 ** 26, -2 ** 32, 0]
    t = vorta.tensor(v, dtype=vorta.int64)
    stored = exact_ints(t)
    expected = store([pow_cr(float(n), 2.0) for n in stored], vorta.int64)
    assert_same(t.pow(2.0), expected, vorta.int64)


def test_int32_square_saturates_like_pow():
    v = [46340, 46341, -46341, 2 ** 31 - 1, -2 ** 31, 94906267, -3]
    t = vorta.tensor(v, dtype=vorta.int32)
    assert_same(t.pow(2.0), store([math.pow(x, 2.0) for x in v], vorta.int32), vorta.int32)
    assert_same(t ** 2, store([math.pow(x, 2.0) for x in v], vorta.int32), vorta.int32)


@pytest.mark.parametrize("make,expected,dt", [
    (lambda: i32([4, 2, 10]).sqrt(), [2, 1, 3], vorta.int32),
    (lambda: i32([1, 2]).exp(), [2, 7], vorta.int32),
    (lambda: i32([1, 10]).log(), [0, 2], vorta.int32),
    (lambda: i32([3]) ** 2, [9], vorta.int32),
    (lambda: i32([2]) ** 0.5, [1], vorta.int32),
    (lambda: i32([2, 3, -1]) ** -1.0, [0, 0, -1], vorta.int32),
    (lambda: i32([-3]).abs(), [3], vorta.int32),
    (lambda: i32([5, -2 ** 31]).neg(), [-5, 2 ** 31 - 1], vorta.int32),
    (lambda: i32([-2 ** 31]).abs(), [2 ** 31 - 1], vorta.int32),
    (lambda: vorta.tensor([0, -1, 4], dtype=vorta.int64).log(), [-2 ** 63, 0, 1], vorta.int64),
    (lambda: vorta.tensor([0.0], dtype=vorta.float64).log(), [-math.inf], vorta.float64),
    (lambda: vorta.tensor([-1.0], dtype=vorta.float64).sqrt(), [math.nan], vorta.float64),
])
def test_documented_cases(make, expected, dt):
    assert_same(make(), expected, dt)


def test_bool_consequences():
    b = vorta.tensor([True, False], dtype=vorta.bool)
    assert b.exp().tolist() == [1.0, 1.0]
    assert b.log().tolist() == [0.0, 1.0]
    for name in ("sqrt", "abs", "neg"):
        assert getattr(b, name)().tolist() == [1.0, 0.0]
    assert (b ** 0.0).tolist() == [1.0, 1.0]
    assert (b ** -1.0).tolist() == [1.0, 1.0]
    assert (b ** 3.0).tolist() == [1.0, 0.0]
    assert all(getattr(b, n)().dtype == vorta.bool for n in ("exp", "log", "sqrt", "abs", "neg"))


def test_int64_neg_passes_through_double():
    big = vorta.randint(2 ** 53 + 1, 2 ** 53 + 2, (1,))
    assert exact_ints(big.neg()) == [-2 ** 53]
    assert exact_ints(big.abs()) == [2 ** 53]


class TestClamp:
    @pytest.mark.parametrize("lo,hi",
                             [(0.5, 2.5), (5.0, 3.0), (0.0, 1e300), (-1e300, 1.0), (-2.0, -2.0)])
    @pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
    def test_upper_bound_first_then_lower(self, dt, lo, hi):
        a = sample(dt)
        v = values(a)
        m = np.where(v > hi, hi, v)  # a NaN element stays NaN in floating results
        assert_same(a.clamp(lo, hi), store(np.where(m < lo, lo, m), dt), dt)

    def test_defaults_and_keywords(self):
        t = vorta.tensor([math.inf, -math.inf, -3.5, 1e299, 2.0], dtype=vorta.float64)
        assert t.clamp().tolist() == [1e300, -1e300, -3.5, 1e299, 2.0]
        assert t.clamp(0.0).tolist() == [1e300, 0.0, 0.0, 1e299, 2.0]
        assert t.clamp(max=1.0).tolist() == [1.0, -1e300, -3.5, 1.0, 1.0]
        assert t.clamp(min=5.0, max=3.0).tolist() == [5.0] * 5
        assert i32([0, 3]).clamp(0.5, 2.5).tolist() == [0.0, 2.0]


class TestPowTensor:
    @pytest.mark.parametrize("pair", [(a, b) for a in DTYPES for b in DTYPES],
                             ids=lambda p: f"{p[0].name}-{p[1].name}")
    def test_matches_correctly_rounded_pow_with_promotion(self, pair):
        # Same-type int32 uses repeated squaring; it must agree with pow wherever the
        # result is stored (saturated results included).
        a = sample(pair[0])
        b = vorta.tensor([2.0, -1.0, 3.0, 0.0, 0.5, 7.0, -2.0, 31.0, 1.0, 2.0], dtype=pair[1])
        rt = promote(*pair)
        expected = [pow_cr(x, y) for x, y in zip(values(a), values(b))]
        assert_same(a.pow(b), store(expected, rt), rt)

    def test_int32_integer_power_edges(self):
        base = [2, 3, -2, -2, 0, 0, -1, 2, 1, -3]
        exp = [3, -1, 31, 33, -1, 0, -2 ** 31, 40, -2 ** 31, 19]
        a = vorta.tensor(base, dtype=vorta.int32)
        b = vorta.tensor(exp, dtype=vorta.int32)
        expected = store([pow_cr(float(x), float(y)) for x, y in zip(base, exp)], vorta.int32)
        assert_same(a ** b, expected, vorta.int32)

    def test_documented_cases(self):
        i = i32([2, 3])
        assert (i ** i32([3, -1])).tolist() == [8.0, 0.0]
        assert (i ** vorta.tensor([1.0, 0.5], dtype=vorta.float32)).dtype == vorta.float32
        x = vorta.tensor([False, False, True, True], dtype=vorta.bool)
        y = vorta.tensor([False, True, False, True], dtype=vorta.bool)
        assert (x ** y).tolist() == [1.0, 0.0, 1.0, 1.0] and (x ** y).dtype == vorta.bool

    def test_shape_mismatch(self):
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            vorta.ones(2, 3).pow(vorta.ones(3, 2))
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            vorta.ones(3) ** vorta.ones(1, 3)


@pytest.mark.parametrize("name", ["sqrt", "exp", "log", "abs", "neg"])
def test_strided_zero_d_and_empty_inputs(name):
    x = vorta.arange(1, 7, dtype=vorta.float64).view(2, 3).t()
    out = getattr(x, name)()
    assert out.shape == (3, 2) and out.is_contiguous
    assert out.tolist() == store(elementwise(UNARY[name], values(x)), vorta.float64).tolist()
    assert getattr(vorta.full((), 4.0), name)().shape == ()
    assert getattr(vorta.zeros(0, 3, dtype=vorta.int32), name)().shape == (0, 3)


def test_inputs_are_not_modified():
    t = vorta.tensor([1.0, -4.0])
    for call in (t.sqrt, t.exp, t.log, t.abs, t.neg, t.clamp, lambda: t.pow(2.0), lambda: t ** t):
        call()
    assert t.tolist() == [1.0, -4.0]


def test_operators_and_overload_order():
    t = vorta.tensor([1.0, -2.0])
    assert (-t).tolist() == [-1.0, 2.0]
    assert (t ** 2).tolist() == [1.0, 4.0]
    assert (t ** vorta.tensor([3.0, 2.0])).tolist() == [1.0, 4.0]
    assert t.pow(exponent=3).tolist() == [1.0, -8.0]
    for bad in (lambda: 2 ** t, lambda: abs(t), lambda: t ** "x", lambda: pow(t, 2, 3)):
        with pytest.raises(TypeError):
            bad()
    for name in ("pow", "__pow__"):
        lines = overloads(name)
        assert "typing.SupportsFloat" in lines[0] and "vorta.Tensor) -> vorta.Tensor" in lines[1]


# `t ** e` takes a quick path for exact floats, ints and tensors; every exponent must reach the
# same overload, with the same result or exception, as the bound `pow`.
@pytest.mark.parametrize("exponent", [
    2.0, 2, True, 0.5, -1, np.float64(3.0), np.int64(2), 10 ** 400, vorta.tensor(3.0),
    vorta.tensor([2.0]), vorta.tensor([3, 2], dtype=vorta.int32), vorta.tensor([1.0, 2.0, 3.0]),
], ids=lambda e: type(e).__name__ + ":" + repr(e)[:12])
@pytest.mark.parametrize("dt", [vorta.float64, vorta.float32, vorta.int32])
def test_power_operator_takes_the_bound_overload(exponent, dt):
    t = vorta.tensor([1.5, -2.0], dtype=dt)

    def outcome(call):
        try:
            r = call()
        except Exception as e:  # noqa: BLE001 - the class is compared (messages name the method)
            return type(e)
        return r.dtype, r.shape, r.numpy().tobytes()

    assert outcome(lambda: t ** exponent) == outcome(lambda: t.pow(exponent))
