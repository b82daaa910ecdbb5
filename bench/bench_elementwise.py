import numpy as np

import vorta
from run import Case

TYPES = [(vorta.float32, np.float32), (vorta.float64, np.float64), (vorta.int32, np.int32),
         (vorta.int64, np.int64)]


def operands(n, vt, nt):
    """Two tensors and their NumPy twins with values where every row's results are ordinary
    numbers: positive for log and sqrt, no integer division by zero, and integer results (exp of
    at most 20, products of at most 400) that fit without saturating."""
    rng = np.random.default_rng(n)
    lo, hi = (1, 21) if np.issubdtype(nt, np.integer) else (0.04, 4.0)
    a = rng.uniform(lo, hi, n).astype(nt)
    b = rng.uniform(lo, hi, n).astype(nt)
    return vorta.tensor(a.tolist(), dtype=vt), vorta.tensor(b.tolist(), dtype=vt), a, b


def rows(ta, tb, a, b):
    """(name, vorta call, NumPy call) for one pair of operands."""
    return [
        ("a + b", lambda: ta + tb, lambda: a + b),
        ("a * b", lambda: ta * tb, lambda: a * b),
        ("a / b", lambda: ta / tb, lambda: a / b),
        ("a + 2.5", lambda: ta + 2.5, lambda: a + 2.5),
        ("a * 2.5", lambda: ta * 2.5, lambda: a * 2.5),
        ("a / 2.5", lambda: ta / 2.5, lambda: a / 2.5),
        ("a < b", lambda: ta < tb, lambda: a < b),
        ("exp", lambda: ta.exp(), lambda: np.exp(a)),
        ("log", lambda: ta.log(), lambda: np.log(a)),
        ("sqrt", lambda: ta.sqrt(), lambda: np.sqrt(a)),
        ("a ** 2.0", lambda: ta ** 2.0, lambda: a ** 2.0),
    ]


def cases():
    out = []
    for vt, nt in TYPES:
        for n in (1_000, 1_000_000):
            tag = f"{vt.name} n={n:.0e}"
            out += [Case(f"{name} {tag}", fv, fn) for name, fv, fn in rows(*operands(n, vt, nt))]
    # Operands of two types, which meet in double.
    for (va, na), (vb, nb) in [(TYPES[0], TYPES[1]), (TYPES[3], TYPES[1]), (TYPES[2], TYPES[1]),
                               (TYPES[3], TYPES[2])]:
        for n in (100_000, 1_000_000):
            ta, _, a, _ = operands(n, va, na)
            _, tb, _, b = operands(n, vb, nb)
            out.append(Case(f"a + b {va.name}+{vb.name} n={n:.0e}", lambda ta=ta, tb=tb: ta + tb,
                            lambda a=a, b=b: a + b))
    ta, tb, a, b = operands(10, vorta.float32, np.float32)
    out.append(Case("a + b float32 n=10 (call overhead)", lambda: ta + tb, lambda: a + b))
    return out
