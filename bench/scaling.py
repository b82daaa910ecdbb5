"""The main rows of the bench at 1, 2, 4 and all permitted cores, vorta and NumPy side by side.

Each core count runs in a fresh interpreter pinned with `taskset` to that many of the CPUs this
process may use, so both libraries size their threads from the same mask. A row prints the
median time of each side and the median ratio vorta/NumPy of neighbouring batches (bench/run.py
explains the pairing). The last row times a vorta loop started right after a NumPy matmul,
while OpenBLAS's threads still spin, against the same loop on a quiet machine.

    python bench/scaling.py            # the table
"""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).parent


def rows():
    import vorta

    def pair(n, dtype=vorta.float32):
        vorta.manual_seed(1)
        ta, tb = vorta.rand(n, dtype=dtype), vorta.rand(n, dtype=dtype)
        return ta, tb, ta.numpy().copy(), tb.numpy().copy()

    out = []
    for n in (10**5, 10**6, 10**7):
        ta, tb, a, b = pair(n)
        out.append((f"a + b float32 n={n:.0e}", lambda ta=ta, tb=tb: ta + tb, lambda a=a, b=b: a + b))
    ta, tb, a, b = pair(10**6)
    out.append(("a * 2.5 float32 n=1e+06", lambda: ta * 2.5, lambda: a * np.float32(2.5)))
    for n in (10**5, 10**6):
        te, _, e, _ = pair(n)
        out.append((f"exp float32 n={n:.0e}", lambda te=te: te.exp(), lambda e=e: np.exp(e)))
    out.append(("sum float32 n=1e+06", lambda: ta.sum(), lambda: a.sum()))
    vorta.manual_seed(2)
    x, y = vorta.rand(1000, 1000), vorta.rand(1000, 1000)
    nx, ny = x.numpy().copy(), y.numpy().copy()
    out.append(("x.t() + y.t() float32 1000x1000", lambda: x.t() + y.t(), lambda: nx.T + ny.T))
    m = vorta.rand(512, 512)
    nm = m.numpy().copy()
    out.append(("matmul float32 512", lambda: m @ m, lambda: nm @ nm))
    return out


def after_matmul():
    """Seconds of one vorta a + b (float32, 10^6) started within 50 ms of a NumPy matmul, and
    of the same call with NumPy's threads idle: medians over rounds."""
    import vorta

    ta = vorta.rand(10**6)
    big = np.random.default_rng(0).random((1024, 1024), dtype=np.float32)
    quiet, busy = [], []
    for r in range(15):
        time.sleep(0.3)  # OpenBLAS's threads go idle
        t0 = time.perf_counter()
        ta + ta
        quiet.append(time.perf_counter() - t0)
        big @ big
        time.sleep(0.01 * (r % 5))  # 0-40 ms after it
        t0 = time.perf_counter()
        ta + ta
        busy.append(time.perf_counter() - t0)
    return statistics.median(quiet), statistics.median(busy)


def child():
    sys.path.insert(0, str(HERE))
    from run import paired_times

    table = {}
    for name, fv, fn in rows():
        time.sleep(0.2 if "matmul" in name else 0.0)
        table[name] = paired_times(fv, fn, min_total=0.15, settle=0.2 if "matmul" in name else 0.0)
    quiet, busy = after_matmul()
    table["a + b 1e6 just after a NumPy matmul"] = (busy, quiet, busy / quiet)
    print(json.dumps(table))


def core_counts(cpus):
    return sorted({c for c in (1, 2, 4) if c < len(cpus)} | {len(cpus)})


def main():
    cpus = sorted(os.sched_getaffinity(0))
    env = {k: v for k, v in os.environ.items()
           if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE", "OMP_NUM_THREADS",
                        "VORTA_NUM_THREADS")}
    results = {}
    for count in core_counts(cpus):
        mask = ",".join(map(str, cpus[:count]))
        proc = subprocess.run(["taskset", "-c", mask, sys.executable, __file__, "--child"],
                              capture_output=True, text=True, env=env, check=True)
        results[count] = json.loads(proc.stdout)
    counts = list(results)
    print("scaling: median vorta / numpy time per call, and their ratio, on 1, 2, 4 and all "
          "permitted cores (taskset)")
    print(f"{'case':<40}" + "".join(f" {f'{c} core' + ('s' if c > 1 else ''):>24}" for c in counts))
    for name in results[counts[0]]:
        cells = []
        for c in counts:
            tv, tn, ratio = results[c][name]
            cells.append(f"{tv * 1e6:8.0f}/{tn * 1e6:<8.0f}us {ratio:5.2f}")
        print(f"{name:<40}" + "".join(f" {cell:>24}" for cell in cells))
    print("  (last row: vorta after a matmul / vorta quiet, and their ratio)")


if __name__ == "__main__":
    child() if "--child" in sys.argv else main()
