"""Data in and out: the buffer protocol, NumPy, DLPack, tensor() on foreign arrays, __version__."""
import array
import ctypes
import gc
import importlib.metadata
import os
import pathlib
import re
import weakref

import numpy as np
import pytest

import vorta
from conftest import DTYPES, distinct_values, np_dtype

FORMATS = {vorta.float32: "f", vorta.float64: "d", vorta.int32: "i", vorta.int64: "q",
           vorta.bool: "?"}


def as_vorta(a):
    """A vorta tensor with a's values, built without any of the bridges under test."""
    return vorta.tensor(a.astype(np.float64).tolist(), dtype=vorta_dtype(a.dtype))


def vorta_dtype(np_type):
    return {np.dtype(np_dtype(d)): d for d in DTYPES}[np.dtype(np_type)]


def exact(a):
    """Shape, dtype and bytes of an array in logical order: equality is bit for bit."""
    a = np.asarray(a)
    return a.shape, a.dtype, np.ascontiguousarray(a).tobytes()


# Layouts of vorta tensors: (name, build(dtype) -> (tensor, NumPy array with the same values)).
def _contiguous(dt):
    a = distinct_values(dt, (2, 3))
    return as_vorta(a), a


def _transposed(dt):
    a = distinct_values(dt, (2, 3))
    return as_vorta(a).t(), a.T


def _permuted(dt):
    a = distinct_values(dt, (2, 3, 4))
    return as_vorta(a).permute(2, 0, 1), a.transpose(2, 0, 1)


def _stepped(dt):
    a = distinct_values(dt, (6, 7))
    return vorta.from_numpy(a[::2, 1::3]), a[::2, 1::3]


def _unsqueezed(dt):
    a = distinct_values(dt, (3,))
    return as_vorta(a).unsqueeze(0), a[None, :]


def _zero_d(dt):
    a = distinct_values(dt, ())
    return as_vorta(a), a


def _empty(dt):
    a = distinct_values(dt, (2, 0, 3))
    return vorta.zeros(2, 0, 3, dtype=dt), a


def _high_rank(dt):  # more dimensions than an export describes without a further allocation
    a = distinct_values(dt, (2, 1, 3, 1, 2, 1, 2, 1, 1, 2))
    order = tuple(range(a.ndim))[::-1]
    return as_vorta(a).permute(*order), a.transpose(order)


LAYOUTS = [_contiguous, _transposed, _permuted, _stepped, _unsqueezed, _zero_d, _empty,
           _high_rank]


@pytest.fixture(params=LAYOUTS, ids=lambda f: f.__name__.strip("_"))
def layout(request):
    return request.param


def first_index(shape):
    return (0,) * len(shape)


# ---------------------------------------------------------------------------------------------
# Buffer protocol


def test_memoryview_describes_the_tensor(layout, dtype):
    t, want = layout(dtype)
    m = memoryview(t)
    assert m.format == FORMATS[dtype] and m.itemsize == t.element_size()
    assert m.shape == t.shape and not m.readonly
    if t.numel() > 0:
        assert m.strides == tuple(s * t.element_size() for s in t.stride())
    assert exact(m) == exact(want)


def test_numpy_asarray_sees_the_tensor_memory(layout, dtype):
    t, want = layout(dtype)
    a = np.asarray(t)
    assert exact(a) == exact(want)
    if t.numel() == 0:
        return
    new = not bool(want[first_index(want.shape)]) if dtype == vorta.bool else 99
    a[first_index(a.shape)] = new
    # The write went to the tensor's own memory.
    assert np.asarray(t)[first_index(a.shape)] == new
    assert t.tolist() == np.asarray(a, dtype=np.float64).tolist()


