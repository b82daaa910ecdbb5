"""vorta.asarray: shares memory whenever from_numpy / from_dlpack would, copies (converting)
otherwise, and follows tensor() for numbers and nested sequences."""
import numpy as np
import pytest

import vorta
from conftest import DTYPES, distinct_values, np_dtype


def shares(t, a):
    """Whether a write through the tensor shows in the array."""
    before = a.copy()
    t.fill_(1 - t.numpy().flat[0] if t.numel() else 0)
    changed = not np.array_equal(a, before)
    a[...] = before
    return changed


def same_values(t, a, dt):
    assert t.dtype == dt and t.shape == a.shape
    np.testing.assert_array_equal(t.numpy(), np.asarray(a).astype(np_dtype(dt)))


SHAREABLE = [
    ("contiguous", lambda a: a),
    ("transposed", lambda a: a.T),
    ("stepped", lambda a: a[::2, 1::2]),
    ("0-d", lambda a: a[1, 2, ...]),
    ("empty", lambda a: a[:0]),
]


@pytest.mark.parametrize("layout", SHAREABLE, ids=[n for n, _ in SHAREABLE])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_arrays_of_vorta_types_are_shared(dt, layout):
    a = layout[1](distinct_values(dt, (4, 6)))
    for t in [vorta.asarray(a), vorta.asarray(a, dtype=dt), vorta.asarray(a, copy=False)]:
        same_values(t, a, dt)
        assert a.size == 0 or shares(t, a)
    copied = vorta.asarray(a, copy=True)
    same_values(copied, a, dt)
    assert a.size == 0 or not shares(copied, a)


def read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


def misaligned(a):
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
    out[...] = a
    return out


COPIED = [
    ("read-only", read_only),
    ("misaligned", misaligned),
    ("reversed", lambda a: a[::-1]),
    ("reversed columns", lambda a: a[:, ::-2]),
    ("zero stride", lambda a: np.broadcast_to(a[:1], a.shape)),
]


@pytest.mark.parametrize("layout", COPIED, ids=[n for n, _ in COPIED])
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_memory_that_cannot_be_shared_is_copied(dt, layout):
    if layout[0] == "misaligned" and dt == vorta.bool:
        pytest.skip("a one-byte element is aligned at any address")
    a = layout[1](distinct_values(dt, (4, 6)))
    t = vorta.asarray(a)
    same_values(t, a, dt)
    assert t.is_contiguous
    if a.flags.writeable:
        assert not shares(t, a)
    with pytest.raises(ValueError, match="copy=False"):
        vorta.asarray(a, copy=False)


def test_overlapping_memory_is_shared_exactly_when_from_numpy_takes_it():
    base = np.arange(8.0)
    a = np.lib.stride_tricks.as_strided(base, shape=(3, 3), strides=(8, 8))  # rows overlap
    t = vorta.asarray(a)
    same_values(t, a, vorta.float64)
    try:
        vorta.from_numpy(a)
    except ValueError:
        assert not shares(t, base)
        with pytest.raises(ValueError):
            vorta.asarray(a, copy=False)
    else:
        assert shares(t, base)


WIDER = [
    (np.uint8, [0, 7, 255], vorta.int32),
    (np.int8, [-128, 0, 127], vorta.int32),
    (np.int16, [-32768, 1, 32767], vorta.int32),
    (np.uint16, [0, 1, 65535], vorta.int32),
    (np.uint32, [0, 1, 2**32 - 1], vorta.int64),
    (np.float16, [0.5, -6.1e-5, 65504.0, 6e-8, np.inf, -np.inf], vorta.float32),
]


@pytest.mark.parametrize("np_type,values,dt", WIDER, ids=[w[0].__name__ for w in WIDER])
def test_other_numeric_types_become_the_nearest_type_holding_every_value(np_type, values, dt):
    a = np.array(values, dtype=np_type)
    for src in [a, a[::-1], a.reshape(1, -1).T]:
        same_values(vorta.asarray(src), src, dt)
    with pytest.raises(ValueError, match="copy=False"):
        vorta.asarray(a, copy=False)


def test_float16_nan_and_subnormals():
    a = np.array([np.nan, 2.0**-24, -(2.0**-14)], dtype=np.float16)
    got = vorta.asarray(a).numpy()
    assert np.isnan(got[0]) and got[1:].tolist() == [2.0**-24, -(2.0**-14)]


@pytest.mark.parametrize(
    "a", [np.array([1, 2], dtype=np.uint64), np.array([1j]), np.array([1j], dtype=np.complex64),
          np.array(["ab"]), np.array([1.0], dtype=">f8")],
    ids=["uint64", "complex128", "complex64", "str", "big-endian"],
)
def test_types_vorta_cannot_hold_are_refused(a):
    with pytest.raises(TypeError):
        vorta.asarray(a)


