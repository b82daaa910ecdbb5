"""Large elementwise operations are split over cores; their results must not depend on it.

Each large result is compared with the same operation applied to small pieces (which run on
one thread) and joined: a wrong chunk edge or offset shows up as a mismatch."""
import os
import subprocess
import sys
import textwrap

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


# ---- the worker pool, seen from separate processes ----
CPUS = sorted(os.sched_getaffinity(0))

# Large operations of every kind that splits, digested so processes can compare them.
WORKLOAD = textwrap.dedent("""
    import hashlib, os, threading, vorta
    def results():
        vorta.manual_seed(3)
        a = vorta.rand(1 << 17)
        b = vorta.randn(1 << 17, dtype=vorta.float64)
        m = vorta.rand(384, 384)
        big = vorta.rand((1 << 19) + 37)
        return [a + a, a * b, b / 3.0, a < b, a.exp(), b.abs().sqrt(), a.pow(b),
                a.sum(), m.sum(0), m.matmul(m), m.t().contiguous(), big + big, big * 2.5]
    def workload():
        digest = hashlib.sha256()
        for r in results():
            digest.update(repr(r.tolist()).encode())
        return digest.hexdigest()
    def threads():
        return len(os.listdir("/proc/self/task"))
""")


def run_script(body, cpus=None, timeout=120):
    """Runs WORKLOAD then body in a fresh interpreter (on the given CPUs only); returns stdout."""
    pin = f"import os\nos.sched_setaffinity(0, {set(cpus)!r})\n" if cpus else ""
    script = pin + WORKLOAD + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stderr
    assert "terminate" not in proc.stderr, proc.stderr
    return proc.stdout.split()


def cgroup_quota_set():
    for path, unlimited in (("/sys/fs/cgroup/cpu.max", "max"),
                            ("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1")):
        try:
            with open(path) as f:
                if f.read().split()[0] != unlimited:
                    return True
        except OSError:
            pass
    return False


@pytest.mark.skipif(len(CPUS) < 2, reason="needs two CPUs")
def test_results_do_not_depend_on_worker_count():
    one = run_script("print(workload())", cpus=CPUS[:1])
    every = run_script("print(workload())")
    assert one == every


@pytest.mark.parametrize("count", [1, 2])
def test_pool_sized_by_affinity_and_made_once(count):
    if len(CPUS) < count or (count > 1 and cgroup_quota_set()):
        pytest.skip("needs that many CPUs without a cgroup quota")
    before, after_one, after_many = map(int, run_script("""
        before = threads()
        workload()
        after_one = threads()
        for _ in range(2):
            workload()
        print(before, after_one, threads())
    """, cpus=CPUS[:count]))
    assert after_one - before == count - 1
    assert after_many == after_one


def test_forked_child_computes_without_hanging():
    """The child inherits none of the parent's workers, not even while another thread of the
    parent is in the middle of a split loop."""
    digests = run_script("""
        parent = workload()
        stop = threading.Event()
        def busy():
            while not stop.is_set():
                workload()
        t = threading.Thread(target=busy)
        t.start()
        for _ in range(2):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.write(w, workload().encode())
                os._exit(0)
            os.close(w)
            child = os.read(r, 100).decode()
            os.waitpid(pid, 0)
            print(child)
        stop.set()
        t.join()
        print(parent)
    """, timeout=300)
    assert len(set(digests)) == 1


def test_interpreter_exits_while_daemon_threads_compute():
    # The threads run the kernels without digesting them: CPython 3.10 itself may crash when a
    # daemon thread runs Python code (the digest's lists and reprs) as the interpreter frees
    # itself, which no extension can prevent.
    run_script("""
        import time
        def busy():
            while True:
                results()
        for _ in range(2):
            threading.Thread(target=busy, daemon=True).start()
        time.sleep(0.5)
    """)


# The interpreter ends daemon threads that come back for its lock while it shuts down; one
# inside a long kernel must never be unwound through frames that hold tensors and Python objects.
DAEMON_EXIT_SCRIPT = textwrap.dedent("""
    import threading, vorta, time, numpy as np
    a = vorta.rand(1 << 24); m = vorta.rand(1024, 1024); x = np.ones(1 << 23)
    W = [lambda: a.exp(), lambda: m @ m, lambda: a.sum(), lambda: vorta.tensor(x),
         lambda: vorta.randn(1 << 23), lambda: vorta.from_numpy(x).exp(),
         lambda: vorta.from_dlpack(x).sum(), lambda: a.clone().mul_(2.0)]
    def spin(f):
        while True:
            f()
    for f in W:
        threading.Thread(target=spin, args=(f,), daemon=True).start()
    time.sleep(0.7)
""")


def test_exit_while_daemon_threads_are_inside_long_kernels():
    # The crash needs a thread caught between kernels at the moment of shutdown, so one run
    # proves little: twenty, a few at a time to bound the memory they take together.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # Under the leak checker, its table of the suppressions it used is not a fault.
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "print_suppressions=0"]))
    failures = []
    for _ in range(4):
        runs = [subprocess.Popen([sys.executable, "-c", DAEMON_EXIT_SCRIPT], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                for _ in range(5)]
        for run in runs:
            try:
                _, err = run.communicate(timeout=300)
            except subprocess.TimeoutExpired:
                run.kill()
                _, err = run.communicate()
                err = "timed out\n" + err
            if run.returncode != 0 or err:
                failures.append(f"exit status {run.returncode}: {err[-2000:]}")
    assert not failures, failures