def test_contiguity_requests():
    t = vorta.arange(6, dtype=vorta.float64).view(2, 3)
    assert np.frombuffer(t, dtype=np.float64).tolist() == list(range(6))
    m = memoryview(t.t())
    assert m.f_contiguous and not m.c_contiguous
    with pytest.raises(BufferError, match="not C-contiguous"):
        np.frombuffer(t.t(), dtype=np.float64)  # a plain byte request needs C order
    assert bytes(t.t()) == np.ascontiguousarray(np.arange(6.0).reshape(2, 3).T).tobytes()


def test_exported_buffer_keeps_the_storage_alive():
    t = vorta.arange(1000, dtype=vorta.int64)
    m = memoryview(t)
    a = t.t().numpy()
    del t
    gc.collect()
    vorta.zeros(1000, dtype=vorta.int64)  # would reuse the block if it had been freed
    assert m.tolist() == list(range(1000)) and a.tolist() == list(range(1000))


# ---------------------------------------------------------------------------------------------
# __array__ and numpy()


@pytest.mark.parametrize("np_type", [np.float32, np.float64, np.int32, np.int64, np.bool_,
                                     np.int8, np.float16])
def test_array_with_dtype_converts_values(dtype, np_type):
    base = distinct_values(dtype, (3, 4))
    t = as_vorta(base)
    for a in (np.array(t, dtype=np_type), np.asarray(t, dtype=np_type),
              t.__array__(np_type)):
        assert exact(a) == exact(base.astype(np_type))


def test_array_copy_semantics():
    t = vorta.arange(4, dtype=vorta.float32)
    shared = t.__array__(copy=False)
    shared[0] = 10
    assert t.tolist()[0] == 10
    for copied in (t.__array__(copy=True), np.array(t), t.__array__(np.float64)):
        copied[1] = -5
        assert t.tolist()[1] == 1
    assert t.__array__(np.float32, copy=False).dtype == np.float32  # same type: no copy needed
    with pytest.raises(ValueError, match="copy=False"):
        t.__array__(np.float64, copy=False)
    with pytest.raises(ValueError):
        np.asarray(t, dtype=np.float64, copy=False)


def test_numpy_method_shares_memory_both_ways(dtype):
    t = vorta.zeros(3, 2, dtype=dtype)
    a = t.numpy()
    assert a.dtype == np_dtype(dtype) and a.shape == (3, 2)
    a[1, 1] = 1
    assert t.tolist() == [[0, 0], [0, 1], [0, 0]]
    t.fill_(1)
    assert a.tolist() == np.ones((3, 2), np_dtype(dtype)).tolist()


# ---------------------------------------------------------------------------------------------
# from_numpy


def numpy_layouts(dt):
    a = distinct_values(dt, (6, 8))
    return {
        "contiguous": a,
        "transposed": a.T,
        "stepped": a[1::2, ::3],
        "fortran": np.asfortranarray(a),
        "0-d": distinct_values(dt, ()),
        "empty": distinct_values(dt, (3, 0)),
        "column": a[:, 2:3],
    }


@pytest.mark.parametrize("name", ["contiguous", "transposed", "stepped", "fortran", "0-d",
                                  "empty", "column"])
@pytest.mark.parametrize("importer", [vorta.from_numpy, vorta.from_dlpack],
                         ids=["from_numpy", "from_dlpack"])
def test_import_shares_memory(importer, name, dtype):
    a = numpy_layouts(dtype)[name]
    t = importer(a)
    assert t.dtype == dtype and t.shape == a.shape
    assert exact(t) == exact(a)
    if a.size:
        a[first_index(a.shape)] = not a[first_index(a.shape)] if dtype == vorta.bool else 42
        assert exact(t) == exact(a)
        assert np.shares_memory(np.asarray(t), a)


@pytest.mark.parametrize("importer", [vorta.from_numpy, vorta.from_dlpack],
                         ids=["from_numpy", "from_dlpack"])
