"""Python's number protocols on tensors: bool(), float(), int(), complex(), operator.index(),
bytes() and format(); and what they change at the binding layer, where a one-element tensor now
passes wherever a number-like object (a Decimal, a Fraction) does."""
import decimal
import fractions
import math
import operator

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

SCALARS_MESSAGE = "only one-element tensors can be converted to Python scalars"
TRUTH_MESSAGE = "The truth value of a tensor with more than one element is ambiguous"


def one_element(value, dt, layout):
    """A one-element tensor holding value in one of the layouts a single element can have."""
    if layout == "0-d":
        return vorta.from_numpy(np.array(value, dtype=np_dtype(dt)))
    if layout == "(1, 1) transposed":
        return vorta.from_numpy(np.full((1, 1), value, dtype=np_dtype(dt))).t()
    # A window on the eighth element of a larger block: the element is not at the block start.
    block = np.zeros(10, dtype=np_dtype(dt))
    block[7] = value
    return vorta.from_numpy(block[7:8])


LAYOUTS = ["0-d", "(1, 1) transposed", "inside a larger block"]
VALUES = {
    vorta.float32: [2.75, -2.75, 0.0, -0.0, float("nan"), 1e30],
    vorta.float64: [2.75, -2.75, 0.0, float("nan"), -1e300, 2.0**80],
    vorta.int32: [0, 7, -7, 2**31 - 1, -(2**31)],
    vorta.int64: [0, -5, 2**53 + 1, 2**63 - 1, -(2**63)],  # beyond 2**53: exact, not rounded
    vorta.bool: [False, True],
}
CASES = [(dt, v) for dt in DTYPES for v in VALUES[dt]]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dt,value", CASES, ids=[f"{dt.name}-{v}" for dt, v in CASES])
def test_one_element_conversions_follow_python_on_the_element(dt, value, layout):
    t = one_element(value, dt, layout)
    element = np.array(value, dtype=np_dtype(dt)).item()  # the element as a Python number
    assert bool(t) is bool(element)
    got = float(t)
    assert (math.isnan(got) and math.isnan(element)) or got == float(element)
    assert type(got) is float
    got_c = complex(t)
    assert got_c.imag == 0.0 and (math.isnan(got_c.real) or got_c.real == float(element))
    if isinstance(element, float) and math.isnan(element):
        with pytest.raises(ValueError):
            int(t)
    else:
        assert int(t) == int(element) and type(int(t)) is int
    if dt in (vorta.float32, vorta.float64):
        with pytest.raises(TypeError, match="only integer or bool tensors"):
            operator.index(t)
    else:
        assert operator.index(t) == int(element) and type(operator.index(t)) is int


@pytest.mark.parametrize(
    "value,exc,message",
    [
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
        (float("inf"), OverflowError, "cannot convert float infinity to integer"),
        (-float("inf"), OverflowError, "cannot convert float infinity to integer"),
    ],
)
def test_int_of_non_finite_raises_as_python_does(value, exc, message):
    for dt in (vorta.float32, vorta.float64):
        with pytest.raises(exc, match=message):
            int(vorta.tensor(value, dtype=dt))


def test_int_truncates_toward_zero():
    assert [int(vorta.tensor(v)) for v in (2.9, -2.9, 0.5, -0.5)] == [2, -2, 0, 0]
    assert int(vorta.tensor(1e20, dtype=vorta.float64)) == 10**20  # exact, not saturated


@pytest.mark.parametrize("shape", [(2,), (0,), (2, 0), (3, 1)], ids=str)
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_not_exactly_one_element_is_refused(shape, dt):
    t = vorta.zeros(shape, dtype=dt)
    for convert in (float, int, complex, operator.index):
        with pytest.raises(TypeError, match=SCALARS_MESSAGE):
            convert(t)
    with pytest.raises(ValueError, match=TRUTH_MESSAGE):
        bool(t)


