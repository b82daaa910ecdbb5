"""Elementwise arithmetic: result types, values through double, saturation, in-place forms on
views, fill_/zero_, the Python operators and their overload rules, and the exported hooks."""
import operator
import shutil
import subprocess

import numpy as np
import pytest

import vorta
from conftest import DTYPES
from elementwise_oracle import (SAMPLES, assert_same, exact_ints, i32, overloads, promote, sample,
                               store, values)

OPS = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "div": np.divide}
PAIRS = [(a, b) for a in DTYPES for b in DTYPES]


def pair_id(pair):
    return f"{pair[0].name}-{pair[1].name}"


@pytest.mark.parametrize("pair", PAIRS, ids=pair_id)
@pytest.mark.parametrize("op", OPS)
def test_tensor_tensor_matches_double_model(op, pair):
    # Same-type pairs run the per-type fast loops, mixed pairs the loop through double; both
    # must equal "compute in double, store into the promoted type" (int32 limits saturate).
    a = sample(pair[0])
    rt = promote(*pair)
    # Each sample meets its own value (limits overflow) and, reversed, a different partner.
    for b in (sample(pair[1]), vorta.tensor(SAMPLES[pair[1]][::-1], dtype=pair[1])):
        with np.errstate(all="ignore"):
            expected = store(OPS[op](values(a), values(b)), rt)
        assert_same(getattr(a, op)(b), expected, rt)


@pytest.mark.parametrize("x", [2.0, -0.5, 0.0, 3.0, 1e10])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("op", OPS)
def test_tensor_scalar_keeps_type_and_matches_double_model(op, dt, x):
    a = sample(dt)
    v = values(a)
    with np.errstate(all="ignore"):
        # Division multiplies by the reciprocal computed once.
        z = v * (np.float64(1.0) / np.float64(x)) if op == "div" else OPS[op](v, x)
    assert_same(getattr(a, op)(x), store(z, dt), dt)


def test_large_work_runs_the_same_model():
    # Longer than one block of the mixed-type loop and than any vector width.
    rng = np.random.default_rng(7)
    x = rng.integers(-1000, 1000, 1037)
    y = rng.uniform(-3, 3, 1037)
    a = vorta.tensor(x.tolist(), dtype=vorta.int32)
    b = vorta.tensor(y.tolist(), dtype=vorta.float64)
    f = vorta.tensor(y.tolist(), dtype=vorta.float32)
    np.testing.assert_array_equal(values(a.mul(b)), x * y)
    np.testing.assert_array_equal(values(a.div(b)), x / y)
    np.testing.assert_array_equal(values(f.add(f)), y.astype(np.float32) * 2)
    np.testing.assert_array_equal(values(a.sub(a)), np.zeros(1037))


@pytest.mark.parametrize("make,expected", [
    (lambda: i32([7, -7]) / i32([2, 2]), [3, -3]),
    (lambda: i32([7]) / 2.0, [3]),
    (lambda: i32([49]) / 49.0, [0]),
    (lambda: i32([49]) / i32([49]), [1]),
    (lambda: i32([1, -1]) + 0.5, [1, 0]),
    (lambda: vorta.tensor([True, False], dtype=vorta.bool) + 1.0, [1, 1]),
    (lambda: vorta.tensor([True, False], dtype=vorta.bool) - 1.0, [0, 1]),
    (lambda: i32([2 ** 31 - 1, -2 ** 31]) + i32([1, -1]), [2 ** 31 - 1, -2 ** 31]),
    (lambda: i32([-2 ** 31, 5]) - i32([1, -(2 ** 31)]), [-2 ** 31, 2 ** 31 - 1]),
    (lambda: i32([2 ** 16, -(2 ** 16), 3]) * i32([2 ** 16, 2 ** 16, -5]),
     [2 ** 31 - 1, -2 ** 31, -15]),
    (lambda: i32([1, -1, 0]) / i32([0, 0, 0]), [2 ** 31 - 1, -2 ** 31, 0]),
    (lambda: vorta.tensor([1, 0], dtype=vorta.int64) / 0.0, [2 ** 63, 0]),
])
def test_documented_integer_and_bool_cases(make, expected):
    assert make().tolist() == [float(e) for e in expected]


