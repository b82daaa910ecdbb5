"""Reductions along one dimension and the arg forms: max, min, prod, all, any, argmax, argmin
against NumPy over the element types and layouts, the NaN and tie rules, shapes and errors."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

F, D, I, L, B = vorta.float32, vorta.float64, vorta.int32, vorta.int64, vorta.bool
RNG = np.random.default_rng(20)


def values(shape, dt, ties=False):
    """A writable array of dt (also for shape ()); with ties, few distinct values, so extremes
    repeat within a slice."""
    return np.array(some_values(shape, dt, ties))


def some_values(shape, dt, ties):
    if dt == B:
        return RNG.random(shape) < 0.5
    if dt in (I, L):
        hi = 4 if ties else 10**6
        return RNG.integers(-hi, hi, shape).astype(np_dtype(dt))
    if ties:
        return RNG.integers(-3, 3, shape).astype(np_dtype(dt))
    return RNG.standard_normal(shape).astype(np_dtype(dt))


def factors(shape, dt):
    """Values whose float products stay finite and round differently in another order."""
    if dt in (F, D):
        return (RNG.uniform(0.5, 1.5, shape) * RNG.choice([-1, 1], shape)).astype(np_dtype(dt))
    if dt in (I, L):
        return RNG.integers(-5, 6, shape).astype(np_dtype(dt))  # wraps around in int32
    return RNG.random(shape) < 0.8


# (name, base shape, view of the base): the tensor shares the view's memory through from_numpy.
LAYOUTS = [
    ("contiguous", (5, 7), lambda a: a),
    ("transposed", (7, 5), lambda a: a.T),
    ("step-sliced", (10, 21), lambda a: a[::2, 1::3]),
    ("permuted 3-d", (4, 5, 6), lambda a: a.transpose(2, 0, 1)),
    ("long rows", (3, 300), lambda a: a),
    ("long columns", (300, 3), lambda a: a),
    ("transposed long rows", (300, 4), lambda a: a.T),
]


def sequential_prod(a, axis):
    """Multiplies the slices along axis one by one in the array's own type, as index order does."""
    a = np.moveaxis(a, axis, 0)
    if a.dtype == np.bool_:
        return np.logical_and.reduce(a, axis=0)
    out = np.ones(a.shape[1:], a.dtype)
    with np.errstate(over="ignore"):
        for r in range(a.shape[0]):
            out = (out * a[r]).astype(a.dtype)
    return out


ORACLES = {
    "max": lambda a, d: np.fmax.reduce(a, axis=d),
    "min": lambda a, d: np.fmin.reduce(a, axis=d),
    "argmax": lambda a, d: np.argmax(a, axis=d),
    "argmin": lambda a, d: np.argmin(a, axis=d),
    "prod": sequential_prod,
    "all": lambda a, d: np.all(a, axis=d),
    "any": lambda a, d: np.any(a, axis=d),
}
RESULT_TYPE = {"argmax": lambda dt: L, "argmin": lambda dt: L, "all": lambda dt: B, "any": lambda dt: B}


@pytest.mark.parametrize("name", list(ORACLES))
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("layout", LAYOUTS, ids=[n for n, _, _ in LAYOUTS])
def test_along_dim_against_numpy(layout, dt, name):
    _, shape, view = layout
    base = factors(shape, dt) if name == "prod" else values(shape, dt, ties=name.startswith("arg"))
    a = view(base)
    t = vorta.from_numpy(a)
    want_type = RESULT_TYPE.get(name, lambda d: d)(dt)
    for d in range(-a.ndim, a.ndim):
        for keepdim in (False, True):
            got = getattr(t, name)(d, keepdim)
            want = ORACLES[name](a, d)
            if keepdim:
                want = np.expand_dims(want, d)
            assert got.dtype == want_type and got.shape == want.shape, (d, keepdim)
            np.testing.assert_array_equal(got.numpy(), want.astype(np_dtype(want_type)), err_msg=str(d))


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("shape,view", [
    ((6, 7), lambda a: a.T),
    ((4, 9, 5), lambda a: a[:, ::2].transpose(1, 2, 0)),
    ((250,), lambda a: a[::3]),
    ((), lambda a: a),
])
def test_flat_arg_indexes_row_major_order(dt, shape, view):
    a = view(values(shape, dt, ties=True))
    t = vorta.from_numpy(a)
    for name in ("argmax", "argmin"):
        got = getattr(t, name)()
        assert got.dtype == L and got.shape == ()
        assert got.item() == getattr(np, name)(a)
        kept = getattr(t, name)(keepdim=True)
        assert kept.shape == (1,) * a.ndim and kept.numpy().ravel().tolist() == [got.item()]