def test_import_keeps_the_producer_alive_and_then_releases_it(importer):
    a = np.arange(12, dtype=np.float64)
    ref = weakref.ref(a)  # the owner of the memory, which views share
    t = importer(a.reshape(3, 4).T)
    del a
    gc.collect()
    assert ref() is not None and t.sum().item() == 66.0
    del t
    gc.collect()
    assert ref() is None


def _as_strided(a, shape, strides):
    return np.lib.stride_tricks.as_strided(a, shape, strides, writeable=True)


def _read_only():
    a = np.arange(4.0)
    a.setflags(write=False)
    return a


def _misaligned():
    return np.frombuffer(bytearray(16), dtype=np.int32, offset=1, count=3)


def _field_view():
    rec = np.zeros(4, dtype=[("x", "i1"), ("y", "<i4")])
    return rec["y"]


REFUSED = [
    ("reversed", lambda: np.arange(5.0)[::-1], ValueError, "negative strides"),
    ("zero stride", lambda: _as_strided(np.arange(3.0), (4, 3), (0, 8)), ValueError,
     "zero strides"),
    ("read-only", _read_only, BufferError, "read-only"),
    ("broadcast", lambda: np.broadcast_to(np.arange(3.0), (2, 3)), BufferError, "read-only"),
    ("float16", lambda: np.zeros(3, np.float16), TypeError, "unsupported element"),
    ("uint8", lambda: np.zeros(3, np.uint8), TypeError, "unsupported element"),
    ("complex", lambda: np.zeros(3, np.complex64), TypeError, "unsupported element"),
    ("big-endian", lambda: np.zeros(3, ">f4"), TypeError, "unsupported element"),
    ("misaligned", _misaligned, ValueError, "not aligned"),
    ("not a buffer", lambda: [1.0, 2.0], TypeError, "expected"),
]


@pytest.mark.parametrize("make,error,message", [r[1:] for r in REFUSED],
                         ids=[r[0] for r in REFUSED])
def test_from_numpy_refuses_clearly(make, error, message):
    with pytest.raises(error, match=message):
        vorta.from_numpy(make())


# Element strides over a block of 12 float64. Positions that share an element are refused, as
# zero strides are; so are interleavings the stride-order test cannot prove disjoint.
OVERLAPPING = [
    ("sliding windows", (5, 2), (1, 1)),
    ("rows longer than their stride", (3, 4), (2, 1)),
    ("outer dimensions collide", (2, 2, 3), (3, 3, 1)),
    ("disjoint but interleaved", (3, 2), (2, 3)),
]
# Layouts the test must keep accepting: dimensions of size 1 and empty windows impose nothing,
# and a stride exactly at the span of the dimensions inside it is packed.
DISJOINT = [
    ("size-1 dimension over the others", (3, 1, 2), (2, 1, 1)),
    ("empty", (0, 3), (1, 1)),
    ("packed rows", (3, 4), (4, 1)),
    ("columns", (4, 3), (1, 4)),
    ("gaps", (2, 3), (7, 2)),
]
IMPORTERS = pytest.mark.parametrize("importer", [vorta.from_numpy, vorta.from_dlpack],
                                    ids=["from_numpy", "from_dlpack"])


def _window(shape, stride):
    return _as_strided(np.arange(12.0), shape, tuple(8 * s for s in stride))


@IMPORTERS
@pytest.mark.parametrize("shape,stride", [r[1:] for r in OVERLAPPING],
                         ids=[r[0] for r in OVERLAPPING])
def test_import_refuses_self_overlapping_strides(importer, shape, stride):
    with pytest.raises(ValueError, match="self-overlapping strides are not supported"):
        importer(_window(shape, stride))


@IMPORTERS
@pytest.mark.parametrize("shape,stride", [r[1:] for r in DISJOINT], ids=[r[0] for r in DISJOINT])
def test_import_accepts_disjoint_strides(importer, shape, stride):
    a = _window(shape, stride)
    t = importer(a)
    assert t.tolist() == a.tolist()
    t.add_(1.0)  # every position has its own element, so each moves by exactly one
    assert t.tolist() == (_window(shape, stride) + 1).tolist()


