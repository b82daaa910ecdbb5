"""Edge values through every loop of the elementwise kernels, bit for bit against the defining
computation: read each element as a double, combine in double (a scalar division multiplies by
the reciprocal), store with the element conversion. The arrays are long enough for the vector
loops and their tails, and every kernel runs on each layout it takes: packed, in place and
transposed (read and written a tile at a time)."""
import numpy as np
import pytest

import vorta
from conftest import NP_DTYPES

I32_MAX = 2 ** 31 - 1
I32_MIN = -2 ** 31
F32_MAX = float(np.finfo(np.float32).max)
F32_TINY = float(np.finfo(np.float32).smallest_subnormal)
NAN = float("nan")
INF = float("inf")

# Signs, zeros, both limits, the products and sums that just fit or just overflow.
EDGES = {
    vorta.int32: [I32_MIN, I32_MIN + 1, -65536, -46341, -46340, -3, -1, 0, 1, 2, 3, 46340, 46341,
                  65535, 65536, I32_MAX - 1, I32_MAX],
    # int64 also at the edges of the exact ranges: sums of operands within 2^52, products of
    # int32 operands within 2^53 (94906267^2 is just above it and odd), conversions of
    # elements and results within 2^51.
    vorta.int64: [-2 ** 63, -2 ** 62, -2 ** 53 - 1, -2 ** 52 - 1, -2 ** 52, -2 ** 51 - 1, -2 ** 51,
                  -94906267, -2 ** 31 - 1, -2 ** 31, -7, -1, 0, 1, 7, 2 ** 31 - 1, 2 ** 31,
                  94906266, 94906267, 2 ** 51 - 1, 2 ** 51, 2 ** 52 - 1, 2 ** 52, 2 ** 53 + 1,
                  2 ** 62, 2 ** 63 - 1],
    vorta.float32: [-0.0, 0.0, 1.0, -1.0, 0.1, 1 / 3, 2.5, -7.75, 16777216.0, F32_MAX, -F32_MAX,
                    F32_TINY, float(np.finfo(np.float32).tiny), INF, -INF, NAN],
    vorta.float64: [-0.0, 0.0, 1.0, -1.0, 0.1, 1 / 3, 2.5, 1e300, -1e300, 5e-324, INF, -INF, NAN],
    vorta.bool: [True, False, True, False, False, True],
}
# Scalars the element types hold exactly and scalars they do not: limits, one past them,
# fractions, float32 rounding boundaries, overflowing, infinite and NaN.
SCALARS = [0.0, -0.0, 1.0, -1.0, 3.0, -3.0, -2.5, 0.5, 0.1, 46341.0, -46341.0, 65536.0,
           -65536.0, float(I32_MAX),
           float(I32_MIN), 2.0 ** 31, -2.0 ** 31 - 1, 2.0 ** 52, -2.0 ** 52, 94906267.0, 2.0 ** 63,
           16777217.0, F32_MAX, F32_TINY,
           2.0 ** 128, 1e300, INF, -INF, NAN]
ARITH = {"add": np.add, "sub": np.subtract, "mul": np.multiply,
         "div": lambda v, x: v * (np.float64(1.0) / np.float64(x))}
RELATIONS = {"eq": np.equal, "ne": np.not_equal, "lt": np.less, "le": np.less_equal,
             "gt": np.greater, "ge": np.greater_equal}
MODEL = {**ARITH, **{name: lambda v, x, r=r: r(v, x).astype(np.float64)
                     for name, r in RELATIONS.items()}}
INT_LIMITS = {vorta.int32: (-2.0 ** 31, 2.0 ** 31 - 1), vorta.int64: (-2.0 ** 63, 2.0 ** 63)}


def convert(z, dt):
    """The element conversion of the doubles z into dt."""
    if dt in INT_LIMITS:
        lo, hi = INT_LIMITS[dt]
        z = np.clip(np.trunc(np.nan_to_num(z, nan=0.0, posinf=hi, neginf=lo)), lo, hi)
        if dt == vorta.int64:
            # 2^63 does not fit: the conversion saturates at the largest int64.
            top = z >= 2.0 ** 63
            out = np.where(top, 0.0, z).astype(np.int64)
            out[top] = 2 ** 63 - 1
            return out
    if dt == vorta.bool:
        return z != 0
    with np.errstate(over="ignore"):
        return z.astype(NP_DTYPES[dt])


def spread(dt, size):
    """size elements of dt cycling through its edge values."""
    edges = EDGES[dt]
    return np.array([edges[i % len(edges)] for i in range(size)], dtype=NP_DTYPES[dt])


def read(t):
    return np.array(t.contiguous().numpy(), copy=True)


