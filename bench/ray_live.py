#!/usr/bin/env python3
"""The live stream sharded on Ray actors (zorvik_revevo.ray), each shard reading its own
partitions of the log, as ratios within one run, on a local Ray cluster started here (loopback
only). Every process steps on one thread (RAYON_NUM_THREADS=1): a shard is a core.

(a) Throughput: producer processes append B batches of S symbols x 1 bar (the six features below)
    to a partitioned log; then 1 shard, and 3 shards, each with a store of its own, consume the
    whole log (`consume()`), by the clock; and one `live.Stream` in this process steps the same
    batches. Then the producers append while 3 shards consume, to the end. Goal: 3 shards give at
    least 2.5x the bars per second of 1 shard with a free core for each shard and the producers
    (run it under `taskset -c` with 4 cores or more; the cores and the load are printed).
(b) The gather (`vectors()`) and the analyses (`anomalies()`, `nearest()`) at G symbols over 3
    shards, against one Stream's.
(c) Recovery: a shard SIGKILLed after the log has grown by `--every` entries past its snapshot; the
    time from the kill until `consume()` returns (Ray starts the actor again, it loads its snapshot
    and reads the log on), against a `consume()` of as many batches in steady state.

Usage: taskset -c 0-4 python bench/ray_live.py [--symbols 30000] [--batches 40] [--producers 2]
                                               [--gather 100000] [--every 10]
       python bench/ray_live.py --quick      (small sizes, to check the script works)
"""

import argparse
import multiprocessing
import os
import signal
import sys
import tempfile
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "RAYON_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
os.environ.setdefault("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER", "0")  # the cluster on the loopback address alone

import numpy as np  # noqa: E402
import ray  # noqa: E402

from zorvik_revevo.live import Stream  # noqa: E402
from zorvik_revevo.ray import BatchLog, ShardedStream  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": n, "params": p} for n, p in
                     [("Ema", [10]), ("Rsi", [14]), ("Atr", [14]), ("Sma", [20]), ("Macd", [12, 26, 9]),
                      ("BollingerBands", [20, 2])]],
        "symbols": ["S0"], "metric": "euclid"}


def make_batches(symbols, count, seed=0, first=0, prefix="S"):
    """`count` batches of one bar for each of `symbols` symbols, as long tables of numpy columns."""
    rng = np.random.default_rng(seed)
    names = np.array([f"{prefix}{i}" for i in range(symbols)])
    close = 100 + rng.normal(0, 1, symbols)
    out = []
    for t in range(first, first + count):
        close = close + rng.normal(0, 0.5, symbols)
        out.append({"symbol": names, "time": np.full(symbols, 60_000 * t, dtype=np.int64), "open": close - 0.1,
                    "high": close + 1, "low": close - 1, "close": close.copy(), "volume": np.ones(symbols)})
    return out


def produce(folder, symbols, count, seed, prefix, first):
    log = BatchLog(folder)
    for batch in make_batches(symbols, count, seed, first, prefix):
        log.append(batch)


