"""Factories and the shape-argument convention."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype


@pytest.mark.parametrize("args,kwargs,shape,dt", [
    ((), {}, (), vorta.float32),
    ((2, 3), {}, (2, 3), vorta.float32),
    (((2, 3),), {}, (2, 3), vorta.float32),
    (([2, 3],), {}, (2, 3), vorta.float32),
    ((range(2, 4),), {}, (2, 3), vorta.float32),
    ((2, 3), {"dtype": vorta.float64}, (2, 3), vorta.float64),
    ((2, 3, vorta.float64), {}, (2, 3), vorta.float64),
    ((2, 3, vorta.float64), {"dtype": vorta.int32}, (2, 3), vorta.float64),  # positional wins
    (((2,), vorta.int64), {}, (2,), vorta.int64),
    ((3,), {"foo": 1}, (3,), vorta.float32),  # unknown keywords are ignored
    ((vorta.bool,), {}, (), vorta.bool),
    ((True, 2), {}, (1, 2), vorta.float32),
])
@pytest.mark.parametrize("fn", ["empty", "zeros", "ones"])
def test_shape_convention(fn, args, kwargs, shape, dt):
    t = getattr(vorta, fn)(*args, **kwargs)
    assert t.shape == shape and t.dtype == dt and t.is_contiguous


@pytest.mark.parametrize("args,kwargs", [
    ((2.0,), {}), ((-1,), {}), (("ab",), {}), ((2, [3]),{}), (([2, -1],), {}), ((2,), {"dtype": None}),
    ((2,), {"dtype": 1}),
])
def test_shape_convention_cast_errors(args, kwargs):
    with pytest.raises(RuntimeError):
        vorta.zeros(*args, **kwargs)


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_zeros_ones_full_values(dt):
    npdt = np_dtype(dt)
    assert np.array_equal(np.array(vorta.zeros(2, 3, dtype=dt).tolist()), np.zeros((2, 3), npdt))
    assert np.array_equal(np.array(vorta.ones(4, dtype=dt).tolist()), np.ones(4, npdt))
    assert vorta.full((2, 2), 0.0, dt).tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("shape,value,dt,expected", [
    (3, 2.7, vorta.int32, [2.0, 2.0, 2.0]),
    ((2,), -2.7, vorta.int64, [-2.0, -2.0]),
    (2, 0.5, vorta.bool, [1.0, 1.0]),
    (2, 0.0, vorta.bool, [0.0, 0.0]),
    ([1, 2], True, vorta.float64, [[1.0, 1.0]]),
    (2, 0.1, vorta.float32, [float(np.float32(0.1))] * 2),
])
def test_full_conversion(shape, value, dt, expected):
    t = vorta.full(shape, value, dt)
    assert t.tolist() == expected and t.dtype == dt


@pytest.mark.parametrize("call,exc", [
    (lambda: vorta.full(3, "x"), RuntimeError),
    (lambda: vorta.full("ab", 1.0), RuntimeError),
    (lambda: vorta.full(3, 1.0, None), RuntimeError),
    (lambda: vorta.full(3, 1.0, 0), TypeError),
    (lambda: vorta.eye(2.0), TypeError),
    (lambda: vorta.eye(-1), TypeError),
    (lambda: vorta.eye(2, "a"), RuntimeError),
    (lambda: vorta.eye(2, dtype=None), RuntimeError),
    (lambda: vorta.arange(5, dtype=None), RuntimeError),
    (lambda: vorta.arange("a"), TypeError),
    (lambda: vorta.arange(0, "a"), RuntimeError),
    (lambda: vorta.linspace(0, 1, 2, None), RuntimeError),
    (lambda: vorta.linspace(0, 1, -1), TypeError),
    (lambda: vorta.zeros_like(vorta.zeros(2), dtype=3), RuntimeError),
    (lambda: vorta.zeros_like([1, 2]), TypeError),
])
def test_factory_argument_errors(call, exc):
    with pytest.raises(exc):
        call()


@pytest.mark.parametrize("n,m", [(3, None), (2, 3), (3, 2), (0, None), (1, 0)])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_eye(n, m, dt):
    t = vorta.eye(n, m, dt) if m is not None else vorta.eye(n, dtype=dt)
    expected = np.eye(n, m if m is not None else n, dtype=np_dtype(dt))
    assert t.shape == expected.shape and t.dtype == dt
    assert np.array_equal(np.array(t.tolist()).reshape(expected.shape), expected)


def py_arange(start, end, step):
    """Reference: repeated addition in double, values strictly before end."""
    out, v = [], start
    while (step > 0 and v < end) or (step < 0 and v > end):
        out.append(v)
        v += step
    return out


@pytest.mark.parametrize("args,kwargs", [
    ((5,), {}), ((1, 2, 0.5), {}), ((5, 0, -1), {}), ((0, 5, -1), {}), ((3, 3), {}),
    ((0.5, 3), {"dtype": vorta.int64}), ((0, 1, 0.1), {"dtype": vorta.float64}), ((5,), {"step": 2}),
    ((-3, 7, 3), {"dtype": vorta.int32}), ((1e15, 1e15 + 10, 1), {"dtype": vorta.float64}),
    ((0.25, 2.5, 0.25), {"dtype": vorta.float64}), ((10, -10, -0.7), {}),
    ((0, 100, 0.1), {"dtype": vorta.float64}), ((-1e6, 1e6, 333.3), {"dtype": vorta.float64}),
    ((1e6, 1e6 + 1, 1 / 3), {"dtype": vorta.float64}), ((0.1, 1000.1, 0.7), {"dtype": vorta.int32}),
    ((-2.5, 2.5, 0.5), {"dtype": vorta.bool}), ((7.3, -7.3, -0.01), {"dtype": vorta.int64}),
    ((2.0 ** 51 - 3.5, 2.0 ** 51 + 3, 0.75), {"dtype": vorta.float64}),
    # halves and binary fractions below the exact range, and halves where additions round
    ((2.0 ** 49 - 3.5, 2.0 ** 49 + 3, 0.5), {"dtype": vorta.float64}),
    ((1, -1, -2.0 ** -10), {"dtype": vorta.float64}), ((0.5, 300.3, 1.0), {"dtype": vorta.int32}),
    ((2.0 ** 52 - 3.5, 2.0 ** 52 + 3, 1.0), {"dtype": vorta.float64}),
    ((-0.0, 3.0), {"dtype": vorta.float64}), ((-0.0, 1.0, 0.5), {}), ((-0.0, -2.0, -1.0), {}),
])
def test_arange_matches_repeated_addition(args, kwargs):
    t = vorta.arange(*args, **kwargs)
    start, end = (0, args[0]) if len(args) == 1 else args[:2]
    step = args[2] if len(args) > 2 else kwargs.get("step", 1)
    dt = kwargs.get("dtype", vorta.float32)
    expected = np.array(py_arange(float(start), float(end), float(step))).astype(np_dtype(dt))
    assert t.dtype == dt and t.shape == expected.shape
    assert np.asarray(t).tobytes() == expected.tobytes()  # bit for bit: the sign of a zero counts


# Long enough to be filled in pieces on several cores, with piece edges off the blocks of 8.
LONG = (1 << 17) + 5


@pytest.mark.parametrize("start,step,dt", [
    (0, 1, vorta.float32), (-0.0, 1, vorta.float32), (0.5, 0.25, vorta.float64),
    (2.0 ** 40, -0.5, vorta.float64), (7, -3, vorta.int32), (-100.5, 1, vorta.int64),
    (0, 1, vorta.bool),
])
def test_long_exact_arange_is_start_plus_index_times_step(start, step, dt):
    t = vorta.arange(start, start + LONG * step, step, dtype=dt)
    expected = start + np.arange(LONG, dtype=np.float64) * step
    expected[0] = start  # the first value keeps start's own sign
    # astype truncates to the integer types and tests for nonzero for bool, as vorta stores them
    assert np.asarray(t).tobytes() == expected.astype(np_dtype(dt)).tobytes()


@pytest.mark.parametrize("start,end,dt", [(0, 1, vorta.float32), (-3.5, 1e6, vorta.float64),
                                          (10, -10, vorta.int32)])
def test_long_linspace_is_start_plus_index_times_delta(start, end, dt):
    t = vorta.linspace(start, end, LONG, dtype=dt)
    delta = (end - start) / (LONG - 1)
    expected = start + np.arange(LONG, dtype=np.float64) * delta
    expected[-1] = end
    assert np.asarray(t).tobytes() == expected.astype(np_dtype(dt)).tobytes()


def test_arange_accumulates_rounding():
    assert vorta.arange(0, 1, 0.1).numel() == 11
    assert vorta.arange(0, 1, 0.1).tolist()[-1] == 1.0  # 0.9999999999999999 rounded to float32


@pytest.mark.parametrize("args,exc", [
    ((0, 1, 0), ValueError),
    ((0, math.inf, 1), ValueError),
    ((math.nan, 1, 1), ValueError),
    ((0, 1, math.nan), ValueError),
    ((1e20, 1e20 + 1e6, 1), ValueError),  # the step cannot move the running value
    ((2.0 ** 53 - 4, 2.0 ** 53 + 10, 1), ValueError),  # ... once it has grown past 2^53
    ((0, 1e300, 1e-300), MemoryError),
])
def test_arange_refuses_endless_or_huge_sequences(args, exc):
    with pytest.raises(exc):
        vorta.arange(*args)


@pytest.mark.parametrize("args,expected", [
    ((0, 1, 5), [0, 0.25, 0.5, 0.75, 1]),
    ((3, 7, 1), [3]),
    ((0, 10, 4, vorta.int32), [0, 3, 6, 10]),
    ((0, 1, 50, vorta.int32), [0] * 50),  # the computed last value truncates to 0
    ((1, 0, 3, vorta.float64), [1, 0.5, 0]),
])
def test_linspace(args, expected):
    assert vorta.linspace(*args).tolist() == [float(x) for x in expected]


def test_linspace_defaults_and_errors():
    t = vorta.linspace(0, 1)
    assert t.shape == (100,) and t.dtype == vorta.float32 and t.tolist()[-1] == 1.0
    assert np.allclose(t.tolist(), np.linspace(0, 1, 100, dtype=np.float32))
    with pytest.raises(ValueError, match="number of steps must be greater than 0"):
        vorta.linspace(0, 1, 0)


def test_like_factories_follow_shape_not_layout():
    src = vorta.arange(6, dtype=vorta.int32).view(2, 3).t()
    for fn in (vorta.empty_like, vorta.zeros_like, vorta.ones_like):
        r = fn(src)
        assert r.shape == (3, 2) and r.dtype == vorta.int32 and r.is_contiguous
    assert vorta.zeros_like(src).tolist() == [[0.0] * 2] * 3
    assert vorta.ones_like(src, dtype=vorta.float64).dtype == vorta.float64
    assert vorta.zeros_like(src, dtype=None).dtype == vorta.int32
    f = vorta.full_like(src, 7.9)
    assert f.dtype == vorta.int32 and f.tolist() == [[7.0] * 2] * 3
    assert vorta.full_like(src, 1, vorta.bool).tolist() == [[1.0] * 2] * 3


def test_zero_sized_tensors_have_no_elements():
    for shape in [(0,), (2, 0), (0, 3, 4)]:
        t = vorta.zeros(shape)
        assert t.numel() == 0 and t.shape == shape