def test_truth_value_is_the_element_not_the_length():
    assert bool(vorta.tensor([0.0])) is False  # a length-based truth value said True
    assert bool(vorta.tensor([[1.0]])) is True
    assert bool(vorta.tensor(0.0)) is False  # len() of a 0-d tensor used to raise here
    x = vorta.tensor([-1.0, 2.0])
    assert "some" == ("some" if (x > 0).any() else "none")
    assert "none" == ("some" if (x > 5).any() else "none")
    with pytest.raises(ValueError, match=TRUTH_MESSAGE):
        bool(vorta.tensor([1.0, 2.0]))
    with pytest.raises(ValueError, match=TRUTH_MESSAGE):
        vorta.tensor([1.0, 2.0]) in [vorta.tensor([1.0, 2.0])]


def test_integer_tensors_are_indices():
    n = vorta.tensor(3, dtype=vorta.int64)
    assert list(range(n)) == [0, 1, 2]
    assert "abcd"[n] == "d" and [10, 20, 30, 40][vorta.tensor([-1], dtype=vorta.int32)] == 40
    assert ["no", "yes"][vorta.tensor(True, dtype=vorta.bool)] == "yes"
    with pytest.raises(TypeError):
        range(vorta.tensor(3.0))


def test_math_functions_take_one_element_tensors():
    assert math.sqrt(vorta.tensor(6.25)) == 2.5
    assert math.isclose(math.log(vorta.tensor([[math.e]], dtype=vorta.float64)), 1.0)
    assert round(float(vorta.tensor(2.0).sqrt()), 6) == 1.414214


def stepped_transposed(dt):
    """A transposed view of an array taken with steps: neither layout is packed."""
    base = (np.arange(24).reshape(4, 6)[::2, ::2] % 5).astype(np_dtype(dt))
    return vorta.from_numpy(base).t()


@pytest.mark.parametrize(
    "make",
    [
        lambda dt: vorta.tensor(3, dtype=dt),  # one element: __index__ must not make bytes(3)
        lambda dt: vorta.tensor([1, 0, 2], dtype=dt),
        stepped_transposed,
        lambda dt: vorta.zeros(0, dtype=dt),
    ],
    ids=["one element", "three", "transposed stepped view", "empty"],
)
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_bytes_are_the_raw_elements_in_logical_order(make, dt):
    t = make(dt)
    want = np.asarray(t.tolist(), dtype=np.float64).astype(np_dtype(dt)).tobytes()
    assert bytes(t) == want


@pytest.mark.parametrize(
    "t,format_spec,want",
    [
        (vorta.tensor([[2.5]]), ".3f", "2.500"),
        (vorta.tensor(0.1, dtype=vorta.float64), ".17g", format(0.1, ".17g")),
        (vorta.tensor(0.1), "", str(vorta.tensor(0.1))),
        (vorta.tensor(-7, dtype=vorta.int32), "+05d", "-0007"),
        (vorta.from_numpy(np.array([2**62 + 1])), ",", format(2**62 + 1, ",")),
        (vorta.tensor(True, dtype=vorta.bool), ">6", format(True, ">6")),
        (vorta.tensor(True, dtype=vorta.bool), "d", "1"),
        (vorta.tensor([1.0, 2.0]), "", str(vorta.tensor([1.0, 2.0]))),
        (vorta.zeros(0, 3), "", str(vorta.zeros(0, 3))),
    ],
)
def test_format(t, format_spec, want):
    assert format(t, format_spec) == want
    assert f"{t:{format_spec}}" == want


@pytest.mark.parametrize(
    "t,format_spec,exc",
    [
        (vorta.tensor([1.0, 2.0]), ".2f", TypeError),
        (vorta.zeros(0), "d", TypeError),
        (vorta.tensor(1.5), "d", ValueError),  # as format(1.5, "d")
        (vorta.tensor(1, dtype=vorta.int64), "s", ValueError),
    ],
)
def test_format_errors(t, format_spec, exc):
    with pytest.raises(exc):
        format(t, format_spec)