def test_bool_tables():
    b = vorta.tensor([True, False], dtype=vorta.bool)
    t = vorta.tensor([True, True], dtype=vorta.bool)
    assert (b + t).tolist() == [1.0, 1.0]
    assert (b - t).tolist() == [0.0, 1.0]
    assert (b * t).tolist() == [1.0, 0.0]
    x = vorta.tensor([False, False, True, True], dtype=vorta.bool)
    y = vorta.tensor([False, True, False, True], dtype=vorta.bool)
    assert (x / y).tolist() == [1.0, 0.0, 1.0, 1.0]
    assert (x + y).dtype == vorta.bool


def test_int64_passes_through_double():
    big = vorta.randint(2 ** 53 + 1, 2 ** 53 + 2, (1,))  # exactly 2^53 + 1
    assert exact_ints(big) == [2 ** 53 + 1]
    assert exact_ints(big + vorta.zeros(1, dtype=vorta.int64)) == [2 ** 53]


@pytest.mark.parametrize("a,b,rt", [
    (vorta.int32, vorta.float32, vorta.float32),
    (vorta.int64, vorta.float32, vorta.float32),
    (vorta.int32, vorta.int64, vorta.int64),
    (vorta.bool, vorta.int32, vorta.int32),
    (vorta.float32, vorta.float64, vorta.float64),
])
def test_promotion_is_symmetric(a, b, rt):
    assert vorta.ones(2, dtype=a).add(vorta.ones(2, dtype=b)).dtype == rt
    assert vorta.ones(2, dtype=b).sub(vorta.ones(2, dtype=a)).dtype == rt


@pytest.mark.parametrize("shape_a,shape_b",
                         [((3,), (1, 3)), ((2, 3), (3, 2)), ((), (1,)), ((0,), (1,))])
def test_shape_mismatch(shape_a, shape_b):
    a, b = vorta.zeros(shape_a), vorta.zeros(shape_b)
    for call in (a.add, a.sub, a.mul, a.div):
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            call(b)


def test_in_place_mismatch_leaves_self_unchanged():
    t = vorta.arange(3)
    for call in (t.add_, t.sub_, t.mul_, t.div_):
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            call(vorta.ones(1, 3))
    assert t.tolist() == [0.0, 1.0, 2.0]


@pytest.mark.parametrize("shape", [(), (0, 4), (2, 0, 3)])
def test_zero_d_and_empty(shape):
    a = vorta.full(shape, 3.0, dtype=vorta.int32)
    b = vorta.full(shape, 2.0, dtype=vorta.float64)
    out = a / b
    assert out.shape == shape and out.dtype == vorta.float64
    assert values(out).tolist() == np.full(shape, 1.5).tolist()
    assert (a * 2.0).shape == shape
    assert a.add_(b) is a and a.shape == shape


def test_strided_operands_read_in_logical_order():
    x = vorta.arange(6, dtype=vorta.float64).view(2, 3)
    xt = x.t()
    y = vorta.arange(6, dtype=vorta.int32).view(3, 2)
    out = xt.add(y)
    assert out.is_contiguous and out.dtype == vorta.float64
    assert out.tolist() == (values(xt) + values(y)).tolist()
    assert (xt * 2.0).tolist() == (values(xt) * 2).tolist()


def test_results_own_fresh_storage():
    a = vorta.ones(3)
    out = a.add(0.0)
    out.fill_(5.0)
    assert a.tolist() == [1.0, 1.0, 1.0]


