"""Matrix multiplication: result types, per-step rounding in ascending k, layouts and errors."""
import os
import subprocess
import sys
import textwrap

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
        elif rt == vorta.int32:
            z = np.clip(np.trunc(z), -2.0**31, 2.0**31 - 1)  # stores saturate
        elif rt == vorta.int64:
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


def layout(arr, dt, transposed):
    """arr as a tensor, either contiguous or as the transposed view of its transpose."""
    return from_numpy(arr.T.copy(), dt).t() if transposed else from_numpy(arr, dt)


# Shapes around the kernel's tiles and blocks, for every instruction set's tile: rows 1, 5, 7, 9
# against tiles of 6 and 8 rows; columns 15, 17, 31, 33 against strips of 4 to 32; depths at and
# across the 256-deep k-blocks and the 8-deep register transposes of packing; 193 rows and 513 or
# 1025 columns across the packed blocks; a single row or column; and products large enough to be
# split over threads, in chunks of rows (150 x 400), of rows and columns (20 x 1100, 37 x 1100
# over two column blocks and three k-blocks), with ragged chunks, a single row or column.
@pytest.mark.parametrize("dt", list(FLOATING), ids=lambda d: d.name)
@pytest.mark.parametrize("m,k,n", [
    (1, 1, 1), (6, 16, 16), (13, 300, 37), (7, 520, 3), (1, 40, 1100), (20, 3, 530), (50, 1, 1),
    (150, 600, 400), (61, 1100, 500),
    (5, 255, 17), (7, 256, 31), (9, 257, 33), (8, 512, 32), (16, 513, 15), (193, 40, 65),
    (3, 20, 1025), (2, 20, 513), (20, 600, 1100), (37, 700, 1100), (1, 5000, 1000),
    (1000, 5000, 1),
])
def test_floating_route_sums_in_ascending_k(dt, m, k, n):
    rng = np.random.default_rng(m * 10007 + k * 101 + n)
    a, b = operand(rng, (m, k), dt), operand(rng, (k, n), dt)
    z = from_numpy(a, dt).matmul(from_numpy(b, dt))
    np.testing.assert_array_equal(to_numpy(z), reference(a, b, dt))


# Every instruction set's path, on one CPU and on all, on shapes one below, at and one above the
# tiles (6 or 14 rows by 4 to 32 columns) and the k-blocks the caches give (128 to 512 deep on
# common processors), and across the packed row and column blocks. Each runs in a fresh process
# started with VORTA_SIMD, on the operands this process made.
EDGE_SHAPES = [
    (7, 127, 33), (9, 128, 31), (5, 129, 17), (13, 255, 9), (6, 256, 16), (17, 257, 15),
    (8, 511, 5), (12, 512, 8), (25, 513, 7), (48, 129, 3), (49, 300, 4), (1, 1025, 65),
    (97, 385, 129), (1025, 130, 33), (30, 260, 4097), (200, 257, 100),
    (14, 511, 32), (15, 1025, 33), (29, 1536, 47),
]
EDGE_SCRIPT = textwrap.dedent("""
    import os, sys
    import numpy as np
    if sys.argv[2] == "one":
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import vorta
    types = {"float32": vorta.float32, "float64": vorta.float64}
    operands = np.load(sys.argv[1])
    out = {}
    for name in operands.files:
        if name.startswith("a"):
            a, b = operands[name], operands["b" + name[1:]]
            x = vorta.tensor(a.tolist(), dtype=types[a.dtype.name])
            y = vorta.tensor(b.tolist(), dtype=types[b.dtype.name])
            out["z" + name[1:]] = np.array((x @ y).tolist(), dtype=a.dtype)
    np.savez(sys.argv[1].replace("in.npz", "out.npz"), **out)
""")


@pytest.mark.parametrize("cpus", ["one", "all"])
@pytest.mark.parametrize("level", ["avx512", "avx2", "baseline"])
def test_every_instruction_set_sums_in_ascending_k(tmp_path, level, cpus):
    rng = np.random.default_rng(21)
    operands = {}
    for i, (m, k, n) in enumerate(EDGE_SHAPES):
        for dt in FLOATING:
            key = f"{i}_{dt.name}"
            operands["a" + key] = operand(rng, (m, k), dt)
            operands["b" + key] = operand(rng, (k, n), dt)
    np.savez(tmp_path / "in.npz", **operands)
    env = dict(os.environ, VORTA_SIMD=level, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", EDGE_SCRIPT, str(tmp_path / "in.npz"), cpus],
                          capture_output=True, text=True, timeout=600, env=env)
    assert proc.returncode == 0, proc.stderr
    out = np.load(tmp_path / "out.npz")
    for name in out.files:
        a, b = operands["a" + name[1:]], operands["b" + name[1:]]
        dt = vorta.float32 if a.dtype == np.float32 else vorta.float64
        np.testing.assert_array_equal(out[name], reference(a, b, dt),
                                      err_msg=f"{name}: {a.shape} @ {b.shape}")


