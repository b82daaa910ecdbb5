"""astype against NumPy's astype: the common conversions at 10^5 and 10^6 elements, packed and
transposed."""
import numpy as np

import vorta
from run import Case

PAIRS = [
    (vorta.float32, np.float32, vorta.float64, np.float64),
    (vorta.float64, np.float64, vorta.float32, np.float32),
    (vorta.float64, np.float64, vorta.int32, np.int32),
    (vorta.float32, np.float32, vorta.int64, np.int64),
    (vorta.int64, np.int64, vorta.float64, np.float64),
    (vorta.int32, np.int32, vorta.float32, np.float32),
    (vorta.float32, np.float32, vorta.bool, np.bool_),
]


def operand(n, vt, nt):
    # In range for every target type, so NumPy's conversions are defined and agree.
    a = (np.random.default_rng(5).uniform(-1000.0, 1000.0, n)).astype(nt)
    return vorta.from_numpy(a), a


def cases():
    out = []
    for n in (10**5, 10**6):
        for vs, ns, vd, nd in PAIRS:
            t, a = operand(n, vs, ns)
            out.append(Case(f"astype {vs.name}->{vd.name} {n:.0e}",
                            lambda t=t, vd=vd: t.astype(vd), lambda a=a, nd=nd: a.astype(nd)))
    t, a = operand(10**6, vorta.float32, np.float32)
    tt, at = t.view(1000, 1000).t(), a.reshape(1000, 1000).T
    # astype's result is row-major, so NumPy is asked for the same layout: its default keeps
    # the source's column-major order and streams instead of transposing.
    out.append(Case("astype float32->float64 transposed 1000^2",
                    lambda: tt.astype(vorta.float64),
                    lambda: at.astype(np.float64, order="C")))
    return out
