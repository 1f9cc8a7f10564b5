#!/usr/bin/env python3
"""Throughput of the revevo against Python's own JSON work, as ratios measured in one run.

(a) "build": N symbols x M candles with the indicator features below, at 1 worker thread and
    at one per processor the process may run on (RAYON_NUM_THREADS, one subprocess each),
    against json.loads of the same request text and against the same build with a price-only
    spec.
(b) "feed": F single-candle feed calls of one symbol with the same features, against the time
    json.dumps takes to produce those requests.
(c) "cluster" where k exceeds the number of distinct vectors, at C symbols: pairs of equal
    vectors with k = 0.6 C (euclid), and collinear vectors with k = C (cosine); and "anomaly"
    over the same symbols.
(d) "steps": ns per step of single indicator types, in the engine's replay and in the type's
    own update, against a C loop over an array computing the same values (the zv_step_cost
    program of bench/step_cost.cpp; build it with -DZV_BUILD_BENCH=ON and pass --step-cost).
(e) "build" reading its text: a whole build at one worker per usable processor against
    json.loads of the same text (price-only and ten-feature specs), and against as many
    processes at once that each build their share of the symbols with one worker.

Usage: python bench/run.py [--symbols 500] [--candles 2000] [--feeds 100000] [--cluster-symbols 10000]
                           [--repeat 3]
       python bench/run.py --quick      (small sizes, to check the script works)
       python bench/run.py --steps-only --step-cost BUILD/zv_step_cost
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time

# (type name, parameters, output field or None). Add lines to measure more features.
FEATURES = [
    ("Sma", [14], None),
    ("Ema", [14], None),
    ("Rsi", [14], None),
    ("Atr", [14], None),
    ("BollingerBands", [20, 2], "upper"),
    ("Adx", [14], None),
    ("Kama", [10, 2, 30], None),
    ("Wma", [20], None),
    ("SuperSmoother", [10], None),
    ("Mama", [0.5, 0.05], "fama"),
    ("MacdIndicator", [12, 26, 9], "histogram"),
    ("Stochastic", [14, 3], "d"),
    ("Cci", [20], None),
    ("UltimateOscillator", [7, 14, 28], None),
    ("LinRegSlope", [14], None),
    ("YangZhangVolatility", [20, 252], None),
    ("VolatilityCone", [20, 30], "percentile"),
    ("RollingQuantile", [20, 0.9], None),
    ("Skewness", [20], None),
    ("Engulfing", [], None),
    ("RisingThreeMethods", [], None),
    ("Gartley", [], None),
    ("DumplingTop", [20], None),
    ("Psar", [0.02, 0.02, 0.2], None),
    ("SuperTrend", [10, 3], "direction"),
    ("Donchian", [20], "lower"),
    ("ChandeKrollStop", [10, 1.5, 9], "stop_short"),
    ("MedianChannel", [20, 2], "upper"),
    ("Aroon", [25], "down"),
    ("Mfi", [14], None),
    ("Kvo", [34, 55], None),
    ("BetterVolume", [20], None),
    ("SessionVwap", [0], None),
    ("OpeningRange", [6], "breakout_distance"),
]
PRICE_FIELDS = ["open", "high", "low", "close", "volume"]


def indicator_spec(symbols):
    features = []
    for name, params, field in FEATURES:
        f = {"kind": "indicator", "name": name, "params": params}
        if field is not None:
            f["field"] = field
        features.append(f)
    return json.dumps({"features": features, "symbols": symbols})


def price_spec(symbols):
    return json.dumps({"features": [{"kind": "price", "field": f} for f in PRICE_FIELDS], "symbols": symbols})


def candles(rng, count, start_time=0):
    """A random walk of [time, open, high, low, close, volume] bars."""
    price = rng.uniform(10.0, 500.0)
    vol = rng.uniform(0.002, 0.03)
    out = []
    for i in range(count):
        open_ = price
        close = max(0.01, open_ * (1.0 + rng.gauss(0.0, vol)))
        high = max(open_, close) * (1.0 + abs(rng.gauss(0.0, vol / 2)))
        low = min(open_, close) * (1.0 - abs(rng.gauss(0.0, vol / 2)))
        out.append([start_time + i * 60_000, round(open_, 4), round(high, 4), round(low, 4), round(close, 4),
                    round(rng.uniform(100.0, 10_000.0), 2)])
        price = close
    return out


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def open_revevo(spec):
    from zorvik_revevo import Revevo

    try:
        return Revevo(spec)
    except ValueError as exc:
        sys.exit(f"bench: the configuration was refused ({exc}); adjust FEATURES in {__file__}")


def expect_ok(reply):
    if reply != '{"ok":true}':
        sys.exit(f"bench: command failed: {reply[:300]}")


def usable_cpus():
    """The processors this process may run on (its affinity mask), which under a
    container's or taskset's limit is fewer than the machine has."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # no affinity call on this platform
        return os.cpu_count() or 1


