"""Both faces run on the one native module `_zorvik_revevo`: one engine, one worker pool and one
PanicException class in the process, whichever face is called first."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("numpy")

import zorvik_revevo
from zorvik_revevo import _analyses, _zorvik_revevo, arrays


def test_the_array_face_is_a_private_part_of_the_one_module():
    assert importlib.util.find_spec("zorvik_revevo._zorvik_arrays") is None
    assert _analyses._native is _zorvik_revevo._arrays
    assert "_arrays" not in _zorvik_revevo.__all__
    # One shared object of the package is mapped, after both faces have run: the PanicException
    # class, the engine and its pool are statics of that one library.
    package = Path(zorvik_revevo.__file__).resolve().parent
    arrays.feature_keys({"features": [{"kind": "price", "field": "close"}], "symbols": ["A"]})
    with open("/proc/self/maps", encoding="utf-8") as maps:
        mapped = {Path(line.split(maxsplit=5)[5].strip()) for line in maps if len(line.split(maxsplit=5)) == 6}
    assert [p.name.split(".")[0] for p in mapped if p.parent == package] == ["_zorvik_revevo"]


# Prints the process's thread count before any call, after a "build" of four symbols and after
# last_vectors of four symbols, with a pool of three threads (the caller and two workers).
POOL_PROBE = """
import json
import numpy as np
from zorvik_revevo import Revevo, arrays

def threads():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))

symbols = ["A", "B", "C", "D"]
spec = json.dumps({"features": [{"kind": "price", "field": "close"}], "symbols": symbols})
candles = [[60_000 * t, 1.0, 2.0, 0.5, 1.5, 10.0] for t in range(3)]
before = threads()
reply = Revevo(spec).command(json.dumps({"cmd": "build", "data": {s: candles for s in symbols}}))
assert reply == '{"ok":true}', reply
after_build = threads()
columns = {"time": 60_000 * np.arange(3, dtype=np.int64), "open": np.ones(3), "high": np.full(3, 2.0),
           "low": np.full(3, 0.5), "close": np.full(3, 1.5), "volume": np.full(3, 10.0)}
assert arrays.last_vectors(spec, {s: columns for s in symbols}).ready.all()
print(before, after_build, threads())
"""


def test_both_faces_share_one_worker_pool():
    env = {**os.environ, "RAYON_NUM_THREADS": "3"}
    out = subprocess.run([sys.executable, "-c", POOL_PROBE], capture_output=True, text=True, check=True, env=env)
    before, after_build, after_arrays = map(int, out.stdout.split())
    assert after_build == before + 2  # the engine's first parallel loop starts the two workers
    assert after_arrays == after_build  # the array face's loop runs on the same workers