def test_numpy_bridge_keyword_and_wrong_argument_forms():
    a = np.arange(6.0).reshape(2, 3)
    t = vorta.from_numpy(a=a)
    assert exact(t) == exact(a) and np.shares_memory(t.numpy(), a)
    with pytest.raises(TypeError):
        vorta.from_numpy()
    with pytest.raises(TypeError):
        vorta.from_numpy(a, a)
    with pytest.raises(TypeError):
        t.numpy(1)


def test_from_numpy_refuses_strides_that_split_elements():
    with pytest.raises(ValueError, match="not a whole number of 4-byte elements"):
        vorta.from_numpy(_field_view())


# ---------------------------------------------------------------------------------------------
# DLPack


def test_numpy_imports_vorta_through_dlpack(layout, dtype):
    t, want = layout(dtype)
    a = np.from_dlpack(t)
    assert exact(a) == exact(want)
    if t.numel():
        a[first_index(a.shape)] = 1
        assert np.asarray(t)[first_index(a.shape)] == 1


@pytest.mark.parametrize("kwargs,name", [
    ({}, "dltensor"),
    ({"max_version": (1, 0)}, "dltensor_versioned"),
    ({"max_version": (1, 5)}, "dltensor_versioned"),
    ({"max_version": (0, 8)}, "dltensor"),
])
def test_dlpack_capsule_kind_follows_max_version(kwargs, name):
    t = vorta.arange(6).view(2, 3).t()
    capsule = t.__dlpack__(**kwargs)
    assert f'"{name}"' in repr(capsule)
    back = vorta.from_dlpack(capsule)  # a bare capsule is accepted too
    assert back.tolist() == t.tolist() and back.stride() == t.stride()
    assert f'"used_{name}"' in repr(capsule)
    with pytest.raises(ValueError, match="not an unused DLPack tensor"):
        vorta.from_dlpack(capsule)


def test_dlpack_copy_and_device_arguments():
    t = vorta.arange(4)
    assert t.__dlpack_device__() == (1, 0)
    copied = vorta.from_dlpack(t.__dlpack__(copy=True, max_version=(1, 0), dl_device=(1, 0)))
    copied.fill_(7)
    assert t.tolist() == [0.0, 1.0, 2.0, 3.0]
    with pytest.raises(BufferError, match="cpu"):
        t.__dlpack__(dl_device=(2, 0))
    with pytest.raises(ValueError, match="stream"):
        t.__dlpack__(stream=1)
    assert np.from_dlpack(t, copy=True).tolist() == t.tolist()


WRONG_TYPES = {
    "max_version str": lambda t: t.__dlpack__(max_version="x"),
    "max_version list": lambda t: t.__dlpack__(max_version=[1, 0]),
    "max_version of str": lambda t: t.__dlpack__(max_version=("1", 0)),
    "max_version of float": lambda t: t.__dlpack__(max_version=(1.0, 0)),
    "dl_device str": lambda t: t.__dlpack__(dl_device="cpu"),
    "dl_device of str": lambda t: t.__dlpack__(dl_device=(1, "0")),
    "device reply not a tuple": lambda t: vorta.from_dlpack(FakeProducer("cpu")),
    "device reply of float": lambda t: vorta.from_dlpack(FakeProducer((1.0, 0))),
    "protocol str": lambda t: t.__reduce_ex__("2"),
    "from_numpy int": lambda t: vorta.from_numpy(3),
    "from_dlpack int": lambda t: vorta.from_dlpack(3),
}


@pytest.mark.parametrize("call", WRONG_TYPES.values(), ids=WRONG_TYPES.keys())
def test_interop_arguments_of_the_wrong_type_raise_type_error(call):
    with pytest.raises(TypeError):
        call(vorta.arange(4))


