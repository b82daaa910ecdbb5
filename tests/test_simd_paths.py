"""VORTA_SIMD, the diagnostic that makes the library take a narrower instruction-set path: every
path, and every name it does not know, computes the digest of the native run, bit for bit."""
import os
import pathlib
import subprocess
import sys

DIGEST = pathlib.Path(__file__).parents[1] / "tools" / "digest.py"
GROUPS = "elementwise,unary,compare,convert"  # the loops the variable steers


def test_every_path_and_unknown_names_give_the_native_values():
    levels = ["", "avx512", "avx2", "baseline", "bogus", "AVX2"]
    procs = {}
    for level in levels:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        env.pop("VORTA_SIMD", None)
        if level:
            env["VORTA_SIMD"] = level
        procs[level] = subprocess.Popen([sys.executable, str(DIGEST), "--groups", GROUPS],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
    outputs = {}
    for level, proc in procs.items():
        out, err = proc.communicate(timeout=600)
        assert proc.returncode == 0, (level, err)
        outputs[level] = out
    assert outputs[""].strip()
    assert all(out == outputs[""] for out in outputs.values()), outputs