def write_text(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)
    return path


def child_figures(flag, path, threads, repeat):
    """Runs this script's `flag` part on `path` in a subprocess with `threads` workers; its JSON."""
    env = dict(os.environ, RAYON_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, __file__, flag, path, "--repeat", str(repeat)],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(out.stderr.strip() or f"bench: {flag} subprocess failed ({out.returncode})")
    return json.loads(out.stdout)


def child_build(path, repeat):
    """Runs in a subprocess whose RAYON_NUM_THREADS the parent chose."""
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    symbols = list(json.loads(text)["data"])
    loads = best_of(repeat, lambda: json.loads(text))
    with_ind = open_revevo(indicator_spec(symbols))
    with_price = open_revevo(price_spec(symbols))
    build_ind = best_of(repeat, lambda: expect_ok(with_ind.command(text)))
    build_price = best_of(repeat, lambda: expect_ok(with_price.command(text)))
    print(json.dumps({"loads": loads, "build_ind": build_ind, "build_price": build_price}))


def run_build(args):
    rng = random.Random(20240601)
    data = {f"S{i:04d}": candles(rng, args.candles) for i in range(args.symbols)}
    text = json.dumps({"cmd": "build", "data": data}, separators=(",", ":"))
    print(f"build request: {args.symbols} symbols x {args.candles} candles, {len(text) / 1e6:.1f} MB of JSON, "
          f"{len(FEATURES)} indicator features (price-only spec: {len(PRICE_FIELDS)} fields)")
    all_threads = usable_cpus()
    with tempfile.TemporaryDirectory() as tmp:
        path = write_text(tmp, "build.json", text)
        del text, data
        replay = {}
        for threads in sorted({1, all_threads}):
            r = child_figures("--child-build", path, threads, args.repeat)
            print(f"  threads={threads:<3} json.loads {r['loads']:.3f}s  build {r['build_ind']:.3f}s  "
                  f"price-only build {r['build_price']:.3f}s  |  build/json.loads {r['build_ind'] / r['loads']:.2f}  "
                  f"build/price-only {r['build_ind'] / r['build_price']:.2f}")
            replay[threads] = r["build_ind"] - r["build_price"]
        if all_threads > 1 and replay[all_threads] > 0:
            print(f"  replay (build minus price-only build): {replay[1]:.3f}s at 1 thread, "
                  f"{replay[all_threads]:.3f}s at {all_threads}  |  scaling {replay[1] / replay[all_threads]:.1f}x")