def producers(folder, symbols, count, k, first=0):
    """`k` producer processes, each appending `count` batches of its own `symbols // k` symbols."""
    ctx = multiprocessing.get_context("spawn")
    procs = [ctx.Process(target=produce, args=(folder, symbols // k, count, j, f"P{j}-", first)) for j in range(k)]
    for p in procs:
        p.start()
    return procs


def joined(procs):
    for p in procs:
        p.join()
        if p.exitcode:
            sys.exit(f"a producer failed ({p.exitcode})")


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def consumed(log, shards, store, **kw):
    """Seconds for `shards` shards (started first) to consume the whole log."""
    sharded = ShardedStream(SPEC, shards, log=log, store=store, **kw)
    t0 = time.perf_counter()
    sharded.consume()
    took = time.perf_counter() - t0
    return sharded, took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--symbols", type=int, default=30000)
    ap.add_argument("--batches", type=int, default=40)
    ap.add_argument("--producers", type=int, default=2)
    ap.add_argument("--gather", type=int, default=100000)
    ap.add_argument("--every", type=int, default=10)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    if a.quick:
        a.symbols, a.batches, a.gather, a.every = 600, 6, 2000, 3
    cores = sorted(os.sched_getaffinity(0))
    print(f"cores {cores[0]}-{cores[-1]} ({len(cores)}), {load()}")
    ray.init(address="local", num_cpus=max(len(cores), 4), include_dashboard=False, log_to_driver=False)
    work = tempfile.mkdtemp(prefix="ray-live-bench-")
    bars = a.symbols * a.batches

    # (a) throughput
    folder = os.path.join(work, "log")
    BatchLog(folder, spec=SPEC)
    t0 = time.perf_counter()
    joined(producers(folder, a.symbols, a.batches, a.producers))
    appended = time.perf_counter() - t0
    print(f"(a) {a.symbols} symbols x {a.batches} batches, {a.producers} producer processes appended "
          f"{bars / appended:,.0f} bars/s ({appended:.2f} s)")
    one_batches = [b for j in range(a.producers)
                   for b in make_batches(a.symbols // a.producers, a.batches, j, 0, f"P{j}-")]
    one = Stream(SPEC)
    t0 = time.perf_counter()
    for b in one_batches:
        one.step(b)
    single = time.perf_counter() - t0
    rates = {}
    for shards in (1, 3):
        sharded, took = consumed(folder, shards, os.path.join(work, f"store{shards}"), snapshot_every=10_000)
        assert sharded.vectors().values.tobytes() == one.vectors().values.tobytes()
        rates[shards] = bars / took
        print(f"    {shards} shard{'s' if shards > 1 else ' '}: {rates[shards]:,.0f} bars/s ({took:.2f} s), {load()}")
        sharded.close()
    print(f"    one process: {bars / single:,.0f} bars/s ({single:.2f} s)")
    print(f"    3 shards / 1 shard by the clock: {rates[3] / rates[1]:.2f}x")
    live_log = os.path.join(work, "live-log")
    BatchLog(live_log, spec=SPEC)
    sharded = ShardedStream(SPEC, 3, log=live_log, store=os.path.join(work, "live-store"), snapshot_every=10_000)
    t0 = time.perf_counter()
    procs = producers(live_log, a.symbols, a.batches, a.producers)
    while any(p.is_alive() for p in procs):
        sharded.consume()
    joined(procs)
    sharded.consume()
    took = time.perf_counter() - t0
    print(f"    producers appending while 3 shards consume: {bars / took:,.0f} bars/s end to end ({took:.2f} s), "
          f"{load()}")
    sharded.close()

    # (b) the gather and the analyses
    g = make_batches(a.gather, 40, seed=9)
    one = Stream(SPEC)
    for b in g:
        one.step(b)
    sharded = ShardedStream(SPEC, 3, initial=one, snapshot_every=10_000)
    t0 = time.perf_counter()
    vectors = sharded.vectors()
    gather = time.perf_counter() - t0
    t0 = time.perf_counter()
    got = sharded.anomalies()
    sharded_anomalies = time.perf_counter() - t0
    t0 = time.perf_counter()
    want = one.anomalies()
    one_anomalies = time.perf_counter() - t0
    assert got == want
    t0 = time.perf_counter()
    sharded.nearest("S7", 10)
    nearest = time.perf_counter() - t0
    print(f"(b) {a.gather} symbols over 3 shards: vectors() {gather * 1e3:.0f} ms "
          f"({vectors.values.nbytes / 1e6:.1f} MB of values); anomalies() {sharded_anomalies * 1e3:.0f} ms against "
          f"one Stream's {one_anomalies * 1e3:.0f} ms; nearest() {nearest * 1e3:.0f} ms")
    sharded.close()

    # (c) recovery
    log = BatchLog(os.path.join(work, "rec-log"), spec=SPEC)
    sharded = ShardedStream(SPEC, 3, log=log, store=os.path.join(work, "rec-store"), snapshot_every=10**9)
    for b in make_batches(a.symbols, a.every, seed=4):
        log.append(b)
    sharded.consume()
    sharded.checkpoint()
    for b in make_batches(a.symbols, a.every, seed=4, first=a.every):
        log.append(b)
    t0 = time.perf_counter()
    sharded.consume()
    steady = time.perf_counter() - t0
    os.kill(sharded.pids()[0], signal.SIGKILL)  # its snapshot is `every` batches behind
    t0 = time.perf_counter()
    sharded.consume()
    recovered = time.perf_counter() - t0
    print(f"(c) a shard SIGKILLed {a.every} batches past its snapshot: consume() took {recovered:.2f} s (the actor "
          f"started again, its snapshot loaded, the batches read again) against {steady:.2f} s for those batches "
          f"in steady state")
    sharded.close()
    print(load())
    ray.shutdown()


if __name__ == "__main__":
    main()
