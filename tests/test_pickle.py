"""pickle, copy and deepcopy of tensors, and the worked example that ships tensors to workers."""
import copy
import importlib
import io
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vorta
from conftest import DTYPES, distinct_values


LAYOUTS = {
    "contiguous": lambda dt: vorta.from_numpy(distinct_values(dt, (3, 4))),
    "transposed": lambda dt: vorta.from_numpy(distinct_values(dt, (3, 4))).t(),
    "stepped": lambda dt: vorta.from_numpy(distinct_values(dt, (6, 8))[::2, 1::3]),
    "0-d": lambda dt: vorta.from_numpy(distinct_values(dt, ())),
    "empty": lambda dt: vorta.zeros(2, 0, 3, dtype=dt),
    "large": lambda dt: vorta.from_numpy(distinct_values(dt, (300, 500))),
}


def same(a, b):
    """Equal shape, type and elements, bit for bit."""
    a, b = np.asarray(a), np.asarray(b)
    return (a.shape == b.shape and a.dtype == b.dtype
            and np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes())


@pytest.mark.parametrize("protocol", [2, 4, 5])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_pickle_round_trip(layout, protocol, dtype):
    t = LAYOUTS[layout](dtype)
    before = np.array(t)
    back = pickle.loads(pickle.dumps(t, protocol=protocol))
    assert same(back, t) and back.is_contiguous
    back.fill_(1)  # the loaded tensor owns writable memory of its own
    assert same(t, before)


def test_protocol_5_sends_elements_out_of_band():
    t = vorta.arange(100_000, dtype=vorta.float64)
    buffers = []
    header = pickle.dumps(t, protocol=5, buffer_callback=buffers.append)
    assert len(header) < 1000 and sum(memoryview(b).nbytes for b in buffers) == 800_000
    back = pickle.loads(header, buffers=buffers)
    assert same(back, t)
    # Rebuilt on the buffer it was handed: no copy on the way in.
    assert np.shares_memory(np.asarray(back), np.asarray(memoryview(buffers[0])))
    # Read-only buffers (received bytes) are copied, since tensors are writable.
    frozen = pickle.loads(header, buffers=[bytes(b) for b in buffers])
    frozen.add_(1)
    assert same(frozen, t.add(1))


class AllowList(pickle.Unpickler):
    """The restricting unpickler of pickle's documentation: names outside ALLOWED are refused."""

    ALLOWED = {("vorta", "_rebuild_tensor"), ("_codecs", "encode")}

    def find_class(self, module, name):
        if (module, name) not in self.ALLOWED:
            raise pickle.UnpicklingError(f"global {module}.{name} is forbidden")
        return super().find_class(module, name)


BANDS = [(p, False) for p in range(pickle.HIGHEST_PROTOCOL + 1)] + [(5, True)]


@pytest.mark.parametrize("protocol,out_of_band", BANDS,
                         ids=[f"p{p}" + ("-out-of-band" if o else "") for p, o in BANDS])
@pytest.mark.parametrize("layout", ["contiguous", "transposed", "0-d", "empty"])
def test_tensor_loads_through_an_allow_list(layout, protocol, out_of_band, dtype):
    t = LAYOUTS[layout](dtype)
    buffers = []
    data = pickle.dumps(t, protocol=protocol,
                        buffer_callback=buffers.append if out_of_band else None)
    assert out_of_band == bool(buffers) or t.numel() == 0
    back = AllowList(io.BytesIO(data), buffers=buffers).load()
    assert same(back, t) and back.dtype == t.dtype


