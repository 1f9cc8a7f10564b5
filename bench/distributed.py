#!/usr/bin/env python3
"""The Dask face (zorvik_revevo.dask) on a local cluster, as ratios within one run.

The data: S symbols x N one-minute candles (long form: symbol, time, open, high, low, close,
volume) in a Parquet dataset of F files, each holding whole symbols in time order, so that
the face finds every symbol whole in one partition and shuffles nothing. The ten features
of bench/arrays.py.

(a) Scaling: for 1, 2 and 4 worker processes (one thread each), the least wall time over
    `repeat` runs of
      to_parquet    read the dataset -> histories -> write a Parquet dataset from the workers
                    (the output folder removed between runs);
      last_vectors  read the dataset -> the last vectors, gathered to the client.
    Each cluster is warmed up first (imports and a tiny run), so starting the processes is
    not timed. Throughput in candles per second and the speed-up against one worker.
(b) Overhead of one worker against one process: the same work without Dask, file by file
    (pandas reads the file, zorvik_revevo.arrays computes, pandas writes the history), in a
    subprocess whose native pool has one thread (RAYON_NUM_THREADS=1): one thread against one.
    The time of the symbol survey the face makes before the work (reading the symbol column
    alone) is shown apart.
(c) Memory per worker: a fresh cluster of the most workers; each worker's peak RSS (VmHWM,
    reset through /proc/self/clear_refs after the warm-up, and ru_maxrss, which cannot be
    reset) during each call, against the largest partition's bytes in memory and its
    history's (rows x features x 8).

Usage: python bench/distributed.py [--symbols 2000] [--candles 5000] [--files 250]
                                   [--workers 1,2,4] [--repeat 3] [--dir PATH]
       python bench/distributed.py --quick      (tiny sizes, to check the script works)
"""

import argparse
import importlib.util
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

# This file's name is the scheduler package's: its folder comes off the path.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != _here]

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

# The features and the candle generator of the array face's bench.
_spec = importlib.util.spec_from_file_location("bench_arrays", os.path.join(_here, "arrays.py"))
bench_arrays = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_arrays)
FEATURES, candles = bench_arrays.FEATURES, bench_arrays.candles
SPEC = {"features": FEATURES, "symbols": ["S0"]}
GOAL = 3.2  # speed-up on 4 workers against 1, on an 8-core machine


def make_dataset(root, symbols, n, files):
    """`files` Parquet files, each holding whole symbols in time order; returns the bytes on
    disk and in memory (as pandas holds them)."""
    os.makedirs(root)
    per = math.ceil(symbols / files)
    memory = 0
    for f, first in enumerate(range(0, symbols, per)):
        parts = []
        for i in range(first, min(first + per, symbols)):
            c = candles(n, i)
            parts.append(pd.DataFrame({"symbol": np.full(n, f"S{i}", dtype=object), **c}))
        frame = pd.concat(parts, ignore_index=True)
        frame["symbol"] = frame["symbol"].astype("string[pyarrow]")
        memory += int(frame.memory_usage(deep=True).sum())
        pq.write_table(pa.Table.from_pandas(frame, preserve_index=False), os.path.join(root, f"part-{f:04d}.parquet"))
    disk = sum(os.path.getsize(os.path.join(root, p)) for p in os.listdir(root))
    return disk, memory


def warm(client, dataset, out):
    """Imports on every worker and one tiny run of each call."""
    import dask.dataframe as dd

    from zorvik_revevo import dask as zd

    client.run(lambda: __import__("zorvik_revevo.dask") and __import__("pyarrow.parquet"))
    small = dd.read_parquet(os.path.join(dataset, "part-0000.parquet"))
    zd.to_parquet(SPEC, small, out)
    shutil.rmtree(out)
    zd.last_vectors(SPEC, small)


def least(fn, repeat, after=None):
    best = math.inf
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
        if after:
            after()
    return best


def cluster(workers):
    from distributed import Client, LocalCluster

    # Without a dashboard the scheduler still serves its health routes, on another
    # port when 8787 is taken: nothing this bench needs to hear about.
    warnings.filterwarnings("ignore", message="Port 8787 is already in use")
    c = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                     dashboard_address=None)
    return c, Client(c)


def scaling(dataset, out, workers, repeat):
    import dask.dataframe as dd

    from zorvik_revevo import dask as zd

    times = {}
    for w in workers:
        c, client = cluster(w)
        try:
            warm(client, dataset, out)
            survey = least(lambda: zd.feature_histories(SPEC, dd.read_parquet(dataset)), repeat)
            hist = least(lambda: zd.to_parquet(SPEC, dd.read_parquet(dataset), out), repeat,
                         after=lambda: shutil.rmtree(out))
            last = least(lambda: zd.last_vectors(SPEC, dd.read_parquet(dataset)), repeat)
        finally:
            client.close()
            c.close()
        times[w] = (hist, last, survey)
    return times


# --- one process, one thread ------------------------------------------------------------

_ONE = """
import os, sys, time, shutil
import pandas as pd, numpy as np
from zorvik_revevo import arrays
spec, dataset, out, repeat = eval(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
files = sorted(os.listdir(dataset))
def hist():
    os.makedirs(out)
    for f in files:
        h = arrays.feature_histories(spec, pd.read_parquet(os.path.join(dataset, f)))
        # As the face writes: dictionary encoding for the symbol column alone.
        h.reset_index().to_parquet(os.path.join(out, f), index=False, use_dictionary=["symbol"])
def last():
    return [arrays.last_vectors(spec, pd.read_parquet(os.path.join(dataset, f))) for f in files]
def least(fn, after=None):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter(); fn(); best = min(best, time.perf_counter() - t)
        if after: after()
    return best
last()  # imports and the first reads
print(least(hist, lambda: shutil.rmtree(out)), least(last))
"""


