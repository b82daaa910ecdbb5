"""The correctly rounded double power, by MPFR through gmpy2: x^y rounded to nearest even with
the double's exponent range and subnormals. NaN results are the C library's, whose bits the
library keeps (the processor's default NaN for an invalid power, a quieted NaN argument)."""
import ctypes
import ctypes.util
import math

import gmpy2

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.pow.restype = ctypes.c_double
_libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]
_DOUBLE = gmpy2.ieee(64)


def libm_pow(x, y):
    """The C library's pow, NaN bits included."""
    return _libm.pow(float(x), float(y))


def pow_cr(x, y):
    x, y = float(x), float(y)
    with gmpy2.context(_DOUBLE):
        r = float(gmpy2.mpfr(x) ** gmpy2.mpfr(y))
    return libm_pow(x, y) if math.isnan(r) else r
