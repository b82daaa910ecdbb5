"""Whole-tensor reductions of strided tensors give, bit for bit, what they give on a packed copy:
every element meets the same partial sum, in the same order, whatever the layout."""
import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

RNG = np.random.default_rng(11)

# Strided NumPy views, shared with vorta through from_numpy: (description, base shape, view).
# The sizes sit around the 16 accumulation lanes, the transposed blocks and the gathered bands.
LAYOUTS = [
    ("transposed 5x7", (5, 7), lambda a: a.T),
    ("transposed 15x17", (15, 17), lambda a: a.T),
    ("transposed 16x16", (16, 16), lambda a: a.T),
    ("transposed 17x33", (17, 33), lambda a: a.T),
    ("transposed 3x1000", (3, 1000), lambda a: a.T),
    ("transposed band edge", (1000, 71), lambda a: a.T),
    ("transposed power-of-two rows", (64, 256), lambda a: a.T),
    ("transposed rows beyond a band", (70000, 2), lambda a: a.T),
    ("transposed, bands on several cores", (1000, 150), lambda a: a.T),
    ("step-sliced transposed, bands on several cores", (300, 1000), lambda a: a[:, ::2].T),
    ("permuted 3-d", (6, 7, 40), lambda a: a.transpose(2, 0, 1)),
    ("permuted 3-d, fastest in the middle", (6, 40, 7), lambda a: a.transpose(0, 2, 1)),
    ("permuted 3-d, reversed", (5, 9, 36), lambda a: a.transpose(2, 1, 0)),
    ("rows interleaved", (20, 2, 100), lambda a: a.transpose(1, 0, 2)),
    ("step-sliced columns", (9, 40), lambda a: a[:, ::2]),
    ("step-sliced long rows", (8, 100), lambda a: a[::2]),
    ("step-sliced short rows", (50, 10), lambda a: a[::2]),
    ("short rows over several pieces", (9000, 10), lambda a: a[::2, 1:]),
    ("step-sliced transposed", (40, 66), lambda a: a[::3].T),
    ("unit dimensions", (1, 9), lambda a: a.T[:, None]),
    ("0-d", (), lambda a: a),
    ("empty", (0, 4), lambda a: a.T),
]
LAYOUT_IDS = [name for name, _, _ in LAYOUTS]


def spread(shape, dt, near_one=False):
    """Values whose sums and products round differently in almost any other order, as a
    writable array (also for shape ())."""
    return np.array(spread_values(shape, dt, near_one))


def spread_values(shape, dt, near_one):
    if dt == vorta.bool:
        return RNG.random(shape) < 0.7
    if dt == vorta.int32:
        return RNG.integers(-2**20, 2**20, shape).astype(np.int32)
    if dt == vorta.int64:
        # Beyond 2**53, so each conversion to double rounds and the order of additions shows.
        return (RNG.integers(-2**8, 2**8, shape) * 2**54 + RNG.integers(-99, 99, shape)).astype(np.int64)
    if near_one:
        return (1.0 + RNG.standard_normal(shape) * 1e-3).astype(np_dtype(dt))
    return (RNG.standard_normal(shape) * 10.0 ** RNG.integers(-6, 7, shape)).astype(np_dtype(dt))


def outcome(fn, t):
    """The result's dtype and exact bytes, or the exception class and message."""
    try:
        r = fn(t)
    except Exception as e:  # noqa: BLE001 - the same failure is part of the same behaviour
        return type(e), str(e)
    return r.dtype, r.shape, np.ascontiguousarray(r.numpy()).tobytes()


REDUCTIONS = {
    "sum": lambda t: t.sum(),
    "mean": lambda t: t.mean(),
    "prod": lambda t: t.prod(),
    "var": lambda t: t.var(),
    "std": lambda t: t.std(False),
    "max": lambda t: t.max(),
    "min": lambda t: t.min(),
    "all": lambda t: t.all(),
    "any": lambda t: t.any(),
    "argmax": lambda t: t.argmax(),
    "argmin": lambda t: t.argmin(keepdim=True),
}
DIM_REDUCTIONS = ["sum", "mean", "max", "min", "prod", "all", "any", "argmax", "argmin"]


def pair(base, view):
    """The strided tensor on base's memory, and a packed tensor with the same values."""
    v = view(base)
    return vorta.from_numpy(v), vorta.from_numpy(np.array(v, order="C"))  # 0-d stays 0-d


@pytest.mark.parametrize("name", list(REDUCTIONS))
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_strided_reduction_matches_packed_copy(layout, dt, name):
    _, shape, view = layout
    base = spread(shape, dt, near_one=name == "prod")
    strided, packed = pair(base, view)
    assert outcome(REDUCTIONS[name], strided) == outcome(REDUCTIONS[name], packed)


@pytest.mark.parametrize("keepdim", [False, True])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_strided_dim_reductions_match_packed_copy(layout, dt, keepdim):
    # Each output folds its elements in index order in the output type, read through the strides.
    _, shape, view = layout
    strided, packed = pair(spread(shape, dt), view)
    for d in range(-strided.ndim, strided.ndim):
        for name in DIM_REDUCTIONS:
            fn = lambda t: getattr(t, name)(d, keepdim)  # noqa: E731
            assert outcome(fn, strided) == outcome(fn, packed), (d, name)


# Row-major positions of special values in a (71, 1000) transposed view: around the first
# band's end and the 16-element blocks, so the extremes must be settled across pieces.
SPECIALS = {
    "NaN head, then numbers": {(0, 0): np.nan, (0, 1): np.nan, (31, 999): 5.0, (32, 0): 5.0},
    "NaN everywhere but one": {"all": np.nan, (70, 998): -3.0},
    "all NaN": {"all": np.nan},
    "negative zero before positive": {"all": -1.0, (5, 17): -0.0, (40, 3): 0.0},
    "positive zero before negative": {"all": -1.0, (5, 17): 0.0, (40, 3): -0.0},
    "zeros as minimum, negative first": {"all": 1.0, (33, 16): -0.0, (33, 15 + 16): 0.0},
    "zeros as minimum, positive first": {"all": 1.0, (2, 999): 0.0, (69, 0): -0.0},
    "zeros behind NaN": {"all": np.nan, (64, 64): 0.0, (64, 65): -0.0},
}


@pytest.mark.parametrize("case", list(SPECIALS))
@pytest.mark.parametrize("dt", [vorta.float32, vorta.float64], ids=lambda d: d.name)
def test_extremes_with_nan_and_signed_zeros(dt, case):
    values = RNG.uniform(-2.0, -1.5, (71, 1000))
    for where, v in SPECIALS[case].items():
        if where == "all":
            values[:] = v
        else:
            values[where] = v
    base = np.ascontiguousarray(values.T).astype(np_dtype(dt))  # the view below reads values
    strided, packed = pair(base, lambda a: a.T)
    for name in ("max", "min", "sum", "prod", "argmax", "argmin"):
        assert outcome(REDUCTIONS[name], strided) == outcome(REDUCTIONS[name], packed), name
    for name in ("max", "min", "argmax", "argmin"):
        for d in (0, 1):
            fn = lambda t: getattr(t, name)(d)  # noqa: E731
            assert outcome(fn, strided) == outcome(fn, packed), (name, d)
