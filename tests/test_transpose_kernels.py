"""The block transposes behind transposed copies, gathers and tiles, on every instruction-set
path: whole vector blocks, the edges they leave, views that start inside a block, both element
sizes and every type move the same elements as NumPy."""
import os
import subprocess
import sys
import textwrap

import pytest

LEVELS = ["avx512", "avx2", "baseline"]

# Run in a child per level: VORTA_SIMD is read once, when the library loads. The work sits in a
# function so that its arrays are freed before the interpreter exits (the leak checker watches).
CHILD = textwrap.dedent("""
    import numpy as np
    import vorta

    def main():
        kinds = [(vorta.float32, np.float32), (vorta.float64, np.float64), (vorta.int32, np.int32),
                 (vorta.int64, np.int64), (vorta.bool, np.bool_)]
        # Sides below, at and past the 4-, 8- and 16-element blocks and the 32-element tiles.
        shapes = [(3, 5), (4, 4), (8, 8), (9, 17), (16, 16), (17, 33), (33, 31), (64, 48), (70, 45)]
        for vt, nt in kinds:
            for rows, cols in shapes:
                a = (np.arange(rows * cols) * 37 % 1001 - 500).reshape(rows, cols)
                a = (a % 3 == 0) if nt is np.bool_ else a.astype(nt)
                t = vorta.from_numpy(a)
                for view, np_view in [(lambda x: x.t(), lambda x: x.T),
                                      (lambda x: x[1:, 3:].t(), lambda x: x[1:, 3:].T),
                                      (lambda x: x.t()[1:], lambda x: x.T[1:])]:
                    want = np.ascontiguousarray(np_view(a))
                    v = view(t)
                    for got in (v.contiguous(), v.clone()):
                        assert got.numpy().tobytes() == want.tobytes(), (nt, rows, cols)
                    if nt in (np.float32, np.float64):
                        # Tiles gathered for a kernel, and the result scattered back across rows.
                        packed = vorta.from_numpy(want)
                        assert v.exp().numpy().tobytes() == packed.exp().numpy().tobytes()
                        w = vorta.from_numpy(np.zeros(want.shape[::-1], nt)).t()
                        w += v
                        assert w.contiguous().numpy().tobytes() == want.tobytes()
                    if nt in (np.float32, np.float64, np.int32, np.int64):
                        assert v.sum().item() == want.astype(np.float64).sum(), (nt, rows, cols)
                # A float's bits move untouched, NaN payloads included.
                if nt in (np.float32, np.float64):
                    ut = np.uint32 if nt is np.float32 else np.uint64
                    bits = (np.arange(rows * cols, dtype=ut) * ut(2654435761)).reshape(rows, cols)
                    got = vorta.from_numpy(bits.view(nt)).t().contiguous().numpy()
                    assert got.view(ut).tobytes() == np.ascontiguousarray(bits.T).tobytes()

    main()
    print("ok")
""")


@pytest.mark.parametrize("level", LEVELS)
def test_transposes_match_numpy_on_every_path(level):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), VORTA_SIMD=level)
    proc = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                          env=env, timeout=600)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"
