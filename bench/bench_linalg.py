import numpy as np

import vorta
from run import Case

N = 1_000_000


def _pair(shape, dt, seed):
    """The same values as a vorta tensor and a NumPy array."""
    a = np.random.default_rng(seed).standard_normal(shape).astype(dt)
    t = vorta.tensor(a.tolist(), dtype=vorta.float32 if dt == np.float32 else vorta.float64)
    return t, a


def cases():
    out = []
    for name, dt in (("float32", np.float32), ("float64", np.float64)):
        t, a = _pair(N, dt, 1)
        out += [
            Case(f"sum {name} n=1e6", t.sum, a.sum),
            Case(f"mean {name} n=1e6", t.mean, a.mean),
            Case(f"max {name} n=1e6", t.max, a.max),
            Case(f"var {name} n=1e6", t.var, lambda a=a: a.var(ddof=1)),
        ]
    t, a = _pair((1000, 1000), np.float32, 2)
    out += [
        Case("sum(dim=0) float32 (1000,1000)", lambda: t.sum(0), lambda: a.sum(0)),
        Case("sum(dim=1) float32 (1000,1000)", lambda: t.sum(1), lambda: a.sum(1)),
    ]
    for name, dt in (("float32", np.float32), ("float64", np.float64)):
        for n in (128, 256, 512):
            x, xa = _pair((n, n), dt, n)
            y, ya = _pair((n, n), dt, n + 1)
            out.append(Case(f"matmul {name} {n}x{n}", lambda x=x, y=y: x @ y,
                            lambda xa=xa, ya=ya: xa @ ya, flops=2 * n**3))
    rng = np.random.default_rng(0)
    out += [
        Case("rand float32 n=1e6", lambda: vorta.rand(N), lambda: rng.random(N, np.float32)),
        Case("randn float32 n=1e6", lambda: vorta.randn(N),
             lambda: rng.standard_normal(N, np.float32)),
        Case("rand float64 n=1e6", lambda: vorta.rand(N, dtype=vorta.float64),
             lambda: rng.random(N)),
        Case("randn float64 n=1e6", lambda: vorta.randn(N, dtype=vorta.float64),
             lambda: rng.standard_normal(N)),
    ]
    return out
