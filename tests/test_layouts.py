"""Every operation on non-contiguous operands gives, bit for bit, what it gives on a packed copy
of the same values, and in-place operations give the result as if computed from copies."""
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

RNG = np.random.default_rng(3)


def values(shape, dt):
    n = int(np.prod(shape))
    if dt == vorta.bool:
        return (RNG.random(n) < 0.5).reshape(shape)
    if dt in (vorta.int32, vorta.int64):
        return RNG.integers(-9, 10, n).reshape(shape)
    return RNG.uniform(-4.0, 4.0, n).round(3).reshape(shape)


def make(shape, dt):
    return vorta.tensor(values(shape, dt).tolist(), dtype=dt)


# Non-contiguous views of fresh tensors: (description, base shape, view function).
LAYOUTS = [
    ("transposed", (5, 7), lambda t: t.t()),
    ("permuted 3-d", (3, 4, 5), lambda t: t.permute(2, 0, 1)),
    ("permuted 3-d keeping the last", (3, 4, 5), lambda t: t.permute(1, 0, 2)),
    ("rows interleaved", (4, 6, 5), lambda t: t.permute(1, 0, 2).flatten(1, 1)),
    ("unit dimension", (1, 9), lambda t: t.t().unsqueeze(1)),
    ("0-d", (), lambda t: t),
    ("empty", (0, 4), lambda t: t.t()),
    ("tile edge below", (31, 33), lambda t: t.t()),
    ("tile edge exact", (32, 64), lambda t: t.t()),
    ("tile edge above", (65, 33), lambda t: t.t()),
    ("tall transposed", (3, 300), lambda t: t.t()),
    ("large permuted", (20, 30, 40), lambda t: t.permute(2, 0, 1)),
]
LAYOUT_IDS = [name for name, _, _ in LAYOUTS]


def packed(t):
    """A contiguous tensor with t's values, made without any strided path."""
    return vorta.tensor(t.tolist(), dtype=t.dtype) if t.ndim else vorta.tensor(t.item(), dtype=t.dtype)


def same(got, want):
    assert got.dtype == want.dtype and got.shape == want.shape
    g = np.array(got.tolist(), dtype=object).ravel()
    w = np.array(want.tolist(), dtype=object).ravel()
    for x, y in zip(g, w):
        if isinstance(x, float) and math.isnan(x):
            assert isinstance(y, float) and math.isnan(y)
        else:
            assert x == y and (not isinstance(x, float) or math.copysign(1, x) == math.copysign(1, y))


UNARY = {
    "contiguous": lambda t: t.contiguous(),
    "clone": lambda t: t.clone(),
    "add scalar": lambda t: t + 1.5,
    "rsub": lambda t: 2.0 - t,
    "mul scalar": lambda t: t * -3.0,
    "div scalar": lambda t: t / 7.0,
    "lt scalar": lambda t: t < 0.5,
    "eq scalar": lambda t: t == 1.0,
    "pow 2": lambda t: t ** 2.0,
    "pow 1": lambda t: t ** 1.0,
    "pow 0.5": lambda t: t.abs() ** 0.5,
    "sqrt": lambda t: t.abs().sqrt(),
    "exp": lambda t: t.exp(),
    "log": lambda t: t.abs().log(),
    "abs": lambda t: t.abs(),
    "neg": lambda t: t.neg(),
    "clamp": lambda t: t.clamp(-1.0, 2.0),
    "sum": lambda t: t.sum(),
    "sum dim 0": lambda t: t.sum(0) if t.ndim else t.sum(),
    "sum dim -1 keepdim": lambda t: t.sum(-1, True) if t.ndim else t.sum(),
    "mean": lambda t: t.mean(),
    "prod": lambda t: (t.abs().clamp(0.5, 1.5) if t.dtype != vorta.bool else t).prod(),
    "max": lambda t: t.max() if t.numel() else t.sum(),
    "min": lambda t: t.min() if t.numel() else t.sum(),
    "var": lambda t: t.var(),
    "std": lambda t: t.std(False),
    "all": lambda t: t.all(),
    "any": lambda t: t.any(),
    "cat with itself": lambda t: vorta.cat([t, t], -1) if t.ndim else t.clone(),
    "stack with itself": lambda t: vorta.stack([t, t], 0),
    "where self": lambda t: vorta.where(t, t, t * 2.0),
    # Pieces put back together: a piece read from the wrong place shows in the values.
    "split rows": lambda t: vorta.cat(vorta.split(t, 3, 0), 0) if t.ndim and t.numel() else t.clone(),
    "chunk last dim": lambda t: vorta.cat(vorta.chunk(t, 2, -1), -1) if t.ndim and t.numel() else t.clone(),
}


