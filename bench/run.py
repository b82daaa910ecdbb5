"""Times vorta against NumPy on the same work in the same run and prints a table.

Every bench/bench_*.py module defines `cases()`, returning a list of Case objects. A case holds
two zero-argument callables doing the same work, one with vorta and one with NumPy; the table
shows the median time of each and the ratio vorta/NumPy (below 1 means vorta is faster).

The two sides are timed in alternating batches (vorta then NumPy, then NumPy then vorta, and so
on), and the ratio is the median of the ratios of neighbouring batches: a spell in which the
machine runs slower, or lends one of its cores elsewhere, then falls on both sides alike or on
few rounds, instead of on the whole of one side.

    python bench/run.py [substring ...]   # only the cases whose name contains a substring
"""
import importlib.util
import pathlib
import statistics
import sys
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np


@dataclass
class Case:
    name: str
    vorta: Callable[[], object]
    numpy: Callable[[], object]
    flops: Optional[float] = None  # floating-point operations per call, for a GFLOP/s column
    peak: Optional[float] = None  # GFLOP/s this machine can reach on the work, for a % column
    fma_peak: Optional[float] = None  # the same with fused multiply-adds, which the work forgoes


def batch_size(fn, seconds):
    """Calls of fn per batch so that one batch lasts at least `seconds`."""
    fn()
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        if time.perf_counter() - t0 >= seconds or n >= 1 << 20:
            return n
        n *= 2


def batch_time(fn, n):
    """Seconds per call over one batch of n calls."""
    t0 = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t0) / n


def median_time(fn, min_total=0.2, repeats=7):
    """Median seconds per call over `repeats` batches, each batch long enough to time well."""
    n = batch_size(fn, min_total / repeats)
    return statistics.median(batch_time(fn, n) for _ in range(repeats))


def paired_times(vorta_fn, numpy_fn, min_total=0.2, repeats=9, settle=0.0):
    """Median seconds per call of each side and the median ratio of neighbouring batches, the
    two sides timed in turn, each going first in every other round. `settle` seconds pass after
    each NumPy batch, for threads of NumPy's that keep a core busy after a call."""
    nv = batch_size(vorta_fn, min_total / repeats)
    nn = batch_size(numpy_fn, min_total / repeats)
    tv, tn = [], []
    for r in range(repeats):
        for side in ("vorta", "numpy") if r % 2 == 0 else ("numpy", "vorta"):
            if side == "vorta":
                tv.append(batch_time(vorta_fn, nv))
            else:
                tn.append(batch_time(numpy_fn, nn))
                time.sleep(settle)
    ratio = statistics.median(v / n for v, n in zip(tv, tn))
    return statistics.median(tv), statistics.median(tn), ratio


def fmt_time(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if s >= scale:
            return f"{s / scale:8.2f} {unit}"
    return f"{s / 1e-9:8.1f} ns"


def load_cases():
    here = pathlib.Path(__file__).parent
    for path in sorted(here.glob("bench_*.py")):
        found = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        yield from module.cases()


def copy_bandwidth():
    """GB/s moved (read plus write) by a large NumPy copy: the memory limit that large
    elementwise rows are bounded by on this machine, in this run."""
    src = np.ones(1 << 24)  # 128 MiB, far beyond the caches
    dst = np.empty_like(src)
    seconds = median_time(lambda: np.copyto(dst, src), min_total=0.5, repeats=5)
    return 2 * src.nbytes / seconds / 1e9


def main(argv):
    filters = argv[1:]
    print(f"copy bandwidth: {copy_bandwidth():.1f} GB/s (read + write of a 128 MiB NumPy copy)")
    print(f"{'case':<44} {'vorta':>11} {'numpy':>11} {'ratio':>7}  extra")
    ratios = []
    after_blas = False
    for case in load_cases():
        if filters and not any(f in case.name for f in filters):
            continue
        # NumPy's BLAS threads spin for a while after each call; let them go idle so that
        # they do not take the cores from the next measurement, whatever it is.
        settle = 0.2 if case.flops else 0.0
        if case.flops or after_blas:
            time.sleep(0.2)
        after_blas = bool(case.flops)
        tv, tn, ratio = paired_times(case.vorta, case.numpy, settle=settle)
        ratios.append(ratio)
        extra = ""
        if case.flops:
            extra = f"vorta {case.flops / tv / 1e9:6.2f} GFLOP/s, numpy {case.flops / tn / 1e9:6.2f} GFLOP/s"
            if case.peak:
                extra += f", {100 * case.flops / tv / 1e9 / case.peak:3.0f}% of no-FMA peak"
            if case.fma_peak:
                extra += f", {100 * case.flops / tv / 1e9 / case.fma_peak:3.0f}% of FMA peak"
        print(f"{case.name:<44} {fmt_time(tv)} {fmt_time(tn)} {ratio:7.2f}  {extra}", flush=True)
    if ratios:
        print(f"geometric mean ratio over {len(ratios)} cases: {statistics.geometric_mean(ratios):.2f}")
    if not filters or "scaling" in filters:
        import scaling  # bench/ is on the path: this file runs from it

        scaling.main()


if __name__ == "__main__":
    main(sys.argv)
