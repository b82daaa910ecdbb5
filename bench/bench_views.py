import numpy as np

import vorta
from run import Case


def cases():
    nested = np.random.default_rng(0).random((100, 1000)).tolist()  # 1e5 Python floats
    flat_v = vorta.arange(100_000)
    flat_n = np.arange(100_000, dtype=np.float32)
    a_v, b_v = vorta.ones(1_000_000), vorta.zeros(1_000_000)
    a_n, b_n = np.ones(1_000_000, np.float32), np.zeros(1_000_000, np.float32)
    m_v = vorta.arange(1_000_000).view(1000, 1000)
    m_n = np.arange(1_000_000, dtype=np.float32).reshape(1000, 1000)
    m2_v, m2_n = m_v * 0.5, m_n * 0.5
    return [
        Case("tensor() nested list 100x1000", lambda: vorta.tensor(nested),
             lambda: np.array(nested, dtype=np.float32)),
        Case("tolist() n=1e5", lambda: flat_v.tolist(), lambda: flat_n.tolist()),
        Case("cat two float32 n=1e6", lambda: vorta.cat([a_v, b_v]),
             lambda: np.concatenate([a_n, b_n])),
        # Indexing copies, so the NumPy peer copies the row too.
        Case("t[i] of (1000, 1000)", lambda: m_v[500], lambda: m_n[500].copy()),
        Case("x.t().contiguous() (1000, 1000)", lambda: m_v.t().contiguous(),
             lambda: np.ascontiguousarray(m_n.T)),
        # Reads with a slice step copy: one strided copy against NumPy's copy of its view.
        Case("x[:, ::2] of (1000, 1000)", lambda: m_v[:, ::2], lambda: m_n[:, ::2].copy()),
        Case("x[:, ::2] + y[:, ::2] of (1000, 1000)", lambda: m_v[:, ::2] + m2_v[:, ::2],
             lambda: m_n[:, ::2].copy() + m2_n[:, ::2].copy()),
        Case("x[::-1, ::3] of (1000, 1000)", lambda: m_v[::-1, ::3], lambda: m_n[::-1, ::3].copy()),
    ]