@pytest.mark.parametrize("dt", [F, D], ids=lambda d: d.name)
@pytest.mark.parametrize("row,mx,amax,mn,amin", [
    ([math.nan, 1.0, 3.0], 3.0, 2, 1.0, 1),
    ([2.0, math.nan, 1.0], 2.0, 0, 1.0, 2),
    ([math.nan, math.nan, math.nan], math.nan, 0, math.nan, 0),
    ([math.nan, -math.inf, math.inf], math.inf, 2, -math.inf, 1),
    ([1.0, 5.0, math.nan, 5.0], 5.0, 1, 1.0, 0),
])
def test_nan_is_passed_over_as_in_whole_max(dt, row, mx, amax, mn, amin):
    # Rows of the NaN case, as a column too, so both the run and the across-rows folds see it.
    t = vorta.tensor([row, [0.0] * len(row)], dtype=dt)
    for m in (t, t.t().contiguous().t()):
        assert m.argmax(1).tolist()[0] == amax and m.argmin(1).tolist()[0] == amin
        for got, want in ((m.max(1).tolist()[0], mx), (m.min(1).tolist()[0], mn)):
            assert got == want or (math.isnan(got) and math.isnan(want))


@pytest.mark.parametrize("row,name,index,negative", [
    ([-0.0, 0.0, -1.0], "max", 0, True),
    ([0.0, -0.0, -1.0], "max", 0, False),
    ([1.0, 0.0, -0.0], "min", 1, False),
    ([1.0, -0.0, 0.0], "min", 1, True),
])
def test_equal_zeros_give_the_first(row, name, index, negative):
    for dt in (F, D):
        t = vorta.tensor([row], dtype=dt)
        for m in (t, t.t().contiguous().t()):
            v = getattr(m, name)(1).tolist()[0]
            assert v == 0.0 and (math.copysign(1.0, v) < 0) == negative
            assert getattr(m, "arg" + name)(1).tolist() == [index]