def assert_bits(got, want, context=""):
    """Equal element for element including the sign of zero; NaN where NaN is expected."""
    assert got.dtype == want.dtype and got.shape == want.shape, context
    if got.dtype.kind == "f":
        nan = np.isnan(want)
        np.testing.assert_array_equal(np.isnan(got), nan, err_msg=context)
        got, want = got[~nan], want[~nan]
        np.testing.assert_array_equal(np.signbit(got), np.signbit(want), err_msg=context)
    np.testing.assert_array_equal(got, want, err_msg=context)


def tensor(values, dt):
    return vorta.from_numpy(np.ascontiguousarray(values)).clone()


# Ways to run an operation on a tensor with the given logical values: (name, run) where
# run(values, dt, fn) returns the logical values of the result.
def packed(values, dt, fn):
    return read(fn(tensor(values, dt)))


def transposed(values, dt, fn):
    # The operand reads across the result's rows: a tiled walk.
    return read(fn(tensor(values.T, dt).t()))


def in_place(values, dt, fn):
    t = tensor(values, dt)
    fn.inplace(t)
    return read(t)


def in_place_transposed(values, dt, fn):
    t = tensor(values.T, dt).t()
    fn.inplace(t)
    return read(t)


class Scalar:
    def __init__(self, name, x):
        self.name, self.x = name, x

    def __call__(self, t):
        return getattr(t, self.name)(self.x)

    def inplace(self, t):
        getattr(t, self.name + "_")(self.x)


# Comparisons have no in-place form.
CASES = [(name, layout) for name in MODEL
         for layout in (packed, transposed, in_place, in_place_transposed)
         if name in ARITH or layout not in (in_place, in_place_transposed)]


@pytest.mark.parametrize("name,layout", CASES, ids=[f"{n}-{f.__name__}" for n, f in CASES])
@pytest.mark.parametrize("dt", list(EDGES), ids=lambda d: d.name)
def test_scalar_forms_equal_the_double_model(dt, name, layout):
    # Rows of two full 16-lane vectors and a tail; transposed, whole 16 x 16 blocks and edges.
    values = spread(dt, 20 * 37).reshape(20, 37)
    for x in SCALARS:
        with np.errstate(all="ignore"):
            want = convert(MODEL[name](values.astype(np.float64), np.float64(x)), dt)
        got = layout(values, dt, Scalar(name, x))
        assert_bits(got, want, f"scalar {x!r}")


def every_pair(dt):
    """Two operands of shape (len, len) that together hold every pair of edge values."""
    edges = np.array(EDGES[dt], dtype=NP_DTYPES[dt])
    a, b = np.meshgrid(edges, edges, indexing="ij")
    return np.ascontiguousarray(a), np.ascontiguousarray(b)


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div", "lt", "eq"])
@pytest.mark.parametrize("dt", [vorta.int32, vorta.float32, vorta.int64],
                         ids=lambda d: d.name)
def test_tensor_forms_equal_the_double_model_on_every_pair(dt, name):
    a, b = every_pair(dt)
    with np.errstate(all="ignore"):
        model = np.divide if name == "div" else MODEL[name]
        want = convert(model(a.astype(np.float64), b.astype(np.float64)), dt)
    ta, tb = tensor(a, dt), tensor(b, dt)
    at, bt = tensor(a.T, dt).t(), tensor(b.T, dt).t()
    assert_bits(read(getattr(ta, name)(tb)), want)
    assert_bits(read(getattr(at, name)(bt)), want)  # both read a tile at a time
    assert_bits(read(getattr(ta, name)(bt)), want)  # one packed, one transposed
    if name in ARITH:
        getattr(ta, name + "_")(tb)
        assert_bits(read(ta), want)
        getattr(at, name + "_")(bt)
        assert_bits(read(at), want)


@pytest.mark.parametrize("dt", [vorta.int32, vorta.float32, vorta.int64], ids=lambda d: d.name)
def test_operand_times_itself(dt):
    edges = spread(dt, 41)
    with np.errstate(all="ignore"):
        want = convert(edges.astype(np.float64) ** 2, dt)
    t = tensor(edges, dt)
    assert_bits(read(t * t), want)
    assert_bits(read(t.pow(2.0)), want)  # the square is the same product
    t.mul_(t)
    assert_bits(read(t), want)


