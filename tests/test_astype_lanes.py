"""The vector loops of packed conversions: every length around the vector widths, and the values
at the edges of each conversion (NaN, infinities, the integer limits, float32 overflow and
subnormals, int64 beyond 2^53) in every lane position, against the conversion through double
worked out in NumPy."""
import numpy as np
import pytest

import vorta
from conftest import DTYPES, np_dtype

F64_EDGES = [
    np.nan, np.inf, -np.inf, 0.0, -0.0, 0.5, -0.5, 2.5, -2.9999, 2.0**31 - 1, 2.0**31 - 0.5,
    2.0**31, -(2.0**31), -(2.0**31) - 0.5, -(2.0**31) - 1, 2.0**63, -(2.0**63), 2.0**63 - 1024,
    -(2.0**63) - 2048, 1e300, -1e300, 3.4028235677973366e38, 3.4028235677973362e38, 5e-324,
    1e-40, -1.401298464324817e-45, 7.006492321624085e-46, 2.0**53 + 2,
]
I64_EDGES = [
    2**63 - 1, -(2**63), 2**53 + 1, -(2**53) - 1, 2**60 + 2**36 + 1, -(2**60) - 2**36 - 1,
    2**31, 2**31 - 1, -(2**31), -(2**31) - 1, 2**24 + 1, 0, 1, -1,
]
I32_EDGES = [2**31 - 1, -(2**31), 2**24 + 1, -(2**24) - 3, 0, 1, -1]

# Odd table lengths, so that over a few hundred elements every value visits every lane (the
# float32 table takes the float64 one, the values beyond its range becoming infinities).
with np.errstate(over="ignore"):
    EDGES = {
        vorta.float64: np.array(F64_EDGES + [1.75], dtype=np.float64),
        vorta.float32: np.array(F64_EDGES + [1.75], dtype=np.float64).astype(np.float32),
        vorta.int64: np.array(I64_EDGES + [7], dtype=np.int64),
        vorta.int32: np.array(I32_EDGES, dtype=np.int32),
        vorta.bool: np.array([True, False, True], dtype=np.bool_),
    }


def through_double(a, dst):
    """The element conversion of each element read as a double."""
    d = a.astype(np.float64)
    if dst == vorta.float64:
        return d
    if dst == vorta.float32:
        with np.errstate(over="ignore"):
            return d.astype(np.float32)
    if dst == vorta.bool:
        return d != 0
    info = np.iinfo(np_dtype(dst))
    out = np.zeros(d.shape, np_dtype(dst))
    inside = (d >= float(info.min)) & (d < -float(info.min))
    out[inside] = np.trunc(d[inside]).astype(np_dtype(dst))
    out[d >= -float(info.min)] = info.max
    out[d < float(info.min)] = info.min
    return out


def edge_values(src, n, shift):
    table = EDGES[src]
    return table[(np.arange(n) + shift) % len(table)]


PAIRS = [(s, d) for s in DTYPES for d in DTYPES if s != d]
# Around the 16-, 32- and 64-lane widths and their tails, one beyond the threading grain.
LENGTHS = [1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 129, 300, 100_003]


@pytest.mark.parametrize("src,dst", PAIRS, ids=[f"{s.name}-{d.name}" for s, d in PAIRS])
def test_edge_values_in_every_lane(src, dst):
    for n in LENGTHS:
        for shift in (0, 5) if n < 1000 else (3,):
            a = edge_values(src, n, shift)
            got = vorta.from_numpy(a).astype(dst).numpy()
            want = through_double(a, dst)
            assert got.dtype == want.dtype
            assert got.tobytes() == want.tobytes(), (n, shift)


@pytest.mark.parametrize("src,dst", PAIRS, ids=[f"{s.name}-{d.name}" for s, d in PAIRS])
def test_unaligned_starts(src, dst):
    # A window that starts past the first element: the loop's head is not vector-aligned.
    a = edge_values(src, 200, 1)
    for start in (1, 3, 5):
        got = vorta.from_numpy(a)[start:].astype(dst).numpy()
        assert got.tobytes() == through_double(a[start:], dst).tobytes(), start


@pytest.mark.parametrize("dst", [vorta.float64, vorta.float32], ids=lambda d: d.name)
def test_int64_rounds_to_nearest_double(dst):
    # Every magnitude from 1 bit to 63, so the roundings past 2^53 (ties included) all occur.
    rng = np.random.default_rng(3)
    bits = rng.integers(0, 64, 20_000)
    a = rng.integers(-(2**63), 2**63 - 1, 20_000, dtype=np.int64, endpoint=True) >> (63 - bits)
    # Exact halves between neighbouring doubles, below mantissas both even and odd.
    m = rng.integers(2**52, 2**53, 2000, dtype=np.int64)
    k = rng.integers(1, 11, 2000, dtype=np.int64)
    a[::10] = ((m << k) | (np.int64(1) << (k - 1))) * rng.choice([-1, 1], 2000)
    got = vorta.from_numpy(a).astype(dst).numpy()
    assert got.tobytes() == through_double(a, dst).tobytes()


@pytest.mark.parametrize("src,dst", PAIRS, ids=[f"{s.name}-{d.name}" for s, d in PAIRS])
def test_views_convert_in_tiles_and_blocks(src, dst):
    # Transposed: converted tile by tile, edge tiles partial; stepped: strided runs in blocks.
    a = edge_values(src, 70 * 300, 2).reshape(70, 300)
    for t, view in [(vorta.from_numpy(a).t(), a.T), (vorta.from_numpy(a[1::2, ::3]), a[1::2, ::3])]:
        got = t.astype(dst).numpy()
        assert got.tobytes() == np.ascontiguousarray(through_double(view, dst)).tobytes()
