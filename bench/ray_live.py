#!/usr/bin/env python3
"""The live stream sharded on Ray actors (zorvik_revevo.ray) against one process, as ratios within
one run, on a local Ray cluster started here (loopback only).

(a) Throughput and latency: S symbols x 1 bar per batch (the six features below), stepped by one
    `live.Stream` in this process, and by a ShardedStream of 1 and of 3 shards. Throughput keeps
    up to `--in-flight` batches in flight (step(wait=False)); latency is one batch's round trip,
    one at a time, its median. Goal: 3 shards give at least 2.5x the bars per second of 1 shard
    on a machine with 3 free cores.
(b) Where one process is enough: bars per second of one Stream against 3 shards, for a range of
    symbol counts.
(c) The gathered analyses: anomalies() over the 3 shards' gathered raw vectors against one
    Stream's anomalies(), and the gather (vectors()) alone.
(d) Recovery: a shard SIGKILLed between batches (with a BatchLog as the source and snapshots
    every `--every` batches); the time from the kill until the next batch is stepped (Ray
    restarts the actor, it loads its snapshot and replays the log), against one batch's latency.

The machine's load average is printed before and after: other work on the cores shows there.

Usage: python bench/ray_live.py [--symbols 30000] [--batches 40] [--in-flight 4] [--every 10]
       python bench/ray_live.py --quick      (small sizes, to check the script works)
"""

import argparse
import os
import signal
import statistics
import sys
import tempfile
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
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


def make_batches(symbols, count, seed=0):
    """`count` batches of one bar for each of `symbols` symbols, as long tables of numpy columns."""
    rng = np.random.default_rng(seed)
    names = np.array([f"S{i}" for i in range(symbols)])
    close = 100 + rng.normal(0, 1, symbols)
    out = []
    for t in range(count):
        close = close + rng.normal(0, 0.5, symbols)
        out.append({"symbol": names, "time": np.full(symbols, 60_000 * t, dtype=np.int64), "open": close - 0.1,
                    "high": close + 1, "low": close - 1, "close": close.copy(), "volume": np.ones(symbols)})
    return out


def one_process(batches):
    stream = Stream(SPEC)
    t0 = time.perf_counter()
    for b in batches:
        stream.step(b)
    return stream, time.perf_counter() - t0


def cpu_seconds(pid):
    """A process's CPU time so far (user and system, every thread), from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def pipelined(sharded, batches, in_flight, cpu=None):
    """Seconds to step every batch, with up to `in_flight` batches in flight; with `cpu` (a list),
    the CPU seconds per batch of this process and of each shard's are appended to it."""
    pending = []
    pids = sharded.pids()
    before = [time.process_time()] + [cpu_seconds(p) for p in pids]
    t0 = time.perf_counter()
    for b in batches:
        pending.append(sharded.step(b, wait=False))
        if len(pending) >= in_flight:
            ray.get(pending.pop(0))
    for refs in pending:
        ray.get(refs)
    seconds = time.perf_counter() - t0
    if cpu is not None:
        after = [time.process_time()] + [cpu_seconds(p) for p in pids]
        cpu += [(b - a) / len(batches) for a, b in zip(before, after)]
    return seconds


