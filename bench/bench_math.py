"""exp and log of float32 and float64, and float64 powers, from small to large sizes."""
import numpy as np

import vorta
from run import Case

SIZES = (1_000, 10_000, 100_000, 1_000_000, 10_000_000)


def operand(n, vt, nt):
    """Values over a range where exp and log are both ordinary numbers."""
    a = np.random.default_rng(n).uniform(0.01, 40.0, n).astype(nt)
    return vorta.tensor(a.tolist(), dtype=vt), a


def cases():
    out = []
    for vt, nt in ((vorta.float32, np.float32), (vorta.float64, np.float64)):
        for n in SIZES:
            t, a = operand(n, vt, nt)
            tag = f"{vt.name} n={n:.0e}"
            out.append(Case(f"math exp {tag}", t.exp, lambda a=a: np.exp(a)))
            out.append(Case(f"math log {tag}", t.log, lambda a=a: np.log(a)))
    for n in SIZES:
        t, a = operand(n, vorta.float64, np.float64)
        out.append(Case(f"math a ** 2.0 float64 n={n:.0e}", lambda t=t: t ** 2.0,
                        lambda a=a: a ** 2.0))
    # The correctly rounded pow: a scalar exponent, and an exponent per element.
    for n in SIZES:
        t, a = operand(n, vorta.float64, np.float64)
        for e in (0.5, 3.7):
            out.append(Case(f"math a ** {e} float64 n={n:.0e}", lambda t=t, e=e: t ** e,
                            lambda a=a, e=e: a ** e))
        b = np.random.default_rng(n + 1).uniform(-20.0, 20.0, n)
        u = vorta.tensor(b.tolist(), dtype=vorta.float64)
        out.append(Case(f"math a ** b float64 n={n:.0e}", lambda t=t, u=u: t ** u,
                        lambda a=a, b=b: a ** b))
    # exp of shifted scores as in a softmax: a third of the results underflow to zero and a
    # tenth are subnormal floats, which the vectorised path leaves to the library.
    a = np.random.default_rng(1).uniform(-150.0, 0.0, 100_000).astype(np.float32)
    t = vorta.tensor(a.tolist(), dtype=vorta.float32)
    out.append(Case("math exp float32 underflowing n=1e+05", t.exp, lambda: np.exp(a)))
    return out