@pytest.mark.parametrize("dt", [F, D, L], ids=lambda d: d.name)
@pytest.mark.parametrize("places", [
    [40, 33],            # the later lane holds the earlier index
    [999, 64, 5],
    [17, 18, 900, 17_000],
    [15_000, 12_000],    # both past the first band of a long column
])
def test_first_of_equal_extremes_in_long_runs_and_columns(dt, places):
    # Equal maxima (and minima) spread over lanes, blocks and bands: the first index wins,
    # in a packed run and down a long column alike. int64 2^53 and 2^53 + 1 read as equal.
    n = 20_000
    big, small = (2**53, 2**53 + 1) if dt == L else (7.0, 7.0)
    row = np.where(np.arange(n) % 2 == 0, 1, -1).astype(np_dtype(dt))
    for k, at in enumerate(places):
        row[at] = big if k % 2 == 0 else small
    first = min(places)
    if dt != L:
        row[: first // 2] = np.nan  # NaN in front is passed over
    cols = np.repeat(row[:, None], 64, axis=1)
    for t, dim in ((vorta.from_numpy(row[None, :].copy()), 1), (vorta.from_numpy(cols), 0)):
        assert set(t.argmax(dim).numpy().ravel().tolist()) == {first}
        neg = vorta.from_numpy(-t.numpy())
        assert set(neg.argmin(dim).numpy().ravel().tolist()) == {first}


@pytest.mark.parametrize("name,first,later,want_negative", [
    ("max", -0.0, 0.0, True),
    ("max", 0.0, -0.0, False),
    ("min", 0.0, -0.0, False),
])
def test_equal_zeros_across_bands_give_the_first(name, first, later, want_negative):
    # A long column whose extreme is a zero, the two signs in different bands of rows.
    col = np.full((20_000, 64), -1.0 if name == "max" else 1.0)
    col[:3_000] = np.nan
    col[5_000], col[15_000] = first, later
    t = vorta.from_numpy(col)
    got = getattr(t, name)(0).numpy()
    assert (got == 0).all() and (np.signbit(got) == want_negative).all()
    assert (getattr(t, "arg" + name)(0).numpy() == 5_000).all()


@pytest.mark.parametrize("name", ["max", "min"])
def test_int64_extremes_round_as_whole_max_and_index_an_equal_element(name):
    # 2^53 + 1 reads as 2^53: the extreme carried as a double is 2^53, and the index points at
    # the first element equal to it.
    rows = [[2**53, 2**53 + 1, 3], [-(2**53) - 1, -(2**53), 0], [5, 2**62 + 1, 2**62]]
    t = vorta.from_numpy(np.array(rows, dtype=np.int64))
    got = getattr(t, name)(1).numpy().tolist()
    idx = getattr(t, "arg" + name)(1).numpy().tolist()
    for r, row in enumerate(rows):
        assert got[r] == int(getattr(t[r], name)().numpy())
        assert float(row[idx[r]]) == float(got[r])
        assert all(float(v) != float(got[r]) for v in row[:idx[r]])


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("shape,dim", [
    ((3, 200_003), 1),      # few long runs, each cut across the cores
    ((40_000, 5), 0),       # long columns folded across rows of outputs
    ((20_000, 64), 0),      # long columns cut into bands of rows, met in order
    ((2_000, 300), 1),      # many runs shared out by outputs
    ((300_001,), 0),
])
def test_large_inputs_on_several_cores(dt, shape, dim):
    a = values(shape, dt, ties=True)
    if dt in (F, D):
        # The first pieces of each run hold nothing but NaN.
        np.moveaxis(a, dim, 0)[: min(20_000, shape[dim] // 2)] = np.nan
    t = vorta.from_numpy(a)
    for name in ("max", "min", "all", "any"):
        np.testing.assert_array_equal(getattr(t, name)(dim).numpy(), ORACLES[name](a, dim))
    for name, fill in (("argmax", -np.inf), ("argmin", np.inf)):
        # NaN loses to every number here, as -inf would for argmax (the data has no infinities).
        oracle = np.where(np.isnan(a), fill, a) if dt in (F, D) else a
        np.testing.assert_array_equal(getattr(t, name)(dim).numpy(), ORACLES[name](oracle, dim))
        if len(shape) == 1:
            assert getattr(t, name)().item() == getattr(np, name)(oracle)


def test_prod_accumulates_in_the_element_type():
    t = vorta.tensor([[2.0**100, 2.0**100], [2.0**100, 1.0], [2.0**-100, 1.0]], dtype=F)
    assert t.prod(0).tolist() == [math.inf, 2.0**100]  # float32 overflows before the last factor
    assert t.t().prod(1).tolist() == [math.inf, 2.0**100]
    assert vorta.tensor([[65536, 3], [65536, 5]], dtype=I).prod(0).tolist() == [0, 15]  # wraps
    assert vorta.tensor([[True, True], [False, True]], dtype=B).prod(0).tolist() == [False, True]
    assert vorta.tensor([[True, True]], dtype=B).prod(1).dtype == B


@pytest.mark.parametrize("shape,dim,keepdim,out", [
    ((2, 3), 1, False, (2,)), ((2, 3), -1, True, (2, 1)), ((4,), 0, False, ()),
    ((4,), -1, True, (1,)), ((0, 3), 1, False, (0,)), ((0, 3), 1, True, (0, 1)),
    ((2, 5, 3), 1, True, (2, 1, 3)),
])
@pytest.mark.parametrize("name", list(ORACLES))
def test_shapes(name, shape, dim, keepdim, out):
    t = vorta.ones(*shape)
    assert getattr(t, name)(dim, keepdim).shape == out
    assert getattr(t, name)(dim=dim, keepdim=keepdim).shape == out


@pytest.mark.parametrize("name,identity", [("prod", 1.0), ("all", True), ("any", False)])
def test_empty_reduced_dimension_gives_the_identity(name, identity):
    r = getattr(vorta.zeros(3, 0), name)(1)
    assert r.shape == (3,) and r.tolist() == [identity] * 3


@pytest.mark.parametrize("name", ["max", "min", "argmax", "argmin"])
@pytest.mark.parametrize("shape,dim", [((3, 0), 1), ((0,), 0), ((0, 0), 0), ((2, 0, 4), -2)])
def test_empty_reduced_dimension_raises(name, shape, dim):
    with pytest.raises(RuntimeError, match=f"^cannot perform {name} on empty tensor$"):
        getattr(vorta.zeros(*shape), name)(dim)


@pytest.mark.parametrize("name", ["argmax", "argmin"])
def test_flat_arg_of_empty_tensor_raises(name):
    for keepdim in (False, True):
        with pytest.raises(RuntimeError, match=f"^cannot perform {name} on empty tensor$"):
            getattr(vorta.zeros(2, 0), name)(keepdim=keepdim)


@pytest.mark.parametrize("name", list(ORACLES))
@pytest.mark.parametrize("shape,dim", [((2, 3), 2), ((2, 3), -3), ((), 0), ((), -1), ((0,), 1)])
def test_dim_out_of_range(name, shape, dim):
    # The dim is checked before the length, as sum(dim) checks it.
    with pytest.raises(IndexError, match="^dim out of range$"):
        getattr(vorta.zeros(*shape), name)(dim)


@pytest.mark.parametrize("name", list(ORACLES))
@pytest.mark.parametrize("args", [(1.0,), ("0",), (0, "yes"), ([0],)])
def test_bad_argument_types(name, args):
    with pytest.raises(TypeError):
        getattr(vorta.zeros(2, 3), name)(*args)


@pytest.mark.parametrize("name", ["max", "min", "prod", "all", "any"])
def test_whole_forms_unchanged(name):
    t = vorta.tensor([[3.0, -1.0], [2.0, 0.5]])
    assert getattr(t, name)().shape == ()
    with pytest.raises(TypeError):
        getattr(t, name)(None)


def test_zero_d_arg_and_input_untouched():
    t = vorta.tensor(4.5)
    assert t.argmax().item() == 0 and t.argmin(keepdim=True).shape == ()
    m = vorta.tensor([[3.0, -1.0], [2.0, 5.0]])
    before = m.tolist()
    for name in ORACLES:
        getattr(m, name)(0)
    assert m.tolist() == before


def nan_arg(a, name):
    """The index the arg forms give: the first extreme with NaN passed over, 0 when all NaN."""
    if np.isnan(a).all():
        return 0
    return int(np.nanargmax(a) if name == "argmax" else np.nanargmin(a))


@pytest.mark.parametrize("dt", [F, D], ids=lambda d: d.name)
@pytest.mark.parametrize("n", [16, 31, 32, 33, 63, 64, 65, 79, 127, 128, 129, 1000, 2047, 2048, 3100])
@pytest.mark.parametrize("fill", [
    "random",      # the extreme anywhere, the tail's partial vector included
    "ties_last",   # the extreme twice, the second in the last element
    "zeros",       # -0.0 and 0.0 only: equal keys across every lane
    "zeros_later", # a zero extreme, both signs of it, none in the first lanes
    "infinite",    # the extreme is an infinity, the one the lanes start from
    "nan_front",   # NaN up to the extreme, which sits in the tail
    "nan_only",
])
def test_packed_runs_across_vector_and_tail_boundaries(dt, n, fill):
    # Run lengths about multiples of the vector widths, of four vectors and of the blocks long
    # runs are met in, with extremes placed where lanes, blocks and the masked tail meet.
    rng = np.random.default_rng(n)
    a = rng.standard_normal(n).astype(np_dtype(dt))
    if fill == "ties_last":
        a[n // 3] = a[-1] = 9.0
    elif fill == "zeros":
        a = np.where(rng.random(n) < 0.5, -0.0, 0.0).astype(np_dtype(dt))
    elif fill == "zeros_later":
        a = -np.abs(a) - 1
        at = rng.random(n) < 0.3
        at[: min(n // 2, 40)] = False
        at[n - 1] = True
        a[at] = np.where(rng.random(int(at.sum())) < 0.5, -0.0, 0.0)
    elif fill == "infinite":
        a[:] = -np.inf
        a[n - 2] = np.nan
    elif fill == "nan_front":
        a[: n - 3] = np.nan
    elif fill == "nan_only":
        a[:] = np.nan
    for name in ("argmax", "argmin"):
        b = a if name == "argmax" or fill not in ("infinite", "zeros_later") else -a
        t = vorta.from_numpy(np.stack([b, b[::-1]]))
        want = [nan_arg(b, name), nan_arg(b[::-1], name)]
        assert getattr(t, name)(1).tolist() == want, name
        assert getattr(vorta.from_numpy(b.copy()), name)().item() == want[0], name
        # The extreme itself is the element the index names, to the bit (zero's sign, NaN).
        got = getattr(t, name[3:])(1).numpy()
        assert got.tobytes() == np.array([b[want[0]], b[::-1][want[1]]]).tobytes(), name[3:]


def int64_sum_model(values):
    """Each element read through double (saturating at the int64 limits), summed wrapping."""
    total = 0
    for v in values:
        d = float(int(v))
        total += 2**63 - 1 if d >= 2.0**63 else int(d)
    return (total + 2**63) % 2**64 - 2**63


@pytest.mark.parametrize("dim", [0, 1])
def test_int64_sums_read_every_element_through_double(dim):
    # Rows and columns of small values skip the round trip through double; one large element
    # (2^53 + 1 reads as 2^53, 2^63 - 1 as 2^63 and so saturates) must not, in a group of rows,
    # in the rows after the last group, and in a column.
    rng = np.random.default_rng(8)
    a = rng.integers(-2**40, 2**40, (11, 37))
    a[2, 3] = 2**53 + 1
    a[9, 30] = -(2**53) - 3
    a[5, 20] = 2**63 - 1
    a[6, 20] = 2**62 + 1
    got = vorta.from_numpy(a).sum(dim).numpy().tolist()
    lines = a.T if dim == 0 else a
    assert got == [int64_sum_model(line) for line in lines]
