"""Arg-max and reductions along a dimension, vorta against NumPy, at 10^5 to 10^7 elements."""
import functools

import numpy as np

import vorta
from run import Case

# (label, shape): rows of 1000 elements, 10^5 to 10^7 elements in all.
SHAPES = [("1e5", (100, 1000)), ("1e6", (1000, 1000)), ("1e7", (10_000, 1000))]


@functools.lru_cache(maxsize=None)
def pair(shape):
    """The same float32 values as a NumPy array and a vorta tensor sharing its memory, built on
    first use so that filtered runs skip it."""
    a = np.random.default_rng(5).standard_normal(shape).astype(np.float32)
    return vorta.from_numpy(a), a


def cases():
    out = []
    for label, shape in SHAPES:
        get = functools.partial(pair, shape)
        out += [
            Case(f"argmax() float32 n={label}", lambda g=get: g()[0].argmax(),
                 lambda g=get: g()[1].argmax()),
            Case(f"argmax(dim=1) float32 {shape}", lambda g=get: g()[0].argmax(1),
                 lambda g=get: g()[1].argmax(1)),
            Case(f"max(dim=0) float32 {shape}", lambda g=get: g()[0].max(0),
                 lambda g=get: g()[1].max(0)),
            Case(f"max(dim=1) float32 {shape}", lambda g=get: g()[0].max(1),
                 lambda g=get: g()[1].max(1)),
        ]
    return out
