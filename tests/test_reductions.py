"""Reductions: result types, accumulation rules, NaN rules, empty tensors, dims and errors."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype, to_numpy

F, D, I, L, B = vorta.float32, vorta.float64, vorta.int32, vorta.int64, vorta.bool
SUM_TYPE = {F: F, D: D, I: I, L: L, B: L}


def from_numpy(arr, dt):
    return vorta.tensor(np.asarray(arr).tolist(), dtype=dt)


def sample(rng, shape, dt):
    if dt == B:
        return rng.random(shape) < 0.6
    if dt in (I, L):
        return rng.integers(-1000, 1000, shape).astype(np_dtype(dt))
    return (rng.standard_normal(shape) * 10.0 ** rng.integers(-3, 4, shape)).astype(np_dtype(dt))


LAYOUTS = {
    "contiguous": lambda a, dt: from_numpy(a, dt),
    "transposed": lambda a, dt: from_numpy(a.T, dt).t(),  # same logical values, strides swapped
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("n", [1, 15, 16, 17, 1000])
def test_whole_sum(dtype, layout, n):
    rng = np.random.default_rng(n)
    a = sample(rng, (n, 3), dtype)
    s = LAYOUTS[layout](a, dtype).sum()
    assert s.shape == () and s.dtype == SUM_TYPE[dtype]
    exact = math.fsum(a.astype(np.float64).ravel())
    # Any grouping of double additions is allowed; float32 then rounds once.
    slack = 1e-13 * float(np.abs(a.astype(np.float64)).sum())
    if dtype == F:
        slack += abs(exact) * 2.0**-24
    assert abs(s.item() - exact) <= slack


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("n", [1, 5, 17, 1000])
def test_whole_prod(dtype, layout, n):
    rng = np.random.default_rng(n)
    if dtype in (F, D):
        a = (rng.uniform(0.5, 1.5, (n, 3)) * rng.choice([-1, 1], (n, 3))).astype(np_dtype(dtype))
    elif dtype == B:
        a = rng.random((n, 3)) < (0.5 if n < 5 else 0.999)
    else:
        a = rng.integers(-4, 5, (min(n, 4), 3)).astype(np_dtype(dtype))  # stays exact in int32
    p = LAYOUTS[layout](a, dtype).prod()
    assert p.shape == () and p.dtype == dtype
    if dtype == B:
        assert p.item() is bool(a.all())
    elif dtype in (I, L):
        assert p.item() == math.prod(int(v) for v in a.ravel())
    else:
        exact = math.prod(float(v) for v in a.ravel())
        rel = 2.0**-23 if dtype == F else 1e-12
        assert p.item() == pytest.approx(exact, rel=rel)


def test_whole_sum_accumulates_in_double():
    # float32 running sums would lose the small terms against the first one.
    t = vorta.tensor([2.0**24] + [1.0] * 64, dtype=F)
    assert t.sum().item() == 2.0**24 + 64
    # int32 sums in double, then truncates and saturates into int32.
    assert vorta.tensor([2**31 - 1, 10, -20], dtype=I).sum().item() == 2**31 - 11
    assert vorta.tensor([2**31 - 1, 10], dtype=I).sum().item() == 2**31 - 1
    assert vorta.tensor([0.25] * 10, dtype=D).prod().item() == 0.25**10


@pytest.mark.parametrize("dt,value", [(F, 0.0), (D, 0.0), (I, 0), (L, 0), (B, 0)])
def test_empty_whole_reductions(dt, value):
    t = vorta.zeros(0, 3, dtype=dt)
    assert t.sum().item() == value and t.sum().dtype == SUM_TYPE[dt]
    assert t.prod().item() == 1 and t.prod().dtype == dt
    assert t.all().item() is True and t.any().item() is False
    for name in ("max", "min"):
        with pytest.raises(RuntimeError, match=f"^cannot perform {name} on empty tensor$"):
            getattr(t, name)()


def sequential_dim_sum(a, dim, out_np_type):
    """Adds the slices along dim one by one, in the output type, as row-major order does."""
    a = np.moveaxis(a, dim, 0)
    out = np.zeros(a.shape[1:], out_np_type)
    for r in range(a.shape[0]):
        out = (out + a[r].astype(out_np_type)).astype(out_np_type)
    return out


@pytest.mark.parametrize("shape", [(37, 19, 5), (11, 300), (1, 9), (8, 3), (300, 1)])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_sum_along_dim_in_output_type_and_order(dtype, shape, layout):
    rng = np.random.default_rng(sum(shape))
    a = sample(rng, shape, dtype)
    if layout == "transposed":
        a = a.reshape(shape[0], -1)
    t = LAYOUTS[layout](a, dtype)
    out_type = np_dtype(SUM_TYPE[dtype])
    for dim in range(a.ndim):
        got = t.sum(dim)
        assert got.dtype == SUM_TYPE[dtype]
        np.testing.assert_array_equal(to_numpy(got), sequential_dim_sum(a, dim, out_type))


def test_float32_dim_sum_accumulates_in_float32():
    t = vorta.tensor([[2.0**24, 2.0**24], [1.0, 1.0], [1.0, 1.0]], dtype=F)
    assert t.sum(0).tolist() == [2.0**24, 2.0**24]  # each 1 is lost against 2^24
    assert t.sum().item() == 2.0**25 + 4  # the whole sum runs in double


def test_integer_dim_sums_wrap_around():
    # int32 sums wrap in two's complement instead of overflowing.
    t = vorta.tensor([[2**31 - 1, 5], [1, 5]], dtype=I)
    assert t.sum(0).tolist() == [-2**31, 10]
    assert t.t().sum(1).tolist() == [-2**31, 10]
    # int64 elements are read through double, so beyond 2^53 they are rounded before adding.
    big = vorta.tensor([[2**53 + 1]], dtype=L)
    assert big.sum(0).item() == 2**53


@pytest.mark.parametrize("shape,dim,keepdim,out", [
    ((2, 3), 1, False, (2,)), ((2, 3), 1, True, (2, 1)), ((2, 3), -1, False, (2,)),
    ((2, 3), 0, True, (1, 3)), ((2, 3), -2, False, (3,)), ((4,), 0, False, ()),
    ((4,), 0, True, (1,)), ((0, 3), 0, False, (3,)), ((3, 0), 0, False, (0,)),
    ((2, 0, 3), 1, True, (2, 1, 3)),
])
def test_dim_sum_shapes(shape, dim, keepdim, out):
    t = vorta.ones(*shape)
    s = t.sum(dim, keepdim)
    assert s.shape == out
    assert s.tolist() == vorta.full(out, float(shape[dim])).tolist()
    assert t.sum(dim=dim, keepdim=keepdim).shape == out


@pytest.mark.parametrize("shape,dim", [((2, 3), 2), ((2, 3), -3), ((), 0), ((), -1), ((4,), 1)])
@pytest.mark.parametrize("method", ["sum", "mean"])
def test_dim_out_of_range(shape, dim, method):
    with pytest.raises(IndexError, match="^dim out of range$"):
        getattr(vorta.zeros(*shape), method)(dim)


def test_dim_must_be_an_integer():
    with pytest.raises(TypeError):
        vorta.zeros(2, 3).sum(1.0)


@pytest.mark.parametrize("values,dt,expected", [
    ([1, 2], I, 1),           # integer means truncate
    ([1] * 49, I, 0),         # 49 * (1 / 49) is just below 1
    ([1, 2], F, 1.5),
    ([True, True, False, True], B, 0),  # bool means are int64: 3 * (1/4) truncates
    ([], F, None),            # 0 / 0
])
def test_mean(values, dt, expected):
    m = vorta.tensor(values, dtype=dt).mean()
    assert m.shape == () and m.dtype == SUM_TYPE[dt]
    if expected is None:
        assert math.isnan(m.item())
    else:
        assert m.item() == expected


def test_mean_along_dim():
    t = vorta.tensor([[1, 2], [3, 4]], dtype=F)
    assert t.mean(0).tolist() == [2.0, 3.0]
    assert t.mean(dim=1, keepdim=True).tolist() == [[1.5], [3.5]]
    assert vorta.tensor([[1, 2], [4, 4]], dtype=I).mean(0).tolist() == [2, 3]


@pytest.mark.parametrize("dt", [F, D])
def test_var_and_std_against_numpy(dt):
    rng = np.random.default_rng(4)
    a = rng.standard_normal((40, 7)).astype(np_dtype(dt)) * 3 + 1
    t = from_numpy(a, dt)
    rel = 1e-5 if dt == F else 1e-12
    for unbiased, ddof in ((True, 1), (False, 0)):
        v, s = t.var(unbiased), t.std(unbiased=unbiased)
        assert v.dtype == dt and v.shape == () and s.dtype == dt
        assert v.item() == pytest.approx(a.astype(np.float64).var(ddof=ddof), rel=rel)
        assert s.item() == pytest.approx(a.astype(np.float64).std(ddof=ddof), rel=rel)


def test_var_edge_cases():
    t = vorta.tensor([1, 2, 3, 4], dtype=D)
    assert t.var().item() == pytest.approx(5 / 3)
    assert t.var(unbiased=False).item() == 1.25
    assert t.std().item() == pytest.approx(math.sqrt(5 / 3))
    assert vorta.tensor([3.5]).var().item() == 0.0
    for unbiased in (True, False):
        assert vorta.zeros(0).var(unbiased).item() == 0.0
    # Integer variance uses the truncated mean and stays integer: mean([1, 2]) = 1,
    # deviations 0 and 1, unbiased variance 1.
    v = vorta.tensor([1, 2], dtype=I).var()
    assert v.dtype == I and v.item() == 1
    assert vorta.tensor([True, False], dtype=B).var().dtype == L


@pytest.mark.parametrize("values,dt", [
    ([0.1, 0.7, 1e8, -3.3, 2.5e-3, 7.0], F),
    ([0.1, 0.7, 1e300, -3.3, 2.5e-3, 7.0, 1e-300], D),
    ([2 ** 31 - 1, -2 ** 31, 5, 60000, -70000], I),  # deviations and squares saturate
    ([2 ** 53 + 1, 3, -7, 2 ** 40], L),
    ([True, False, True, True], B),
])
@pytest.mark.parametrize("unbiased", [True, False])
def test_var_equals_its_elementwise_building_blocks(values, dt, unbiased):
    # var is the truncated or rounded mean, the deviations and their squares stored in the
    # input's type, a sum, and a scalar division: every step's rounding must show.
    t = vorta.tensor(values, dtype=dt)
    n = t.numel()
    m = t.sum().div(float(n)).item()
    d = t.sub(float(m))
    expected = d.mul(d).sum().div(float(n - 1 if unbiased else n))
    got = t.var(unbiased)
    assert got.dtype == expected.dtype
    assert got.item() == expected.item() or (math.isnan(got.item()) and math.isnan(expected.item()))


@pytest.mark.parametrize("values,mx,mn", [
    ([math.nan, 1.0, 3.0], 3.0, 1.0),
    ([2.0, math.nan, 1.0], 2.0, 1.0),
    ([math.nan, math.nan], math.nan, math.nan),
    ([math.inf, -math.inf, math.nan], math.inf, -math.inf),
    ([-5.0], -5.0, -5.0),
])
@pytest.mark.parametrize("dt", [F, D])
def test_max_min_nan_rules(values, mx, mn, dt):
    t = vorta.tensor(values, dtype=dt)
    for got, want in ((t.max(), mx), (t.min(), mn)):
        assert got.dtype == dt and got.shape == ()
        if math.isnan(want):
            assert math.isnan(got.item())
        else:
            assert got.item() == want


@pytest.mark.parametrize("n", [2, 17, 40, 1001])
@pytest.mark.parametrize("dt", [F, D, I, L])
def test_max_min_long_inputs(n, dt):
    rng = np.random.default_rng(n)
    a = sample(rng, (n,), dt)
    if dt in (F, D):
        a[rng.random(n) < 0.3] = np.nan
        a[0] = np.nan  # the fold starts from a NaN
    for layout in LAYOUTS.values():
        t = layout(a.reshape(1, n), dt)
        np.testing.assert_array_equal(t.max().item(), np.fmax.reduce(a))
        np.testing.assert_array_equal(t.min().item(), np.fmin.reduce(a))


@pytest.mark.parametrize("values,name,expected_sign", [
    ([-0.0] + [0.0] * 40, "max", True),     # the first of equal extremes is kept
    ([0.0] * 20 + [-0.0] * 21, "max", False),
    ([math.nan, -1.0] + [0.0] * 16 + [-0.0], "max", False),
    ([0.0] + [-0.0] * 40, "min", False),
    ([1.0] * 19 + [-0.0, 0.0], "min", True),
])
def test_signed_zero_extremes_follow_a_sequential_fold(values, name, expected_sign):
    for dt in (F, D):
        got = getattr(vorta.tensor(values, dtype=dt), name)().item()
        assert got == 0.0 and (math.copysign(1.0, got) < 0) == expected_sign


def test_integer_and_bool_extremes():
    t = vorta.tensor([3, -2**31, 2**31 - 1, 0], dtype=I)
    assert (t.max().item(), t.min().item()) == (2**31 - 1, -2**31)
    # int64 extremes are carried as doubles.
    assert vorta.tensor([2**53 + 1, 0], dtype=L).max().item() == 2**53
    b = vorta.tensor([False, True], dtype=B)
    assert b.max().dtype == B and b.max().item() is True and b.min().item() is False
    assert vorta.tensor([True, True], dtype=B).min().item() is True


@pytest.mark.parametrize("values,all_,any_", [
    ([1.0, math.nan], True, True),
    ([0.0, -0.0], False, False),
    ([-0.0, 2.0], False, True),
    ([], True, False),
])
def test_all_any_truth_rules(values, all_, any_):
    for dt in (F, D):
        t = vorta.tensor(values, dtype=dt)
        assert t.all().dtype == B and t.all().shape == ()
        assert t.all().item() is all_ and t.any().item() is any_


@pytest.mark.parametrize("pos", [0, 1023, 1024, 2999])
def test_all_any_find_a_single_element_anywhere(dtype, pos):
    zeros = vorta.zeros(3000, dtype=dtype)
    ones = vorta.ones(3000, dtype=dtype)
    zeros[pos] = 1
    ones[pos] = 0
    assert zeros.any().item() is True and zeros.all().item() is False
    assert ones.all().item() is False and ones.any().item() is True
    assert vorta.ones(3000, dtype=dtype).all().item() is True
    assert vorta.zeros(3000, dtype=dtype).any().item() is False


def test_reductions_leave_input_unchanged():
    t = vorta.tensor([[3.0, -1.0], [2.0, 5.0]])
    before = t.tolist()
    for call in (t.sum, t.mean, t.max, t.min, t.prod, t.var, t.std, t.all, t.any,
                 lambda: t.sum(0), lambda: t.mean(1, True)):
        call()
    assert t.tolist() == before
