"""tensor(data, dtype), item() and tolist(): Python values in and out."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import vorta
from conftest import DTYPES, np_dtype, to_numpy

MISMATCH = "ValueError: Pluvo shape mismatch in nested lists"


@pytest.mark.parametrize(
    "data,shape,values",
    [
        (5, (), 5.0),
        (True, (), 1.0),
        (2.5, (), 2.5),
        ([1, 2, 3], (3,), [1.0, 2.0, 3.0]),
        ([[1, 2], [3, 4]], (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ((1, 2), (2,), [1.0, 2.0]),
        (range(3), (3,), [0.0, 1.0, 2.0]),
        (b"\x01\x02", (2,), [1.0, 2.0]),
        ([(1, 2), [3, 4]], (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ([], (0,), []),
        ([[], []], (2, 0), [[], []]),
        ([[[]]], (1, 1, 0), [[[]]]),
        ([[1], 2, 3], (3, 1), [[1.0], [2.0], [3.0]]),  # counts agree: accepted as gathered
        (np.array([1.5, 2.5]), (2,), [1.5, 2.5]),
        ([np.float32(0.5), np.int64(3), np.bool_(True)], (3,), [0.5, 3.0, 1.0]),
    ],
)
def test_tensor_shapes_and_values(data, shape, values):
    t = vorta.tensor(data)
    assert t.dtype == vorta.float32 and t.shape == shape and t.tolist() == values


@pytest.mark.parametrize(
    "data,dtype,want",
    [
        ([1.7, -1.7], vorta.int32, [1.0, -1.0]),
        ([0.0, 2.5, float("nan")], vorta.bool, [0.0, 1.0, 1.0]),
        ([1, 2, 3], vorta.int64, [1.0, 2.0, 3.0]),
        ([0.1], vorta.float64, [0.1]),
        ([0.1], vorta.float32, [float(np.float32(0.1))]),
        ([1e20, -1e20, float("nan")], vorta.int32, [2147483647.0, -2147483648.0, 0.0]),
        ([2**53 + 1], vorta.int64, [float(2**53)]),
    ],
)
def test_tensor_dtype_conversion(data, dtype, want):
    t = vorta.tensor(data, dtype=dtype)
    assert t.dtype == dtype and t.tolist() == want
    assert vorta.tensor(data, dtype).tolist() == want


class Seq:
    """A sequence that is neither list nor tuple, with an optional failing length."""

    def __init__(self, items, fail=False):
        self.items, self.fail = items, fail

    def __len__(self):
        if self.fail:
            raise KeyError("no length")
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class Num:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class Idx:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "data,exc,match",
    [
        ([[1, 2], [3]], RuntimeError, MISMATCH),
        ([[1], []], RuntimeError, MISMATCH),
        ([[1, 2], 3], RuntimeError, MISMATCH),  # mixed nesting: 3 values for shape (2, 2)
        ([1, [2, 3]], RuntimeError, MISMATCH),
        ([[], 5], RuntimeError, MISMATCH),
        ("12", RuntimeError, None),
        (["1"], RuntimeError, None),
        ([None], RuntimeError, None),
        ([{1: 2}], RuntimeError, None),
        ([{1}], RuntimeError, None),
        ([2**1100], RuntimeError, None),
        (Seq([1], fail=True), KeyError, "no length"),
        ([Seq([1, 2], fail=True)], KeyError, "no length"),
    ],
)
def test_tensor_errors(data, exc, match):
    with pytest.raises(exc, match=match):
        vorta.tensor(data)


def test_tensor_accepts_custom_numbers_and_sequences():
    assert vorta.tensor([Num(2.5), Idx()]).tolist() == [2.5, 7.0]
    assert vorta.tensor(Seq([Seq([1, 2]), (3, 4)])).tolist() == [[1.0, 2.0], [3.0, 4.0]]


def test_tensor_of_a_tensor_fails_at_its_zero_d_elements():
    with pytest.raises(TypeError, match="len\\(\\) of a 0-d tensor"):
        vorta.tensor(vorta.zeros(2))


def test_walk_errors_come_before_the_dtype():
    with pytest.raises(RuntimeError, match=MISMATCH):
        vorta.tensor([[1, 2], [3]], dtype="nonsense")
    with pytest.raises(RuntimeError):
        vorta.tensor([1], dtype="float32")
    with pytest.raises(RuntimeError):
        vorta.tensor([1], dtype=0)


def test_list_mutated_during_walk_raises_index_error():
    data = [1.0, 2.0, None]

    class Shrinker:
        def __float__(self):
            data.clear()
            return 0.0

    data[1] = Shrinker()
    with pytest.raises(IndexError):
        vorta.tensor(data)


def test_self_containing_list_is_refused():
    data = [1.0]
    data.append(data)
    with pytest.raises(RecursionError):
        vorta.tensor(data)
    deep = 0.0
    for _ in range(200):
        deep = [deep]
    assert vorta.tensor(deep).shape == (1,) * 200


nested_floats = st.integers(0, 4).flatmap(
    lambda nd: st.lists(st.integers(0, 3), min_size=nd, max_size=nd).flatmap(
        lambda shape: st.lists(
            st.floats(-1e6, 1e6, width=32), min_size=int(np.prod(shape)), max_size=int(np.prod(shape))
        ).map(lambda vals: np.array(vals, dtype=np.float64).reshape(shape))
    )
)


@settings(max_examples=200, deadline=None)
@given(nested_floats, st.sampled_from(DTYPES), st.booleans())
def test_tensor_and_tolist_round_trip_against_numpy(a, dtype, as_tuples):
    data = a.tolist()
    if as_tuples:
        data = to_tuples(data)
    t = vorta.tensor(data, dtype=dtype)
    # Empty levels lose their deeper sizes in list form, so the oracle reads the same lists.
    want = np.array(a.tolist(), dtype=np.float64)
    assert t.shape == want.shape and t.dtype == dtype
    conv = want.astype(np_dtype(dtype))
    np.testing.assert_array_equal(to_numpy(t), conv)
    assert t.tolist() == conv.astype(np.float64).tolist()


def to_tuples(x):
    return tuple(to_tuples(e) for e in x) if isinstance(x, list) else x


@pytest.mark.parametrize(
    "dtype,value,want,kind",
    [
        (vorta.float32, 2.5, 2.5, float),
        (vorta.float64, 0.1, 0.1, float),
        (vorta.int32, -7.9, -7, int),
        (vorta.int64, 2**40, 2**40, int),
        (vorta.bool, 3.0, True, bool),
        (vorta.bool, 0.0, False, bool),
    ],
)
def test_item_types(dtype, value, want, kind):
    got = vorta.full((1, 1, 1), value, dtype).item()
    assert type(got) is kind and got == want


def test_item_of_large_int64_is_rounded_through_double():
    t = vorta.full((), float(2**63), vorta.int64)  # saturates to 2**63 - 1
    assert t.item() == 2**63 - 1  # read as 2**63, stored back saturated, never undefined
    assert vorta.tensor([2**53 + 1], dtype=vorta.int64).item() == 9007199254740992


@pytest.mark.parametrize("shape", [(2,), (0,), (2, 3)])
def test_item_requires_one_element(shape):
    with pytest.raises(RuntimeError, match=r"item\(\) can only be called for 1-element tensors"):
        vorta.zeros(shape).item()


def test_item_of_views():
    x = vorta.arange(6).view(2, 3)
    assert x.t()[2, 1].item() == 5.0
    assert x.T.reshape(6)[1:2].item() == 3.0


@pytest.mark.parametrize(
    "shape,want",
    [((), 0.0), ((2, 0), [[], []]), ((0, 3), []), ((2, 0, 3), [[], []]), ((1, 1, 1), [[[0.0]]])],
)
def test_tolist_shapes(shape, want):
    assert vorta.zeros(shape).tolist() == want


def test_tolist_elements_are_floats(dtype):
    got = vorta.ones(2, 2, dtype=dtype).tolist()
    assert got == [[1.0, 1.0], [1.0, 1.0]]
    assert all(type(v) is float for row in got for v in row)
    assert type(vorta.ones((), dtype=dtype).tolist()) is float


def test_tolist_of_non_contiguous_views_is_logical():
    n = np.arange(24.0).reshape(2, 3, 4)
    x = vorta.arange(24).view(2, 3, 4)
    assert x.permute(2, 0, 1).tolist() == n.transpose(2, 0, 1).tolist()
    assert x.transpose(0, 1).tolist() == n.swapaxes(0, 1).tolist()
    assert x[1, 2, 3].tolist() == 23.0
