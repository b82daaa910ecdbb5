"""Comparisons: 1/0 in the arithmetic result type, comparison in double (IEEE for NaN), the
tensor-tensor rules and the rich-comparison operators."""
import operator

import numpy as np
import pytest

import vorta
from conftest import DTYPES
from elementwise_oracle import SAMPLES, assert_same, i32, overloads, promote, sample, values

RELATIONS = {"eq": np.equal, "ne": np.not_equal, "lt": np.less, "le": np.less_equal,
             "gt": np.greater, "ge": np.greater_equal}
OPERATORS = {"eq": operator.eq, "ne": operator.ne, "lt": operator.lt, "le": operator.le,
             "gt": operator.gt, "ge": operator.ge}


@pytest.mark.parametrize("pair", [(a, b) for a in DTYPES for b in DTYPES],
                         ids=lambda p: f"{p[0].name}-{p[1].name}")
@pytest.mark.parametrize("name", RELATIONS)
def test_tensor_tensor_in_promoted_type(name, pair):
    a = sample(pair[0])
    # Pair every sample with itself and with its neighbours, NaN included.
    b = vorta.tensor(SAMPLES[pair[1]][1:] + SAMPLES[pair[1]][:1], dtype=pair[1])
    for other in (a if pair[0] == pair[1] else sample(pair[1]), b):
        with np.errstate(invalid="ignore"):
            expected = RELATIONS[name](values(a), values(other)).astype(np.float64)
        assert_same(getattr(a, name)(other), expected, promote(*pair))


@pytest.mark.parametrize("x", [0.0, 1.0, -7.0, 0.5, 0.1, float("nan"), float("inf")])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("name", RELATIONS)
def test_tensor_scalar_in_own_type(name, dt, x):
    a = sample(dt)
    with np.errstate(invalid="ignore"):
        expected = RELATIONS[name](values(a), x).astype(np.float64)
    assert_same(getattr(a, name)(x), expected, dt)


@pytest.mark.parametrize("dt", [vorta.float32, vorta.float64])
def test_nan_follows_ieee(dt):
    n = vorta.tensor([float("nan"), 1.0], dtype=dt)
    m = vorta.tensor([float("nan"), float("nan")], dtype=dt)
    assert n.eq(m).tolist() == [0.0, 0.0] and n.ne(m).tolist() == [1.0, 1.0]
    for name in ("lt", "le", "gt", "ge"):
        assert getattr(n, name)(m).tolist() == [0.0, 0.0]
        assert getattr(n, name)(float("nan")).tolist() == [0.0, 0.0]
    assert n.ne(float("nan")).tolist() == [1.0, 1.0]


@pytest.mark.parametrize("make,expected,dt", [
    (lambda: vorta.tensor([1, 2, 3]).lt(2.0), [1, 0, 0], vorta.float32),
    (lambda: i32([1, 2, 3]).ge(i32([3, 2, 1])), [0, 1, 1], vorta.int32),
    (lambda: i32([1, 2]).eq(vorta.tensor([1.0, 2.5])), [1, 0], vorta.float32),
    (lambda: i32([1, 2]).eq(vorta.tensor([1, 3], dtype=vorta.int64)), [1, 0], vorta.int64),
    (lambda: vorta.tensor([0.1]).eq(0.1), [0], vorta.float32),
    (lambda: vorta.tensor([0.1], dtype=vorta.float64).eq(0.1), [1], vorta.float64),
    (lambda: vorta.tensor([True, False], dtype=vorta.bool).eq(0.5), [0, 0], vorta.bool),
    (lambda: vorta.tensor([True, False], dtype=vorta.bool).gt(0.5), [1, 0], vorta.bool),
])
def test_documented_cases(make, expected, dt):
    assert_same(make(), expected, dt)


def test_bool_tables():
    x = vorta.tensor([False, False, True, True], dtype=vorta.bool)
    y = vorta.tensor([False, True, False, True], dtype=vorta.bool)
    assert x.lt(y).tolist() == [0.0, 1.0, 0.0, 0.0]
    assert x.le(y).tolist() == [1.0, 1.0, 0.0, 1.0]
    assert x.gt(y).tolist() == [0.0, 0.0, 1.0, 0.0]
    assert x.ge(y).tolist() == [1.0, 0.0, 1.0, 1.0]
    assert x.eq(y).tolist() == [1.0, 0.0, 0.0, 1.0]
    assert x.ne(y).tolist() == [0.0, 1.0, 1.0, 0.0]