def test_tensor_of_a_str_keeps_its_runtime_error():
    with pytest.raises(RuntimeError):
        vorta.tensor("12")


def test_unconsumed_capsule_releases_the_tensor():
    a = np.arange(5.0)
    ref = weakref.ref(a)
    t = vorta.from_numpy(a)
    del a
    for kwargs in ({}, {"max_version": (1, 0)}):
        t.__dlpack__(**kwargs)  # dropped without a consumer
    del t
    gc.collect()
    assert ref() is None


class FakeProducer:
    """Delegates to a NumPy array but reports another device."""

    def __init__(self, device):
        self.device = device

    def __dlpack_device__(self):
        return self.device

    def __dlpack__(self, **kwargs):
        return np.arange(3.0).__dlpack__(**kwargs)


class OldProducer:
    """A producer from before versioned capsules: __dlpack__ takes no max_version, and there is
    no __dlpack_device__."""

    def __dlpack__(self):
        return np.arange(3.0).__dlpack__()


class FailingProducer:
    """Fails the versioned request with an error that is not about the arguments, which must
    reach the caller rather than a retry."""

    def __dlpack__(self, max_version=None):
        if max_version is not None:
            raise RuntimeError("producer failed")
        return np.arange(3.0).__dlpack__()


def test_from_dlpack_retries_old_producers_and_passes_their_errors_on():
    assert vorta.from_dlpack(OldProducer()).tolist() == [0.0, 1.0, 2.0]
    with pytest.raises(RuntimeError, match="producer failed"):
        vorta.from_dlpack(FailingProducer())


@pytest.mark.parametrize("make,error,message", [
    (lambda: np.arange(5.0)[::-1], ValueError, "negative strides"),
    (lambda: np.zeros(3, np.float16), TypeError, "unsupported element type"),
    (lambda: np.zeros(3, np.uint32), TypeError, "unsupported element type"),
    (_read_only, BufferError, "read-only"),
    (lambda: FakeProducer((2, 0)), BufferError, "device"),
    (lambda: [1, 2], TypeError, "__dlpack__"),
], ids=["reversed", "float16", "uint32", "read-only", "cuda", "list"])
def test_from_dlpack_refuses_clearly_and_takes_nothing(make, error, message):
    producer = make()
    base = producer.base if isinstance(producer, np.ndarray) and producer.base is not None \
        else producer
    ref = weakref.ref(base) if isinstance(base, np.ndarray) else None
    with pytest.raises(error, match=message):
        vorta.from_dlpack(producer)
    del producer, base
    gc.collect()
    assert ref is None or ref() is None  # the refused export went back to its producer


@pytest.mark.parametrize("kwargs", [{}, {"max_version": (1, 0)}], ids=["legacy", "versioned"])
@pytest.mark.parametrize("shape", [(0, 2**63), (2**63, 0), (0, 2**64 - 1)], ids=str)
def test_dlpack_export_refuses_sizes_past_its_signed_fields(shape, kwargs):
    t = vorta.zeros(*shape)
    with pytest.raises(BufferError, match="does not fit a DLPack description"):
        t.__dlpack__(**kwargs)
    with pytest.raises(BufferError):  # as the buffer protocol refuses it
        memoryview(t)


def test_dlpack_export_of_the_largest_signed_layout():
    t = vorta.zeros(0, 2**63 - 1)
    assert vorta.from_dlpack(t.__dlpack__(max_version=(1, 0))).shape == (0, 2**63 - 1)


class _DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class _DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class _DLTensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", _DLDevice), ("ndim", ctypes.c_int32),
                ("dtype", _DLDataType), ("shape", ctypes.POINTER(ctypes.c_int64)),
                ("strides", ctypes.POINTER(ctypes.c_int64)), ("byte_offset", ctypes.c_uint64)]


