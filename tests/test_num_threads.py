"""The process's thread count: set_num_threads/get_num_threads, the environment variables read
at start, inheritance by a forked child, and values that never depend on the count."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vorta

CPUS = len(os.sched_getaffinity(0))
COUNTS = sorted({1, min(2, CPUS), min(3, CPUS), CPUS})


@pytest.fixture
def restore_count():
    saved = vorta.get_num_threads()
    yield
    vorta.set_num_threads(saved)


# Large results of every threaded kind, digested bit for bit; run here and in subprocesses.
DIGEST = textwrap.dedent("""
    import hashlib, vorta
    def results_digest():
        vorta.manual_seed(5)
        a = vorta.rand((1 << 20) + 13)
        b = vorta.randn((1 << 20) + 13, dtype=vorta.float64)
        m = vorta.rand(300, 257)
        results = [a + a, a * 1.5, a.exp(), b.exp(), b.log(), a.sum(), b.sum(), b.mean(),
                   a.max(), m.sum(0), m.t().sum(), m.matmul(m.t()), m.t().contiguous(), a < 0.5,
                   vorta.arange(0.5, (1 << 20) + 13.5), vorta.linspace(-1, 3, (1 << 20) + 13)]
        digest = hashlib.sha256()
        for r in results:
            digest.update(r.numpy().tobytes())
        return digest.hexdigest()
""")
exec(DIGEST)


def test_values_do_not_depend_on_the_count(restore_count):
    digests = set()
    for count in COUNTS + [1]:
        vorta.set_num_threads(count)
        digests.add(results_digest())
    assert len(digests) == 1


@pytest.mark.parametrize("asked,expected", [(1, 1), (CPUS, CPUS), (CPUS + 1, CPUS),
                                            (10**30, CPUS), (np.int64(1), 1)])
def test_count_is_capped_to_the_usable_cpus(restore_count, asked, expected):
    vorta.set_num_threads(asked)
    assert vorta.get_num_threads() == expected


@pytest.mark.parametrize("bad,exc", [(True, TypeError), (False, TypeError), (2.0, TypeError),
                                     ("2", TypeError), (None, TypeError), (0, ValueError),
                                     (-1, ValueError), (-10**30, ValueError)])
def test_bad_counts_are_refused_and_change_nothing(restore_count, bad, exc):
    vorta.set_num_threads(1)
    with pytest.raises(exc):
        vorta.set_num_threads(bad)
    assert vorta.get_num_threads() == 1


def run_python(body, env_extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("VORTA_NUM_THREADS", "OMP_NUM_THREADS")}
    env.update(env_extra or {}, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True,
                          text=True, timeout=120, env=env)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


@pytest.mark.parametrize("env,expected", [
    ({}, CPUS),
    ({"OMP_NUM_THREADS": "1"}, 1),
    ({"VORTA_NUM_THREADS": "2"}, min(2, CPUS)),
    ({"VORTA_NUM_THREADS": " 2 "}, min(2, CPUS)),
    ({"VORTA_NUM_THREADS": "1", "OMP_NUM_THREADS": "3"}, 1),
    ({"VORTA_NUM_THREADS": "abc", "OMP_NUM_THREADS": "2"}, min(2, CPUS)),
    ({"OMP_NUM_THREADS": "4,2"}, CPUS),
    ({"OMP_NUM_THREADS": "0"}, CPUS),
    ({"VORTA_NUM_THREADS": "-2"}, CPUS),
    ({"VORTA_NUM_THREADS": ""}, CPUS),
    ({"VORTA_NUM_THREADS": "99999999999999999999999"}, CPUS),
], ids=str)
def test_environment_sets_the_count_at_start(env, expected):
    # A change to the environment after the import no longer counts.
    count, later = map(int, run_python("""
        import os, vorta
        n = vorta.get_num_threads()
        os.environ["VORTA_NUM_THREADS"] = "1"
        print(n, vorta.get_num_threads())
    """, env))
    assert count == later == expected


@pytest.mark.skipif(CPUS < 3, reason="needs three CPUs")
def test_loops_use_only_the_count_and_a_forked_child_inherits_it():
    """Workers are started as a count needs them: none for 1, one for 2; the child of a fork
    keeps the count and computes what the parent computes."""
    out = run_python(DIGEST + textwrap.dedent("""
        import os
        import numpy  # its own threads start before the count below
        threads = lambda: len(os.listdir("/proc/self/task"))
        before = threads()
        vorta.set_num_threads(1)
        one = results_digest()
        with_one = threads()
        vorta.set_num_threads(2)
        two = results_digest()
        with_two = threads()
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(w, f"{vorta.get_num_threads()} {results_digest()}".encode())
            os._exit(0)
        os.close(w)
        child = os.read(r, 200).decode()
        os.waitpid(pid, 0)
        print(with_one - before, with_two - before, one == two, child, two)
    """))
    assert out[:3] == ["0", "1", "True"]
    assert out[3] == "2" and out[4] == out[5]
