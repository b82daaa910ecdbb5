import numpy as np

import vorta
from run import Case


def cases():
    out = []
    for n in (1_000, 1_000_000):
        out += [
            Case(f"zeros float32 n={n:.0e}", lambda n=n: vorta.zeros(n), lambda n=n: np.zeros(n, np.float32)),
            Case(f"ones float32 n={n:.0e}", lambda n=n: vorta.ones(n), lambda n=n: np.ones(n, np.float32)),
            Case(f"full float64 n={n:.0e}", lambda n=n: vorta.full(n, 2.5, vorta.float64),
                 lambda n=n: np.full(n, 2.5, np.float64)),
            Case(f"arange float32 n={n:.0e}", lambda n=n: vorta.arange(n),
                 lambda n=n: np.arange(n, dtype=np.float32)),
            Case(f"arange float32 fractional n={n:.0e}", lambda n=n: vorta.arange(0.5, n, 1.0),
                 lambda n=n: np.arange(0.5, n, 1.0, dtype=np.float32)),
            Case(f"linspace float64 n={n:.0e}", lambda n=n: vorta.linspace(-1, 3, n, vorta.float64),
                 lambda n=n: np.linspace(-1, 3, n)),
        ]
    return out
