import pickle

import numpy as np

import vorta
from run import Case


def cases():
    a6 = np.random.default_rng(0).random(1_000_000)
    a3 = a6[:1000].copy()
    f6 = a6.astype(np.float32)
    t6 = vorta.from_numpy(f6.copy())
    t7 = vorta.rand(10_000_000)
    n7 = np.random.default_rng(1).random(10_000_000, dtype=np.float32)
    flat_v = vorta.arange(100_000)
    flat_n = np.arange(100_000, dtype=np.float32)
    small_v = pickle.dumps(vorta.arange(12))
    small_n = pickle.dumps(np.arange(12, dtype=np.float32))
    return [
        # Sharing memory costs the same whatever the size; the NumPy peer makes a view.
        Case("from_numpy n=1e6", lambda: vorta.from_numpy(f6), lambda: f6.view()),
        Case("t.numpy() n=1e6", lambda: t6.numpy(), lambda: f6.view()),
        Case("from_dlpack(ndarray) n=1e6", lambda: vorta.from_dlpack(f6),
             lambda: np.from_dlpack(f6)),
        Case("numpy.asarray(t) n=1e6", lambda: np.asarray(t6), lambda: np.asarray(f6)),
        # tensor() copies into float32, as astype does.
        Case("tensor(ndarray f64) n=1e3", lambda: vorta.tensor(a3),
             lambda: a3.astype(np.float32)),
        Case("tensor(ndarray f64) n=1e6", lambda: vorta.tensor(a6),
             lambda: a6.astype(np.float32)),
        Case("pickle protocol 5 round trip n=1e7",
             lambda: pickle.loads(pickle.dumps(t7, protocol=5)),
             lambda: pickle.loads(pickle.dumps(n7, protocol=5))),
        # Loading many small tensors is bound by the per-pickle work of finding the rebuild.
        Case("pickle.loads n=12", lambda: pickle.loads(small_v), lambda: pickle.loads(small_n)),
        Case("tolist() n=1e5 (interop)", lambda: flat_v.tolist(), lambda: flat_n.tolist()),
    ]
