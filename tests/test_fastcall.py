"""The quick entries of the hot calls (operators, t[k], zeros/ones/empty) take only their
commonest argument forms; every other form must behave exactly as the general binding does.
Each case compares the operator with a spelling that the quick entries never serve."""
import numpy as np
import pytest

import vorta
from conftest import DTYPES, distinct_values


def outcome(fn, method=None, op=None):
    """What a call gives: (dtype, shape, value bytes) or (exception class, message). A method's
    messages are spelled as those of the operator (name, unnamed parameter) for comparison."""
    try:
        r = fn()
    except Exception as e:  # noqa: BLE001 - the exception itself is what is compared
        message = str(e)
        if method:
            message = message.replace(method + "(", op + "(").replace("other: ", "arg0: ")
        return type(e), message
    return r.dtype, r.shape, np.asarray(r).tobytes()


class Number(float):
    pass


OPERATORS = [
    ("__add__", "add"), ("__sub__", "sub"), ("__mul__", "mul"), ("__truediv__", "div"),
    ("__eq__", "eq"), ("__ne__", "ne"), ("__lt__", "lt"), ("__le__", "le"), ("__gt__", "gt"),
    ("__ge__", "ge"),
]
OPERANDS = {
    "int": 3, "negative int": -2, "float": 2.5, "inf": float("inf"), "nan": float("nan"),
    "True": True, "float subclass": Number(1.5), "numpy float": np.float64(0.5),
    "int beyond double": 2**1100, "huge int": 2**64, "str": "x", "None": None,
}


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("op, method", OPERATORS, ids=[o for o, _ in OPERATORS])
@pytest.mark.parametrize("operand", OPERANDS.values(), ids=OPERANDS.keys())
def test_operator_with_number_matches_method(dt, op, method, operand):
    t = vorta.tensor(distinct_values(dt, (2, 3)).tolist(), dtype=dt)
    expected = outcome(lambda: getattr(t, method)(operand), method, op)
    assert outcome(lambda: getattr(t, op)(operand)) == expected
    assert outcome(lambda: getattr(vorta.Tensor, op)(t, operand)) == expected


@pytest.mark.parametrize("op, method", OPERATORS, ids=[o for o, _ in OPERATORS])
@pytest.mark.parametrize("da, db", [(vorta.int32, vorta.float32), (vorta.bool, vorta.int64),
                                    (vorta.float64, vorta.float64)])
def test_operator_with_tensor_matches_method(op, method, da, db):
    a = vorta.tensor(distinct_values(da, (2, 3)).tolist(), dtype=da)
    b = vorta.tensor(distinct_values(db, (3,)).tolist(), dtype=db)
    for other in (b, vorta.zeros(4)):
        expected = outcome(lambda: getattr(a, method)(other), method, op)
        assert outcome(lambda: getattr(a, op)(other)) == expected


def test_operators_keep_their_keyword_and_arity_errors():
    t = vorta.ones(2)
    for op, _ in OPERATORS:
        with pytest.raises(TypeError):
            getattr(t, op)()
        with pytest.raises(TypeError):
            getattr(t, op)(other=t)
        with pytest.raises(TypeError):
            getattr(t, op)(t, t)


@pytest.mark.parametrize("key", [0, 2, -1, -3, 3, -4, 2**70, -(2**70), True],
                         ids=repr)
@pytest.mark.parametrize("make", [
    lambda: vorta.arange(12).view(3, 4),
    lambda: vorta.arange(12).view(4, 3).t(),        # rows that are not packed
    lambda: vorta.arange(3, dtype=vorta.int32),      # rows are 0-d
    lambda: vorta.zeros(3, 0, dtype=vorta.bool),     # rows are empty
], ids=["packed", "transposed", "1-d", "empty rows"])
def test_int_key_matches_tuple_key(make, key):
    t = make()
    assert outcome(lambda: t[key]) == outcome(lambda: t[(key,)])


def test_int_key_of_0d_tensor_raises():
    with pytest.raises(IndexError, match="index out of range"):
        vorta.tensor(1.0)[0]


def test_iteration_stops_at_the_end():
    t = vorta.arange(6).view(3, 2)
    assert [r.tolist() for r in t] == [[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]]


@pytest.mark.parametrize("name", ["zeros", "ones", "empty"])
@pytest.mark.parametrize("sizes", [(3,), (2, 0, 4), (1, 1, 1, 1), (-1,), (2, -1), (2**64,),
                                   (2**63,), (True,), (2.0,), (2**62, 2**62), (3, np.int64(2))],
                         ids=repr)
def test_factory_sizes_match_sequence_form(name, sizes):
    factory = getattr(vorta, name)

    def strip(o):  # empty() leaves its values undefined
        return o[:2] if name == "empty" and o[0] is vorta.float32 else o

    assert strip(outcome(lambda: factory(*sizes))) == strip(outcome(lambda: factory(list(sizes))))


def test_factory_forms_the_quick_entry_passes_on():
    assert vorta.zeros(2, vorta.int32).dtype == vorta.int32
    assert vorta.zeros(2, dtype=vorta.float64).dtype == vorta.float64
    assert vorta.ones().shape == ()


@pytest.mark.parametrize("target", [*DTYPES, vorta.dtype(7), "float64", None, 1],
                         ids=lambda d: getattr(d, "name", repr(d)))
@pytest.mark.parametrize("layout", ["contiguous", "transposed"])
def test_astype_positional_matches_keyword(target, layout):
    t = vorta.from_numpy(np.arange(-3.0, 3.0).reshape(2, 3))
    t = t.t() if layout == "transposed" else t
    keyword = outcome(lambda: t.astype(dtype=target))
    if isinstance(keyword[1], str):  # the argument error spells the keyword out
        keyword = (keyword[0], keyword[1].replace("; kwargs: dtype=", ", "))
    assert outcome(lambda: t.astype(target)) == keyword


def test_astype_quick_entry_passes_on_other_forms():
    t = vorta.ones(2, 3, dtype=vorta.float64)
    assert t.astype(vorta.float64, False) is t
    assert t.astype(vorta.float64) is not t
    with pytest.raises(TypeError):
        t.astype()


def test_shadowed_members_keep_their_kind_and_text():
    for name in [op for op, _ in OPERATORS] + ["__getitem__", "astype"]:
        member = vars(vorta.Tensor)[name]
        assert type(member).__name__ == "instancemethod"
        assert member.__doc__.startswith(name + "(")
    for name in ["zeros", "ones", "empty"]:
        fn = getattr(vorta, name)
        assert type(fn).__name__ == "builtin_function_or_method"
        assert fn.__doc__.startswith(name + "(") and fn.__name__ == name