# ---- one-element tensors at the binding layer ----
# Each call is made with a one-element tensor and with the number-like object that stood there
# before (a Decimal, a Fraction, or the plain number); both must give the same tensor.
ACCEPTING = [
    ("fill_", lambda v: vorta.zeros(3).fill_(v), 2.5),
    ("clamp", lambda v: vorta.tensor([-3.0, 0.5, 3.0]).clamp(v, 1.0), -1.5),
    ("full", lambda v: vorta.full((2,), v), 4.25),
    ("arange", lambda v: vorta.arange(0.0, v, 1.0), 3.5),
    ("__radd__", lambda v: vorta.tensor([1.0, 2.0]).__radd__(v), 0.5),
    ("__rsub__", lambda v: vorta.tensor([1.0, 2.0]).__rsub__(v), 5.0),
    ("__rmul__", lambda v: vorta.tensor([1.0, 2.0]).__rmul__(v), 3.0),
    ("sum dim", lambda v: vorta.ones(2, 3).sum(v), 1),
    ("squeeze dim", lambda v: vorta.ones(2, 1).squeeze(v), 1),
    ("transpose", lambda v: vorta.ones(2, 3).transpose(v, 0), 1),
    ("view size", lambda v: vorta.ones(6).view(v, -1), 2),
    ("zeros size", lambda v: vorta.zeros(v), 3),
    ("eye", lambda v: vorta.eye(v), 2),
    ("split", lambda v: vorta.cat(vorta.split(vorta.arange(5.0), v)), 2),
    ("keepdim", lambda v: vorta.ones(2, 3).sum(0, keepdim=v), True),
]


@pytest.mark.parametrize("name,call,value", ACCEPTING, ids=[a[0] for a in ACCEPTING])
def test_one_element_tensor_passes_where_numbers_do(name, call, value):
    want = call(value)
    if isinstance(value, bool):
        dts, stand_ins = [vorta.bool, vorta.int32, vorta.float32], []
    elif isinstance(value, float):
        dts, stand_ins = [vorta.float32, vorta.float64], [decimal.Decimal(value)]
    else:
        dts = [vorta.int32, vorta.int64] + ([vorta.bool] if value == 1 else [])
        stand_ins = [decimal.Decimal(value), fractions.Fraction(value)]
    for got in [call(s) for s in stand_ins] + [call(vorta.tensor([[value]], dtype=dt)) for dt in dts]:
        assert got.shape == want.shape and got.dtype == want.dtype
        assert got.tolist() == want.tolist()


def test_float_tensor_in_an_integer_parameter_truncates_as_a_decimal_does():
    # pybind11 takes an integer from int() when __index__ refuses, as it does for a Decimal.
    assert vorta.eye(vorta.tensor(2.9)).shape == vorta.eye(decimal.Decimal("2.9")).shape == (2, 2)
    assert vorta.ones(2, 3).sum(vorta.tensor(-1.5)).shape == (2,)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_element_assignment_takes_a_one_element_value(dt, layout):
    t = vorta.zeros(2, 3)
    t[0, 1] = one_element(1, dt, layout)
    t[1] = one_element(1, dt, layout)  # fills the row, as a number does
    assert t.tolist() == [[0.0, 1.0, 0.0], [1.0, 1.0, 1.0]]
    t[()] = vorta.tensor([[-2.5]], dtype=vorta.float64)
    assert t.tolist() == [[-2.5] * 3] * 2


# Tensors of several elements keep the outcomes they had, and tensor arguments keep choosing
# the tensor overloads: a shape mismatch, not a conversion to a number.
SEVERAL = vorta.tensor([1.0, 2.0])


