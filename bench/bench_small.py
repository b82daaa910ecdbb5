"""Small calls, where the cost per call dominates, and elementwise operations at the sizes
where splitting over the cores starts to pay off."""
import numpy as np

import vorta
from run import Case

TYPES = [(vorta.float32, np.float32), (vorta.float64, np.float64), (vorta.int32, np.int32)]


def pair(n, vt, nt):
    rng = np.random.default_rng(n)
    a = rng.uniform(1, 20, n).astype(nt)
    b = rng.uniform(1, 20, n).astype(nt)
    return vorta.tensor(a.tolist(), dtype=vt), vorta.tensor(b.tolist(), dtype=vt), a, b


def small_cases():
    ta, tb, a, b = pair(10, vorta.float32, np.float32)
    sq_v = vorta.arange(100).view(10, 10)
    sq_n = np.arange(100, dtype=np.float32).reshape(10, 10)
    m_v = vorta.arange(1_000_000).view(1000, 1000)
    m_n = np.arange(1_000_000, dtype=np.float32).reshape(1000, 1000)
    return [
        Case("zeros(10)", lambda: vorta.zeros(10), lambda: np.zeros(10, np.float32)),
        Case("a + b float32 n=10", lambda: ta + tb, lambda: a + b),
        # Indexing copies, so the NumPy peer copies the row too.
        Case("t[3] of (10, 10)", lambda: sq_v[3], lambda: sq_n[3].copy()),
        Case("t[500] of (1000, 1000)", lambda: m_v[500], lambda: m_n[500].copy()),
    ]


def sized_cases():
    out = []
    for n, size in ((100_000, "1e5"), (300_000, "3e5"), (1_000_000, "1e6")):
        for vt, nt in TYPES:
            ta, tb, a, b = pair(n, vt, nt)
            scalar = 3 if nt is np.int32 else 2.5
            tag = f"{vt.name} n={size}"
            out += [
                Case(f"a + b {tag}", lambda ta=ta, tb=tb: ta + tb, lambda a=a, b=b: a + b),
                Case(f"a * b {tag}", lambda ta=ta, tb=tb: ta * tb, lambda a=a, b=b: a * b),
                Case(f"a * {scalar} {tag}", lambda ta=ta, s=scalar: ta * s,
                     lambda a=a, s=scalar: a * s),
            ]
    return out


def cases():
    return small_cases() + sized_cases()