def run_feed(args):
    rng = random.Random(7)
    bars = candles(rng, args.feeds)
    keys = ["time", "open", "high", "low", "close", "volume"]
    payloads = [{"cmd": "feed", "symbol": "BENCH", "candle": dict(zip(keys, bar))} for bar in bars]
    requests = []

    def dumps_all():
        requests.clear()
        requests.extend(json.dumps(p, separators=(",", ":")) for p in payloads)

    dumps = best_of(args.repeat, dumps_all)

    def feed_once():
        command = open_revevo(indicator_spec(["BENCH"])).command
        reply = None
        t0 = time.perf_counter()
        for req in requests:
            reply = command(req)
        elapsed = time.perf_counter() - t0
        expect_ok(reply)
        return elapsed

    feed = min(feed_once() for _ in range(args.repeat))
    print(f"feed: {args.feeds} calls of one symbol with {len(FEATURES)} indicator features")
    print(f"  json.dumps {dumps:.3f}s  feed {feed:.3f}s ({feed / args.feeds * 1e6:.2f} us/call)  |  "
          f"feed/json.dumps {feed / dumps:.2f}")


def run_cluster(args):
    n = args.cluster_symbols
    cases = [
        # Symbol 2j and 2j + 1 share one bar: n / 2 distinct vectors.
        ("pairs of equal vectors", "euclid", (n * 3) // 5, lambda i: 1.0 + i // 2, lambda i: 1.0 + (i // 2) % 7),
        # A constant volume normalises to 0: every row lies on one line through the origin.
        ("collinear vectors", "cosine", n, lambda i: 1.0 + i, lambda i: 1.0),
    ]
    print(f"cluster and anomaly: {n} symbols, features close and volume")
    for label, metric, k, close, volume in cases:
        spec = json.loads(price_spec([]))
        spec["features"] = [{"kind": "price", "field": "close"}, {"kind": "price", "field": "volume"}]
        spec["symbols"] = ["S0"]
        spec["metric"] = metric
        revevo = open_revevo(json.dumps(spec))
        data = {f"S{i:05d}": [[0, close(i), close(i), close(i), close(i), volume(i)]] for i in range(n)}
        expect_ok(revevo.command(json.dumps({"cmd": "build", "data": data})))
        request = json.dumps({"cmd": "cluster", "k": k})
        elapsed = best_of(args.repeat, lambda: revevo.command(request))
        print(f"  {label} ({metric}), k={k}: {elapsed:.3f}s")
        elapsed = best_of(args.repeat, lambda: revevo.command('{"cmd": "anomaly"}'))
        print(f"  {label} ({metric}), anomaly: {elapsed:.3f}s")


# --- (e) reading the build text ------------------------------------------------------------


def read_bench_text(rng, symbols, count):
    """Candles as objects, the form a data frame's records take."""
    keys = ["time", "open", "high", "low", "close", "volume"]
    data = {f"S{i:04d}": [dict(zip(keys, bar)) for bar in candles(rng, count)] for i in range(symbols)}
    return data, json.dumps({"cmd": "build", "data": data}, separators=(",", ":"))


def child_read(path, repeat):
    """One process, one worker per usable processor: build against json.loads."""
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    symbols = list(json.loads(text)["data"])
    loads = best_of(repeat, lambda: json.loads(text))
    light = json.loads(indicator_spec(symbols))
    light["features"] = light["features"][:10]
    out = {"loads": loads}
    for key, spec in (("price", price_spec(symbols)), ("ten", json.dumps(light)), ("heavy", indicator_spec(symbols))):
        revevo = open_revevo(spec)
        out[key] = best_of(repeat, lambda: expect_ok(revevo.command(text)))
    print(json.dumps(out))


def child_share(path):
    """One of the processes building a share of the symbols: builds when told to on stdin,
    answers with its time on stdout."""
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    revevo = open_revevo(indicator_spec(list(json.loads(text)["data"])))
    print("ready", flush=True)
    for _ in sys.stdin:
        t0 = time.perf_counter()
        expect_ok(revevo.command(text))
        print(time.perf_counter() - t0, flush=True)


def run_read(args):
    rng = random.Random(20240602)
    data, text = read_bench_text(rng, args.read_symbols, args.candles)
    workers = usable_cpus()
    print(f"build text: {args.read_symbols} symbols x {args.candles} candle objects, {len(text) / 1e6:.1f} MB, "
          f"{workers} workers")
    names = sorted(data)
    with tempfile.TemporaryDirectory() as tmp:
        r = child_figures("--child-read", write_text(tmp, "whole.json", text), workers, args.repeat)
        print(f"  json.loads {r['loads']:.3f}s  build: price-only {r['price']:.4f}s, ten features "
              f"{r['ten']:.4f}s, {len(FEATURES)} features {r['heavy']:.4f}s  |  build/json.loads: price-only "
              f"{r['price'] / r['loads']:.3f}, ten features {r['ten'] / r['loads']:.3f}")
        # The same symbols in `workers` processes at once, one worker each.
        paths = []
        for w in range(workers):
            part = {k: data[k] for k in names[w::workers]}
            paths.append(write_text(tmp, f"share{w}.json", json.dumps({"cmd": "build", "data": part},
                                                                        separators=(",", ":"))))
        del data, text
        env = dict(os.environ, RAYON_NUM_THREADS="1")
        procs = [subprocess.Popen([sys.executable, __file__, "--child-share", p], env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True) for p in paths]
        try:
            for p in procs:
                if p.stdout.readline().strip() != "ready":
                    sys.exit("bench: a share process failed to start")
            best = float("inf")
            for _ in range(args.repeat):
                for p in procs:
                    p.stdin.write("go\n")
                    p.stdin.flush()
                best = min(best, max(float(p.stdout.readline()) for p in procs))
        finally:
            for p in procs:
                p.stdin.close()
                p.wait()
        print(f"  {workers} processes building a share each: {best:.4f}s  |  "
              f"whole build on {workers} workers / {workers} processes {r['heavy'] / best:.2f}")


def run_steps(args):
    if not args.step_cost:
        print("steps: skipped (no --step-cost program given)")
        return
    steps = 20_000 if args.quick else 200_000
    out = subprocess.run([args.step_cost, str(steps), str(max(args.repeat, 3))], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(out.stderr.strip() or f"bench: {args.step_cost} failed ({out.returncode})")
    print(f"steps: {steps} bars, ns per step, best of {max(args.repeat, 3)}")
    for line in out.stdout.splitlines():
        print("  " + line)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=500)
    ap.add_argument("--candles", type=int, default=2000)
    ap.add_argument("--feeds", type=int, default=100_000)
    ap.add_argument("--cluster-symbols", type=int, default=10_000)
    ap.add_argument("--repeat", type=int, default=5, help="runs per figure; the best is kept")
    ap.add_argument("--quick", action="store_true", help="small sizes, one run each")
    ap.add_argument("--step-cost", metavar="PROGRAM", help="the zv_step_cost program, for the per-step figures")
    ap.add_argument("--steps-only", action="store_true", help="only the per-step figures")
    ap.add_argument("--child-build", metavar="PATH", help=argparse.SUPPRESS)
    ap.add_argument("--read-symbols", type=int, default=200, help="symbols of the text-reading figures")
    ap.add_argument("--read-only", action="store_true", help="only the text-reading figures")
    ap.add_argument("--child-read", metavar="PATH", help=argparse.SUPPRESS)
    ap.add_argument("--child-share", metavar="PATH", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child_build:
        child_build(args.child_build, args.repeat)
        return
    if args.child_read:
        child_read(args.child_read, args.repeat)
        return
    if args.child_share:
        child_share(args.child_share)
        return
    if args.quick:
        args.symbols, args.candles, args.feeds, args.cluster_symbols, args.repeat = 20, 200, 2000, 300, 1
        args.read_symbols = 20
    print(f"python {sys.version.split()[0]}, {usable_cpus()} processors usable of {os.cpu_count()}")
    if args.steps_only:
        run_steps(args)
        return
    if args.read_only:
        run_read(args)
        return
    run_build(args)
    run_feed(args)
    run_cluster(args)
    run_read(args)
    run_steps(args)


if __name__ == "__main__":
    main()
