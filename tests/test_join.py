"""cat, stack, split, chunk and where: shapes, copies, conversions and messages."""
import math

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype, to_numpy


def rnd(shape, dt=vorta.float32, seed=0):
    """A tensor with distinct small values, and the NumPy array it equals."""
    a = np.random.default_rng(seed).integers(-50, 50, size=shape).astype(np_dtype(dt))
    return vorta.tensor(a.reshape(-1).tolist(), dtype=dt).reshape(list(shape)), a


@pytest.mark.parametrize(
    "shapes,dim",
    [([(2, 3), (1, 3)], 0), ([(2, 3), (2, 4)], 1), ([(2, 3), (2, 4)], -1), ([(2, 3)], 0),
     ([(2, 0, 3), (2, 2, 3), (2, 1, 3)], 1), ([(0, 3), (0, 3)], 0), ([(4,), (0,), (2,)], 0)],
)
def test_cat_matches_numpy(shapes, dim, dtype):
    pairs = [rnd(s, dtype, seed=i) for i, s in enumerate(shapes)]
    got = vorta.cat([t for t, _ in pairs], dim)
    want = np.concatenate([a for _, a in pairs], axis=dim)
    assert got.shape == want.shape and got.dtype == dtype
    np.testing.assert_array_equal(to_numpy(got), want)


def test_cat_of_views_joins_logical_values_and_copies():
    x, a = rnd((3, 2))
    y, b = rnd((3, 4), seed=1)
    got = vorta.cat((x.t().t(), y.t().reshape(3, 4)), dim=1)
    np.testing.assert_array_equal(to_numpy(got), np.concatenate([a, b.T.reshape(3, 4)], 1))
    got = vorta.cat([x.t(), vorta.zeros(1, 3)])
    np.testing.assert_array_equal(to_numpy(got), np.concatenate([a.T, np.zeros((1, 3))]))
    single = vorta.cat([x])
    single[0, 0] = 1000.0
    assert x.tolist()[0][0] == a[0, 0]


def test_cat_of_mixed_dtypes_converts_to_the_first():
    f = vorta.tensor([1.7, -2.9, 3e10])
    i = vorta.tensor([4, 5], dtype=vorta.int64)
    b = vorta.tensor([0, 2], dtype=vorta.bool)
    got = vorta.cat([i, f, b])
    assert got.dtype == vorta.int64
    assert got.tolist() == [4.0, 5.0, 1.0, -2.0, 30000001024.0, 0.0, 1.0]
    got = vorta.cat([b, f])
    assert got.dtype == vorta.bool and got.tolist() == [0.0, 1.0, 1.0, 1.0, 1.0]
    got = vorta.stack([f[:2], i], 1)
    assert got.dtype == vorta.float32 and got.tolist() == [[1.7000000476837158, 4.0], [-2.9000000953674316, 5.0]]


@pytest.mark.parametrize(
    "shapes,dim,exc,msg",
    [
        ([(2, 3), (2, 4)], 0, RuntimeError, "Sizes of tensors must match except in cat dimension"),
        ([(2, 3), (6,)], 0, RuntimeError, "All tensors must have the same number of dimensions"),
        ([(2, 3), (2, 3)], 2, IndexError, "dim out of range"),
        ([(2, 3), (2, 3)], -3, IndexError, "dim out of range"),
        ([(), ()], 0, IndexError, "dim out of range"),
        ([], 0, RuntimeError, "cat expects a non-empty list of tensors"),
    ],
)
def test_cat_errors(shapes, dim, exc, msg):
    with pytest.raises(exc, match=msg):
        vorta.cat([vorta.zeros(s) for s in shapes], dim)


def test_cat_argument_kinds():
    with pytest.raises(TypeError):
        vorta.cat([vorta.zeros(2), 3.0])


@pytest.mark.parametrize("shape,dim", [((3,), 0), ((3,), 1), ((3,), -1), ((2, 3), -3), ((2, 3), 2), ((), 0)])
def test_stack_matches_numpy(shape, dim):
    pairs = [rnd(shape, seed=i) for i in range(3)]
    got = vorta.stack([t for t, _ in pairs], dim=dim)
    want = np.stack([a for _, a in pairs], axis=dim)
    assert got.shape == want.shape
    np.testing.assert_array_equal(to_numpy(got), want)


@pytest.mark.parametrize(
    "shapes,dim,exc,msg",
    [
        ([(3,), (4,)], 0, RuntimeError, "Sizes of tensors must match except in cat dimension"),
        ([(3,), (3, 1)], 0, RuntimeError, "All tensors must have the same number of dimensions"),
        ([(3,), (3,)], 2, IndexError, "dim out of range"),
        ([(3,), (3,)], -3, IndexError, "dim out of range"),
        ([], 0, RuntimeError, "stack expects a non-empty list of tensors"),
    ],
)
def test_stack_errors(shapes, dim, exc, msg):
    with pytest.raises(exc, match=msg):
        vorta.stack([vorta.zeros(s) for s in shapes], dim)