def _crafted_capsule(a, byte_offset=0, shape=None, strides=None):
    """NumPy's legacy capsule of a with the DLTensor's byte_offset, shape or strides (in
    elements) replaced; the returned arrays must outlive the import."""
    capsule = a.__dlpack__()
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    t = _DLTensor.from_address(get(capsule, b"dltensor"))
    t.byte_offset = byte_offset
    kept = []
    for name, values in (("shape", shape), ("strides", strides)):
        if values is not None:
            kept.append((ctypes.c_int64 * len(values))(*values))
            setattr(t, name, kept[-1])
            t.ndim = len(values)
    return capsule, kept


@pytest.mark.parametrize("make,fields,message", [
    (lambda: np.zeros(4), {"byte_offset": 2**63}, "byte_offset 9223372036854775808"),
    (lambda: np.zeros(4), {"byte_offset": 2**64 - 16}, "byte_offset 18446744073709551600"),
    (lambda: np.zeros(4), {"shape": [2], "strides": [2**60]}, "strides reach beyond"),
    (lambda: np.zeros(4, np.bool_), {"shape": [3], "strides": [2**63 - 1]},
     "strides reach beyond"),
], ids=["offset past the pointer range", "offset that wraps", "window past the pointer range",
        "window that wraps"])
def test_from_dlpack_refuses_windows_beyond_the_address_space(make, fields, message):
    capsule, kept = _crafted_capsule(make(), **fields)
    with pytest.raises(ValueError, match=message):
        vorta.from_dlpack(capsule)
    assert '"dltensor"' in repr(capsule)  # not taken: its own destructor hands it back
    del kept


def test_from_dlpack_applies_a_byte_offset():
    capsule, kept = _crafted_capsule(np.arange(4.0), byte_offset=8, shape=[3], strides=[1])
    assert vorta.from_dlpack(capsule).tolist() == [1.0, 2.0, 3.0]
    del kept


# ---------------------------------------------------------------------------------------------
# tensor() on foreign arrays: a fast path that must agree with the element-by-element walk


class Walked(np.ndarray):
    """Indexes exactly like ndarray, but is not one: tensor() walks it element by element."""


def outcome(fn):
    try:
        t = fn()
    except Exception as e:  # noqa: BLE001 -- the class and text are what is compared
        return type(e), str(e)
    return t.shape, t.dtype, np.asarray(t).tobytes()


SPECIAL = [0.0, -0.0, 0.1, -1.7, 2.5, 1e300, -1e300, 1e-320, float("inf"), float("-inf"),
           float("nan"), 3e9, -3e9, 2.0 ** 53 + 1]


@np.errstate(over="ignore")
def foreign_values():
    f = np.array(SPECIAL)
    signalling = np.array([0x7C01, 0xFE01, 0x0001, 0x8400], np.uint16).view(np.float16)
    f32_snan = np.array([0x7F800001, 0xFFA00001], np.uint32).view(np.float32)
    f64_snan = np.array([0x7FF0000000000001], np.uint64).view(np.float64)
    big = np.array([2**63 - 1, -2**63, 2**53 + 1, -(2**53) - 3, 7], np.int64)
    rec = np.zeros(3, dtype=[("x", "<f4"), ("y", "<i2")])
    rec["x"], rec["y"] = [1.5, -2.5, 3.0], [4, 5, -6]
    return {
        "float64": f,
        "float32": np.concatenate([f.astype(np.float32), f32_snan]),
        "float64 snan": np.concatenate([f, f64_snan]),
        "float16": np.concatenate([f.astype(np.float16), signalling]),
        "int32": np.array([0, 1, -1, 2**31 - 1, -2**31, 123456789], np.int32),
        "int64": big,
        "uint64": np.array([0, 2**64 - 1, 2**63 + 1025, 2**53 + 1], np.uint64),
        "uint8": np.array([0, 1, 128, 255], np.uint8),
        "int8": np.array([-128, -1, 0, 127], np.int8),
        "bool": np.array([True, False, True]),
        "bool bytes": np.array([0, 1, 2, 255], np.uint8).view(np.bool_),
        "structured": rec,
    }