# Transposed operands are read in place through their strides, on tile edges and when split
# over threads.
@pytest.mark.parametrize("dt", list(FLOATING), ids=lambda d: d.name)
@pytest.mark.parametrize("ta,tb", [(True, False), (False, True), (True, True)],
                         ids=["At", "Bt", "AtBt"])
@pytest.mark.parametrize("m,k,n", [(9, 257, 33), (7, 30, 15), (150, 300, 70), (20, 300, 700)])
def test_transposed_operands_sum_in_ascending_k(dt, ta, tb, m, k, n):
    rng = np.random.default_rng(m + k + n)
    a, b = operand(rng, (m, k), dt), operand(rng, (k, n), dt)
    z = layout(a, dt, ta) @ layout(b, dt, tb)
    np.testing.assert_array_equal(to_numpy(z), reference(a, b, dt))


# Mixed pairs with a floating result, in every layout: float64 results compute in double on the
# operands' values, float32 x bool in float32; both equal the per-step reference exactly.
@pytest.mark.parametrize("da,db", [
    (vorta.float32, vorta.float64), (vorta.float64, vorta.float32), (vorta.int64, vorta.float64),
    (vorta.float64, vorta.int32), (vorta.bool, vorta.float64), (vorta.float32, vorta.bool),
    (vorta.bool, vorta.float32), (vorta.float32, vorta.int32),
], ids=lambda d: d.name)
@pytest.mark.parametrize("ta,tb", [(False, False), (True, True)], ids=["rows", "transposed"])
def test_mixed_floating_products(da, db, ta, tb):
    rng = np.random.default_rng(hash((da.value, db.value)) % 1000)
    a, b = operand(rng, (13, 300), da), operand(rng, (300, 37), db)
    if da in FLOATING:
        a[0, 0] = np.inf  # times a false or zero element: NaN
    z = layout(a, da, ta) @ layout(b, db, tb)
    with np.errstate(invalid="ignore"):
        ref = reference(a, b, promote(da, db))
    np.testing.assert_array_equal(to_numpy(z), ref)


# Integer and bool results over ranges whose sums stay exact in float32, stay exact in double,
# or leave both (and int32's range, where every stored step saturates).
@pytest.mark.parametrize("da,db,bound,k", [
    (vorta.int32, vorta.int32, 50, 300),
    (vorta.int32, vorta.int32, 2000, 100),
    (vorta.int32, vorta.int32, 2**16, 3),
    (vorta.int64, vorta.int32, 2**20, 300),
    (vorta.int64, vorta.int64, 2**28, 40),
    (vorta.bool, vorta.int32, 2**14, 260),
    (vorta.bool, vorta.bool, 1, 300),
], ids=str)
@pytest.mark.parametrize("ta,tb", [(False, False), (True, True)], ids=["rows", "transposed"])
def test_integer_products(da, db, bound, k, ta, tb):
    rng = np.random.default_rng(bound + k)

    def ints(shape, dt):
        if dt == vorta.bool:
            return rng.random(shape) < 0.05
        return rng.integers(-bound, bound, shape).astype(np_dtype(dt))

    a, b = ints((11, k), da), ints((k, 35), db)
    z = layout(a, da, ta) @ layout(b, db, tb)
    np.testing.assert_array_equal(to_numpy(z), reference(a, b, promote(da, db)))


@pytest.mark.parametrize("a,b,expected", [
    # 4097^2 + 1 is odd and above 2^24: not a float32 value.
    ([[4097, 1]], [[4097], [1]], 16785410),
    # The sum leaves int32 after the first step: each stored step saturates.
    ([[46341, 46341, -46341]], [[46341], [46341], [46341]], 2**31 - 1 - 46341**2),
], ids=["beyond-float32", "saturating"])
def test_int32_sums_at_the_limits(a, b, expected):
    z = vorta.tensor(a, dtype=vorta.int32) @ vorta.tensor(b, dtype=vorta.int32)
    assert z.dtype == vorta.int32 and z.item() == expected


# Every element's sum starts from +0, also where the result is written without being zero-filled
# first: -0 products give +0, and infinities and NaN propagate, on one thread and split over
# threads.
@pytest.mark.parametrize("dt", list(FLOATING), ids=lambda d: d.name)
@pytest.mark.parametrize("m,k,n", [(9, 5, 33), (200, 300, 150)])
def test_sums_start_from_positive_zero(dt, m, k, n):
    rng = np.random.default_rng(m)
    a, b = operand(rng, (m, k), dt), np.abs(operand(rng, (k, n), dt))
    a[::2] = -0.0
    a[1, 0], a[3, 1] = np.inf, np.nan
    z = to_numpy(from_numpy(a, dt) @ from_numpy(b, dt))
    with np.errstate(invalid="ignore", over="ignore"):
        ref = reference(a, b, dt)
    np.testing.assert_array_equal(z, ref)
    assert not np.signbit(z[::2]).any()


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
