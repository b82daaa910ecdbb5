"""Random generation: seeded streams draw for draw against a pure-Python MT19937, argument forms
of the random factories, and their errors."""
import math
import threading

import numpy as np
import pytest

import vorta
from elementwise_oracle import correctly_rounded


class MT19937:
    """The published Mersenne Twister: init_genrand seeding and genrand_int32 with tempering."""

    def __init__(self, seed):
        self.mt = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            prev = self.mt[-1]
            self.mt.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def _twist(self):
        mt = self.mt
        for i in range(624):
            y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
            mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
        self.index = 0

    def draw(self):
        if self.index >= 624:
            self._twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return y ^ (y >> 18)

    def canonical(self):
        lo = self.draw()
        hi = self.draw()
        return (float(lo) + float(hi) * 2.0**32) * 2.0**-64

    def normals(self, count):
        out = []
        while len(out) < count:
            while True:
                u = 2.0 * self.canonical() - 1.0
                v = 2.0 * self.canonical() - 1.0
                s = u * u + v * v
                if s <= 1.0 and s != 0.0:
                    break
            f = math.sqrt(-2.0 * correctly_rounded("log", s) / s)
            out += [u * f * 1.0 + 0.0, v * f * 1.0 + 0.0]
        return out[:count]  # the second value of a last pair dies with the call

    def integer(self, low, high):
        r = high - low
        if r == 1:
            return low
        w = (r - 1).bit_length()
        n = (w + 31) // 32
        p, q = w // n, n - w % n
        while True:
            s = 0
            for i in range(n):
                bits = p if i < q else p + 1
                s = (s << bits) | (self.draw() & ((1 << bits) - 1))
            if s < r:
                return low + s


def f32(x):
    return float(np.float32(x))


def test_reference_matches_published_mt19937_output():
    # The 10000th output for the default seed 5489 is the standard's own check value.
    ref = MT19937(5489)
    for _ in range(9999):
        ref.draw()
    assert ref.draw() == 4123659995


def test_rand_stream_draw_for_draw():
    vorta.manual_seed(42)
    ref = MT19937(42)
    first = vorta.rand(3, dtype=vorta.float64).tolist()
    assert first == [ref.canonical() for _ in range(3)]
    # The stream continues across calls and shapes; float32 rounds each value.
    second = vorta.rand(2, 2).tolist()
    assert second == [[f32(ref.canonical()) for _ in range(2)] for _ in range(2)]
    assert second != [[f32(v) for v in first[:2]], [f32(first[2]), 0.0]]
    # Reseeding restarts it.
    vorta.manual_seed(42)
    assert vorta.rand(3, dtype=vorta.float64).tolist() == first


def test_rand_values_cover_the_unit_interval():
    vorta.manual_seed(3)
    v = np.array(vorta.rand(20000, dtype=vorta.float64).tolist())
    assert v.min() >= 0.0 and v.max() < 1.0
    assert abs(v.mean() - 0.5) < 0.01 and abs(v.var() - 1 / 12) < 0.005


@pytest.mark.parametrize("seed,same_as", [(7 + 2**32, 7), (2**64 - 1, 2**32 - 1), (0, 2**32)])
def test_seed_uses_its_low_32_bits(seed, same_as):
    vorta.manual_seed(seed)
    a = vorta.rand(4).tolist()
    vorta.manual_seed(same_as)
    assert vorta.rand(4).tolist() == a


@pytest.mark.parametrize("seed", [-1, 2**64, 1.0, "1", None])
def test_seed_must_be_an_unsigned_64_bit_int(seed):
    with pytest.raises(TypeError):
        vorta.manual_seed(seed)


@pytest.mark.parametrize("count", [1, 2, 3, 5, 8])
def test_randn_polar_stream_drops_the_last_cached_value(count):
    vorta.manual_seed(123)
    ref = MT19937(123)
    got = vorta.randn(count, dtype=vorta.float64).tolist()
    assert got == ref.normals(count)
    # With an odd count the cached value is not carried into the next call: the next draws
    # come straight from the engine.
    assert vorta.rand(2, dtype=vorta.float64).tolist() == [ref.canonical(), ref.canonical()]