@pytest.mark.parametrize(
    "call,exc",
    [
        (lambda: vorta.zeros(2, 2).__setitem__((0, 1), SEVERAL), RuntimeError),
        (lambda: vorta.zeros(2, 2).__setitem__(0, SEVERAL), RuntimeError),
        (lambda: vorta.zeros(2, SEVERAL), RuntimeError),
        (lambda: vorta.zeros(6).view(SEVERAL, 3), RuntimeError),
        (lambda: vorta.full(2, SEVERAL), RuntimeError),
        (lambda: vorta.zeros(3).fill_(SEVERAL), TypeError),
        (lambda: vorta.zeros(3).clamp(SEVERAL), TypeError),
        (lambda: vorta.ones(2, 3).sum(SEVERAL), TypeError),
        (lambda: vorta.ones(2, 3).sum(0, keepdim=SEVERAL), TypeError),
        (lambda: vorta.arange(SEVERAL), TypeError),
        (lambda: vorta.tensor(vorta.tensor([1.0])), TypeError),
        (lambda: vorta.tensor(SEVERAL), TypeError),
    ],
)
def test_several_elements_keep_their_errors(call, exc):
    with pytest.raises(exc):
        call()


ONE = vorta.tensor([0.5])
OUT_OF_PLACE = [
    lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a / b,
    lambda a, b: a == b, lambda a, b: a < b, lambda a, b: a ** b,
    lambda a, b: a.add(b), lambda a, b: a.pow(b), lambda a, b: a.ge(b),
]
IN_PLACE = [lambda a, b: a.mul_(b), lambda a, b: a.__iadd__(b), lambda a, b: a.sub_(b)]


@pytest.mark.parametrize("op", OUT_OF_PLACE + IN_PLACE)
def test_tensor_arguments_take_the_tensor_overloads(op):
    # A scalar overload would apply the number to all three elements.
    with pytest.raises(RuntimeError, match="Shape mismatch"):
        op(vorta.zeros(3), ONE)


@pytest.mark.parametrize("op", OUT_OF_PLACE)
def test_tensor_arguments_promote_as_tensors(op):
    # The result type is the promotion of the two tensors (float32), where the scalar overload
    # would have kept the int32 operand's type.
    got = op(vorta.tensor([2], dtype=vorta.int32), ONE)
    want = op(vorta.tensor([2.0]), ONE)
    assert got.dtype == vorta.float32 and got.tolist() == want.tolist()


@pytest.mark.parametrize(
    "obj,call,exc,message",
    [
        (vorta.Tensor.__bool__, lambda: bool(vorta.zeros(2)), ValueError, TRUTH_MESSAGE),
        (vorta.Tensor.__float__, lambda: float(vorta.zeros(2)), TypeError, SCALARS_MESSAGE),
        (vorta.Tensor.__int__, lambda: int(vorta.zeros(0)), TypeError, SCALARS_MESSAGE),
        (vorta.Tensor.__int__, lambda: int(vorta.tensor(math.nan)), ValueError, None),
        (vorta.Tensor.__int__, lambda: int(vorta.tensor(math.inf)), OverflowError, None),
        (vorta.Tensor.__index__, lambda: operator.index(vorta.tensor(1.0)), TypeError,
         "only integer or bool tensors can be converted to an index"),
        (vorta.Tensor.__complex__, lambda: complex(vorta.zeros(3)), TypeError, SCALARS_MESSAGE),
        (vorta.Tensor.__format__, lambda: format(vorta.zeros(2), "f"), TypeError,
         "unsupported format string passed to Tensor.__format__"),
        (vorta.Tensor.__format__, lambda: format(vorta.tensor(1.0), "d"), ValueError, None),
        (vorta.Tensor.astype, lambda: vorta.zeros(2).astype("int32"), TypeError, None),
    ],
)
def test_documented_errors_are_the_raised_ones(obj, call, exc, message):
    from test_docstrings import raises_entries

    with pytest.raises(exc) as info:
        call()
    entry = raises_entries(obj).get(exc.__name__)
    assert entry is not None, f"{exc.__name__} is not among the documented errors"
    if message is not None:
        assert str(info.value) == message and f'"{message}' in entry
