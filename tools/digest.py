#!/usr/bin/env python3
"""Prints one SHA-256 per group of a fixed, seeded set of vorta results, then one over all.

Run on the same build under different CPUs (natively, and under qemu-x86_64 with narrower
instruction sets), the lines must be identical: every runtime-dispatched path must give the same
values. Sizes are chosen so vector loops run with odd tails and the large cases split across
the worker threads. `--groups a,b` runs only the named groups; `--list` names them.
"""
import argparse
import hashlib
import itertools
import struct
import sys

import vorta

DTYPES = [vorta.float32, vorta.float64, vorta.int32, vorta.int64, vorta.bool]
FLOATS = [vorta.float32, vorta.float64]
# Larger than twice the cheapest parallel grain, so the cheap loops split across threads.
LARGE = (1 << 19) + 37
# Larger than twice the grain of the math-library loops, and a few vectors plus a tail.
MEDIUM = (1 << 15) + 13
SMALL = 1000 + 7
SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, 3.0, -3.0, 1e-300, -1e-300, 5e-324, 1e-40,
           -1e-45, 1e300, -1e300, 3.4e38, -3.4e38, 7.1e2, -7.5e2, 88.7, -103.9, 1e9, -1e9,
           2147483647.0, -2147483648.0, 9.2e18, -9.2e18, 0.1, 1 / 3, float("inf"),
           float("-inf"), float("nan"), 123.456, -0.999, 1.0000001]


class Digest:
    def __init__(self, detail=False):
        self.groups = {}
        self.detail = detail
        self.count = 0

    def add(self, group, tensor):
        h = self.groups.setdefault(group, hashlib.sha256())
        flat = tensor.reshape(-1).tolist() if tensor.ndim else [tensor.item()]
        data = f"{tensor.dtype.name}{tuple(tensor.shape)};".encode()
        data += struct.pack(f"<{len(flat)}d", *flat)
        h.update(data)
        self.count += 1
        if self.detail:
            # Enough to tell, between two runs, which result first differs.
            print(f"  {group} #{self.count} {tensor.dtype.name}{tuple(tensor.shape)} "
                  f"{hashlib.sha256(data).hexdigest()[:16]}")

    def add_record(self, group, tensor, text):
        """A result recorded by a description of it rather than its bytes."""
        self.groups.setdefault(group, hashlib.sha256()).update(
            f"{tensor.dtype.name}{tuple(tensor.shape)};{text};".encode())
        self.count += 1
        if self.detail:
            print(f"  {group} #{self.count} {tensor.dtype.name}{tuple(tensor.shape)} {text[:60]}")

    def add_error(self, group, exc):
        self.groups.setdefault(group, hashlib.sha256()).update(
            f"{type(exc).__name__}:{exc};".encode())


def convert(x, dtype):
    """x's values in another element type, through a sliced assignment (there is no astype)."""
    out = vorta.empty(*x.shape, dtype=dtype)
    out[:] = x
    return out


def seeded(n, dtype, scale, seed):
    """n values in (-scale, scale) of the given type, from vorta's own generator."""
    vorta.manual_seed(seed)
    x = vorta.rand(n, dtype=vorta.float64).mul(2.0).sub(1.0).mul(scale)
    return convert(x, dtype)


