import numpy as np

import vorta
from run import Case


def layouts(vt, nt):
    """A transposed and a step-sliced pair of 1000x1000 operands with their NumPy twins; each
    call builds fresh tensors, so in-place rows do not disturb the others."""
    rng = np.random.default_rng(7)
    a = rng.uniform(0.5, 2.0, (1000, 1000)).astype(nt)
    b = rng.uniform(0.5, 2.0, (1000, 1000)).astype(nt)
    ta, tb = (vorta.tensor(x.tolist(), dtype=vt) for x in (a, b))

    def rows_interleaved(x):
        # Rows 0, 2, 4, ... then 1, 3, 5, ...: each half is a step slice of the rows.
        return x.view(500, 2, 1000).permute(1, 0, 2)

    def np_rows_interleaved(x):
        return x.reshape(500, 2, 1000).transpose(1, 0, 2)

    views = [("transposed", lambda x: x.t(), lambda x: x.T),
             ("step-sliced", rows_interleaved, np_rows_interleaved)]
    return [(name, v, n, ta, tb, a, b) for name, v, n in views]


def rows(name, view, np_view, ta, tb, a, b):
    va, vb, na, nb = view(ta), view(tb), np_view(a), np_view(b)
    # The in-place row works on a view of its own copy of the base.
    iv, inp = view(ta.clone()), np_view(a.copy())

    def inplace_v():
        iv.add_(vb)

    def inplace_n():
        inp.__iadd__(nb)

    return [
        (f"x + y {name}", lambda: va + vb, lambda: na + nb),
        (f"x * 2.5 {name}", lambda: va * 2.5, lambda: na * 2.5),
        (f"exp {name}", lambda: va.exp(), lambda: np.exp(na)),
        (f"sum() {name}", lambda: va.sum(), lambda: na.sum()),
        (f"sum(0) {name}", lambda: va.sum(0), lambda: na.sum(0)),
        (f"max() {name}", lambda: va.max(), lambda: na.max()),
        (f"x < y {name}", lambda: va < vb, lambda: na < nb),
        (f"contiguous {name}", lambda: va.contiguous(), lambda: np.ascontiguousarray(na)),
        (f"clone {name}", lambda: va.clone(), lambda: na.copy()),
        (f"cat {name}", lambda: vorta.cat([va, vb]), lambda: np.concatenate([na, nb])),
        (f"x += y on the view {name}", inplace_v, inplace_n),
    ]


def cases():
    out = []
    for name, *operands in layouts(vorta.float32, np.float32):
        out += [Case(f"{r} f32 1000^2", fv, fn) for r, fv, fn in rows(name, *operands)]
    return out