def test_dtype_members_round_trip_under_every_protocol():
    # Protocols 0 and 1 used to end the interpreter, so the round trips run in a child.
    code = textwrap.dedent("""
        import copy, io, pickle, vorta
        class AllowList(pickle.Unpickler):
            def find_class(self, module, name):
                if (module, name) != ("vorta", "dtype"):
                    raise pickle.UnpicklingError(f"global {module}.{name} is forbidden")
                return super().find_class(module, name)
        members = [vorta.float32, vorta.float64, vorta.int32, vorta.int64, vorta.bool,
                   vorta.float, vorta.long, vorta.zeros(1, dtype=vorta.int64).dtype]
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            for m in members:
                back = AllowList(io.BytesIO(pickle.dumps(m, protocol=protocol))).load()
                print(protocol, back.name, back == m, type(back) is vorta.dtype)
        print(all(copy.deepcopy(m) == m for m in members))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env)
    assert proc.returncode == 0, proc.stderr
    names = ["float32", "float64", "int32", "int64", "bool", "float32", "int64", "int64"]
    want = [f"{p} {n} True True" for p in range(pickle.HIGHEST_PROTOCOL + 1) for n in names]
    assert proc.stdout.splitlines() == want + ["True"]


def test_copy_shares_and_deepcopy_clones():
    t = vorta.arange(6).view(2, 3).t()
    shallow, deep = copy.copy(t), copy.deepcopy(t)
    assert same(shallow, t) and same(deep, t) and deep.is_contiguous
    t.add_(10)
    assert same(shallow, t) and deep.tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]


def test_deepcopy_respects_the_memo():
    t = vorta.ones(3)
    box = {"a": t, "b": [t, t]}
    out = copy.deepcopy(box)
    assert out["a"] is out["b"][0] is out["b"][1] and out["a"] is not t
    memo = {id(t): "already"}
    assert copy.deepcopy([t], memo) == ["already"]


class Crafted:
    """Pickles as a call of the rebuild function with chosen arguments."""

    def __init__(self, *args):
        self.args = args

    def __reduce__(self):
        return vorta._rebuild_tensor, self.args


MALFORMED = [
    ("short data", (b"\x00" * 7, 0, (2,)), ValueError, "7 bytes"),
    ("long data", (b"\x00" * 12, 0, (2,)), ValueError, "12 bytes"),
    ("unknown type", (b"", 7, (0,)), ValueError, "element type"),
    ("negative type", (b"", -1, (0,)), ValueError, "element type"),
    ("type not int", (b"", "float32", (0,)), ValueError, "element type"),
    ("negative size", (b"", 0, (-1,)), ValueError, "size"),
    ("size not int", (b"", 0, (2.0,)), ValueError, "size"),
    ("shape not tuple", (b"", 0, [0]), ValueError, "shape"),
    ("shape overflow", (b"", 3, (2**40, 2**40)), ValueError, "too large"),
    ("data not a buffer", (None, 0, (0,)), TypeError, "not a buffer"),
    ("short data text", ("\x00" * 7, 0, (2,)), ValueError, "7 bytes"),
    ("data text beyond latin-1", ("\u20ac" * 4, 0, (1,)), ValueError, "above U\\+00FF"),
]


@pytest.mark.parametrize("args,error,message", [m[1:] for m in MALFORMED],
                         ids=[m[0] for m in MALFORMED])
def test_malformed_pickle_raises_cleanly(args, error, message):
    data = pickle.dumps(Crafted(*args), protocol=4)
    with pytest.raises(error, match=message):
        pickle.loads(data)


def test_truncated_pickle_raises():
    data = pickle.dumps(vorta.arange(1000), protocol=4)
    for cut in (len(data) // 3, len(data) // 2, len(data) - 2):
        with pytest.raises((pickle.UnpicklingError, EOFError, ValueError)):
            pickle.loads(data[:cut])


def test_bool_bytes_are_normalised_on_load():
    t = pickle.loads(pickle.dumps(Crafted(bytearray([0, 2, 255]), 4, (3,))))
    assert np.asarray(t).view(np.uint8).tolist() == [0, 1, 1]


# ---------------------------------------------------------------------------------------------
# examples/parallel_map.py


def load_example():
    # An ordinary import, so workers find the job function by its module name.
    examples = str(pathlib.Path(__file__).parent.parent / "examples")
    if examples not in sys.path:
        sys.path.insert(0, examples)
    return importlib.import_module("parallel_map")


def test_parallel_map_example_agrees_with_one_process():
    example = load_example()
    data = vorta.rand(50_000, dtype=vorta.float64)
    want = example.run_serial(data, chunks=5)
    got = example.run_processes(data, chunks=5, workers=2)
    assert len(got) == len(want) and all(same(a, b) for a, b in zip(got, want))
