#!/usr/bin/env python3
"""The live stream (zorvik_revevo.live.Stream, docs/live.md) against the other paths, as ratios within one run.

(a) Columnar step: S symbols x 1 bar per call, one long table (a numpy mapping, a pandas and a
    polars DataFrame, an Arrow table), the ten features of bench/arrays.py, after a warm-up of W
    bars. Against arrays.last_vectors of the same one-bar table (the same rows read and stepped
    once from fresh states; goal: step at most 1.5x), against one "feed_batch" command per symbol
    on a Revevo holding the same states, its text made with json.dumps from the bar's columns as
    a user of the JSON face makes it (goal: step at least 10x faster), and against one "feed"
    command per symbol, made alike. At 1 worker thread and at one per usable processor
    (RAYON_NUM_THREADS, one subprocess each).
(b) Analyses of a stream's vectors at each of the sizes (symbols x the ten features, every
    symbol ready, the euclid metric and z-score): Stream.anomalies(), Stream.nearest(q, k=10)
    and Stream.clusters(8) against the "anomaly", "similar" and "cluster" commands on
    stream.to_revevo() (at the smallest size only), and against scipy's cKDTree over the same
    rows, normalised as the engine does (z-score per column over the ready rows, population
    variance, a constant column 0.0): tree built and every row's two nearest found
    (query(rows, k=2, workers=-1)), with Stream.vectors() and the numpy normalising beside it.
    The nearest-other distances the stream reports are checked against the tree's.
(c) Split (half the symbols, every other name), merge (them back), save (to_bytes) and restore
    (from_bytes) at each of the sizes, after H bars each (the states made through the array
    face's with_stream): MB/s of snapshot bytes moved and us per symbol, against a copy of the
    snapshot (bytearray) and against "build" of the same H-candle histories (B symbols, the
    command alone, its text made beforehand), per symbol.
(d) A bar still forming: S symbols x 1 bar per call (a numpy long table), the ten features, after
    W bars, F rounds. Stream.step_forming of the next bar, which replaces the forming bar of the
    round before, against Stream.step of the same bar on a copy of the same stream (goal: at most
    2x), and a step right after a step_forming of its bar, with the machine's load average.

Every timed call takes turns with the others of its part, `repeat` rounds; each one's least time
is kept. A stepping call steps the next bar in each round (its own copy of the states).

Usage: python bench/live.py [--symbols 10000] [--warmup 60] [--sizes 10000,100000] [--history 200]
                            [--build-symbols 300] [--repeat 5] [--forming-repeat 30] [--sections abcd]
       python bench/live.py --quick      (small sizes, to check the script works)
"""

import argparse
import json
import math
import os
import subprocess
import sys
import time

# numpy's BLAS threads spin between calls, taking the cores the calls measured
# here run on; none of the timed work uses BLAS.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
from arrays import FEATURES, best_of_each, candles  # noqa: E402

from zorvik_revevo import Revevo  # noqa: E402
from zorvik_revevo import arrays as face  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

START = 1_700_000_000_000  # epoch milliseconds of the first bar
MINUTE = 60_000
COLUMNS = ("time", "open", "high", "low", "close", "volume")
DISTINCT = 16  # distinct series of part (c), shared among the symbols (the inputs stay small)


def spec():
    return {"features": FEATURES, "symbols": ["S0"], "metric": "euclid"}


def usable_cpus():
    try:
        return len(os.sched_getaffinity(0)) or 1
    except AttributeError:  # no affinity call on this platform
        return os.cpu_count() or 1


def names_of(n):
    return [f"S{i:06d}" for i in range(n)]


def walks(symbols, bars, seed):
    """Bars of `symbols` random walks, each with its own volatility and volume
    scale (so that their vectors spread out): columns of shape (bars, symbols),
    row t the t-th bar of every symbol."""
    rng = np.random.default_rng(seed)
    vol = rng.uniform(0.0005, 0.01, symbols)
    close = rng.uniform(10, 500, symbols) * np.exp(np.cumsum(rng.normal(0, 1, (bars, symbols)) * vol, axis=0))
    open_ = np.vstack([close[:1] / (1 + vol * rng.normal(0, 1, symbols)), close[:-1]])
    wick = np.abs(rng.normal(0, 1, (bars, symbols))) * vol * close
    return {
        "time": np.broadcast_to((START + MINUTE * np.arange(bars, dtype=np.int64))[:, None], (bars, symbols)),
        "open": open_,
        "high": np.maximum(open_, close) + wick,
        "low": np.minimum(open_, close) - wick,
        "close": close,
        "volume": rng.uniform(1, 100, symbols) * rng.uniform(0.5, 1.5, (bars, symbols)),
    }


