"""Scaling a chunked computation out to worker processes.

The input is cut into chunks and each worker summarises one chunk. Tensors are pickled with
protocol 5, so their elements leave the pickle as out-of-band buffers: here they are written
into shared memory, only a short header crosses the process pipe, and the worker rebuilds its
chunk on the shared block without copying it. Where dask.distributed is installed, the same
computation also runs on a local Dask cluster of worker processes (Dask itself pickles with
protocol 5 and ships the buffers out of band), and vorta.asarray works on the blocks of Dask
arrays in map_blocks: it shares a block's memory when it can and copies the blocks it cannot
share (read-only, misaligned or reversed ones).

    python examples/parallel_map.py
"""
import importlib
import pickle
import sys
from typing import Any, List, Tuple
from concurrent.futures import ProcessPoolExecutor
from multiprocessing import shared_memory

import numpy as np

import vorta


def summarise(x: vorta.Tensor) -> vorta.Tensor:
    """The work on one chunk: sum, sum of squares, largest and smallest element."""
    return vorta.stack([x.sum(), (x * x).sum(), x.max(), x.min()])


Job = Tuple[bytes, str, List[Tuple[int, int]]]


def pack(t: vorta.Tensor) -> Tuple[shared_memory.SharedMemory, Job]:
    """Pickles t with its elements in a new shared-memory block; returns (block, job)."""
    buffers: List[pickle.PickleBuffer] = []
    header = pickle.dumps(t, protocol=5, buffer_callback=buffers.append)
    raw = [b.raw() for b in buffers]
    block = shared_memory.SharedMemory(create=True, size=max(1, sum(r.nbytes for r in raw)))
    spans: List[Tuple[int, int]] = []
    pos = 0
    shared = block.buf
    assert shared is not None
    for r in raw:
        shared[pos:pos + r.nbytes] = r
        spans.append((pos, r.nbytes))
        pos += r.nbytes
    return block, (header, block.name, spans)


def work_on_shared(job: Job) -> vorta.Tensor:
    """Runs in a worker: rebuilds the chunk on the shared block and summarises it."""
    header, name, spans = job
    block = shared_memory.SharedMemory(name=name)
    shared = block.buf
    assert shared is not None
    views = [shared[pos:pos + n] for pos, n in spans]
    try:
        chunk = pickle.loads(header, buffers=views)  # shares the block: no copy
        result: vorta.Tensor = summarise(chunk)
        del chunk  # let go of the block before closing it
        return result
    finally:
        for v in views:
            v.release()
        block.close()


def run_serial(data: vorta.Tensor, chunks: int) -> List[vorta.Tensor]:
    return [summarise(c) for c in vorta.chunk(data, chunks)]


def run_processes(data: vorta.Tensor, chunks: int, workers: int) -> List[vorta.Tensor]:
    blocks: List[shared_memory.SharedMemory] = []
    jobs: List[Job] = []
    try:
        for piece in vorta.chunk(data, chunks):
            block, job = pack(piece)
            blocks.append(block)
            jobs.append(job)
        with ProcessPoolExecutor(max_workers=workers) as pool:
            return list(pool.map(work_on_shared, jobs))
    finally:
        for block in blocks:
            block.close()
            block.unlink()


def dask_module(name: str) -> Any:
    """A Dask module, imported on first use (Dask is optional here), typed loosely."""
    return importlib.import_module(name)


def run_dask(data: vorta.Tensor, chunks: int, workers: int) -> List[vorta.Tensor]:
    distributed = dask_module("dask.distributed")
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True) \
            as cluster, distributed.Client(cluster) as client:
        result: List[vorta.Tensor] = client.gather(
            client.map(summarise, vorta.chunk(data, chunks), pure=False))
        return result


def scaled_block(block: Any) -> Any:
    """The work on one block of a Dask array: any NumPy block in, a NumPy block out."""
    t = vorta.asarray(block)  # shares the block's memory, or copies one it cannot share
    return (t * 2.0 + 1.0).numpy()


def run_dask_blocks(workers: int = 2) -> List[Tuple[str, bool]]:
    """map_blocks over Dask arrays whose blocks from_numpy alone would refuse: blocks that do
    not start on an element boundary, read-only blocks and reversed ones. Runs on a local
    cluster of threads (one process), so it starts in a moment; returns (name, matches NumPy)."""
    da = dask_module("dask.array")
    distributed = dask_module("dask.distributed")

    raw = np.random.default_rng(0).uniform(-1.0, 1.0, 8 * 1000 + 1)
    shifted = np.frombuffer(raw.tobytes()[1:-7], dtype=np.float64)  # misaligned by one byte
    arrays = {
        "misaligned": da.from_array(shifted, chunks=1000),
        "read-only ones": da.ones((4, 500), chunks=(2, 250)),
        "reversed": da.from_array(raw[:8000], chunks=1000)[::-1],
        "float16": da.from_array(raw[:8000].astype(np.float16), chunks=1000),
    }
    results = []
    with distributed.LocalCluster(n_workers=1, threads_per_worker=workers, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        for name, x in arrays.items():
            got = x.map_blocks(scaled_block, dtype=np.float32 if x.dtype == np.float16
                               else x.dtype).compute()
            want = x.compute().astype(got.dtype) * 2.0 + 1.0
            results.append((name, bool(np.array_equal(got, want))))
    return results


def same(a: List[vorta.Tensor], b: List[vorta.Tensor]) -> bool:
    return all(x.shape == y.shape and x.tolist() == y.tolist() for x, y in zip(a, b)) \
        and len(a) == len(b)


def main() -> int:
    vorta.manual_seed(0)
    data = vorta.randn(2_000_000, dtype=vorta.float64)
    want = run_serial(data, chunks=8)
    got = run_processes(data, chunks=8, workers=2)
    print("process pool:", "matches one process" if same(got, want) else "MISMATCH")
    try:
        import dask.distributed  # type: ignore[import-not-found,unused-ignore]  # noqa: F401
    except ImportError:
        print("dask.distributed is not installed; skipped the Dask run")
    else:
        got = run_dask(data, chunks=8, workers=2)
        print("dask cluster:", "matches one process" if same(got, want) else "MISMATCH")
        for name, ok in run_dask_blocks():
            print(f"dask map_blocks, {name}:", "matches NumPy" if ok else "MISMATCH")
    total = vorta.stack(want).sum(dim=0)
    print("sum, sum of squares:", total[0].item(), total[1].item())
    return 0 if same(got, want) else 1


if __name__ == "__main__":
    sys.exit(main())