def shaped(a, how):
    n = a.size
    if how == "flat":
        return a
    if how == "2-d":
        return np.tile(a, 2).reshape(2, n)
    if how == "transposed":
        return np.tile(a, 3).reshape(3, n).T
    if how == "stepped":
        return np.tile(a, 6).reshape(6, n)[::2, ::-1]
    if how == "0-d":
        return a[:1].reshape(())
    if how == "zero-size":
        return np.empty((2, 0, 3), a.dtype)
    if how == "zero-size leading":
        return np.empty((0, 4), a.dtype)
    raise AssertionError(how)


SHAPES = ["flat", "2-d", "transposed", "stepped", "0-d", "zero-size", "zero-size leading"]


@pytest.mark.parametrize("target", [None] + DTYPES, ids=lambda d: "default" if d is None
                         else d.name)
@pytest.mark.parametrize("how", SHAPES)
@pytest.mark.parametrize("source", list(foreign_values()))
def test_tensor_of_ndarray_matches_the_walk(source, how, target):
    a = shaped(foreign_values()[source], how)
    args = () if target is None else (target,)
    fast = outcome(lambda: vorta.tensor(a, *args))
    slow = outcome(lambda: vorta.tensor(a.view(Walked), *args))
    assert fast == slow


@pytest.mark.parametrize("make", [
    lambda: array.array("d", SPECIAL),
    lambda: array.array("f", SPECIAL[:8]),
    lambda: array.array("q", [2**63 - 1, -5, 2**53 + 1]),
    lambda: array.array("B", [0, 200, 255]),
    lambda: b"\x00\x7f\xff",
    lambda: bytearray(b"\x01\x02"),
    lambda: array.array("u", "ab"),
], ids=["array d", "array f", "array q", "array B", "bytes", "bytearray", "array u"])
def test_tensor_of_other_buffers_matches_the_walk(make, dtype):
    assert outcome(lambda: vorta.tensor(make(), dtype)) == \
        outcome(lambda: vorta.tensor(list(make()), dtype))


@pytest.mark.parametrize("bad_dtype", ["float32", np.float32, 3])
def test_tensor_of_ndarray_dtype_errors_match_the_walk(bad_dtype):
    a = np.arange(3.0)
    fast = outcome(lambda: vorta.tensor(a, bad_dtype))
    assert fast == outcome(lambda: vorta.tensor(a.view(Walked), bad_dtype))
    assert fast[0] is RuntimeError


def test_tensor_of_a_tensor_keeps_its_error():
    with pytest.raises(TypeError, match="len\\(\\) of a 0-d tensor"):
        vorta.tensor(vorta.arange(3))


def test_tensor_of_ndarray_is_a_copy():
    a = np.arange(4.0)
    t = vorta.tensor(a)
    a[0] = 9
    assert t.tolist() == [0.0, 1.0, 2.0, 3.0] and t.dtype == vorta.float32


# ---------------------------------------------------------------------------------------------
# __version__


def test_version_is_the_package_version():
    pyproject = pathlib.Path(__file__).parent.parent / "pyproject.toml"
    declared = re.search(r'^version\s*=\s*"([^"]+)"', pyproject.read_text(), re.M).group(1)
    assert vorta.__version__ == declared
    try:
        dist = importlib.metadata.distribution("vorta")
    except importlib.metadata.PackageNotFoundError:
        return
    mine = dist.locate_file(os.path.basename(vorta.__file__))
    if os.path.exists(mine) and os.path.samefile(mine, vorta.__file__):
        assert vorta.__version__ == dist.version


def test_unknown_module_attribute_still_raises():
    with pytest.raises(AttributeError, match="module 'vorta' has no attribute 'nope'"):
        vorta.nope
