"""len(t), t[key] and t[key] = value, with NumPy as the oracle where the rules agree."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import vorta
from conftest import DTYPES, np_dtype, to_numpy


def ar(shape, dtype=vorta.float32):
    a = np.arange(int(np.prod(shape))).reshape(shape).astype(np_dtype(dtype))
    return from_numpy(a, dtype), a


def from_numpy(a, dtype=vorta.float32):
    return vorta.tensor(a.reshape(-1).tolist(), dtype=dtype).reshape(list(a.shape))


def check_read(t, a, key):
    got = t[key]
    want = a[int(key) if isinstance(key, bool) else key]  # NumPy reads a bool as a mask
    assert got.shape == want.shape and got.dtype == t.dtype
    np.testing.assert_array_equal(to_numpy(got), want)
    return got


@pytest.mark.parametrize("shape,length", [((2, 3), 2), ((0, 4), 0), ((5,), 5)])
def test_len(shape, length):
    assert len(vorta.zeros(shape)) == length


def test_len_of_zero_d():
    with pytest.raises(TypeError, match="len\\(\\) of a 0-d tensor"):
        len(vorta.zeros(()))


KEYS_2x3 = [1, -1, 0, True, False, slice(0, 1), slice(5, 9), slice(None, None, -1), slice(1, 0, -1),
            slice(None, None, 2), (slice(None), 1), (0, 1), (slice(0, 0), slice(1, 2)), (-2, slice(None, None, -2)),
            (slice(None), slice(None, None, -1)), (1,), (slice(-10, 10),)]


@pytest.mark.parametrize("key", KEYS_2x3, ids=repr)
@pytest.mark.parametrize("layout", ["contiguous", "transposed"])
def test_read_matches_numpy(key, layout, dtype):
    if layout == "contiguous":
        t, a = ar((2, 3), dtype)
    else:
        t, a = ar((3, 2), dtype)
        t, a = t.t(), a.T
    got = check_read(t, a, key)
    assert got.is_contiguous


@pytest.mark.parametrize("key", [(0, 1, 2), (1, 2, slice(None), 5), (0, 1, None, "x")], ids=repr)
def test_surplus_tuple_members_are_ignored(key):
    t, a = ar((2, 3))
    assert t[key].tolist() == a[key[0], key[1]].tolist()


@pytest.mark.parametrize("key", [(None,), (Ellipsis, 1), (1.0, 0), ([0, 1], slice(0, 1))], ids=repr)
def test_skipped_tuple_members(key):
    t, a = ar((2, 3))
    rest = tuple(k for k in key if isinstance(k, (int, slice)))
    np.testing.assert_array_equal(to_numpy(t[key]), a[rest])


@pytest.mark.parametrize("key", [(), (None,), (Ellipsis, "x")], ids=repr)
def test_tuple_without_effect_shares_data(key):
    t = vorta.zeros(2, 3)
    r = t[key]
    r[0, 0] = 5.0
    assert t.tolist()[0][0] == 5.0


def test_reads_are_copies():
    t, a = ar((2, 3))
    for key in (0, slice(None), (slice(None), 1), (0, 1)):
        r = t[key]
        r[()] = -1.0
        np.testing.assert_array_equal(to_numpy(t), a)


@pytest.mark.parametrize(
    "shape,key,exc,match",
    [
        ((2, 3), 2, IndexError, "index out of range"),
        ((2, 3), -3, IndexError, "index out of range"),
        ((2, 3), (0, 5), IndexError, "index out of range"),
        ((2, 3), (slice(0, 0), 3), IndexError, "index out of range"),
        ((0, 3), 0, IndexError, "index out of range"),
        ((), 0, IndexError, "index out of range"),
        ((), slice(None), IndexError, "index out of range"),
        ((2, 3), slice(None, None, 0), ValueError, None),
        ((2, 3), (0, slice(None, None, 0)), ValueError, None),
        ((2, 3), slice("a", None), TypeError, None),
        ((2, 3), None, ValueError, "Unsupported index type"),
        ((2, 3), Ellipsis, ValueError, "Unsupported index type"),
        ((2, 3), 1.0, ValueError, "Unsupported index type"),
        ((2, 3), [0, 1], ValueError, "Unsupported index type"),
        ((2, 3), np.int64(0), ValueError, "Unsupported index type"),
        ((2, 3), 2**64, RuntimeError, None),
        ((2, 3), (0, -2**70), RuntimeError, None),
        ((2, 3), (5, 2**70), IndexError, "index out of range"),  # checked in order
    ],
    ids=repr,
)
def test_read_errors(shape, key, exc, match):
    t = vorta.zeros(shape)
    with pytest.raises(exc, match=match):
        t[key]
    if exc is IndexError or exc is ValueError:
        with pytest.raises(exc, match=match):
            t[key] = 1.0


def test_zero_d_tuple_key_returns_the_tensor():
    t = vorta.full((), 3.0)
    assert t[(0,)].tolist() == 3.0 and t[()].tolist() == 3.0


def test_iteration_yields_copies_until_index_error():
    t, a = ar((3,))
    items = list(t)
    assert [i.shape for i in items] == [()] * 3 and [i.item() for i in items] == a.tolist()
    rows = list(vorta.zeros(2, 4))
    assert [r.shape for r in rows] == [(4,), (4,)]


# Large enough that the copy is shared out over several cores in chunks that must each find
# their own first element.
LARGE_READS = [
    ("every other column", (600, 500), False, (slice(None), slice(None, None, 2))),
    ("backward rows and columns", (600, 500), False, (slice(None, None, -1), slice(None, None, -3))),
    ("three strided dims", (6, 300, 90), False, (slice(None, None, -1), slice(1, None, 3), slice(None, None, -2))),
    ("backward on a transpose", (500, 600), True, (slice(None, None, 2), slice(None, None, -1))),
    ("forward on a transpose", (500, 600), True, (slice(3, None, 2), slice(1, -1))),
    ("empty after a step", (600, 500), False, (slice(None, None, -2), slice(5, 5))),
]


@pytest.mark.parametrize("shape,transposed,key", [r[1:] for r in LARGE_READS], ids=[r[0] for r in LARGE_READS])
@pytest.mark.parametrize("dt", [vorta.float64, vorta.int32, vorta.bool], ids=lambda d: d.name)
def test_large_strided_reads_match_numpy(shape, transposed, key, dt):
    a = np.arange(int(np.prod(shape))).reshape(shape) * 7 % 1009
    a = (a % 3 == 0) if dt == vorta.bool else a.astype(np_dtype(dt))
    t = vorta.from_numpy(a)
    if transposed:
        t, a = t.t(), a.T
    got, want = t[key], a[key]
    assert got.shape == want.shape and got.is_contiguous
    assert got.numpy().tobytes() == np.ascontiguousarray(want).tobytes()


def test_large_tensor_row_read():
    t = vorta.arange(10**6).reshape(1000, 1000)
    assert t[999].tolist() == np.arange(999000, 10**6, dtype=np.float32).tolist()
    assert t.t()[3][997:].tolist() == [997003.0, 998003.0, 999003.0]


keys = st.one_of(
    st.integers(-4, 3),
    st.builds(slice, st.none() | st.integers(-5, 5), st.none() | st.integers(-5, 5),
              st.none() | st.integers(-3, 3).filter(lambda s: s != 0)),
)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.integers(0, 3), min_size=1, max_size=3), st.data())
def test_read_and_fill_match_numpy(shape, data):
    a = np.arange(int(np.prod(shape)), dtype=np.float32).reshape(shape)
    t = from_numpy(a)
    key = tuple(data.draw(st.lists(keys, max_size=len(shape))))
    if len(key) == 1 and data.draw(st.booleans()):
        key = key[0]
    try:
        want = a[key]
    except IndexError:
        with pytest.raises(IndexError, match="index out of range"):
            t[key]
        return
    got = t[key]
    assert got.shape == want.shape
    np.testing.assert_array_equal(to_numpy(got), want)
    # The same key selects the same elements for writing.
    b = a.copy()
    b[key] = -1.0
    t[key] = -1.0
    np.testing.assert_array_equal(to_numpy(t), b)


# Assignment
def test_assignment_examples():
    t = vorta.zeros(2, 3)
    t[0, 1] = 5
    assert t.tolist() == [[0, 5, 0], [0, 0, 0]]
    t[0] = 7
    assert t.tolist() == [[7, 7, 7], [0, 0, 0]]
    t[:, 2] = 9
    assert t.tolist() == [[7, 7, 9], [0, 0, 9]]
    t[0:1] = 2.5
    assert t.tolist() == [[2.5] * 3, [0, 0, 9]]
    t[()] = 1
    assert t.tolist() == [[1.0] * 3] * 2
    t[-1, -3] = True
    assert t.tolist()[1] == [1.0, 1.0, 1.0]
    t[-1, -3] = 0
    t[0:2] = vorta.arange(6)
    assert t.tolist() == [[0, 1, 2], [3, 4, 5]]
    t[1, ::-1] = vorta.tensor([7, 8, 9, 10])  # extra elements of the value are unused
    assert t.tolist() == [[0, 1, 2], [9, 8, 7]]


def test_element_path_stores_with_conversion(dtype):
    t = vorta.zeros(2, 3, dtype=dtype)
    t[0, 1] = 2.9
    t[1] = -1e300
    want = np.zeros((2, 3))
    want[0, 1] = 2.9
    with np.errstate(over="ignore", invalid="ignore"):
        if dtype in (vorta.int32, vorta.int64):
            want[1] = np.iinfo(np_dtype(dtype)).min
        else:
            want[1] = -1e300
        np.testing.assert_array_equal(to_numpy(t), want.astype(np_dtype(dtype)))


def test_assignment_through_views_writes_the_source():
    t, a = ar((3, 4))
    v = t.t()
    v[1] = 0.0
    v[::2, 1:3] = vorta.tensor([10, 11, 12, 13])
    a.T[1] = 0.0
    a.T[::2, 1:3] = [[10, 11], [12, 13]]
    np.testing.assert_array_equal(to_numpy(t), a)


@pytest.mark.parametrize("src_dtype", DTYPES, ids=lambda d: d.name)
def test_general_path_converts_tensor_values(src_dtype, dtype):
    t = vorta.zeros(2, 3, dtype=dtype)
    value = vorta.tensor([1.9, -2.5, 0.0], dtype=src_dtype)
    t[1:, :] = value
    want = np.zeros((2, 3))
    want[1] = np.array([1.9, -2.5, 0.0]).astype(np_dtype(src_dtype))
    np.testing.assert_array_equal(to_numpy(t), want.astype(np_dtype(dtype)))


def test_general_path_aliasing_behaves_as_copied_first():
    t, a = ar((5,))
    t[1:] = t[:-1]  # a read copy, no aliasing
    a[1:] = a[:-1].copy()
    np.testing.assert_array_equal(to_numpy(t), a)
    t, a = ar((5,))
    v = t.view(5)
    t[1:] = v  # same storage: every element is read before any is overwritten
    np.testing.assert_array_equal(to_numpy(t), np.concatenate([[0], np.arange(4)]).astype(np.float32))
    m, b = ar((3, 3))
    m[:, :] = m.t()
    np.testing.assert_array_equal(to_numpy(m), b.T)


# Writes whose value reaches the target's memory through an import, which holds a storage
# object of its own: (name, target shape, the value as a NumPy view of the target's memory,
# the write).
ALIASED_WRITES = [
    ("all = transposed", (3, 3), lambda x: x.T, lambda t, v: t.__setitem__(slice(None), v)),
    ("backward = itself", (3, 3), lambda x: x,
     lambda t, v: t.__setitem__(slice(None, None, -1), v)),
    ("rows shifted down", (40, 40), lambda x: x[:-1, ::2],
     lambda t, v: t.__setitem__((slice(1, None), slice(None, None, 2)), v)),
    ("rows shifted down, flat value", (40, 40), lambda x: x.reshape(-1)[:780],
     lambda t, v: t.__setitem__((slice(1, None), slice(None, None, 2)), v)),
    ("column = high halves of a row, as int32", (3, 3), lambda x: x.view(np.int32)[0, 1::2],
     lambda t, v: t.__setitem__((slice(None), 1), v)),
    ("add_ transposed", (3, 3), lambda x: x.T, lambda t, v: t.add_(v)),
    ("div_ transposed", (3, 3), lambda x: x.T, lambda t, v: t.div_(v)),
]


@pytest.mark.parametrize("importer", [vorta.from_numpy, vorta.from_dlpack],
                         ids=["from_numpy", "from_dlpack"])
@pytest.mark.parametrize("shape,alias,write", [r[1:] for r in ALIASED_WRITES],
                         ids=[r[0] for r in ALIASED_WRITES])
def test_writes_read_imported_aliases_as_if_copied_first(importer, shape, alias, write):
    def target():
        return vorta.arange(1, shape[0] * shape[1] + 1, dtype=vorta.float64).view(*shape)

    t = target()
    write(t, importer(alias(t.numpy())))
    want = target()
    write(want, vorta.from_numpy(alias(want.numpy()).copy()))  # copied before the write
    assert t.tolist() == want.tolist()


@pytest.mark.parametrize(
    "key,value,exc,match",
    [
        ((1, 7), 1, IndexError, "index out of range"),
        ((0, 0, 0), 1, IndexError, "index out of range"),
        ((0, 1), "x", RuntimeError, None),
        (0, vorta.zeros(3), RuntimeError, None),
        ((0, 1), None, RuntimeError, None),
        (slice(None), "x", RuntimeError, None),
        (slice(None), vorta.zeros(5), RuntimeError, "fewer elements"),
        ((slice(None), 0), vorta.zeros(1), RuntimeError, "fewer elements"),
        (slice(None, None, 0), 1, ValueError, None),
        (None, 1, ValueError, "Unsupported index type"),
        ([0], 1, ValueError, "Unsupported index type"),
    ],
    ids=repr,
)
def test_assignment_errors_leave_the_tensor_unchanged(key, value, exc, match):
    t, a = ar((2, 3))
    with pytest.raises(exc, match=match):
        t[key] = value
    np.testing.assert_array_equal(to_numpy(t), a)


def test_assignment_on_zero_d_and_empty():
    s = vorta.zeros(())
    s[()] = 4.0
    assert s.item() == 4.0
    for key in (0, slice(None)):
        with pytest.raises(IndexError, match="index out of range"):
            s[key] = 1.0
    e = vorta.zeros(0, 3)
    e[:] = 1.0
    e[:, 1] = vorta.zeros(0)
    e[()] = 2.0
    assert e.shape == (0, 3)


@pytest.mark.parametrize("value_shape", [(3, 4), (6, 4)], ids=["same shape", "more elements"])
@pytest.mark.parametrize("value_dtype", [vorta.float32, vorta.int32])
def test_strided_tensor_values_fill_in_row_major_order(value_shape, value_dtype):
    # The value is a transposed view; the selection takes its elements in its own row-major
    # order, whether the shapes match element for element or only the counts do.
    t = vorta.zeros(4, 6)
    a = np.zeros((4, 6), np.float32)
    n = value_shape[0] * value_shape[1]
    value = vorta.arange(n, dtype=value_dtype).view(*value_shape).t()
    t[:, ::2] = value
    a[:, ::2] = np.arange(n).reshape(value_shape).T.ravel()[:12].reshape(4, 3)
    np.testing.assert_array_equal(to_numpy(t), a)
