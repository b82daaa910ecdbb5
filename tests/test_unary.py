"""Unary math: values equal to the math library's double results stored into the input's type,
pow with a tensor exponent under the tensor-tensor rules, clamp's bound order, operators."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES
from elementwise_oracle import (assert_same, exact_ints, i32, libm, overloads, promote, sample,
                               store, values)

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


@pytest.mark.parametrize("e", [2.0, 0.5, -1.0, 3.0, 0.0, 2.5, -2.0])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_pow_scalar_matches_libm(dt, e):
    a = sample(dt)
    assert_same(a.pow(e), store(elementwise(lambda v: libm("pow", v, e), values(a)), dt), dt)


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
    ("pow2", lambda v: libm("pow", v, 2.0)),
    ("pow1.7", lambda v: libm("pow", v, 1.7)),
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
    def test_matches_libm_with_promotion(self, pair):
        # Same-type int32 uses repeated squaring; it must agree with pow wherever the
        # result is stored (saturated results included).
        a = sample(pair[0])
        b = vorta.tensor([2.0, -1.0, 3.0, 0.0, 0.5, 7.0, -2.0, 31.0, 1.0, 2.0], dtype=pair[1])
        rt = promote(*pair)
        expected = [libm("pow", x, y) for x, y in zip(values(a), values(b))]
        assert_same(a.pow(b), store(expected, rt), rt)

    def test_int32_integer_power_edges(self):
        base = [2, 3, -2, -2, 0, 0, -1, 2, 1, -3]
        exp = [3, -1, 31, 33, -1, 0, -2 ** 31, 40, -2 ** 31, 19]
        a = vorta.tensor(base, dtype=vorta.int32)
        b = vorta.tensor(exp, dtype=vorta.int32)
        expected = store([libm("pow", float(x), float(y)) for x, y in zip(base, exp)], vorta.int32)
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