@pytest.mark.parametrize("dst", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("src", DTYPES, ids=lambda d: d.name)
def test_dtype_converts_as_astype_does(src, dst):
    a = distinct_values(src, (3, 4)).T
    t = vorta.asarray(a, dtype=dst)
    want = vorta.from_numpy(a).astype(dst)
    assert t.dtype == dst and t.tolist() == want.tolist()
    if src != dst:
        assert not shares(t, a)
        with pytest.raises(ValueError, match="copy=False"):
            vorta.asarray(a, dtype=dst, copy=False)


def test_same_dtype_same_values_with_int64_exact():
    a = np.array([2**53 + 1, -(2**62) - 3])
    assert vorta.asarray(a[::-1]).numpy().tolist() == [-(2**62) - 3, 2**53 + 1]


@pytest.mark.parametrize(
    "scalar,dt",
    [
        (np.float64(2.5), vorta.float64), (np.float32(-1.5), vorta.float32),
        (np.int32(3), vorta.int32), (np.int64(2**60 + 1), vorta.int64),
        (np.bool_(True), vorta.bool), (np.uint8(200), vorta.int32),
        (np.float16(0.25), vorta.float32), (np.array(7, dtype=np.int16), vorta.int32),
    ],
    ids=repr,
)
def test_numpy_scalars_give_0d_tensors_of_their_type(scalar, dt):
    t = vorta.asarray(scalar)
    assert t.shape == () and t.dtype == dt
    assert t.numpy().item() == np.asarray(scalar).item()


def test_tensors_are_returned_or_converted():
    t = vorta.arange(6.0).view(2, 3).t()
    assert vorta.asarray(t) is t and vorta.asarray(t, dtype=vorta.float32, copy=False) is t
    c = vorta.asarray(t, copy=True)
    assert c is not t and c.tolist() == t.tolist() and c.is_contiguous
    c.fill_(-1)
    assert t.tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    assert vorta.asarray(t, dtype=vorta.int32).tolist() == t.astype(vorta.int32).tolist()
    with pytest.raises(ValueError, match="copy=False"):
        vorta.asarray(t, dtype=vorta.int32, copy=False)


@pytest.mark.parametrize(
    "data,dtype",
    [([1, 2, 3], None), ([[1.5], [2.5]], vorta.int64), (5, None), (True, vorta.bool),
     ((1, 2), vorta.float64), ([], None), (range(3), vorta.int32)],
    ids=repr,
)
def test_numbers_and_sequences_follow_tensor(data, dtype):
    t, want = vorta.asarray(data, dtype=dtype), vorta.tensor(data, dtype=dtype)
    assert (t.dtype, t.shape, t.tolist()) == (want.dtype, want.shape, want.tolist())
    assert vorta.asarray(data, dtype=dtype, copy=True).tolist() == want.tolist()
    with pytest.raises(ValueError, match="copy=False"):
        vorta.asarray(data, copy=False)


@pytest.mark.parametrize(
    "call,exc",
    [
        (lambda: vorta.asarray([[1], [2, 3]]), RuntimeError),  # tensor()'s shape mismatch
        (lambda: vorta.asarray(["a"]), RuntimeError),  # tensor()'s cast error
        (lambda: vorta.asarray(None), RuntimeError),
        (lambda: vorta.asarray([1], dtype="int32"), RuntimeError),  # tensor()'s dtype check
        (lambda: vorta.asarray(np.zeros(2), dtype="int32"), TypeError),
        (lambda: vorta.asarray(np.zeros(2), dtype=np.int32), TypeError),
        (lambda: vorta.asarray(vorta.zeros(2), dtype=None, copy="no"), TypeError),
    ],
)
def test_bad_arguments(call, exc):
    with pytest.raises(exc):
        call()


class DLPackOnly:
    """A producer that offers DLPack and nothing else."""

    def __init__(self, a):
        self.a = a

    def __dlpack__(self, **kwargs):
        return self.a.__dlpack__(**kwargs)

    def __dlpack_device__(self):
        return self.a.__dlpack_device__()


def test_dlpack_producers_are_shared_or_copied():
    a = distinct_values(vorta.float64, (3, 4))
    shared = vorta.asarray(DLPackOnly(a))
    assert shares(shared, a)
    assert not shares(vorta.asarray(DLPackOnly(a), copy=True), a)
    for source in [read_only(a), a[::-1]]:
        t = vorta.asarray(DLPackOnly(source))
        same_values(t, source, vorta.float64)
        with pytest.raises(ValueError, match="copy=False"):
            vorta.asarray(DLPackOnly(source), copy=False)
    small = np.array([1, 2], dtype=np.uint8)
    same_values(vorta.asarray(DLPackOnly(small)), small, vorta.int32)


def test_parallel_map_example_takes_dask_blocks_through_asarray():
    pytest.importorskip("dask.distributed")
    from test_pickle import load_example

    results = load_example().run_dask_blocks()
    assert [name for name, _ in results] == ["misaligned", "read-only ones", "reversed", "float16"]
    assert all(ok for _, ok in results), results