def test_randn_float32_and_distribution():
    vorta.manual_seed(9)
    ref = MT19937(9)
    assert vorta.randn(2, 3).tolist() == [[f32(v) for v in row] for row in
                                          np.reshape(ref.normals(6), (2, 3)).tolist()]
    v = np.array(vorta.randn(20000, dtype=vorta.float64).tolist())
    assert abs(v.mean()) < 0.03 and abs(v.std() - 1.0) < 0.03


@pytest.mark.parametrize("low,high", [
    (0, 10), (-3, 4), (0, 2), (5, 2**31 + 5), (0, 2**32), (0, 2**32 + 1),
    (-2**40, 2**40 + 5), (-2**63, 2**63 - 1), (2**62, 2**63 - 1),
])
def test_randint_stream_draw_for_draw(low, high):
    ref = MT19937(2024)
    expected = [ref.integer(low, high) for _ in range(50)]
    # Values read back pass through double, so int64 is compared as doubles and the exact low
    # 32 bits are checked through int32, which keeps them.
    vorta.manual_seed(2024)
    assert vorta.randint(low, high, (50,)).tolist() == [float(v) for v in expected]
    vorta.manual_seed(2024)
    low_bits = vorta.randint(low, high, (50,), dtype=vorta.int32).tolist()
    assert low_bits == [(v + 2**31) % 2**32 - 2**31 for v in expected]
    # Draws consumed exactly: the next call continues the same stream.
    assert vorta.rand(1, dtype=vorta.float64).item() == ref.canonical()


@pytest.mark.parametrize("dt,convert", [(vorta.float64, float), (vorta.float32, f32)])
def test_streams_across_state_regenerations(dt, convert):
    # The engine regenerates its 624-word state every 624 draws. Several regenerations fall
    # inside calls and between them, at odd offsets, so pairs of draws, four-draw polar
    # candidates and two-draw integer attempts straddle two states.
    vorta.manual_seed(31337)
    ref = MT19937(31337)
    assert vorta.randint(0, 2**32, (1,)).tolist() == [float(ref.draw())]  # one draw
    assert vorta.rand(1000, dtype=dt).tolist() == [convert(ref.canonical()) for _ in range(1000)]
    assert vorta.randint(0, 2**32, (2,)).tolist() == [float(ref.draw()), float(ref.draw())]
    assert vorta.randn(1001, dtype=dt).tolist() == [convert(v) for v in ref.normals(1001)]
    for low, high in [(-2**40, 2**40 + 5), (0, 100)]:
        expected = [(ref.integer(low, high) + 2**31) % 2**32 - 2**31 for _ in range(700)]
        assert vorta.randint(low, high, (700,), dtype=vorta.int32).tolist() == expected
    assert vorta.rand(1, dtype=vorta.float64).item() == ref.canonical()


def test_randint_range_of_one_consumes_nothing():
    vorta.manual_seed(5)
    assert vorta.randint(0, 1, (4,)).tolist() == [0, 0, 0, 0]
    assert vorta.randint(-7, -6, 2).tolist() == [-7, -7]
    assert vorta.rand(1, dtype=vorta.float64).item() == MT19937(5).canonical()


@pytest.mark.parametrize("dt,convert", [
    (vorta.int64, float),  # read back through double
    (vorta.int32, lambda v: (v + 2**31) % 2**32 - 2**31),  # low 32 bits, two's complement
    (vorta.float64, float),
    (vorta.float32, f32),
    (vorta.bool, lambda v: v != 0),
])
def test_randint_storage_by_dtype(dt, convert):
    low, high = -2**50, 2**50
    vorta.manual_seed(11)
    ref = MT19937(11)
    got = vorta.randint(low, high, (20,), dtype=dt).tolist()
    assert got == [convert(ref.integer(low, high)) for _ in range(20)]


def test_randint_bool_of_small_range():
    vorta.manual_seed(1)
    t = vorta.randint(0, 2, (3,), dtype=vorta.bool)
    ref = MT19937(1)
    assert t.dtype == vorta.bool and t.tolist() == [bool(ref.integer(0, 2)) for _ in range(3)]