@pytest.mark.parametrize("big", [I32_MIN, -46341, -32769, 32768, 65536, I32_MAX])
def test_int32_products_of_mostly_small_operands(big):
    # Operands below 2^15 in magnitude take a short path a vector at a time: a single large
    # lane must send its whole vector the saturating way.
    rng = np.random.default_rng(5)
    a = rng.integers(-2 ** 15, 2 ** 15, 100).astype(np.int32)
    b = rng.integers(-2 ** 15, 2 ** 15, 100).astype(np.int32)
    a[1] = b[1] = -2 ** 15
    a[5::17] = big
    b[5::34] = big  # big times big in some vectors, big times small in others
    want = np.clip(a.astype(np.int64) * b, I32_MIN, I32_MAX).astype(np.int32)
    assert_bits(read(tensor(a, vorta.int32) * tensor(b, vorta.int32)), want)


@pytest.mark.parametrize("name", ["add", "sub", "mul"])
@pytest.mark.parametrize("big", [-2 ** 63, -2 ** 52 - 1, -2 ** 31 - 1, 94906267, 2 ** 52, 2 ** 63 - 1])
def test_int64_runs_of_mostly_small_operands(name, big):
    # Small operands take integer arithmetic four lanes at a time: one lane outside the exact
    # range must send its vector through double, in every position and on either operand.
    rng = np.random.default_rng(6)
    a = rng.integers(-2 ** 20, 2 ** 20, 103)
    b = rng.integers(-2 ** 20, 2 ** 20, 103)
    a[5::13] = big
    b[6::11] = big
    model = MODEL[name]
    with np.errstate(all="ignore"):
        want = convert(model(a.astype(np.float64), b.astype(np.float64)), vorta.int64)
        want_scalar = convert(model(a.astype(np.float64), np.float64(94906267.0)), vorta.int64)
    ta, tb = tensor(a, vorta.int64), tensor(b, vorta.int64)
    assert_bits(read(getattr(ta, name)(tb)), want)
    assert_bits(read(getattr(ta, name)(94906267)), want_scalar)
    getattr(ta, name + "_")(tb)
    assert_bits(read(ta), want)


@pytest.mark.parametrize("name,model", [("neg", np.negative), ("abs", np.abs), ("sqrt", np.sqrt)])
@pytest.mark.parametrize("layout", [packed, transposed], ids=lambda f: f.__name__)
def test_int64_unary_forms_go_through_double(name, model, layout):
    # Vectors of small values take integer or converted lanes; one beyond their range (2^53 + 1
    # reads as 2^53, -2^63 negates to 2^63 and saturates, a negative root is NaN and stores 0)
    # sends its vector through double.
    values = spread(vorta.int64, 20 * 37).reshape(20, 37)
    with np.errstate(invalid="ignore"):
        want = convert(model(values.astype(np.float64)), vorta.int64)
    assert_bits(layout(values, vorta.int64, lambda t: getattr(t, name)()), want)


MIXED = [(vorta.float32, vorta.float64), (vorta.int64, vorta.float64), (vorta.int32, vorta.float64),
         (vorta.int64, vorta.int32), (vorta.int32, vorta.float32), (vorta.int64, vorta.float32),
         (vorta.bool, vorta.int64)]


@pytest.mark.parametrize("name", ["add", "sub", "mul", "div"])
@pytest.mark.parametrize("pair", MIXED + [p[::-1] for p in MIXED], ids=lambda p: f"{p[0].name}-{p[1].name}")
def test_mixed_types_equal_the_double_model(pair, name):
    # Operands of two types meet in double, a block at a time: converted packed runs, float64
    # ones read and written where they lie, strided ones element by element, and in place
    # into the first operand, whose type the result is then converted to.
    shape = (20, 37)  # blocks of the mixed loop and their tails, vectors and their edges
    a = spread(pair[0], shape[0] * shape[1]).reshape(shape)
    b = spread(pair[1], shape[0] * shape[1])[::-1].reshape(shape)
    model = np.divide if name == "div" else MODEL[name]
    with np.errstate(all="ignore"):
        z = model(a.astype(np.float64), b.astype(np.float64))
    ta, tb = tensor(a, pair[0]), tensor(b, pair[1])
    via = getattr(ta, name)(tb).dtype
    want = convert(z, via)
    assert_bits(read(getattr(ta, name)(tb)), want)
    at, bt = tensor(a.T, pair[0]).t(), tensor(b.T, pair[1]).t()
    assert_bits(read(getattr(at, name)(tb)), want)
    assert_bits(read(getattr(ta, name)(bt)), want)
    if pair[0] == vorta.bool:
        return  # no arithmetic into bool in place
    with np.errstate(all="ignore"):
        want_in_place = convert(convert(z, via).astype(np.float64), pair[0])
    getattr(ta, name + "_")(tb)
    assert_bits(read(ta), want_in_place)
    getattr(at, name + "_")(tb)
    assert_bits(read(at), want_in_place)
