"""Reference model of the elementwise operations: compute in double, then store into the result
type with the element conversion (float32 rounds, integers truncate and saturate with NaN
stored as 0, bool is "not equal to 0")."""
import math
import re
import struct

import gmpy2
import numpy as np

import vorta

PROMOTION = [vorta.float64, vorta.float32, vorta.int64, vorta.int32, vorta.bool]
INT_RANGE = {vorta.int32: (-2.0 ** 31, 2.0 ** 31 - 1), vorta.int64: (-2.0 ** 63, 2.0 ** 63)}

# Sample values per type, chosen to hit signs, zero, truncation and (for int32) both limits.
SAMPLES = {
    vorta.float32: [-7.5, -1.0, -0.0, 0.0, 0.1, 1.0, 2.5, 3.0e38, float("nan"), float("inf")],
    vorta.float64: [-7.5, -1.0, -0.0, 0.0, 0.1, 1.0, 2.5, 1e300, float("nan"), -float("inf")],
    vorta.int32: [-2 ** 31, -7, -2, -1, 0, 1, 2, 7, 46341, 2 ** 31 - 1],
    vorta.int64: [-2 ** 40, -7, -2, -1, 0, 1, 2, 7, 3037000500, 2 ** 40],
    vorta.bool: [True, False, True, True, False, False, True, False, True, False],
}


def promote(a, b):
    return next(d for d in PROMOTION if d in (a, b))


def store(z, dt):
    """The element conversion of the doubles z into dt, as doubles (what tolist reads)."""
    z = np.asarray(z, dtype=np.float64)
    if dt == vorta.float64:
        return z
    if dt == vorta.float32:
        with np.errstate(over="ignore"):
            return z.astype(np.float32).astype(np.float64)
    if dt == vorta.bool:
        return (z != 0).astype(np.float64)
    lo, hi = INT_RANGE[dt]
    out = np.nan_to_num(z, nan=0.0, posinf=hi, neginf=lo)
    return np.clip(np.trunc(out), lo, hi)


def sample(dt):
    return vorta.tensor(SAMPLES[dt], dtype=dt)


def values(t):
    """Element values of t as a float64 array (element reading, through tolist)."""
    return np.array(t.tolist(), dtype=np.float64).reshape(t.shape)


# Correctly rounded doubles: 53 bits, gradual underflow, overflow past the largest double.
_DOUBLE = gmpy2.context(precision=53, emin=-1073, emax=1024, subnormalize=True,
                        round=gmpy2.RoundToNearest)
DEFAULT_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]


def correctly_rounded(name, x):
    """exp or log of the double x correctly rounded by MPFR; a NaN argument comes back quieted
    with its sign and payload, the log of a negative number is the processor's default NaN."""
    if math.isnan(x):
        return x + x
    if name == "log" and x < 0:
        return DEFAULT_NAN
    with _DOUBLE:
        return float(getattr(gmpy2, name)(gmpy2.mpfr(x, 53)))


def libm(name, *args):
    """The math library's double result: correctly rounded for exp and log, otherwise the C
    library's (Python's math module calls it); the domain and range errors Python raises
    instead are the IEEE special values, exact everywhere."""
    if name in ("exp", "log"):
        return correctly_rounded(name, *args)
    try:
        return getattr(math, name)(*args)
    except (ValueError, OverflowError):
        with np.errstate(all="ignore"):
            return float(getattr(np, {"pow": "power"}.get(name, name))(*map(np.float64, args)))


def exact_ints(t):
    """The integers of an int64 tensor as its text form prints them, without passing through
    double (tolist and item read through double)."""
    return [int(s) for s in re.findall(r"-?\d+", repr(t))]


def i32(data):
    return vorta.tensor(data, dtype=vorta.int32)


def overloads(name):
    """The signatures of Tensor.<name>'s overloads, in the order pybind11 tries them."""
    doc = getattr(vorta.Tensor, name).__doc__
    return [line for line in doc.splitlines() if line[:3] in ("1. ", "2. ")]


def assert_same(t, expected, dt):
    assert t.dtype == dt
    np.testing.assert_array_equal(values(t), np.asarray(expected, dtype=np.float64))
