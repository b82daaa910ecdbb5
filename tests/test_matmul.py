"""Matrix multiplication: result types, per-step rounding in ascending k, layouts and errors."""
import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype, to_numpy

FLOATING = {vorta.float32: np.float32, vorta.float64: np.float64}
PROMOTION = [vorta.float64, vorta.float32, vorta.int64, vorta.int32, vorta.bool]


def promote(a, b):
    return next(d for d in PROMOTION if d in (a, b))


def from_numpy(arr, dt):
    return vorta.tensor(arr.tolist(), dtype=dt)


def reference(a, b, rt):
    """z = z + a[i, k] * b[k, j] for ascending k, rounded to the result type after each step.

    Same-type floating operands compute in that type; every other case computes each step in
    double and converts the running value to the result type.
    """
    m, n = a.shape[0], b.shape[1]
    if rt in FLOATING and a.dtype == b.dtype == FLOATING[rt]:
        z = np.zeros((m, n), FLOATING[rt])
        for k in range(a.shape[1]):
            z = z + a[:, k:k + 1] * b[k]
        return z
    ad, bd = a.astype(np.float64), b.astype(np.float64)
    z = np.zeros((m, n), np.float64)
    for k in range(a.shape[1]):
        z = z + ad[:, k:k + 1] * bd[k]
        if rt == vorta.bool:
            z = (z != 0).astype(np.float64)
        elif rt in (vorta.int32, vorta.int64):
            z = np.trunc(z)
        elif rt == vorta.float32:
            z = z.astype(np.float32).astype(np.float64)
    return z.astype(np_dtype(rt))


def operand(rng, shape, dt):
    if dt == vorta.bool:
        return rng.random(shape) < 0.5
    if dt in (vorta.int32, vorta.int64):
        return rng.integers(-50, 50, shape).astype(np_dtype(dt))
    # Magnitudes spread over many binades, so any change of summation order or a fused
    # multiply-add changes the rounded result.
    vals = rng.standard_normal(shape) * 10.0 ** rng.integers(-4, 5, shape)
    return vals.astype(np_dtype(dt))