def test_int64_compares_through_double():
    a = vorta.randint(2 ** 53, 2 ** 53 + 1, (1,))
    b = vorta.randint(2 ** 53 + 1, 2 ** 53 + 2, (1,))
    assert a.eq(b).tolist() == [1.0] and a.lt(b).tolist() == [0.0]
    assert a.eq(b).dtype == vorta.int64


def test_int32_limits_compare_exactly():
    a = i32([2 ** 31 - 1, -2 ** 31, 5])
    b = i32([2 ** 31 - 2, -2 ** 31, 5])
    assert a.gt(b).tolist() == [1.0, 0.0, 0.0] and a.eq(b).tolist() == [0.0, 1.0, 1.0]
    assert a.lt(-2.0 ** 31).tolist() == [0.0, 0.0, 0.0]
    assert a.le(-2.0 ** 31).tolist() == [0.0, 1.0, 0.0]


@pytest.mark.parametrize("shape_a,shape_b", [((3,), (1, 3)), ((2, 3), (3, 2)), ((), (1,))])
def test_shape_mismatch(shape_a, shape_b):
    a, b = vorta.zeros(shape_a), vorta.zeros(shape_b)
    for name in RELATIONS:
        with pytest.raises(RuntimeError, match="^Shape mismatch$"):
            getattr(a, name)(b)


@pytest.mark.parametrize("shape", [(), (0,), (2, 0, 3)])
def test_zero_d_and_empty(shape):
    a = vorta.full(shape, 2.0, dtype=vorta.int32)
    out = a.le(vorta.full(shape, 2.5))
    assert out.shape == shape and out.dtype == vorta.float32
    assert values(out).tolist() == np.ones(shape).tolist()
    assert a.gt(1.0).shape == shape


def test_strided_operands():
    x = vorta.arange(6).view(2, 3).t()
    y = vorta.tensor([[0.0, 4.0], [2.0, 0.0], [5.0, 5.0]])
    assert x.eq(y).tolist() == [[1.0, 0.0], [0.0, 0.0], [0.0, 1.0]]
    assert x.ge(2.0).tolist() == [[0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]


class TestOperators:
    @pytest.mark.parametrize("name", RELATIONS)
    def test_operators_equal_methods(self, name):
        t = vorta.tensor([1.0, 2.0, 3.0])
        u = vorta.tensor([3.0, 2.0, 1.0])
        op = OPERATORS[name]
        assert isinstance(op(t, u), vorta.Tensor)
        assert op(t, u).tolist() == getattr(t, name)(u).tolist()
        assert op(t, 2).tolist() == getattr(t, name)(2.0).tolist()
        assert op(t, True).tolist() == getattr(t, name)(1.0).tolist()

    def test_number_on_the_left_uses_the_reflected_relation(self):
        t = vorta.tensor([1.0, 2.0, 3.0])
        assert (2 < t).tolist() == t.gt(2.0).tolist() == [0.0, 0.0, 1.0]
        assert (2 >= t).tolist() == t.le(2.0).tolist()
        assert (2 == t).tolist() == t.eq(2.0).tolist()

    def test_other_operands_raise_type_error(self):
        t = vorta.tensor([1.0])
        for bad in (lambda: t == None, lambda: t != "a", lambda: t < None,  # noqa: E711
                    lambda: t.eq([1.0]), lambda: {t}, lambda: hash(t)):
            with pytest.raises(TypeError):
                bad()

    def test_keyword_and_overload_order(self):
        t = vorta.tensor([1.0])
        assert t.eq(other=t).tolist() == [1.0]
        for name in ("eq", "__ge__"):
            lines = overloads(name)
            assert "vorta.Tensor) -> vorta.Tensor" in lines[0]
            assert "typing.SupportsFloat" in lines[1]