def long_table(names, cols, rows):
    """Bars `rows` (a slice) of every symbol as one long numpy mapping, each
    symbol's bars together in time order."""
    n = len(names)
    count = len(range(*rows.indices(cols["time"].shape[0])))
    out = {"symbol": np.repeat(np.array(names, dtype=object), count)}
    for k in COLUMNS:
        out[k] = np.ascontiguousarray(cols[k][rows].T).reshape(n * count)
    return out


def inputs(table):
    """One long numpy mapping as each input kind the stream reads."""
    import pandas as pd
    import pyarrow as pa

    plain = {**{k: table[k] for k in COLUMNS}, "symbol": table["symbol"].tolist()}
    out = {"numpy": table, "pandas": pd.DataFrame(plain)}
    try:
        import polars as pl
    except ImportError:  # the other kinds are still measured
        pass
    else:
        out["polars"] = pl.DataFrame(plain)
    out["arrow"] = pa.table(plain)
    return out


def turns(fns, repeat):
    """As best_of_each, for calls that step: call(r) steps round r's bar. A call
    may return a mapping of its parts' times; those of its least round are kept."""
    least = dict.fromkeys(fns, math.inf)
    parts = {}
    for r in range(repeat):
        for name, fn in fns.items():
            t = time.perf_counter()
            out = fn(r)
            elapsed = time.perf_counter() - t
            if elapsed < least[name]:
                least[name] = elapsed
                if isinstance(out, dict):
                    parts[name] = out
    return least, parts


# --- (a) columnar step ----------------------------------------------------------------


def child_step(symbols, warmup, repeat):
    """Runs in a subprocess whose RAYON_NUM_THREADS the parent chose; prints its figures as JSON."""
    names = names_of(symbols)
    cols = walks(symbols, warmup + repeat, 1)
    _, stream = face.last_vectors(spec(), long_table(names, cols, slice(0, warmup)), with_stream=True)
    bars = [inputs(long_table(names, cols, slice(warmup + r, warmup + r + 1))) for r in range(repeat)]
    kinds = list(bars[0])
    streams = {kind: stream.copy() for kind in kinds}
    batch_engine = stream.to_revevo()
    feed_engine = stream.to_revevo()

    def json_path(engine, command, r):
        t0 = time.perf_counter()
        bar = bars[r]["numpy"]
        lists = [bar[k].tolist() for k in COLUMNS]
        if command == "feed_batch":
            texts = [json.dumps({"cmd": "feed_batch", "symbol": s, "candles": [list(c)]})
                     for s, c in zip(bar["symbol"].tolist(), zip(*lists))]
        else:
            texts = [json.dumps({"cmd": "feed", "symbol": s, "candle": dict(zip(COLUMNS, c))})
                     for s, c in zip(bar["symbol"].tolist(), zip(*lists))]
        t1 = time.perf_counter()
        run = engine.command
        for text in texts:
            reply = run(text)
        t2 = time.perf_counter()
        assert reply == '{"ok":true}', reply[:200]
        return {"dumps": t1 - t0, "commands": t2 - t1}

    fns = {}
    for kind in kinds:
        fns[f"step {kind}"] = lambda r, kind=kind: streams[kind].step(bars[r][kind])
        fns[f"last {kind}"] = lambda r, kind=kind: face.last_vectors(spec(), bars[r][kind])
    fns["feed_batch"] = lambda r: json_path(batch_engine, "feed_batch", r)
    fns["feed"] = lambda r: json_path(feed_engine, "feed", r)
    least, parts = turns(fns, repeat)
    # Every path stepped the same bars: the stream's vectors are the Revevo's.
    reply = json.loads(batch_engine.command(json.dumps({"cmd": "vector", "symbol": names[-1]})))
    mine = streams["numpy"].vectors()
    assert mine.steps[-1] == warmup + repeat, mine.steps[-1]
    assert np.allclose(mine.values[-1], np.array(reply["values"], dtype=float), rtol=1e-8), (mine.values[-1], reply)
    print(json.dumps({"least": least, "parts": parts}))