def one_process(dataset, out, repeat):
    env = dict(os.environ, RAYON_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", _ONE, repr(SPEC), dataset, out, str(repeat)],
                          env=env, check=True, capture_output=True, text=True)
    hist, last = map(float, done.stdout.split())
    return hist, last


# --- memory ----------------------------------------------------------------------------


def _status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def _reset():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # VmHWM back to the present RSS
        return True
    except OSError:
        return False


def _peak():
    import resource

    return _status("VmHWM"), _status("VmRSS"), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def _part_bytes(part):
    return pd.DataFrame({"rows": [len(part)], "bytes": [int(part.memory_usage(deep=True).sum())]})


def memory(dataset, out, workers):
    import dask.dataframe as dd

    from zorvik_revevo import dask as zd

    data = dd.read_parquet(dataset)
    sizes = data.map_partitions(_part_bytes, meta={"rows": "i8", "bytes": "i8"})
    c, client = cluster(workers)
    try:
        warm(client, dataset, out)
        sizes = sizes.compute().reset_index(drop=True)
        peaks = {}
        for name, call in (("to_parquet", lambda: zd.to_parquet(SPEC, dd.read_parquet(dataset), out)),
                           ("last_vectors", lambda: zd.last_vectors(SPEC, dd.read_parquet(dataset)))):
            reset = all(client.run(_reset).values())
            base = client.run(_peak)
            call()
            peaks[name] = (reset, base, client.run(_peak))
            if os.path.exists(out):
                shutil.rmtree(out)
    finally:
        client.close()
        c.close()
    return sizes, peaks


def mb(b):
    return f"{b / 2**20:,.{1 if b < 10 * 2**20 else 0}f} MB"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=2000)
    ap.add_argument("--candles", type=int, default=5000)
    ap.add_argument("--files", type=int, default=250)
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=None, help="where the data goes (default: /dev/shm if it exists)")
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    if a.quick:
        a.symbols, a.candles, a.files, a.workers, a.repeat = 20, 300, 4, "1,2", 1
    workers = [int(w) for w in a.workers.split(",")]
    base = a.dir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    top = tempfile.mkdtemp(prefix="zorvik-bench-", dir=base)
    dataset, out = os.path.join(top, "candles"), os.path.join(top, "features")
    try:
        affinity = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else "n/a"
        print(f"machine: os.cpu_count() {os.cpu_count()}, affinity {affinity} cores, "
              f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        disk, held = make_dataset(dataset, a.symbols, a.candles, a.files)
        total = a.symbols * a.candles
        files = len(os.listdir(dataset))
        print(f"data: {a.symbols} symbols x {a.candles} candles = {total:,} rows in {files} files under {top}; "
              f"{mb(disk)} on disk, {mb(held)} in memory; history {mb(total * len(FEATURES) * 8)} "
              f"({len(FEATURES)} features)")

        times = scaling(dataset, out, workers, a.repeat)
        one_hist, one_last = one_process(dataset, out, a.repeat)
        print(f"\n(a) scaling, least of {a.repeat} (goal: >= {GOAL}x on 4 workers against 1, on an 8-core machine)")
        print(f"    {'workers':>7}  {'to_parquet':>10} {'Mcandles/s':>10} {'speed-up':>8}   "
              f"{'last_vectors':>12} {'Mcandles/s':>10} {'speed-up':>8}   {'survey':>7}")
        h1, l1, _ = times[workers[0]]
        for w, (h, l, s) in times.items():
            print(f"    {w:>7}  {h:9.3f}s {total / h / 1e6:10.2f} {h1 / h:7.2f}x   "
                  f"{l:11.3f}s {total / l / 1e6:10.2f} {l1 / l:7.2f}x   {s:6.3f}s")
        if 4 in times and workers[0] == 1:
            for name, got in (("to_parquet", h1 / times[4][0]), ("last_vectors", l1 / times[4][1])):
                print(f"    {name} on 4 workers: {got:.2f}x ({'meets' if got >= GOAL else 'short of'} {GOAL}x)")
        print("    survey: feature_histories building the lazy frame (reads the symbol column alone)")

        print("\n(b) one worker against one process (pandas + zorvik_revevo.arrays file by file, one thread)")
        if 1 in times:
            h, l, _ = times[1]
            print(f"    to_parquet    {h:8.3f}s / {one_hist:8.3f}s = {h / one_hist:.2f}x")
            print(f"    last_vectors  {l:8.3f}s / {one_last:8.3f}s = {l / one_last:.2f}x")
        else:
            print(f"    one process: histories to Parquet {one_hist:.3f}s, last vectors {one_last:.3f}s")

        sizes, peaks = memory(dataset, out, max(workers))
        big = sizes.loc[sizes["bytes"].idxmax()]
        part, hist = int(big["bytes"]), int(big["rows"]) * len(FEATURES) * 8
        print(f"\n(c) memory per worker, {max(workers)} workers, {len(sizes)} partitions; largest partition "
              f"{int(big['rows']):,} rows, {mb(part)} in memory, its history {mb(hist)}")
        for name, (reset, before, after) in peaks.items():
            print(f"    {name}: peak RSS per worker (VmHWM{'' if reset else ', not reset'}; "
                  f"rise over the RSS before; ru_maxrss)")
            # A history is written, the last vectors are not.
            held, what = (part + hist, "partition + history") if name == "to_parquet" else (part, "partition")
            for addr in sorted(after):
                hwm, _, maxrss = after[addr]
                rise = hwm - before[addr][1]
                print(f"      {hwm / 2**20:7.0f} MB  rise {rise / 2**20:6.0f} MB = "
                      f"{rise / held:.2f}x ({what})  ru_maxrss {maxrss / 2**20:6.0f} MB")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
