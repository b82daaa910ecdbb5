import functools
import pathlib
import shutil
import subprocess

import numpy as np

import vorta
from run import Case

N = 1_000_000
HERE = pathlib.Path(__file__).parent
VORTA_TYPES = {np.float32: vorta.float32, np.float64: vorta.float64, np.int32: vorta.int32,
               np.int64: vorta.int64}


def arithmetic_peaks():
    """{(type name, "nofma" or "fma", threads): GFLOP/s} of register-only multiply-then-add and
    fused multiply-add loops on this machine's vector instruction set, measured now, on one thread
    and on every CPU the process may use; empty when no compiler is at hand."""
    exe = HERE.parent / "build" / "bench" / "peak"
    exe.parent.mkdir(parents=True, exist_ok=True)
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        return {}
    subprocess.run([cxx, "-O2", "-std=c++17", "-pthread", "-ffp-contract=off",
                    str(HERE / "peak.cpp"), "-o", str(exe)], check=True)
    out = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout
    peak = {}
    for line in out.split("\n"):
        if line:
            name, kind, threads, gflops = line.split()
            peak[(name, kind, int(threads))] = float(gflops)
    return peak


@functools.lru_cache(maxsize=None)
def matrix(shape, dt, seed):
    """A random matrix as a NumPy array and as the vorta tensor with the same values, built on
    first use so that filtered runs skip it."""
    a = np.random.default_rng(seed).standard_normal(shape)
    if np.issubdtype(dt, np.integer):
        a = a * 30
    a = a.astype(dt)
    return vorta.tensor(a.tolist(), dtype=VORTA_TYPES[dt]), a


def matmul_case(name, shape_a, shape_b, dt_a, dt_b=None, transpose_a=False, peak=None,
                fma_peak=None):
    """A x B (or A.t() x B, with A stored as shape_a transposed), vorta against NumPy."""
    dt_b = dt_b or dt_a
    if transpose_a:
        shape_a = shape_a[::-1]

    def operands():
        (x, xa), (y, ya) = matrix(shape_a, dt_a, 1), matrix(shape_b, dt_b, 2)
        return (x.t(), xa.T, y, ya) if transpose_a else (x, xa, y, ya)

    def run_vorta():
        x, _, y, _ = operands()
        return x @ y

    def run_numpy():
        _, xa, _, ya = operands()
        return xa @ ya

    m, k = (shape_a[1], shape_a[0]) if transpose_a else shape_a
    flops = 2 * m * k * shape_b[1]
    return Case(name, run_vorta, run_numpy, flops=flops, peak=peak, fma_peak=fma_peak)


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
    peak = arithmetic_peaks()
    cores = max((threads for _, _, threads in peak), default=1)
    for kind, label in (("nofma", "multiply-then-add"), ("fma", "fused multiply-add")):
        if (("float32", kind, 1)) in peak:
            print(f"{label} peak (register-only loop): " + ", ".join(
                f"{name} {peak[(name, kind, 1)]:.1f} GFLOP/s on 1 core, "
                f"{peak[(name, kind, cores)]:.1f} on {cores}"
                for name in ("float32", "float64")), flush=True)
    for name, dt in (("float32", np.float32), ("float64", np.float64)):
        tops = {"peak": peak.get((name, "nofma", cores)),
                "fma_peak": peak.get((name, "fma", cores))}
        for n in (128, 256, 512, 1024, 2048):
            out.append(matmul_case(f"matmul {name} {n}x{n}", (n, n), (n, n), dt, **tops))
        out += [
            matmul_case(f"matmul {name} 256x8192 @ 8192x256", (256, 8192), (8192, 256), dt,
                        **tops),
            matmul_case(f"matmul {name} A.t() @ B 512", (512, 512), (512, 512), dt,
                        transpose_a=True, **tops),
        ]
    out += [
        matmul_case(f"matmul float32 x float64 {n}x{n}", (n, n), (n, n), np.float32, np.float64,
                    peak=peak.get(("float64", "nofma", cores)),
                    fma_peak=peak.get(("float64", "fma", cores)))
        for n in (256, 512)
    ]
    out += [matmul_case(f"matmul {np.dtype(dt).name} 256x256", (256, 256), (256, 256), dt)
            for dt in (np.int32, np.int64)]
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