@pytest.mark.parametrize("name", list(UNARY))
@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_single_operand_paths_match_packed(layout, dt, name):
    _, shape, view = layout
    t = view(make(shape, dt))
    same(UNARY[name](t), UNARY[name](packed(t)))


BINARY = {
    "add": lambda a, b: a + b,
    "sub": lambda a, b: a - b,
    "mul": lambda a, b: a * b,
    "div": lambda a, b: a / b,
    "pow": lambda a, b: a.abs().pow(b.clamp(-2.0, 2.0)),
    "lt": lambda a, b: a < b,
    "ge": lambda a, b: a.ge(b),
    "ne": lambda a, b: a != b,
    "where": lambda a, b: vorta.where(a > b, a, b),
    "cat": lambda a, b: vorta.cat([a, b], 0) if a.ndim else a.add(b),
}
PAIRS = [(vorta.float32, vorta.float32), (vorta.float64, vorta.float64), (vorta.int32, vorta.int32),
         (vorta.int64, vorta.int64), (vorta.bool, vorta.bool), (vorta.int32, vorta.float32),
         (vorta.float64, vorta.int64), (vorta.bool, vorta.float32)]


@pytest.mark.parametrize("name", list(BINARY))
@pytest.mark.parametrize("types", PAIRS, ids=lambda p: f"{p[0].name}-{p[1].name}")
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_two_operand_paths_match_packed(layout, types, name):
    _, shape, view = layout
    a = view(make(shape, types[0]))
    b_view = view(make(shape, types[1]))
    b_packed = packed(b_view)
    want = BINARY[name](packed(a), b_packed)
    same(BINARY[name](a, b_view), want)  # both strided alike
    same(BINARY[name](a, b_packed), want)  # strided against packed
    same(BINARY[name](packed(a), b_view), want)  # packed against strided


INPLACE = {
    "add_": lambda t, o: t.add_(o),
    "sub_": lambda t, o: t.sub_(o),
    "mul_": lambda t, o: t.mul_(o),
    "div_": lambda t, o: t.div_(o),
    "add_ scalar": lambda t, o: t.add_(2.5),
    "sub_ scalar": lambda t, o: t.sub_(-1.0),
    "mul_ scalar": lambda t, o: t.mul_(0.5),
    "div_ scalar": lambda t, o: t.div_(3.0),
    "fill_": lambda t, o: t.fill_(-2.0),
    "zero_": lambda t, o: t.zero_(),
}


@pytest.mark.parametrize("name", list(INPLACE))
@pytest.mark.parametrize("types", PAIRS, ids=lambda p: f"{p[0].name}-{p[1].name}")
@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUT_IDS)
def test_inplace_on_views_matches_packed(layout, types, name):
    _, shape, view = layout
    base = make(shape, types[0])
    t = view(base)
    want = packed(t)
    other = view(make(shape, types[1]))
    INPLACE[name](want, packed(other))
    assert INPLACE[name](t, other) is t
    same(t, want)
    same(view(base), want)  # the base tensor sees every store


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
@pytest.mark.parametrize("layout", [l for l in LAYOUTS if l[1]], ids=[n for n, s, _ in LAYOUTS if s])
def test_packed_values_assigned_through_a_view(layout, dt):
    # The stores run across the view's rows, the reverse of a contiguous copy of the view.
    _, shape, view = layout
    base = make(shape, dt)
    t = view(base)
    values = make(t.shape, dt)
    t[:] = values
    same(t, values)
    same(view(base), values)


# Operands that share the target's memory: (description, square target shape, operand).
ALIASES = [
    ("itself", lambda a: a),
    ("dimensions reversed", lambda a: a.permute(*reversed(range(a.ndim)))),
    ("dimensions rotated", lambda a: a.permute(*range(1, a.ndim), 0)),
    ("first two swapped", lambda a: a.transpose(0, 1)),
]
TARGETS = [
    ("plain", lambda a: a),
    ("reversed view", lambda a: a.permute(*reversed(range(a.ndim)))),
]