@pytest.mark.parametrize(
    "shape,size,dim",
    [((5, 2), 2, 0), ((5, 2), 10, 0), ((5, 2), 1, 1), ((2, 7, 3), 3, 1), ((2, 7, 3), 2, -1), ((0, 3), 2, 0), ((3, 0), 2, 0)],
)
@pytest.mark.parametrize("transposed", [False, True])
def test_split_matches_numpy(shape, size, dim, transposed):
    t, a = rnd(shape)
    if transposed and len(shape) == 2:
        t, a = t.t(), a.T
    pieces = vorta.split(t, size, dim)
    n = a.shape[dim]
    want = [np.take(a, range(s, min(s + size, n)), axis=dim) for s in range(0, n, size)]
    assert [p.shape for p in pieces] == [w.shape for w in want]
    for p, w in zip(pieces, want):
        assert p.is_contiguous
        np.testing.assert_array_equal(to_numpy(p), w)


def test_split_pieces_are_copies():
    t, a = rnd((5, 2))
    pieces = vorta.split(t, 10)
    assert len(pieces) == 1
    pieces[0][0, 0] = 1000.0
    np.testing.assert_array_equal(to_numpy(t), a)


def test_split_errors():
    t = vorta.zeros(5, 2)
    with pytest.raises(ValueError):
        vorta.split(t, 0)
    assert vorta.split(vorta.zeros(0, 2), 0) == []
    with pytest.raises(TypeError):
        vorta.split(t, -1)
    with pytest.raises(IndexError, match="dim out of range"):
        vorta.split(t, 1, 2)
    with pytest.raises(IndexError, match="dim out of range"):
        vorta.split(vorta.zeros(()), 1)


@pytest.mark.parametrize(
    "n,chunks,sizes",
    [(5, 2, [3, 2]), (5, 4, [2, 2, 1]), (6, 3, [2, 2, 2]), (3, 5, [1, 1, 1]), (0, 3, []), (7, 2**64 - 1, [1] * 7)],
)
def test_chunk_sizes(n, chunks, sizes):
    t = vorta.arange(n)
    pieces = vorta.chunk(t, chunks)
    assert [p.shape[0] for p in pieces] == sizes
    assert sum((p.tolist() for p in pieces), []) == list(map(float, range(n)))


def test_chunk_along_other_dim_and_errors():
    t, a = rnd((2, 5))
    pieces = vorta.chunk(t, 2, dim=-1)
    np.testing.assert_array_equal(to_numpy(pieces[1]), a[:, 3:])
    with pytest.raises(ValueError, match="chunk expects number of chunks > 0"):
        vorta.chunk(t, 0)
    with pytest.raises(IndexError, match="dim out of range"):
        vorta.chunk(t, 2, 2)


def test_where_from_the_example():
    cond = vorta.tensor([1, 0], dtype=vorta.bool)
    got = vorta.where(cond, vorta.tensor([1, 2]), vorta.tensor([3, 4], dtype=vorta.int64))
    assert got.dtype == vorta.float32 and got.tolist() == [1.0, 4.0]


@pytest.mark.parametrize("cond_dtype", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("in_dtype", DTYPES, ids=lambda d: d.name)
def test_where_matches_numpy(cond_dtype, in_dtype):
    c = vorta.tensor([[0, 2, -1], [0.5, 0, float("nan")]], dtype=cond_dtype)
    cn = to_numpy(c).astype(bool)
    x, a = rnd((3, 2), in_dtype, seed=1)
    b = np.random.default_rng(2).integers(-50, 50, size=(2, 3)) + 0.75
    got = vorta.where(c, x.t(), vorta.tensor(b.tolist(), dtype=vorta.float64))
    want = np.where(cn, a.T, b.astype(np_dtype(in_dtype)))  # other converted to input's type
    assert got.dtype == in_dtype
    np.testing.assert_array_equal(to_numpy(got), want)


@pytest.mark.parametrize("shapes", [[(2, 3), (3,), (3,)], [(3,), (3,), (1, 3)], [(2, 3), (2, 3), (3, 2)]])
def test_where_shape_mismatch(shapes):
    with pytest.raises(RuntimeError, match="shapes of condition, input, and other must match"):
        vorta.where(*[vorta.zeros(s) for s in shapes])


def test_where_keywords_and_empty():
    e = vorta.zeros(0, 2)
    assert vorta.where(condition=e, input=e, other=e).shape == (0, 2)
    assert math.isclose(vorta.where(vorta.ones(()), vorta.full((), 2.5), vorta.zeros(())).item(), 2.5)
