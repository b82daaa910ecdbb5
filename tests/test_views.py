"""Views: reshaping, rearranging, and how they share storage with their source."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import vorta
from conftest import to_numpy


def ar(*shape):
    """A float64 tensor holding 0, 1, 2, ... in row-major order, and its NumPy twin."""
    n = int(np.prod(shape))
    return vorta.arange(n, dtype=vorta.float64).view(list(shape)), np.arange(n, dtype=np.float64).reshape(shape)


def shares_storage(a, b):
    """True when a write through a shows in b (a must have at least one element)."""
    before = b.tolist()
    first = (0,) * a.ndim
    old = a[first].item()
    a[first] = -123.0
    changed = b.tolist() != before
    a[first] = old
    return changed


@pytest.mark.parametrize("args", [(6,), ((6,),), ([6],), (2, 3), ((2, 3),), ([2, 3],), (2, -1), (-1,)])
def test_view_shape_argument_forms(args):
    x, xn = ar(6)
    for method in (x.view, x.reshape):
        v = method(*args)
        want = xn.reshape(*args)
        assert v.shape == want.shape and v.tolist() == want.tolist()
        assert shares_storage(v, x)


@pytest.mark.parametrize(
    "shape,args,msg",
    [
        ((6,), (4, -1), "Invalid shape for view"),
        ((6,), (-1, -1), "Only one dimension can be -1"),
        ((6,), (2, -2), "Dimension cannot be negative"),
        ((6,), (4, 2), "Shape size must match tensor size"),
        ((0, 3), (0, -1), "Invalid shape for view"),
        # Counts beyond 64 bits are reported as mismatches, never wrapped into a match.
        ((6,), (2**62, 2**62), "Shape size must match tensor size"),
        ((0,), (2**32, 2**32), "Shape size must match tensor size"),
        ((6,), (2**62, 2**62, -1), "Invalid shape for view"),
        ((16,), (2**62, 4, -1), "Invalid shape for view"),
        ((0,), (2**62, 2**62, -1), "Invalid shape for view"),
        # The size checks come before any layout question, also on a transposed source.
        ((2, 3), (-1, -1), "Only one dimension can be -1"),
    ],
)
def test_view_errors(shape, args, msg):
    x = vorta.zeros(shape)
    for src in (x, x.t() if x.ndim == 2 else x):
        for method in (src.view, src.reshape):
            with pytest.raises(RuntimeError, match=msg):
                method(*args)


def test_view_error_order_first_offending_entry():
    x = vorta.zeros(6)
    with pytest.raises(RuntimeError, match="Dimension cannot be negative"):
        x.view(-2, -1, -1)
    with pytest.raises(RuntimeError, match="Only one dimension can be -1"):
        x.view(-1, -1, -2)


@pytest.mark.parametrize(
    "shape,args,want",
    [((1,), (), ()), ((), (-1,), (1,)), ((3, 0), (0, 3), (0, 3)), ((0, 3), (3, 0), (3, 0)), ((0,), (5, -1), (5, 0))],
)
def test_view_edge_shapes(shape, args, want):
    assert vorta.zeros(shape).view(*args).shape == want


def test_view_argument_conversion():
    x = vorta.zeros(6)
    with pytest.raises(RuntimeError):
        x.view("6")
    with pytest.raises(RuntimeError):
        x.view(6.0)
    with pytest.raises(RuntimeError):
        x.view(2**70)
    assert x.view(np.int64(6)).shape == (6,)


def test_view_of_contiguous_source_shares_storage_both_ways():
    x, _ = ar(2, 3)
    v = x.view(6)
    v[:] = 1.0
    assert x.tolist() == [[1.0] * 3] * 2
    x[1, 2] = 7.0
    assert v.tolist()[5] == 7.0


# Non-contiguous sources: reshape and flatten keep the logical order; view never reorders.
@pytest.mark.parametrize("make", [lambda x: x.t(), lambda x: x.T, lambda x: x.permute(1, 0)])
def test_reshape_and_flatten_of_transpose_are_logical(make):
    x, xn = ar(2, 3)
    xt = make(x)
    assert xt.flatten().tolist() == xn.T.flatten().tolist()
    assert xt.reshape(6).tolist() == xn.T.reshape(6).tolist()
    assert xt.reshape(2, 3).tolist() == xn.T.reshape(2, 3).tolist()
    with pytest.raises(RuntimeError, match="reshape"):
        xt.view(6)
    # The copy made by reshape is separate from the source.
    r = xt.reshape(6)
    r[0] = 99.0
    assert x.tolist()[0][0] == 0.0


def test_view_of_non_contiguous_source_when_strides_allow():
    x, xn = ar(2, 3, 4)
    p = x.permute(2, 0, 1)  # shape (4, 2, 3), the last two dims still merge
    assert not p.is_contiguous
    for shape in [(4, 6), (4, 1, 6, 1), (4, 2, 3), (2, 2, 2, 3)]:
        v = p.view(*shape)
        assert v.tolist() == xn.transpose(2, 0, 1).reshape(shape).tolist()
        assert shares_storage(v, x)
    with pytest.raises(RuntimeError, match="reshape"):
        p.view(24)


def test_view_ignores_strides_of_unit_dimensions():
    x, xn = ar(2, 3)
    u = x.t().unsqueeze(0).unsqueeze(3)  # shape (1, 3, 2, 1), unit dims carry arbitrary strides
    v = u.view(3, 2)
    assert v.tolist() == xn.T.tolist() and shares_storage(v, x)
    with pytest.raises(RuntimeError, match="reshape"):
        u.view(6)


@settings(max_examples=150, deadline=None)
@given(st.data())
def test_reshape_matches_numpy(data):
    ndim = data.draw(st.integers(1, 4))
    shape = tuple(data.draw(st.lists(st.integers(1, 3), min_size=ndim, max_size=ndim)))
    perm = tuple(data.draw(st.permutations(range(ndim))))
    n = int(np.prod(shape))
    # A target shape: n split into random factors, with random unit dimensions sprinkled in.
    factors, rest = [], n
    while rest > 1:
        f = data.draw(st.sampled_from([d for d in range(2, rest + 1) if rest % d == 0]))
        factors.append(f)
        rest //= f
    target = data.draw(st.permutations(factors + [1] * data.draw(st.integers(0, 2))))
    x = vorta.arange(n, dtype=vorta.float64).view(list(shape)).permute(*perm)
    xn = np.arange(n, dtype=np.float64).reshape(shape).transpose(perm)
    want = xn.reshape(target)
    got = x.reshape(*target)
    assert got.shape == want.shape and got.tolist() == want.tolist()
    try:
        v = x.view(*target)
    except RuntimeError:
        assert not np.shares_memory(want, xn)  # NumPy could not avoid a copy either
    else:
        assert v.tolist() == want.tolist()
        assert np.shares_memory(want, xn) and shares_storage(v, x)


@pytest.mark.parametrize(
    "shape,op,want_shape,want_stride",
    [
        ((2, 3), lambda x: x.transpose(0, 1), (3, 2), (1, 3)),
        ((2, 3), lambda x: x.transpose(1, 1), (2, 3), (3, 1)),
        ((2, 3), lambda x: x.t(), (3, 2), (1, 3)),
        ((2, 3, 4), lambda x: x.T, (4, 3, 2), (1, 4, 12)),
        ((1, 3, 1), lambda x: x.squeeze(), (3,), (1,)),
        ((1, 1), lambda x: x.squeeze(), (), ()),
        ((2, 1), lambda x: x.squeeze(-1), (2,), (1,)),
        ((2, 1, 3), lambda x: x.squeeze(1), (2, 3), (3, 1)),
        ((3,), lambda x: x.unsqueeze(0), (1, 3), (1, 1)),
        ((3,), lambda x: x.unsqueeze(-1), (3, 1), (1, 1)),
        ((2, 3), lambda x: x.unsqueeze(1), (2, 1, 3), (3, 1, 1)),
        ((), lambda x: x.unsqueeze(0), (1,), (1,)),
        ((2, 3), lambda x: x.permute(1, 0), (3, 2), (1, 3)),
        ((2, 3), lambda x: x.permute(-1, 0), (3, 2), (1, 3)),
        ((2, 3), lambda x: x.permute([1, 0]), (3, 2), (1, 3)),
        ((2, 3, 4), lambda x: x.permute((2, 0, 1)), (4, 2, 3), (1, 12, 4)),
        ((), lambda x: x.permute(), (), ()),
        ((2, 3, 4), lambda x: x.flatten(), (24,), (1,)),
        ((2, 3, 4), lambda x: x.flatten(1, 2), (2, 12), (12, 1)),
        ((2, 3, 4), lambda x: x.flatten(1, 1), (2, 3, 4), (12, 4, 1)),
        ((2, 3, 4), lambda x: x.flatten(-2), (2, 12), (12, 1)),
    ],
)
def test_rearranging_views(shape, op, want_shape, want_stride):
    x = vorta.arange(int(np.prod(shape))).view(list(shape))
    v = op(x)
    assert v.shape == want_shape and v.stride() == want_stride
    if v.numel():
        assert shares_storage(v, x)


def test_views_agree_with_numpy_values():
    x, xn = ar(2, 3, 4)
    assert x.transpose(0, 2).tolist() == xn.swapaxes(0, 2).tolist()
    assert x.permute(1, 2, 0).tolist() == xn.transpose(1, 2, 0).tolist()
    assert x.T.tolist() == xn.T.tolist()
    assert x.unsqueeze(2).squeeze(2).tolist() == xn.tolist()
    assert x.permute(2, 1, 0).flatten(0, 1).tolist() == xn.transpose(2, 1, 0).reshape(12, 2).tolist()


@pytest.mark.parametrize("shape", [(), (4,)])
def test_same_tensor_cases(shape):
    x = vorta.zeros(shape)
    assert x.t().shape == shape and shares_storage(x.t(), x)
    assert x.T.shape == shape
    y = vorta.zeros(2, 3)
    assert y.squeeze(0).shape == (2, 3) and shares_storage(y.squeeze(0), y)
    z = vorta.zeros(())
    assert z.flatten(5, 9).shape == () and shares_storage(z.flatten(5, 9), z)


@pytest.mark.parametrize(
    "shape,op,exc,msg",
    [
        ((2, 3), lambda x: x.transpose(0, 2), IndexError, "Dimension out of range for transpose"),
        ((), lambda x: x.transpose(0, 0), IndexError, "Dimension out of range for transpose"),
        ((2, 3, 4), lambda x: x.t(), RuntimeError, r"t\(\) expects a tensor with <= 2 dimensions"),
        ((2, 1), lambda x: x.squeeze(2), IndexError, "dim out of range"),
        ((2, 1), lambda x: x.squeeze(-3), IndexError, "dim out of range"),
        ((), lambda x: x.squeeze(0), IndexError, "dim out of range"),
        ((3,), lambda x: x.unsqueeze(2), IndexError, "dim out of range"),
        ((3,), lambda x: x.unsqueeze(-3), IndexError, "dim out of range"),
        ((2, 3), lambda x: x.permute(0), RuntimeError, "number of dims doesn't match tensor dimension"),
        ((2, 3), lambda x: x.permute(0, 2), IndexError, "dim out of range"),
        ((2, 3), lambda x: x.permute(0, -3), IndexError, "dim out of range"),
        ((2, 3), lambda x: x.permute(0, 0), RuntimeError, "repeated"),
        ((2, 3), lambda x: x.permute(1, -1), RuntimeError, "repeated"),
        ((2, 3, 4), lambda x: x.flatten(2, 1), IndexError, "invalid start_dim or end_dim"),
        ((2, 3, 4), lambda x: x.flatten(0, 3), IndexError, "invalid start_dim or end_dim"),
        ((2, 3, 4), lambda x: x.flatten(-4), IndexError, "invalid start_dim or end_dim"),
    ],
)
def test_view_errors_by_operation(shape, op, exc, msg):
    with pytest.raises(exc, match=msg):
        op(vorta.zeros(shape))


def test_python_argument_kinds():
    x = vorta.zeros(2, 3)
    with pytest.raises(TypeError):
        x.transpose(-1, 0)  # unsigned dims: an argument mismatch
    with pytest.raises(TypeError):
        x.squeeze(1.0)
    with pytest.raises(RuntimeError):
        x.permute("10")  # a str is a sequence of characters, which are not ints
    assert x.flatten(start_dim=-2, end_dim=-1).shape == (6,)
    assert x.unsqueeze(dim=np.int64(0)).shape == (1, 2, 3)


def test_flatten_of_empty_tensor_with_huge_sizes():
    x = vorta.zeros(2**40, 2**40, 0)
    assert x.flatten(1).shape == (2**40, 0)
    with pytest.raises(OverflowError):
        x.flatten(0, 1)


def test_view_on_all_dtypes_keeps_dtype(dtype):
    x = vorta.ones(2, 3, dtype=dtype)
    for v in (x.view(6), x.t(), x.unsqueeze(0), x.T.reshape(6), x.flatten()):
        assert v.dtype == dtype
    assert to_numpy(x.t().reshape(6)).dtype == to_numpy(x).dtype