def run_step(a):
    threads = sorted({1, usable_cpus()})
    figures = {}
    for n in threads:
        env = dict(os.environ, RAYON_NUM_THREADS=str(n), PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = subprocess.run([sys.executable, __file__, "--child-step", "--symbols", str(a.symbols),
                              "--warmup", str(a.warmup), "--repeat", str(a.step_repeat)],
                             env=env, capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(out.stderr.strip() or f"bench: the step subprocess failed ({out.returncode})")
        figures[n] = json.loads(out.stdout)
    s = a.symbols
    print(f"(a) columnar step: {s} symbols x 1 bar per call, {len(FEATURES)} features, after {a.warmup} bars; "
          f"best of {a.step_repeat}")
    head = "".join(f"{f'threads={n}':>24}" for n in threads)
    print(f"    {'':<46}{head}")

    def line(label, key, base=None):
        cells = []
        for n in threads:
            t = figures[n]["least"][key]
            cell = f"{t * 1e3:8.2f} ms {t / s * 1e9:6.0f} ns/sym"
            cells.append(f"{cell:>24}")
        print(f"    {label:<46}{''.join(cells)}")

    kinds = [k for k in ("numpy", "pandas", "polars", "arrow") if f"step {k}" in figures[threads[0]]["least"]]
    for kind in kinds:
        line(f"Stream.step, {kind}", f"step {kind}")
        line(f"arrays.last_vectors, {kind}", f"last {kind}")
    for cmd in ("feed_batch", "feed"):
        line(f'"{cmd}" per symbol, json.dumps and command', cmd)
        for n in threads:
            p = figures[n]["parts"][cmd]
            print(f"      threads={n}: making the texts {p['dumps'] * 1e3:.1f} ms, the commands "
                  f"{p['commands'] * 1e3:.1f} ms ({p['commands'] / s * 1e6:.2f} us per command)")
    for n in threads:
        least = figures[n]["least"]
        print(f"    threads={n}:")
        for kind in kinds:
            step = least[f"step {kind}"]
            print(f"      {kind:<7} step / last_vectors {step / least[f'last {kind}']:5.2f}x (goal: at most 1.5x); "
                  f"feed_batch / step {least['feed_batch'] / step:6.1f}x (goal: at least 10x); "
                  f"feed / step {least['feed'] / step:6.1f}x")
    if len(threads) > 1:
        one, every = figures[threads[0]]["least"], figures[threads[-1]]["least"]
        print("    1 thread / all threads: " + ", ".join(
            f"step {kind} {one[f'step {kind}'] / every[f'step {kind}']:.2f}x" for kind in kinds))


# --- (b) analyses -----------------------------------------------------------------------


def z_score(rows):
    """Each column rescaled as the engine does under "z_score": population
    variance; a column whose values are all equal stays 0.0."""
    mean = rows.sum(axis=0) / rows.shape[0]
    dev = rows - mean
    sd = np.sqrt((dev * dev).sum(axis=0) / rows.shape[0])
    flat = (rows == rows[:1]).all(axis=0) | (sd == 0)
    out = np.divide(dev, sd, out=np.zeros_like(dev), where=~flat)
    out[:, flat] = 0.0
    return out


def run_analyses(a):
    try:
        from scipy.spatial import cKDTree
    except ImportError:
        print("(b) skipped: scipy is not installed; `pip install scipy` brings it")
        return
    print(f"(b) analyses, {len(FEATURES)} features, metric euclid, z-score; best of {a.repeat}")
    for n in a.sizes:
        names = names_of(n)
        cols = walks(n, a.ready_bars, 2)
        _, stream = face.last_vectors(spec(), long_table(names, cols, slice(0, a.ready_bars)), with_stream=True)
        lv = stream.vectors()
        assert lv.ready.all(), f"{int((~lv.ready).sum())} symbols not ready after {a.ready_bars} bars"
        rows = lv.values[lv.ready]
        norm = z_score(rows)
        query = names[n // 2]

        def tree():
            return cKDTree(norm).query(norm, k=2, workers=-1)

        fns = {
            "vectors": stream.vectors,
            "normalise": lambda: z_score(rows),
            "anomalies": stream.anomalies,
            "nearest": lambda: stream.nearest(query, k=10),
            "clusters": lambda: stream.clusters(8),
            "cKDTree": tree,
        }
        engine = None
        if n == min(a.sizes):
            engine = stream.to_revevo()
            similar = json.dumps({"cmd": "similar", "symbol": query, "k": 10})
            fns['"anomaly"'] = lambda: engine.command('{"cmd":"anomaly"}')
            fns['"similar"'] = lambda: engine.command(similar)
            fns['"cluster"'] = lambda: engine.command('{"cmd":"cluster","k":8}')
        t = best_of_each(fns, a.repeat)

        # The stream's nearest-other distances are the tree's.
        dist, _ = tree()
        mine = np.sort(np.array([d for _, d in stream.anomalies()]))
        worst = float(np.max(np.abs(mine - np.sort(dist[:, 1])))) if n else 0.0
        assert worst < 1e-9, f"anomalies differ from cKDTree's by {worst}"
        ref = t["vectors"] + t["normalise"] + t["cKDTree"]
        print(f"    {n} symbols (nearest-other distances match cKDTree's within {worst:.1e})")
        rows_out = [
            ("Stream.vectors()", "vectors", None),
            ("numpy z-score of the rows", "normalise", None),
            ("cKDTree build + query(k=2, workers=-1)", "cKDTree", None),
            ("Stream.anomalies()", "anomalies", '"anomaly"'),
            ("Stream.nearest(q, k=10)", "nearest", '"similar"'),
            ("Stream.clusters(8)", "clusters", '"cluster"'),
        ]
        for label, key, cmd in rows_out:
            extra = ""
            if key == "anomalies":
                extra = f"  | / (vectors + z-score + cKDTree) {t[key] / ref:6.2f}x"
            if cmd in t:
                extra += f"  | command {cmd} {t[cmd] * 1e3:9.2f} ms: {t[cmd] / t[key]:6.1f}x the stream"
            print(f"      {label:<40} {t[key] * 1e3:9.2f} ms{extra}")
        del stream, engine, lv, rows, norm, cols


# --- (c) split, merge, save and restore ----------------------------------------------


def run_state(a):
    series = [candles(a.history, seed) for seed in range(DISTINCT)]
    print(f"(c) split, merge, save and restore after {a.history} bars, {len(FEATURES)} features; best of {a.repeat}")

    # "build" of the same histories: the command alone, its text made beforehand.
    b_names = names_of(a.build_symbols)
    b_spec = json.dumps({"features": FEATURES, "symbols": b_names})
    rows = [list(zip(*(series[i % DISTINCT][k].tolist() for k in COLUMNS))) for i in range(len(b_names))]
    text = json.dumps({"cmd": "build", "data": {s: rows[i] for i, s in enumerate(b_names)}})

    def build():
        reply = Revevo(b_spec).command(text)
        assert reply == '{"ok":true}', reply[:200]

    per_build = best_of_each({"build": build}, a.repeat)["build"] / len(b_names)
    print(f'    "build" of {len(b_names)} symbols x {a.history} candles: {per_build * 1e6:.1f} us per symbol')
    print(f"    {'':<26} {'time':>10} {'MB/s':>8} {'us/symbol':>10} {'x memcpy':>9} {'build / it':>11}")
    for n in a.sizes:
        names = names_of(n)
        data = {s: series[i % DISTINCT] for i, s in enumerate(names)}
        _, stream = face.last_vectors(spec(), data, with_stream=True)
        del data
        snap = stream.to_bytes()
        half = names[::2]
        moved = len(stream.copy().split(half).to_bytes())

        def split_merge(r):
            t0 = time.perf_counter()
            part = stream.split(half)
            t1 = time.perf_counter()
            stream.merge(part)
            t2 = time.perf_counter()
            return {"split": t1 - t0, "merge": t2 - t1}

        # Split and merge in turn, so the stream is whole again after each round.
        least = dict.fromkeys(("split", "merge"), math.inf)
        for r in range(a.repeat):
            for k, v in split_merge(r).items():
                least[k] = min(least[k], v)
        assert len(stream) == n
        t = best_of_each({
            "save": stream.to_bytes,
            "restore": lambda: Stream.from_bytes(snap),
            "memcpy": lambda: bytearray(snap),
        }, a.repeat)
        t.update(least)
        print(f"    {n} symbols: snapshot {len(snap) / 1e6:.1f} MB ({len(snap) / n:.0f} bytes per symbol), "
              f"half of it {moved / 1e6:.1f} MB")
        for label, key, size, count in (
            ("split (half the symbols)", "split", moved, len(half)),
            ("merge (them back)", "merge", moved, len(half)),
            ("save (to_bytes)", "save", len(snap), n),
            ("restore (from_bytes)", "restore", len(snap), n),
            ("memcpy (bytearray)", "memcpy", len(snap), n),
        ):
            per = t[key] / count
            print(f"      {label:<24} {t[key] * 1e3:8.2f} ms {size / 1e6 / t[key]:8.0f} {per * 1e6:10.3f} "
                  f"{t[key] / t['memcpy'] * len(snap) / size:8.1f}x {per_build / per:10.0f}x")
        del stream, snap


# --- (d) a bar still forming ---------------------------------------------------------------


def run_forming(a):
    names = names_of(a.symbols)
    cols = walks(a.symbols, a.warmup + a.forming_repeat, 2)
    _, final = face.last_vectors(spec(), long_table(names, cols, slice(0, a.warmup)), with_stream=True)
    forming, alone, closing = final.copy(), final.copy(), final.copy()
    bars = [long_table(names, cols, slice(a.warmup + r, a.warmup + r + 1)) for r in range(a.forming_repeat)]

    def closed(r):
        closing.step_forming(bars[r])
        t = time.perf_counter()
        closing.step(bars[r])
        return {"step": time.perf_counter() - t}

    fns = {"step_forming": lambda r: forming.step_forming(bars[r]), "step": lambda r: final.step(bars[r]),
           "closing": closed}
    load = os.getloadavg()
    least, parts = turns(fns, a.forming_repeat)
    least["closing"] = parts["closing"]["step"]
    # The last round's forming bar gives the values of that bar stepped alone.
    alone.step(bars[-1])
    assert forming.vectors().values.tobytes() == alone.vectors().values.tobytes()
    print(f"(d) a bar still forming: {a.symbols} symbols x 1 bar per call, numpy, {len(FEATURES)} features, "
          f"after {a.warmup} bars; best of {a.forming_repeat}; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    for key, label in (("step_forming", "Stream.step_forming"), ("step", "Stream.step"),
                       ("closing", "Stream.step ending forming bars")):
        t = least[key]
        print(f"    {label:<34} {t * 1e3:8.2f} ms {t / a.symbols * 1e9:6.0f} ns/sym")
    print(f"    step_forming / step {least['step_forming'] / least['step']:5.2f}x (goal: at most 2x); "
          f"step ending forming bars / step {least['closing'] / least['step']:5.2f}x")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=10_000, help="symbols of the step figures (a, d)")
    ap.add_argument("--warmup", type=int, default=60, help="bars before the timed steps (a, d)")
    ap.add_argument("--sizes", default="10000,100000", help="symbols of the analyses (b) and the state figures (c)")
    ap.add_argument("--ready-bars", type=int, default=60, help="bars of each symbol before the analyses (b)")
    ap.add_argument("--history", type=int, default=200, help="bars of each symbol before the state figures (c)")
    ap.add_argument("--build-symbols", type=int, default=300, help='symbols of "build" in (c)')
    ap.add_argument("--repeat", type=int, default=5, help="rounds per figure; the least time is kept")
    ap.add_argument("--step-repeat", type=int, default=9, help="rounds (bars) of the step figures (a, d)")
    ap.add_argument("--forming-repeat", type=int, default=30, help="rounds (bars) of the forming figures (d)")
    ap.add_argument("--sections", default="abcd", help="the sections to run, of a, b, c and d")
    ap.add_argument("--quick", action="store_true", help="small sizes, to check the script works")
    ap.add_argument("--child-step", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.child_step:
        child_step(a.symbols, a.warmup, a.repeat)
        return
    if a.quick:
        a.symbols, a.sizes, a.history, a.build_symbols, a.repeat, a.step_repeat = 500, "300,1000", 60, 20, 1, 2
        a.forming_repeat = 2
    a.sizes = sorted(int(s) for s in a.sizes.split(","))
    print(f"python {sys.version.split()[0]}, {usable_cpus()} processors usable of {os.cpu_count()}")
    sections = {"a": run_step, "b": run_analyses, "c": run_state, "d": run_forming}
    for name, run in sections.items():
        if name in a.sections:
            run(a)


if __name__ == "__main__":
    main()