class TestInPlace:
    def test_returns_self_and_keeps_type(self):
        t = i32([1, 2, 3])
        u = vorta.tensor([0.5, 0.75, -2.5], dtype=vorta.float32)
        assert t.add_(u) is t
        assert t.dtype == vorta.int32 and t.tolist() == [1.0, 2.0, 0.0]
        assert t.mul_(2) is t and t.tolist() == [2.0, 4.0, 0.0]
        assert t.div_(vorta.tensor([2, 3, 1], dtype=vorta.int64)) is t
        assert t.tolist() == [1.0, 1.0, 0.0]
        assert t.sub_(0.5) is t and t.tolist() == [0.0, 0.0, 0.0]

    # Results of the quick call forms are wrapped apart from the general binding path; the
    # in-place methods must still hand back that very object, keywords or not.
    @pytest.mark.parametrize("make", [
        lambda: vorta.zeros(3), lambda: vorta.ones(3) + vorta.ones(3),
        lambda: vorta.ones(3) * 2.0, lambda: vorta.ones(2, 3)[1],
    ], ids=["factory", "tensor-op", "scalar-op", "index"])
    def test_quickly_made_tensors_return_self(self, make):
        t = make()
        assert t.add_(1.0) is t and t.mul_(other=t) is t
        assert vorta.Tensor.sub_(t, 1.0) is t and t.div_(other=2.0) is t
        assert t.fill_(value=3.0).zero_() is t and t.tolist() == [0.0, 0.0, 0.0]

    def test_through_a_transposed_view(self):
        x = vorta.arange(6).view(2, 3)
        t = x.t()
        t.add_(1.0)
        assert x.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
        assert t.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
        t.mul_(vorta.arange(6).view(3, 2))
        assert x.tolist() == [[0.0, 4.0, 12.0], [4.0, 15.0, 30.0]]

    def test_argument_sharing_storage_with_self(self):
        # Every element of the argument is read before self is written.
        x = vorta.arange(9).view(3, 3)
        x.add_(x.t())
        a = np.arange(9.0).reshape(3, 3)
        assert x.tolist() == (a + a.T).tolist()
        row = vorta.arange(4)
        row.sub_(row.flatten().view(4))
        assert row.tolist() == [0.0] * 4

    def test_permuted_view_of_another_type(self):
        x = vorta.arange(24, dtype=vorta.int64).view(2, 3, 4)
        p = x.permute(2, 0, 1)
        p.add_(vorta.full((4, 2, 3), 0.5, dtype=vorta.float64))  # float64 sums truncate to int64
        factors = np.broadcast_to(np.array([1, -1, 2, 0]).reshape(4, 1, 1), (4, 2, 3))
        p.mul_(vorta.tensor(factors.tolist(), dtype=vorta.int32))
        expected = np.arange(24).reshape(2, 3, 4) * np.array([1, -1, 2, 0])
        assert x.tolist() == expected.astype(float).tolist()

    @pytest.mark.parametrize("dt,value,stored", [
        (vorta.float32, 0.1, float(np.float32(0.1))),
        (vorta.int32, 2.7, 2.0),
        (vorta.int32, -2.7, -2.0),
        (vorta.int32, 1e20, 2.0 ** 31 - 1),
        (vorta.int64, float("nan"), 0.0),
        (vorta.bool, 0.5, 1.0),
        (vorta.bool, float("nan"), 1.0),
    ])
    def test_fill_converts_the_value(self, dt, value, stored):
        t = vorta.zeros(2, 3, dtype=dt)
        assert t.fill_(value) is t
        assert t.tolist() == [[stored] * 3] * 2

    def test_fill_and_zero_through_strides(self):
        x = vorta.arange(6).view(2, 3)
        x.t().fill_(7.0)
        assert x.tolist() == [[7.0] * 3] * 2
        x.view(3, 2).t().zero_()
        assert x.tolist() == [[0.0] * 3] * 2
        assert x.fill_(1.0).zero_() is x and x.tolist() == [[0.0] * 3] * 2


