"""Tensor metadata, contiguity, copies, device moves and the scalar read."""
import pytest

import vorta
from conftest import DTYPES


@pytest.mark.parametrize(
    "shape,stride,numel",
    [((), (), 1), ((4,), (1,), 4), ((2, 3), (3, 1), 6), ((2, 0, 3), (0, 3, 1), 0), ((0,), (1,), 0)],
)
def test_metadata_of_fresh_tensors(shape, stride, numel):
    t = vorta.empty(shape)
    assert t.shape == shape and t.stride() == stride and t.numel() == numel
    assert t.ndim == len(shape) and t.offset() == 0 and t.is_contiguous is True
    assert repr(t.device) == "device(type='cpu')"


@pytest.mark.parametrize("dt,size", list(zip(DTYPES, [4, 8, 4, 8, 1])))
def test_element_size(dt, size):
    assert vorta.zeros(3, dtype=dt).element_size() == size


def test_properties_and_methods_are_what_they_claim():
    t = vorta.zeros(2, 3)
    with pytest.raises(TypeError):
        t.is_contiguous()  # a property: a bool is not callable
    with pytest.raises(TypeError):
        t.shape()
    assert isinstance(t.stride(), tuple)


def test_contiguous_of_contiguous_shares_data():
    t = vorta.zeros(2, 3)
    c = t.contiguous()
    c.fill_(4.0)
    assert t.tolist() == [[4.0] * 3] * 2


def test_contiguity_of_views():
    t = vorta.arange(6).view(2, 3)
    tt = t.t()
    assert tt.shape == (3, 2) and tt.stride() == (1, 3) and not tt.is_contiguous
    assert vorta.zeros(1, 3).t().t().is_contiguous
    assert vorta.zeros(3, 1).t().is_contiguous  # size-1 dimensions are skipped


def test_contiguous_of_transpose_packs_logical_order():
    tt = vorta.arange(6).view(2, 3).t()
    c = tt.contiguous()
    assert c.is_contiguous and c.stride() == (2, 1)
    assert c.view(6).tolist() == [0.0, 3.0, 1.0, 4.0, 2.0, 5.0]


@pytest.mark.parametrize("make", [
    lambda: vorta.arange(6).view(2, 3),
    lambda: vorta.arange(6).view(2, 3).t(),  # logical order, not storage order
    lambda: vorta.arange(24, dtype=vorta.int64).view(2, 3, 4).permute(2, 0, 1),
    lambda: vorta.zeros(0, 3),
    lambda: vorta.full((), 3.5),
])
def test_clone_equals_source_with_own_storage(make):
    src = make()
    c = src.clone()
    assert c.shape == src.shape and c.dtype == src.dtype and c.is_contiguous
    assert c.tolist() == src.tolist()
    if src.numel():
        c.fill_(-1.0)
        assert src.tolist() != c.tolist()


def test_to_cpu_returns_same_tensor():
    t = vorta.zeros(3)
    u = t.to("CPU")
    u.fill_(2.0)
    assert t.tolist() == [2.0, 2.0, 2.0]
    assert t.to(vorta.device("cpu")).tolist() == [2.0, 2.0, 2.0]


@pytest.mark.parametrize("shape", [(), (1,), (1, 1), (1, 1, 1)])
def test_item_on_any_one_element_shape(shape):
    assert vorta.full(shape, 2.5).item() == 2.5


def test_item_reads_each_dtype():
    assert vorta.full((), 1, vorta.bool).item() is True
    assert vorta.full((), -7.9, vorta.int32).item() == -7
    # int64 values above 2**53 come back as the nearest double
    assert vorta.tensor(2 ** 53 + 1, dtype=vorta.int64).item() == 2 ** 53


@pytest.mark.parametrize("shape", [(0,), (2,), (2, 0, 3)])
def test_item_needs_exactly_one_element(shape):
    with pytest.raises(RuntimeError, match=r"item\(\) can only be called for 1-element tensors"):
        vorta.zeros(shape).item()


@pytest.mark.parametrize("value,dt,expected", [
    (float("nan"), vorta.int32, 0),
    (float("inf"), vorta.int32, 2 ** 31 - 1),
    (-float("inf"), vorta.int32, -2 ** 31),
    (1e300, vorta.int64, 2 ** 63 - 1),
    (-1e300, vorta.int64, -2 ** 63),
    (float("nan"), vorta.int64, 0),
    (3e9, vorta.int32, 2 ** 31 - 1),
    (-2.9, vorta.int32, -2),
    (float("nan"), vorta.bool, True),
    (-0.0, vorta.bool, False),
])
def test_element_conversion_saturates_and_never_traps(value, dt, expected):
    t = vorta.full((2,), value, dt)
    got = t.tolist()[0]
    assert got == float(expected) or (dt == vorta.bool and bool(got) == expected)
    assert vorta.full((), value, dt).item() == expected