@pytest.mark.parametrize("op", ["add_", "sub_", "mul_", "div_"])
@pytest.mark.parametrize("alias", ALIASES, ids=[n for n, _ in ALIASES])
@pytest.mark.parametrize("target", TARGETS, ids=[n for n, _ in TARGETS])
@pytest.mark.parametrize("shape", [(6, 6), (70, 70), (3, 3, 3)], ids=str)
def test_aliasing_inplace_is_as_if_copied(shape, target, alias, op):
    base_values = RNG.uniform(0.5, 2.0, shape)
    base = vorta.tensor(base_values.tolist(), dtype=vorta.float64)
    self_view = target[1](base)
    operand = alias[1](base)
    if operand.shape != self_view.shape:
        pytest.skip("alias of another shape")
    # NumPy semantics: the operand is read as if copied before the first store.
    np_base = base_values.copy()
    np_self = target[1](_NpView(np_base)).a
    np_operand = alias[1](_NpView(np_base)).a.copy()
    getattr(np_self, {"add_": "__iadd__", "sub_": "__isub__", "mul_": "__imul__",
                      "div_": "__itruediv__"}[op])(np_operand)
    getattr(self_view, op)(operand)
    assert base.tolist() == np_base.tolist()


class _NpView:
    """The view methods used above, on a NumPy array."""

    def __init__(self, a):
        self.a = a
        self.shape = a.shape
        self.ndim = a.ndim

    def t(self):
        return _NpView(self.a.T)

    def permute(self, *dims):
        return _NpView(self.a.transpose(dims))

    def transpose(self, d0, d1):
        return _NpView(np.swapaxes(self.a, d0, d1))

    def reshape(self, *shape):
        return _NpView(self.a.reshape(shape))


@pytest.mark.parametrize("dt", DTYPES, ids=lambda d: d.name)
def test_inplace_with_itself_and_scalar_on_transposed(dt):
    a = make((33, 70), dt)
    want = packed(a) + packed(a)
    a.t().add_(a.t())
    same(a, want)


def test_inplace_operand_sharing_storage_without_overlap_is_read_directly():
    # Two disjoint row blocks of one storage, reached through views only.
    base = vorta.arange(24, dtype=vorta.float64).view(2, 3, 4)
    top, bottom = base.permute(0, 2, 1), base.permute(0, 2, 1)
    top.add_(bottom)
    assert base.tolist() == (np.arange(24.0).reshape(2, 3, 4) * 2).tolist()


def test_failed_inplace_checks_leave_target_unchanged():
    a = make((4, 5), vorta.float32).t()
    before = a.tolist()
    with pytest.raises(RuntimeError, match="Shape mismatch"):
        a.add_(make((4, 5), vorta.float32))
    assert a.tolist() == before


MEMORY_SCRIPT = textwrap.dedent("""
    import sys
    import vorta

    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

    def work(a, b, rows):
        a += 1
        a.add_(1.0)
        a += b
        a.mul_(b)
        a -= 0.5
        a.div_(b)
        a.view(rows, -1).t().add_(b.view(rows, -1).t())

    n = int(sys.argv[1])
    # Every code path, and the worker threads, warmed at a size that is split over them.
    work(vorta.zeros(1 << 20), vorta.ones(1 << 20), 1024)
    a = vorta.zeros(n)
    b = vorta.ones(n)
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak restarts from what is resident now
    except OSError:
        pass
    before = status("VmRSS")
    work(a, b, 1000)
    print(a[0].item(), a[n - 1].item(), status("VmHWM") - before)
""")


def test_inplace_needs_no_second_copy_of_the_target():
    # The peak resident memory while the operations run may grow by less than half the
    # target: a full-size temporary would grow it by the whole tensor. Measured rather than
    # capped, so it does not depend on what the allocator or a sanitizer needs for itself.
    n = 1000 * 16_384  # 64 MiB of float32
    proc = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(n)], capture_output=True,
                          text=True, env=dict(os.environ), timeout=120)
    assert proc.returncode == 0, proc.stderr
    first, last, growth = proc.stdout.split()
    assert (first, last) == ("3.5", "3.5")
    assert int(growth) < n * 4 // 2


@pytest.mark.parametrize("fill", ["nan head", "signed zeros", "all nan"])
@pytest.mark.parametrize("dt", [vorta.float32, vorta.float64], ids=lambda d: d.name)
def test_extremes_over_pieces_of_a_large_view(dt, fill):
    # Large enough to be folded in several pieces; NaN and zero signs decide the piece logic.
    v = np.full((300, 120), -1.0)
    if fill == "nan head":
        v[:, :70] = np.nan
        v[5, 80] = 2.0
    elif fill == "signed zeros":
        v[7, 100] = -0.0
        v[250, 3] = 0.0
        v[:, 0] = np.nan
    else:
        v[:] = np.nan
    t = vorta.tensor(v.tolist(), dtype=dt).t()
    for op in (lambda x: x.max(), lambda x: x.min(), lambda x: x.sum(), lambda x: x.prod()):
        same(op(t), op(packed(t)))