class TestOperators:
    def test_binary_and_reflected(self):
        t = vorta.tensor([1.0, 2.0, 4.0])
        u = vorta.tensor([2.0, 2.0, 2.0])
        assert (t + u).tolist() == [3.0, 4.0, 6.0]
        assert (t - u).tolist() == [-1.0, 0.0, 2.0]
        assert (t * u).tolist() == [2.0, 4.0, 8.0]
        assert (t / u).tolist() == [0.5, 1.0, 2.0]
        assert (t + 1).tolist() == (1 + t).tolist() == [2.0, 3.0, 5.0]
        assert (2 * t).tolist() == (t * 2).tolist() == [2.0, 4.0, 8.0]
        assert (t * True).tolist() == t.tolist()
        assert (t / 2).tolist() == [0.5, 1.0, 2.0]
        assert (t - 1).tolist() == [0.0, 1.0, 3.0]

    def test_reflected_subtraction_negates_then_adds(self):
        assert (1.0 - vorta.tensor([3], dtype=vorta.int32)).tolist() == [-2.0]
        out = 10 - vorta.tensor([1.5, -2.0])
        assert out.tolist() == [8.5, 12.0]
        b = vorta.tensor([True, False], dtype=vorta.bool)
        assert (0.0 - b).tolist() == [1.0, 0.0] and (0.0 - b).dtype == vorta.bool
        assert (1.0 - b).tolist() == [1.0, 1.0]

    @pytest.mark.parametrize("op,ref", [
        (operator.iadd, [3.0, 5.0]), (operator.isub, [-1.0, -1.0]),
        (operator.imul, [2.0, 6.0]), (operator.itruediv, [0.5, 2.0 / 3.0]),
    ])
    def test_augmented_rebinds_but_shares_the_tensor(self, op, ref):
        t = vorta.tensor([1.0, 2.0], dtype=vorta.float64)
        alias = t
        t = op(t, vorta.tensor([2.0, 3.0], dtype=vorta.float64))
        assert t is not alias
        assert alias.tolist() == t.tolist() == ref

    def test_augmented_with_numbers_keeps_type(self):
        t = vorta.tensor([1], dtype=vorta.int32)
        t += 0.5
        assert t.tolist() == [1.0] and t.dtype == vorta.int32
        t *= 3
        t /= 2
        t -= True
        assert t.tolist() == [0.0]

    def test_keyword_and_type_errors(self):
        t = vorta.tensor([1.0, 2.0])
        assert t.add(other=t).tolist() == [2.0, 4.0]
        assert t.mul_(other=2) is t
        for bad in (lambda: 2 / t, lambda: t + "a", lambda: "a" + t, lambda: t + None,
                    lambda: t // 2, lambda: t % 2, lambda: +t, lambda: t.add([1.0, 2.0])):
            with pytest.raises(TypeError):
                bad()

    @pytest.mark.parametrize("name,first", [
        ("add", "other: vorta.Tensor"), ("div_", "other: vorta.Tensor"),
        ("__add__", "arg0: vorta.Tensor"), ("__iadd__", "arg0: vorta.Tensor"),
    ])
    def test_tensor_overload_is_registered_first(self, name, first):
        lines = overloads(name)
        assert len(lines) == 2
        assert first in lines[0] and "typing.SupportsFloat | typing.SupportsIndex" in lines[1]


HOOKS = [f"launch_{op}{kind}_cuda"
         for op in ("add", "sub", "mul", "div", "eq", "ne", "lt", "le", "gt", "ge")
         for kind in ("", "_scalar")]


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_launch_hooks_are_exported():
    out = subprocess.run(["nm", "-D", "-C", "--defined-only", vorta.__file__],
                         capture_output=True, text=True, check=True).stdout
    exported = {line.split(" ", 2)[2] for line in out.splitlines() if " T " in line}
    for name in HOOKS:
        second = "double" if "scalar" in name else "void const*"
        sig = f"vorta::{name}(void const*, {second}, void*, unsigned long, vorta::DType)"
        assert sig in exported