def special(n, dtype):
    values = (SPECIAL * (n // len(SPECIAL) + 1))[:n]
    return vorta.tensor(values, dtype=dtype)


def operands(n, dtype, seed):
    """Two operands of n elements: mixed magnitudes, a few exact zeros and repeats."""
    scale = 1e4 if dtype in FLOATS else 1e6
    a = seeded(n, dtype, scale, seed)
    b = seeded(n, dtype, 50.0, seed + 1)
    return a, b


def group_random(d):
    for seed, dt in itertools.product([0, 2**31 + 5], DTYPES):
        vorta.manual_seed(seed)
        n = LARGE if seed == 0 else MEDIUM
        d.add("random", vorta.rand(n, dtype=dt) if dt in FLOATS else
              vorta.randint(-1000, 10**6, (n,), dtype=dt))
        normal = vorta.randn(MEDIUM, dtype=vorta.float64 if dt == vorta.float64 else vorta.float32)
        d.add("random", normal)
        d.add("random", vorta.randint(0, 2, (SMALL,), dtype=dt))


def group_elementwise(d):
    for left, right in itertools.product(DTYPES, DTYPES):
        n = MEDIUM if left == right else SMALL
        a, _ = operands(n, left, 11)
        _, b = operands(n, right, 12)
        for op in ("add", "sub", "mul", "div"):
            try:
                d.add("elementwise", getattr(a, op)(b))
            except (RuntimeError, ValueError, TypeError) as exc:
                d.add_error("elementwise", exc)
    for dt in DTYPES:
        a, b = operands(LARGE, dt, 13)
        d.add("elementwise", a.add(b))
        d.add("elementwise", a.div(1.5))
        a = a[:MEDIUM]
        for op, x in itertools.product(("add", "sub", "mul", "div"), (0.0, 1.5, -3.0, 1e-7)):
            d.add("elementwise", getattr(a, op)(x))
        c = a.clone()
        c.add_(2.5)
        c.mul_(a)
        d.add("elementwise", c)
        s = special(SMALL, dt)
        d.add("elementwise", s.mul(s).div(special(SMALL, dt).add(0.5)))


def add_unary(d, name, base, *args):
    # exp, log and pow are vorta's own, correctly rounded: their bits are recorded like any other.
    d.add("unary", getattr(base, name)(*args))


def group_unary(d):
    for dt in DTYPES:
        for base in (special(SMALL, dt), seeded(SMALL, dt, 30.0, 21),
                     seeded(SMALL, dt, 1e6, 22).abs()):
            for fn in ("exp", "log", "sqrt", "abs", "neg"):
                add_unary(d, fn, base)
            for e in (2.0, 1.0, 0.5, -1.0, 3.0, 0.0, -2.5):
                add_unary(d, "pow", base, e)
            add_unary(d, "pow", base, seeded(base.numel(), dt, 4.0, 23))
            d.add("unary", base.clamp(-7.25, 1e5))
        # Across the threads of the math-library loops and the vector loops' tails.
        big = seeded(MEDIUM, dt, 30.0, 24)
        for fn in ("exp", "log", "sqrt"):
            add_unary(d, fn, big)
        add_unary(d, "pow", big, 2.0)
        add_unary(d, "pow", big.abs(), 0.5)
        add_unary(d, "exp", seeded(LARGE, dt, 10.0, 25))


def group_compare(d):
    for left, right in itertools.product(DTYPES, DTYPES):
        n = MEDIUM if left == right else SMALL
        a = seeded(n, left, 3.0, 31)
        b = seeded(n, right, 3.0, 32)
        for op in ("eq", "ne", "lt", "le", "gt", "ge"):
            try:
                d.add("compare", getattr(a, op)(b))
            except (RuntimeError, ValueError, TypeError) as exc:
                d.add_error("compare", exc)
    for dt in DTYPES:
        d.add("compare", seeded(LARGE, dt, 3.0, 33).lt(seeded(LARGE, dt, 3.0, 34)))
        s = special(SMALL, dt)
        for op, x in itertools.product(("eq", "lt", "ge"), (0.0, 1.0, float("nan"), -1e300)):
            d.add("compare", getattr(s, op)(x))


def group_reduce(d):
    for dt in DTYPES:
        x = seeded(LARGE, dt, 100.0, 41)
        for fn in ("sum", "mean", "max", "min", "all", "any"):
            d.add("reduce", getattr(x, fn)())
        d.add("reduce", x.var())
        d.add("reduce", x.std(False))
        d.add("reduce", seeded(SMALL, dt, 1.01, 42).prod())
        grid = x.reshape(-1)[:LARGE - 37].view(512, 1024)
        for dim, keep in itertools.product((0, 1, -1), (False, True)):
            d.add("reduce", grid.sum(dim, keep))
            d.add("reduce", grid.mean(dim, keep))
        d.add("reduce", grid.t().sum(0))
        d.add("reduce", special(SMALL, dt).sum())


MATMUL_SHAPES = [(1, 1, 1), (1, 300, 1), (40, 300, 1), (5, 7, 3), (6, 16, 8), (7, 17, 9), (13, 33, 31), (96, 256, 32),
                 (97, 257, 33), (100, 300, 65), (191, 520, 130), (250, 64, 500)]


def group_matmul(d):
    for dt in DTYPES:
        for i, (m, k, n) in enumerate(MATMUL_SHAPES):
            a = seeded(m * k, dt, 8.0, 50 + i).view(m, k)
            b = seeded(k * n, dt, 8.0, 70 + i).view(k, n)
            d.add("matmul", a.matmul(b))
            if m * k * n < 10**6:
                d.add("matmul", b.t().matmul(a.t()))


def group_convert(d):
    vorta.manual_seed(61)
    rows = vorta.rand(300, 70, dtype=vorta.float64).mul(2e5).sub(1e5).tolist()
    nested = [[rows[i:i + 3] for i in range(0, 300, 3)]]
    for dt in DTYPES:
        d.add("convert", vorta.tensor(rows, dtype=dt))
        d.add("convert", vorta.tensor(nested, dtype=dt))
        d.add("convert", vorta.tensor(SPECIAL, dtype=dt))
        x = seeded(LARGE, vorta.float64, 3e9, 62)
        d.add("convert", convert(x, dt))
        for other in DTYPES:
            d.add("convert", convert(seeded(SMALL, dt, 1e3, 63), other))
        t = seeded(SMALL, dt, 1e3, 64).view(19, 53).t()
        d.add("convert", t.contiguous())
        d.groups["convert"].update(repr(t[:3, :4]).encode())


# The correctly rounded pow must give the same bits on every CPU: sets large enough that the
# few elements a library pow rounds differently between CPUs would show.
POW_COUNT = 10 ** 6


def group_pow(d):
    x = seeded(POW_COUNT, vorta.float64, 100.0, 71).abs()
    y = seeded(POW_COUNT, vorta.float64, 20.0, 72)
    d.add("pow", x ** y)
    d.add("pow", seeded(POW_COUNT, vorta.float64, 1e5, 73) ** 2.0)
    d.add("pow", x ** 3.7)


def group_math(d):
    # A million results each of float64 exp and log: the correctly rounded bits must be the
    # same on every CPU (a library exp or log that differs in one result in 2000 shows here).
    n = 10**6
    x = seeded(n, vorta.float64, 1.0, 81).add(1.0).mul(725.0).sub(745.0)  # [-745, 705]
    d.add("math", x.exp())
    # Positive values over the whole range, subnormals to huge, with random low bits.
    y = seeded(n, vorta.float64, 1.0, 82).add(1.0).mul(727.0).sub(744.0).exp()
    y = y.mul(seeded(n, vorta.float64, 0.25, 83).add(1.0))
    d.add("math", y.log())


GROUPS = {
    "math": group_math,
    "random": group_random,
    "elementwise": group_elementwise,
    "unary": group_unary,
    "compare": group_compare,
    "reduce": group_reduce,
    "matmul": group_matmul,
    "convert": group_convert,
    "pow": group_pow,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--groups", default=",".join(GROUPS))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--detail", action="store_true", help="also one line per result")
    args = parser.parse_args()
    if args.list:
        print("\n".join(GROUPS))
        return 0
    d = Digest(args.detail)
    total = hashlib.sha256()
    for name in args.groups.split(","):
        GROUPS[name](d)
        line = f"{name} {d.groups[name].hexdigest()}"
        total.update(line.encode())
        print(line, flush=True)
    print(f"all {total.hexdigest()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
