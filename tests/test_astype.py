"""Tensor.astype: element-type conversion through double, in every layout, with NumPy's copy
rule."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

RNG = np.random.default_rng(11)


def sample(shape, dt):
    """Values every conversion agrees on with NumPy: small integers and halves, in range."""
    n = int(np.prod(shape))
    if dt == vorta.bool:
        values = RNG.random(n) < 0.5
    elif dt in (vorta.float32, vorta.float64):
        values = RNG.integers(-40, 40, n) / 4.0
    else:
        values = RNG.integers(-100, 100, n)
    return values.reshape(shape).astype(np_dtype(dt))


# (name, NumPy array -> the array seen through a vorta view of that layout)
LAYOUTS = [
    ("contiguous", (3, 5), lambda a: (vorta.from_numpy(a), a)),
    ("transposed", (4, 6), lambda a: (vorta.from_numpy(a).t(), a.T)),
    ("stepped", (6, 8), lambda a: (vorta.from_numpy(a[::2, 1::3]), a[::2, 1::3])),
    ("0-d", (), lambda a: (vorta.from_numpy(a), a)),
    ("empty", (0, 3), lambda a: (vorta.from_numpy(a).t(), a.T)),
    # Large enough to be shared out over the pool, and not packed.
    ("large transposed", (600, 700), lambda a: (vorta.from_numpy(a).t(), a.T)),
    # Transposed tiles gathered through a column step, and tiles of several matrices in a row.
    ("large stepped transposed", (300, 1400),
     lambda a: (vorta.from_numpy(a[:, ::2]).t(), a[:, ::2].T)),
    ("large batched transposed", (3, 200, 333),
     lambda a: (vorta.from_numpy(a).transpose(1, 2), a.transpose(0, 2, 1))),
    ("large", (1 << 18,), lambda a: (vorta.from_numpy(a), a)),
]


@pytest.mark.parametrize("layout", LAYOUTS, ids=[name for name, _, _ in LAYOUTS])
@pytest.mark.parametrize("src", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("dst", DTYPES, ids=lambda d: d.name)
def test_astype_matches_numpy(src, dst, layout):
    _, shape, view = layout
    t, a = view(sample(shape, src))
    got = t.astype(dst)
    assert got.dtype == dst and got.shape == a.shape and got.is_contiguous
    np.testing.assert_array_equal(got.numpy(), a.astype(np_dtype(dst)))
    assert got.numpy().tobytes() == np.ascontiguousarray(a.astype(np_dtype(dst))).tobytes()


@pytest.mark.parametrize(
    "values,dst,want",
    [
        ([2.9, -2.9, 0.5, -0.5], vorta.int32, [2, -2, 0, 0]),  # toward zero
        ([1e20, -1e20, math.inf, -math.inf, math.nan], vorta.int32,
         [2**31 - 1, -(2**31), 2**31 - 1, -(2**31), 0]),
        ([1e20, -1e20, math.inf, -math.inf, math.nan], vorta.int64,
         [2**63 - 1, -(2**63), 2**63 - 1, -(2**63), 0]),
        ([0.0, -0.0, 0.25, math.nan, -math.inf], vorta.bool, [False, False, True, True, True]),
        ([1e300, -1e300, 1e-50], vorta.float32, [math.inf, -math.inf, 0.0]),
    ],
)
def test_float_conversions_saturate_and_truncate(values, dst, want):
    got = vorta.tensor(values, dtype=vorta.float64).astype(dst).numpy().tolist()
    assert got == want


def test_int64_goes_through_double():
    big = vorta.from_numpy(np.array([2**53 + 1, -(2**62) - 1]))
    assert big.astype(vorta.float64).tolist() == [2.0**53, -(2.0**62)]
    assert big.astype(vorta.int64).numpy().tolist() == [2**53 + 1, -(2**62) - 1]  # same type: exact
    assert big.astype(vorta.int32).numpy().tolist() == [2**31 - 1, -(2**31)]


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_copy_rule(dt):
    t = vorta.ones(2, 3, dtype=dt)
    assert t.astype(dt, copy=False) is t
    assert t.astype(dtype=dt, copy=False) is t
    for other in [t.astype(dt), t.astype(dt, copy=True)]:
        assert other is not t
        other.zero_()
        assert t.tolist() == [[1.0] * 3] * 2  # its own storage
    changed = next(d for d in DTYPES if d != dt)
    assert t.astype(changed, copy=False).dtype == changed
    # A view keeps being the view: no packing behind copy=False.
    view = t.t()
    assert view.astype(dt, copy=False) is view and not view.is_contiguous


@pytest.mark.parametrize("bad", ["float32", None, np.float32, 0, vorta.device("cpu")], ids=repr)
def test_astype_refuses_other_dtype_objects(bad):
    with pytest.raises(TypeError):
        vorta.zeros(2).astype(bad)


def test_to_still_refuses_a_dtype():
    with pytest.raises(TypeError):
        vorta.zeros(2).to(vorta.float64)