def latency(sharded, batches):
    times = []
    for b in batches:
        t0 = time.perf_counter()
        ray.get(sharded.step(b, wait=False))
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--symbols", type=int, default=30000)
    ap.add_argument("--batches", type=int, default=40)
    ap.add_argument("--in-flight", type=int, default=4)
    ap.add_argument("--every", type=int, default=10)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if args.quick:
        args.symbols, args.batches = 3000, 8
    print(f"{os.cpu_count()} cores; load average before: {os.getloadavg()[0]:.1f}")
    ray.init(num_cpus=4, include_dashboard=False, log_to_driver=False)
    warm = 5  # every feature's first batches (state creation) are left out of the timing
    data = make_batches(args.symbols, warm + 2 * args.batches)
    lead, timed, lat = data[:warm], data[warm:warm + args.batches], data[warm + args.batches:]
    n = args.symbols

    print(f"\n(a) {n} symbols x 1 bar per batch, {args.batches} batches, {len(SPEC['features'])} features")
    one, _ = one_process(lead)
    t0, c0 = time.perf_counter(), time.process_time()
    for b in timed:
        one.step(b)
    one_s = (time.perf_counter() - t0) / len(timed)
    one_cpu = (time.process_time() - c0) / len(timed)
    print(f"  one process (live.Stream):   {n / one_s:12,.0f} bars/s   {one_s * 1e3:7.1f} ms per batch"
          f"   (CPU {one_cpu * 1e3:.1f} ms per batch: {n / one_cpu:,.0f} bars per CPU second)")
    rates, bounds = {}, {}
    for shards in (1, 3):
        sharded = ShardedStream(SPEC, shards)
        for b in lead:  # the actors' start and first steps, awaited before the timing
            sharded.step(b)
        cpu = []
        seconds = pipelined(sharded, timed, args.in_flight, cpu)
        per = latency(sharded, lat)
        rates[shards] = n * len(timed) / seconds
        # With a free core for the caller and each shard, a batch takes the longest of their CPU times.
        bounds[shards] = n / max(cpu)
        print(f"  {shards} shard{'s' if shards > 1 else ' '} on Ray:             {rates[shards]:12,.0f} bars/s   "
              f"{per * 1e3:7.1f} ms latency per batch (median)   (CPU per batch: caller {cpu[0] * 1e3:.1f} ms, "
              f"shards {', '.join(f'{c * 1e3:.1f}' for c in cpu[1:])} ms: {bounds[shards]:,.0f} bars/s "
              f"with a free core each)")
        if shards == 3:
            keep = sharded
        else:
            sharded.close()
    print(f"  3 shards / 1 shard: {rates[3] / rates[1]:.2f}x (goal: 2.5x with 3 free cores); "
          f"3 shards / one process: {rates[3] * one_s / n:.2f}x")
    print(f"  from CPU times, with a free core each: 3 shards / 1 shard {bounds[3] / bounds[1]:.2f}x, "
          f"3 shards / one process {bounds[3] * one_cpu / n:.2f}x")

    print("\n(c) analyses over the 3 shards' gathered raw vectors against one process's")
    mine = Stream(SPEC)
    for b in data[:warm + 2 * args.batches]:
        mine.step(b)
    assert keep.anomalies() == mine.anomalies()
    gather = best(keep.vectors)
    sharded_a = best(keep.anomalies)
    one_a = best(mine.anomalies)
    size = mine.vectors().values.nbytes
    print(f"  gather (vectors(), {size / 1e6:.1f} MB of values): {gather * 1e3:7.1f} ms")
    print(f"  anomalies: 3 shards {sharded_a * 1e3:7.1f} ms, one process {one_a * 1e3:7.1f} ms: "
          f"{sharded_a / one_a:.2f}x")
    keep.close()

    print(f"\n(d) recovery: a shard SIGKILLed, snapshots every {args.every} batches, the log replayed")
    with tempfile.TemporaryDirectory() as folder:
        log = BatchLog(os.path.join(folder, "log"))
        sharded = ShardedStream(SPEC, 3, source=log, store=os.path.join(folder, "store"), snapshot_every=args.every)
        rest = data[:warm + args.every + args.every // 2]
        for b in rest[:-1]:
            sharded.step(b)
        t0 = time.perf_counter()
        sharded.step(rest[-1])
        steady = time.perf_counter() - t0
        pid = sharded.pids()[0]
        os.kill(pid, signal.SIGKILL)
        t0 = time.perf_counter()
        extra = make_batches(n, 1, seed=1)[0]
        extra["time"] = extra["time"] + 60_000 * len(rest)
        sharded.step(extra)
        recovery = time.perf_counter() - t0
        print(f"  next batch after the kill: {recovery:.2f} s (restart, load, replay of {args.every // 2} batches) "
              f"against {steady * 1e3:.1f} ms for a batch in steady state")
        sharded.close()

    print("\n(b) where one process is enough: bars per second, one Stream against 3 shards")
    for symbols in (300, 1000, 3000, 10000, 30000):
        few = make_batches(symbols, warm + args.batches)
        alone, _ = one_process(few[:warm])
        per = best(lambda: [alone.step(b, stale="accept") for b in few[warm:]], 1) / args.batches
        sharded = ShardedStream(SPEC, 3)
        for b in few[:warm]:
            sharded.step(b)
        seconds = pipelined(sharded, few[warm:], args.in_flight) / args.batches
        sharded.close()
        print(f"  {symbols:6d} symbols: one process {symbols / per:12,.0f} bars/s, 3 shards {symbols / seconds:12,.0f}"
              f" bars/s: {per / seconds:.2f}x")
    ray.shutdown()
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
