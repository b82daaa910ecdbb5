"""Large elementwise operations are split over cores; their results must not depend on it.

Each large result is compared with the same operation applied to small pieces (which run on
one thread) and joined: a wrong chunk edge or offset shows up as a mismatch."""
import numpy as np
import pytest

import vorta

N = (1 << 19) + 37  # above every splitting threshold, not a multiple of any chunk alignment
PIECE = 4096


def piecewise(fn, *tensors):
    pieces = [vorta.split(t, PIECE, 0) for t in tensors]
    return vorta.cat([fn(*parts) for parts in zip(*pieces)], 0)


@pytest.fixture(scope="module")
def operands():
    rng = np.random.default_rng(11)
    a = rng.uniform(0.01, 20.0, N)
    b = rng.uniform(-5.0, 5.0, N)
    return {
        dt: (vorta.tensor(a.tolist(), dtype=dt), vorta.tensor(b.tolist(), dtype=dt))
        for dt in (vorta.float32, vorta.float64, vorta.int32, vorta.int64)
    }


OPS = {
    "add": lambda x, y: x + y,
    "mul": lambda x, y: x * y,
    "div_scalar": lambda x, y: x / 3.0,
    "lt": lambda x, y: x < y,
    "exp": lambda x, y: x.exp(),
    "log": lambda x, y: x.log(),
    "sqrt": lambda x, y: x.sqrt(),
    "pow2": lambda x, y: x ** 2.0,
    "pow_scalar": lambda x, y: x ** 1.5,
    "pow_tensor": lambda x, y: x.pow(y),
    "clamp": lambda x, y: x.clamp(1.0, 5.0),
}


@pytest.mark.parametrize("op", OPS, ids=str)
@pytest.mark.parametrize("dt", [vorta.float32, vorta.float64, vorta.int32, vorta.int64], ids=lambda d: d.name)
def test_split_over_cores_matches_single_thread(operands, op, dt):
    a, b = operands[dt]
    fn = OPS[op]
    whole = np.asarray(fn(a, b).tolist())
    pieces = np.asarray(piecewise(fn, a, b).tolist())
    np.testing.assert_array_equal(whole, pieces)