@pytest.mark.parametrize("args,shape,low,high", [
    ((10, (3,)), (3,), 0, 10),
    ((10, 3), (3,), 0, 10),
    ((10, [2, 2]), (2, 2), 0, 10),
    ((10, (2,), 99), (2,), 0, 10),          # arguments after a sequence are ignored
    ((2, 5, 2, 2), (2, 2), 2, 5),
    ((2, 5, (2, 2)), (2, 2), 2, 5),
    ((2, 5, (2,), 7), (2,), 2, 5),
    ((-4, -1, 3), (3,), -4, -1),
    ((3, 6, vorta.int64), (3,), 3, 6),      # a positional dtype is a dimension (its code, 3)
    ((0, 3, ()), (), 0, 3),
])
def test_randint_argument_forms(args, shape, low, high):
    t = vorta.randint(*args)
    assert t.shape == shape and t.dtype == vorta.int64
    assert all(low <= v < high for v in np.ravel(t.tolist()))


def test_randint_dtype_keyword_and_other_keywords():
    assert vorta.randint(5, (2,), dtype=vorta.float32).dtype == vorta.float32
    assert vorta.randint(5, (2,), foo=1).dtype == vorta.int64


@pytest.mark.parametrize("args,kwargs,exc,message", [
    ((), {}, ValueError, "randint requires at least high or (low, high)"),
    ((5,), {}, ValueError, "randint requires size parameter"),
    ((5, 5, (2,)), {}, ValueError, "low must be less than high"),
    ((5, 2, 3), {}, ValueError, "low must be less than high"),
    ((0, (2,)), {}, ValueError, "low must be less than high"),
    ((5, (2,)), {"dtype": None}, RuntimeError, None),
    ((5, (2,)), {"dtype": 3}, RuntimeError, None),
    ((5.0, (2,)), {}, RuntimeError, None),
    ((5, 2.0), {}, RuntimeError, None),
    ((0, 5, -1), {}, RuntimeError, None),
    ((0, 5, "ab"), {}, RuntimeError, None),
    ((0, 2**63, 2), {}, RuntimeError, None),
])
def test_randint_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        vorta.randint(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize("fn", ["rand", "randn"])
def test_floating_factories_shape_convention_and_errors(fn):
    f = getattr(vorta, fn)
    assert f().shape == () and f().dtype == vorta.float32
    assert f(2, 3, vorta.float64).dtype == vorta.float64
    assert f([2, 3], dtype=vorta.float64).shape == (2, 3)
    for dt in (vorta.int32, vorta.int64, vorta.bool):
        with pytest.raises(ValueError, match=f"^{fn} only supports floating point dtypes$"):
            f(2, 3, dtype=dt)
    with pytest.raises(RuntimeError):
        f(2, dtype=None)
    with pytest.raises(RuntimeError):
        f(2.5)


@pytest.mark.parametrize("call", [
    lambda: vorta.rand(0),
    lambda: vorta.randn(2, 0),
    lambda: vorta.rand(3, dtype=vorta.int32),
    lambda: vorta.randn(3, dtype=vorta.bool),
    lambda: vorta.randint(0, 9, (0,)),
    lambda: vorta.randint(3, 3, (5,)),
])
def test_empty_and_failed_calls_consume_no_draws(call):
    vorta.manual_seed(77)
    try:
        call()
    except ValueError:
        pass
    assert vorta.rand(1, dtype=vorta.float64).item() == MT19937(77).canonical()


def test_generators_are_per_thread():
    vorta.manual_seed(100)
    main_ref = MT19937(100)
    assert vorta.rand(1, dtype=vorta.float64).item() == main_ref.canonical()
    results = {}

    def worker():
        vorta.manual_seed(200)
        results["thread"] = vorta.rand(2, dtype=vorta.float64).tolist()

    th = threading.Thread(target=worker)
    th.start()
    th.join()
    ref = MT19937(200)
    assert results["thread"] == [ref.canonical(), ref.canonical()]
    # The thread's reseeding left this thread's stream where it was.
    assert vorta.rand(1, dtype=vorta.float64).item() == main_ref.canonical()


def test_unseeded_threads_start_from_the_random_device():
    results = []

    def worker():
        results.append(vorta.rand(4, dtype=vorta.float64).tolist())

    threads = [threading.Thread(target=worker) for _ in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert results[0] != results[1]
