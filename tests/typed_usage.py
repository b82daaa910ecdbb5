"""Typed use of the vorta API: checked by mypy --strict, and run by the tests so that every
call form written here also works at runtime."""
from __future__ import annotations

import vorta


def creation() -> list[vorta.Tensor]:
    made = [
        vorta.zeros(2, 3),
        vorta.zeros((2, 3), dtype=vorta.float64),
        vorta.ones([2, 3], vorta.int32),
        vorta.empty(4),
        vorta.empty(),
        vorta.full((2, 2), 7.5, vorta.float64),
        vorta.full(3, True),
        vorta.eye(3),
        vorta.eye(2, 3, dtype=vorta.int64),
        vorta.arange(5),
        vorta.arange(1, 2, 0.5, dtype=vorta.double),
        vorta.linspace(0, 1, 5),
        vorta.tensor([[1, 2], [3, 4]], dtype=vorta.long),
        vorta.tensor(2.5),
        vorta.tensor(((1.0,), (2.0,))),
        vorta.rand(2, 2),
        vorta.randn((3,), dtype=vorta.float64),
        vorta.randint(10, (3,)),
        vorta.randint(10, 3),
        vorta.randint(2, 5, 2, 2, dtype=vorta.int32),
        vorta.randint(2, 5, (2, 2)),
    ]
    base = made[0]
    made += [
        vorta.empty_like(base),
        vorta.zeros_like(base, dtype=vorta.bool),
        vorta.ones_like(base, vorta.float64),
        vorta.full_like(base, 7),
    ]
    return made


def metadata(t: vorta.Tensor) -> tuple[tuple[int, ...], tuple[int, ...], int, int, bool, str]:
    dt: vorta.dtype = t.dtype
    dev: vorta.device = t.device
    same: bool = dev == "cpu" and dev == vorta.device("CPU") and dt == vorta.float32
    code: int = int(dt) + dt.value + t.offset() + t.element_size() + t.numel()
    return t.shape, t.stride(), t.ndim, code, same and t.is_contiguous, dt.name


def views(t: vorta.Tensor) -> list[vorta.Tensor]:
    return [
        t.view(3, 2),
        t.view((6,)),
        t.reshape([-1]),
        t.transpose(0, 1),
        t.t(),
        t.T,
        t.unsqueeze(0).squeeze(),
        t.unsqueeze(-1).squeeze(-1),
        t.permute(1, 0),
        t.permute([1, 0]),
        t.flatten(),
        t.flatten(0, -1),
        t.contiguous(),
        t.clone(),
        t.to("cpu"),
        t.to(vorta.device("cpu")),
    ]


def arithmetic(a: vorta.Tensor, b: vorta.Tensor) -> list[vorta.Tensor]:
    out = [
        a + b, a + 1, 1 + a, a - b, a - 0.5, 2 - a, a * b, a * True, 3 * a, a / b, a / 2,
        a ** 2, a ** b, -a, a @ b.t(), a.matmul(b.t()),
        a == b, a != 1, a < b, a <= 2, a > b, 2 < a, a >= b,
        a.add(b), a.sub(1.5), a.mul(b), a.div(2), a.pow(b), a.pow(0.5),
        a.sqrt(), a.exp(), a.log(), a.abs(), a.neg(), a.clamp(0.0), a.clamp(max=1.0),
        a.eq(b), a.ne(1), a.lt(b), a.le(1), a.gt(b), a.ge(0),
    ]
    c = a.clone()
    c += b
    c -= 1
    c *= b
    c /= 2
    out += [c, c.add_(b), c.sub_(1), c.mul_(b), c.div_(2), c.fill_(3), c.zero_()]
    return out


def reductions(t: vorta.Tensor) -> list[vorta.Tensor]:
    return [
        t.sum(), t.sum(0), t.sum(dim=1, keepdim=True), t.mean(), t.mean(-1),
        t.max(), t.min(), t.prod(), t.var(), t.var(unbiased=False), t.std(), t.all(), t.any(),
        t.max(1), t.min(dim=0, keepdim=True), t.prod(-1), t.all(0), t.any(dim=1),
        t.argmax(), t.argmin(1), t.argmax(dim=0, keepdim=True), t.argmin(None, True),
    ]


def joining(t: vorta.Tensor) -> list[vorta.Tensor]:
    parts: list[vorta.Tensor] = vorta.split(t, 1) + vorta.chunk(t, 2, dim=1)
    return parts + [
        vorta.cat([t, t]),
        vorta.cat((t, t), dim=-1),
        vorta.stack([t, t], 1),
        vorta.where(t > 1, t, vorta.zeros_like(t)),
    ]


def reading(t: vorta.Tensor) -> float:
    total = 0.0
    for row in t:
        total += row.sum().item()
    first: vorta.Tensor = t[0]
    corner = t[0, 1]
    column = t[:, 1]
    t[0, 0] = 5
    t[1] = 2.5
    t[:, 2] = vorta.ones(2)
    nested = t.tolist()
    assert isinstance(nested, list)
    return total + len(t) + first.numel() + corner.item() + column.numel()


def numbers(t: vorta.Tensor) -> tuple[float, int, complex, bool, str, bytes, list[int]]:
    loss = t.sum()
    n = vorta.tensor(3, dtype=vorta.int64)
    picked: int = [10, 20, 30, 40][n]
    doubled: vorta.Tensor = t.astype(vorta.float64)
    same: vorta.Tensor = doubled.astype(vorta.float64, copy=False)
    assert same is doubled
    if (t > 0).any():
        picked += 1
    text = f"{loss:.4f} {t}"
    return (float(loss), int(loss), complex(loss), bool(t[0, 0]), text, bytes(t),
            list(range(n)) + [picked])


def main() -> None:
    vorta.manual_seed(0)
    made = creation()
    x = vorta.arange(6).view(2, 3)
    y = vorta.ones(2, 3)
    shape, _, ndim, _, same, name = metadata(x)
    assert shape == (2, 3) and ndim == 2 and same and name == "float32"
    assert len(made) == 25
    assert all(v.shape == (3, 2) or v.shape == (6,) or v.ndim == 2 for v in views(x))
    assert all(r.shape in ((2, 3), (2, 2)) for r in arithmetic(x, y))
    assert reductions(x)[0].item() == 15.0
    assert [p.shape for p in joining(x)][-1] == (2, 3)
    assert reading(x.clone()) > 0
    assert numbers(x)[:2] == (15.0, 15) and numbers(x)[-1] == [0, 1, 2, 41]


if __name__ == "__main__":
    main()