@pytest.mark.parametrize("da", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("db", DTYPES, ids=lambda d: d.name)
def test_every_type_pair(da, db):
    rng = np.random.default_rng(hash((da.value, db.value)) % 1000)
    a, b = operand(rng, (4, 7), da), operand(rng, (7, 5), db)
    rt = promote(da, db)
    z = from_numpy(a, da) @ from_numpy(b, db)
    assert z.dtype == rt and z.shape == (4, 5) and z.is_contiguous
    np.testing.assert_array_equal(to_numpy(z), reference(a, b, rt))


# Shapes around the fast route's tiles and blocks: ragged row/column edges, several k-blocks,
# several packed column blocks, a single row or column, and products large enough to be split
# over threads (with a ragged split of the rows).
@pytest.mark.parametrize("dt", list(FLOATING), ids=lambda d: d.name)
@pytest.mark.parametrize("m,k,n", [
    (1, 1, 1), (6, 16, 16), (13, 300, 37), (7, 520, 3), (1, 40, 1100), (20, 3, 530), (50, 1, 1),
    (150, 600, 400), (61, 1100, 500),
])
def test_floating_route_sums_in_ascending_k(dt, m, k, n):
    rng = np.random.default_rng(m * 10007 + k * 101 + n)
    a, b = operand(rng, (m, k), dt), operand(rng, (k, n), dt)
    z = from_numpy(a, dt).matmul(from_numpy(b, dt))
    np.testing.assert_array_equal(to_numpy(z), reference(a, b, dt))


def test_floating_route_special_values():
    a = np.array([[np.inf, 1.0, -1.0], [np.nan, 0.0, 2.0], [-0.0, -0.0, -0.0], [1.0, 1.0, 10.0]],
                 np.float32)
    b = np.array([[1.0, 0.0], [2.0, -5.0], [3.0, 1e38]], np.float32)
    z = to_numpy(from_numpy(a, vorta.float32) @ from_numpy(b, vorta.float32))
    with np.errstate(invalid="ignore", over="ignore"):
        ref = reference(a, b, vorta.float32)
    np.testing.assert_array_equal(z, ref)  # NaN positions, overflow to inf
    assert np.isinf(z[3, 1]) and np.isnan(z[0, 1])
    assert not np.signbit(z[2]).any()  # 0 + (-0 * x) is +0


def test_general_route_rounds_after_every_step():
    # float32 x int64 sums in double but stores float32 after each step: 2^24 + 1 rounds back to
    # 2^24 twice, where one rounding at the end would keep 2^24 + 2.
    a = vorta.tensor([[1.0, 1.0, 1.0]], dtype=vorta.float32)
    b = vorta.tensor([[2**24], [1], [1]], dtype=vorta.int64)
    assert (a @ b).item() == 2.0**24
    # int64 goes through double too, so beyond 2^53 each step is rounded.
    c = vorta.tensor([[2**53, 1, 1]], dtype=vorta.int64)
    ones = vorta.ones(3, 1, dtype=vorta.int64)
    assert (c @ ones).item() == 2**53


def test_bool_product_is_or_of_ands():
    a = np.array([[True, False], [False, False], [True, True]])
    b = np.array([[False, True, True], [True, False, True]])
    z = from_numpy(a, vorta.bool) @ from_numpy(b, vorta.bool)
    assert z.dtype == vorta.bool
    np.testing.assert_array_equal(to_numpy(z), (a.astype(int) @ b.astype(int)) > 0)


@pytest.mark.parametrize("dt", list(FLOATING) + [vorta.int64], ids=lambda d: d.name)
def test_non_contiguous_operands(dt):
    rng = np.random.default_rng(5)
    a, b = operand(rng, (9, 20), dt), operand(rng, (11, 20), dt)
    va = from_numpy(a.T.copy(), dt).t()  # (9, 20) view with strides (1, 9)
    vb = from_numpy(b, dt).t()           # (20, 11) transposed view
    assert not va.is_contiguous and not vb.is_contiguous
    z = va @ vb
    np.testing.assert_array_equal(to_numpy(z), to_numpy(va.contiguous() @ vb.contiguous()))
    np.testing.assert_array_equal(to_numpy(z), reference(a, b.T, dt))


@pytest.mark.parametrize("sa,sb,out", [((2, 0), (0, 3), (2, 3)), ((0, 3), (3, 4), (0, 4)),
                                       ((3, 2), (2, 0), (3, 0))])
@pytest.mark.parametrize("dt", [vorta.float32, vorta.int32], ids=lambda d: d.name)
def test_empty_dimensions(sa, sb, out, dt):
    z = vorta.ones(*sa, dtype=dt) @ vorta.ones(*sb, dtype=dt)
    assert z.shape == out and z.dtype == dt
    assert to_numpy(z).sum() == 0


@pytest.mark.parametrize("sa,sb,message", [
    ((3,), (3, 2), "matmul expects 2D tensors"),
    ((2, 3), (3,), "matmul expects 2D tensors"),
    ((1, 2, 3), (3, 2), "matmul expects 2D tensors"),
    ((2, 3, 4), (5, 6), "matmul expects 2D tensors"),  # the rank check comes first
    ((2, 3), (2, 3), "Matrix inner dimensions must match"),
])
def test_shape_errors(sa, sb, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        vorta.zeros(*sa) @ vorta.zeros(*sb)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        vorta.zeros(*sa).matmul(vorta.zeros(*sb))


def test_non_tensor_operands_are_type_errors():
    t = vorta.ones(2, 2)
    with pytest.raises(TypeError):
        t @ 2.0
    with pytest.raises(TypeError):
        2.0 @ t
    with pytest.raises(TypeError):
        t.matmul([[1.0, 0.0], [0.0, 1.0]])
