#!/usr/bin/env python3
"""The array face (zorvik_revevo.arrays) against the JSON path and TA-Lib, as ratios within one run.

(a) End to end: S symbols x N one-minute candles held in numpy arrays, the ten features below.
    The face (feature_histories: every step's vector; last_vectors: the last one) against
    turning the arrays into the "build" text (tolist + json.dumps) and running "build" — which
    gives only the last vector. Also the face's history pass against the replay inside "build",
    taken as build(spec) - build(price-only spec) of the same text (goal: at most 1.5x). The
    timed calls take turns, `repeat` rounds, and each one's least time is kept.
(b) One type over one long array (L elements, one symbol) against TA-Lib's batch function,
    on one thread with no spare worker (a process of its own, RAYON_NUM_THREADS=1): ns per
    element with the output made by the call and with it reused (out=), each type's ratios and
    their geometric means (goal: at most 2.0); Obv after the means, and the same call over the
    close alone (what a call costs before any indicator runs).
(c) Peak memory of a call beyond its input and output (VmHWM of a fresh subprocess, reset
    through /proc/self/clear_refs once the input is made, less the output's bytes).
(e) One call per type (zorvik_revevo.indicators) against TA-Lib's function, for the types of (b)
    with every output: microseconds per call at 100 bars (goal: at most 2x TA-Lib), and ns per
    element at L bars, against TA-Lib and against the array face's feature_history of the same
    features (goal: within 1.2x of the array face); geometric means of the ratios.
(d) Long frames: R rows in one pandas DataFrame, one polars DataFrame and one Arrow table, with
    a string symbol column, split as 100 symbols x R/100 rows up to 100,000 symbols x R/100,000
    rows, the rows in time order (the symbols interleaved, as a feed writes them), one Sma(5);
    each call's result in the input's kind (a pandas frame, a polars frame, a pyarrow Table).
    Goal: the most symbols cost at most 2x the fewest, for feature_histories and last_vectors,
    from every input; and the Arrow table is no slower than the pandas frame.
(p) The polars peer: S symbols x N candles in one polars DataFrame, RSI(14), Bollinger Bands(20, 2)
    and ATR(14), 3 threads each (a subprocess with RAYON_NUM_THREADS and POLARS_MAX_THREADS set):
    feature_histories against polars-talib's expressions `.over("symbol")`, on rows grouped by
    symbol and on rows in time order (the symbols interleaved). Goal: at most 0.7x on both
    orders. Skipped when polars-talib is not installed (it is a bench tool, no dependency).
(w) The frame's own rows: the same frame and threads as (p), the same features added to it as
    columns in its own row order: with_features against feature_histories followed by a polars
    join of the histories onto the frame on (symbol, time) (goal: no slower), and against
    polars-talib's `with_columns(....over("symbol"))` (goal: at most 0.7x), on both row orders;
    each result checked against the join, bit for bit. The peer is skipped when polars-talib is
    not installed.

Usage: python bench/arrays.py [--symbols 500] [--candles 10000] [--length 1000000] [--repeat 5]
                              [--rows 1000000] [--sections abcdepw]
       python bench/arrays.py --quick      (small sizes, to check the script works)
       python bench/arrays.py --sections b (one type at a time against TA-Lib alone)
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

from zorvik_revevo import Revevo, arrays  # noqa: E402

FEATURES = [
    {"kind": "price", "field": "close"},
    {"kind": "indicator", "name": "Sma", "params": [14]},
    {"kind": "indicator", "name": "Ema", "params": [14]},
    {"kind": "indicator", "name": "Rsi", "params": [14]},
    {"kind": "indicator", "name": "Atr", "params": [14]},
    {"kind": "indicator", "name": "Adx", "params": [14]},
    {"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "upper"},
    {"kind": "indicator", "name": "MacdIndicator", "params": [12, 26, 9], "field": "histogram"},
    {"kind": "indicator", "name": "StdDev", "params": [20]},
    {"kind": "indicator", "name": "Cci", "params": [20]},
]
PRICE_ONLY = [{"kind": "price", "field": "close"}]


def spec(features):
    return {"features": features, "symbols": ["S0"]}


def candles(n, seed):
    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.001, n)))
    open_ = np.concatenate([[100.0], close[:-1]])
    wick = np.abs(rng.normal(0, 0.05, n))
    return {
        "time": 1_700_000_000_000 + 60_000 * np.arange(n, dtype=np.int64),
        "open": open_,
        "high": np.maximum(open_, close) + wick,
        "low": np.minimum(open_, close) - wick,
        "close": close,
        "volume": rng.uniform(1, 100, n),
    }


def best_of_each(fns, repeat):
    """The least wall time of each function over `repeat` rounds, the functions
    taking turns within a round, so that a change in the machine's load touches
    them alike."""
    least = dict.fromkeys(fns, math.inf)
    for _ in range(repeat):
        for name, fn in fns.items():
            t = time.perf_counter()
            out = fn()
            least[name] = min(least[name], time.perf_counter() - t)
            del out
    return least


def end_to_end(symbols, n, repeat):
    data = {f"S{i}": candles(n, i) for i in range(symbols)}
    hist = arrays.feature_histories(spec(FEATURES), data)
    assert hist["S0"].values.shape == (n, len(FEATURES))
    del hist

    def to_lists():
        order = ("time", "open", "high", "low", "close", "volume")
        out = {}
        for s, c in data.items():
            rows = np.column_stack([c[k] for k in order]).tolist()
            for r in rows:
                r[0] = int(r[0])  # the time is an integer in the text
            out[s] = rows
        return out

    t0 = time.perf_counter()
    lists = to_lists()
    t_lists = time.perf_counter() - t0
    t0 = time.perf_counter()
    text = json.dumps({"cmd": "build", "data": lists})
    t_dumps = time.perf_counter() - t0
    del lists
    engine = Revevo(json.dumps(spec(FEATURES)))
    price_engine = Revevo(json.dumps(spec(PRICE_ONLY)))
    reply = engine.command(text)
    assert reply == '{"ok":true}', reply[:200]
    t = best_of_each(
        {
            "hist": lambda: arrays.feature_histories(spec(FEATURES), data),
            "hist_price": lambda: arrays.feature_histories(spec(PRICE_ONLY), data),
            "last": lambda: arrays.last_vectors(spec(FEATURES), data),
            "last_price": lambda: arrays.last_vectors(spec(PRICE_ONLY), data),
            "build": lambda: engine.command(text),
            "build_price": lambda: price_engine.command(text),
        },
        repeat,
    )
    t_hist, t_price, t_last, t_last_price = t["hist"], t["hist_price"], t["last"], t["last_price"]
    t_build, t_build_price = t["build"], t["build_price"]
    replay = t_build - t_build_price
    # The face's passes alike: less what the price-only spec costs them.
    face_pass = t_hist - t_price
    last_pass = t_last - t_last_price
    json_total = t_lists + t_dumps + t_build
    print(f"(a) {symbols} symbols x {n} candles, {len(FEATURES)} features, {len(text) / 1e6:.0f} MB of build text")
    rows = [
        ("arrays.feature_histories (every step)", t_hist),
        ("arrays.last_vectors (last step)", t_last),
        ("arrays.feature_histories, price-only spec", t_price),
        ("arrays.last_vectors, price-only spec", t_last_price),
        ("JSON: arrays -> lists", t_lists),
        ("JSON: json.dumps", t_dumps),
        ("JSON: build", t_build),
        ("JSON: build, price-only spec", t_build_price),
    ]
    for name, t in rows:
        print(f"    {name:<42} {t:8.3f} s")
    print(f"    end to end: JSON path {json_total:.2f} s / feature_histories {t_hist:.3f} s = "
          f"{json_total / t_hist:.1f}x (last_vectors: {json_total / t_last:.1f}x)")
    ratio = lambda a: f"{a / replay:.2f}x" if replay > 0 else "n/a"
    print(f"    replay inside build {replay:.3f} s; history pass {face_pass:.3f} s ({ratio(face_pass)}, "
          f"every row written); last-row pass {last_pass:.3f} s ({ratio(last_pass)})")


# (our type, params, field, TA-Lib call over (high, low, close))
TYPES = [
    ("Sma", [14], None, lambda t, h, l, c: t.SMA(c, 14)),
    ("Ema", [14], None, lambda t, h, l, c: t.EMA(c, 14)),
    ("Rsi", [14], None, lambda t, h, l, c: t.RSI(c, 14)),
    ("Atr", [14], None, lambda t, h, l, c: t.ATR(h, l, c, 14)),
    ("BollingerBands", [20, 2], "upper", lambda t, h, l, c: t.BBANDS(c, 20, 2, 2)),
    ("Adx", [14], "adx", lambda t, h, l, c: t.ADX(h, l, c, 14)),
    ("MacdIndicator", [12, 26, 9], None, lambda t, h, l, c: t.MACD(c, 12, 26, 9)),
    ("Kama", [10, 2, 30], None, lambda t, h, l, c: t.KAMA(c, 10)),
    ("MidPoint", [10], None, lambda t, h, l, c: t.MIDPOINT(c, 10)),
    ("T3", [5, 0.7], None, lambda t, h, l, c: t.T3(c, 5, 0.7)),
]
# Shown after the mean, not in it.
EXTRA_TYPES = [
    ("Obv", [], None, lambda t, h, l, c, v: t.OBV(c, v)),
]


def per_type(length, repeat):
    # One thread and no spare worker: the pool's size is read once, as the
    # module loads, so the section runs in a process of its own.
    if os.environ.get("RAYON_NUM_THREADS") != "1":
        env = dict(os.environ, RAYON_NUM_THREADS="1")
        code = f"import sys; sys.path[:0] = {sys.path!r}; import arrays; arrays.per_type({length}, {repeat})"
        subprocess.run([sys.executable, "-c", code], env=env, cwd=os.path.dirname(os.path.abspath(__file__)),
                       check=True)
        return
    try:
        import talib
    except ImportError:
        print("(b) skipped: TA-Lib (python talib) is not installed; `pip install TA-Lib` brings it")
        return
    c = candles(length, 99)
    print(f"(b) one type over {length} elements, ns per element, one thread (no spare worker); the output")
    print("    fresh (made by the call) and reused (out=)")
    print(f"    {'type':<16} {'fresh':>8} {'reused':>8} {'TA-Lib':>8} {'ratio':>7} {'ratio':>7}")
    out = np.empty((length, 1))

    def one(name, params, field, theirs):
        f = {"kind": "indicator", "name": name, "params": params}
        if field:
            f["field"] = field
        s = spec([f])
        cols = (c["time"], c["open"], c["high"], c["low"], c["close"], c["volume"])
        t = best_of_each(
            {
                "fresh": lambda: arrays.feature_history(s, *cols),
                "reused": lambda: arrays.feature_history(s, *cols, out=out),
                "theirs": theirs,
            },
            repeat,
        )
        fresh, reused, ta = t["fresh"], t["reused"], t["theirs"]
        ns = lambda x: f"{x / length * 1e9:8.1f}"
        print(f"    {name:<16} {ns(fresh)} {ns(reused)} {ns(ta)} {fresh / ta:7.2f} {reused / ta:7.2f}")
        return fresh / ta, reused / ta

    ratios = [one(name, params, field, lambda ta=ta: ta(talib, c["high"], c["low"], c["close"]))
              for name, params, field, ta in TYPES]
    geo = [math.exp(sum(math.log(r[k]) for r in ratios) / len(ratios)) for k in (0, 1)]
    print(f"    geometric mean of the ratios: {geo[0]:.2f} fresh, {geo[1]:.2f} reused")
    # What a call costs before any indicator runs: the same call over the
    # close alone.
    price = spec(PRICE_ONLY)
    cols = (c["time"], c["open"], c["high"], c["low"], c["close"], c["volume"])
    t = best_of_each({"fresh": lambda: arrays.feature_history(price, *cols),
                      "reused": lambda: arrays.feature_history(price, *cols, out=out)}, repeat)
    print(f"    {'(close alone)':<16} {t['fresh'] / length * 1e9:8.1f} {t['reused'] / length * 1e9:8.1f}")
    for name, params, field, ta in EXTRA_TYPES:
        one(name, params, field, lambda ta=ta: ta(talib, c["high"], c["low"], c["close"], c["volume"]))


MEMORY_CHILD = r"""
import sys, json, numpy as np
sys.path[:0] = json.loads(sys.argv[4])
from zorvik_revevo import arrays
exec(sys.argv[3])
symbols, n, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[5]
data = {f"S{i}": candles(n, i) for i in range(symbols)}
arrays.feature_keys({"features": FEATURES, "symbols": ["S"]})
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS:")
if kind == "histories":
    out = arrays.feature_histories({"features": FEATURES, "symbols": ["S"]}, data)
    out_bytes = sum(h.values.nbytes + h.ready.nbytes for h in out.values())
else:
    out = arrays.last_vectors({"features": FEATURES, "symbols": ["S"]}, data)
    out_bytes = out.values.nbytes
print(status("VmHWM:") - before - out_bytes)
"""


def memory(symbols, n):
    import inspect

    source = "\n".join([inspect.getsource(candles), f"FEATURES = {FEATURES!r}"])
    threads = os.cpu_count()
    print(f"(c) peak memory beyond input and output, {symbols} symbols x {n} candles, {threads} processors")
    for kind in ("histories", "last"):
        out = subprocess.run(
            [sys.executable, "-c", MEMORY_CHILD, str(symbols), str(n), source, json.dumps(sys.path), kind],
            capture_output=True, text=True, check=True,
        )
        extra = int(out.stdout.split()[-1])
        print(f"    {'feature_histories' if kind == 'histories' else 'last_vectors':<20} {extra / 2**20:8.1f} MB")


def one_call(length, repeat):
    try:
        import talib
    except ImportError:
        print("(e) skipped: TA-Lib (python talib) is not installed; `pip install TA-Lib` brings it")
        return
    from zorvik_revevo import indicators

    def calls(c):
        """Per type: our call, TA-Lib's, and the array face's history of the same features."""
        out = {}
        for name, params, _, ta in TYPES:
            info = indicators.describe(name)
            fn = getattr(indicators, name)
            cols = [c[k] for k in info.columns]
            features = [{"kind": "indicator", "name": name, "params": params, **({"field": f} if f else {})}
                        for f in info.outputs or [None]]
            out[name] = (
                lambda fn=fn, cols=cols, params=params: fn(*cols, *params),
                lambda ta=ta: ta(talib, c["high"], c["low"], c["close"]),
                lambda s=spec(features): arrays.feature_history(s, c["time"], c["open"], c["high"], c["low"],
                                                                c["close"], c["volume"]),
            )
        return out

    def geo(xs):
        return math.exp(sum(math.log(x) for x in xs) / len(xs))

    short, batch = candles(100, 5), 2000
    print(f"(e) one call per type: microseconds per call at 100 bars, ns per element at {length} bars")
    print(f"    {'type':<16} {'100: ours':>10} {'TA-Lib':>8} {'ratio':>7}   {f'{length}: ours':>12} {'TA-Lib':>8} "
          f"{'ratio':>7} {'arrays':>8} {'/arrays':>8}")
    at_short, at_long, to_face = [], [], []
    long_calls = calls(candles(length, 99))
    for name, (ours, theirs, _) in calls(short).items():
        t = best_of_each({"ours": lambda: [ours() for _ in range(batch)],
                          "theirs": lambda: [theirs() for _ in range(batch)]}, repeat)
        a, b = t["ours"] / batch * 1e6, t["theirs"] / batch * 1e6
        mine, ta, face = long_calls[name]
        t = best_of_each({"ours": mine, "theirs": ta, "face": face}, repeat)
        la, lb, lf = (t[k] / length * 1e9 for k in ("ours", "theirs", "face"))
        at_short.append(a / b)
        at_long.append(la / lb)
        to_face.append(la / lf)
        print(f"    {name:<16} {a:10.2f} {b:8.2f} {a / b:7.2f}   {la:12.1f} {lb:8.1f} {la / lb:7.2f} {lf:8.1f} "
              f"{la / lf:8.2f}")
    print(f"    geometric means: at 100 bars {geo(at_short):.2f}x TA-Lib (goal: at most 2x); at {length} bars "
          f"{geo(at_long):.2f}x TA-Lib, {geo(to_face):.2f}x the array face (goal: at most 1.2x)")


def long_frames(rows, repeat):
    import pandas as pd
    import polars as pl
    import pyarrow as pa

    s = spec([{"kind": "indicator", "name": "Sma", "params": [5]}])
    kinds = ("pandas", "polars", "arrow")
    shapes = [(k, rows // k) for k in (100, 10_000, 100_000) if rows // k >= 1]
    print(f"(d) long frames of {rows} rows, one Sma(5), symbols interleaved in time order")
    print(f"    {'symbols x rows':<18} {'input':<7} {'feature_histories':>18} {'last_vectors':>13}")
    least = {}
    for k, n in shapes:
        c = candles(rows, 7)
        # Row j is step j // k of symbol j % k: every symbol's rows spread over the whole frame.
        names = np.array([f"S{i:06d}" for i in range(k)], dtype=object)
        frame = pd.DataFrame({"symbol": names[np.arange(rows) % k], **c})
        frame["time"] = c["time"][np.arange(rows) // k]
        table = pa.Table.from_pandas(frame, preserve_index=False)
        for kind, data in (("pandas", frame), ("polars", pl.from_arrow(table)), ("arrow", table)):
            t = best_of_each(
                {
                    "hist": lambda: arrays.feature_histories(s, data),
                    "last": lambda: arrays.last_vectors(s, data),
                },
                repeat,
            )
            least[(k, kind)] = t
            print(f"    {f'{k} x {n}':<18} {kind:<7} {t['hist']:16.3f} s {t['last']:11.3f} s")
    few, most = shapes[0][0], shapes[-1][0]
    for kind in kinds:
        for call in ("hist", "last"):
            r = least[(most, kind)][call] / least[(few, kind)][call]
            name = "feature_histories" if call == "hist" else "last_vectors"
            print(f"    {kind:<7} {name:<18} {most} symbols / {few} symbols: {r:5.2f}x (goal: at most 2x)")
    for call in ("hist", "last"):
        worst = max(least[(k, "arrow")][call] / least[(k, "pandas")][call] for k, _ in shapes)
        name = "feature_histories" if call == "hist" else "last_vectors"
        print(f"    arrow / pandas, {name:<18} at most {worst:5.2f}x over the shapes (goal: at most 1x)")


PEER_THREADS = 3


def in_child(flag, symbols, n, repeat):
    """Section (p) or (w), run in a subprocess whose pools hold PEER_THREADS threads."""
    env = dict(os.environ, RAYON_NUM_THREADS=str(PEER_THREADS), POLARS_MAX_THREADS=str(PEER_THREADS))
    args = [sys.executable, __file__, flag, str(symbols), str(n), str(repeat)]
    subprocess.run(args, env=env, check=True)


def _peer_frames(pl, symbols, n):
    """The spec of (p) and (w), and their frame: rows grouped by symbol, and the same rows in time order."""
    s = spec([
        {"kind": "indicator", "name": "Rsi", "params": [14]},
        {"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "upper"},
        {"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "middle"},
        {"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "lower"},
        {"kind": "indicator", "name": "Atr", "params": [14]},
    ])
    grouped = pl.concat([pl.DataFrame({"symbol": [f"S{i:04d}"] * n, **candles(n, 100 + i)}) for i in range(symbols)])
    return s, grouped, grouped.sort(["time", "symbol"])


def _peer_exprs(pl, plta):
    """polars-talib's expressions of the same features, over each symbol's rows."""
    bands = plta.bbands(pl.col("close"), timeperiod=20, nbdevup=2.0, nbdevdn=2.0)
    return [
        plta.rsi(pl.col("close"), timeperiod=14).over("symbol").alias("rsi"),
        bands.over("symbol").alias("bbands"),
        plta.atr(pl.col("high"), pl.col("low"), pl.col("close"), timeperiod=14).over("symbol").alias("atr"),
    ]


def _peer_child(symbols, n, repeat):
    try:
        import polars as pl
        import polars_talib as plta
    except ImportError:
        print("(p) the polars peer: skipped (pip install polars polars-talib to run it)")
        return
    s, grouped, timed = _peer_frames(pl, symbols, n)
    exprs = _peer_exprs(pl, plta)
    print(f"(p) the polars peer: {symbols} symbols x {n} candles in one polars DataFrame, RSI, BBANDS and ATR, "
          f"{PEER_THREADS} threads")
    print(f"    {'rows':<16} {'feature_histories':>18} {'polars-talib':>13} {'ratio':>7}")
    for label, frame in (("grouped", grouped), ("in time order", timed)):
        t = best_of_each(
            {
                "ours": lambda: arrays.feature_histories(s, frame),
                "theirs": lambda: frame.with_columns(exprs),
            },
            repeat,
        )
        print(f"    {label:<16} {t['ours']:16.3f} s {t['theirs']:11.3f} s {t['ours'] / t['theirs']:6.2f}x"
              " (goal: at most 0.7x)")


def _aligned_child(symbols, n, repeat):
    try:
        import polars as pl
    except ImportError:
        print("(w) the frame's own rows: skipped (pip install polars to run it)")
        return
    try:
        import polars_talib as plta
    except ImportError:
        plta = None
    s, grouped, timed = _peer_frames(pl, symbols, n)
    keys = arrays.feature_keys(s)

    def joined(frame):
        return frame.join(arrays.feature_histories(s, frame), on=["symbol", "time"], how="left",
                          maintain_order="left")

    exprs = _peer_exprs(pl, plta) if plta is not None else []
    print(f"(w) the frame's own rows: {symbols} symbols x {n} candles in one polars DataFrame, RSI, BBANDS and ATR "
          f"added as columns, {PEER_THREADS} threads; load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} processors")
    print(f"    {'rows':<16} {'with_features':>14} {'histories + join':>17} {'ratio':>7}"
          + (f" {'polars-talib':>13} {'ratio':>7}" if plta is not None else " (polars-talib not installed)"))
    for label, frame in (("grouped", grouped), ("in time order", timed)):
        got, want = arrays.with_features(s, frame), joined(frame)
        for key in keys:
            assert np.array_equal(got[key].to_numpy().view(np.uint64), want[key].to_numpy().view(np.uint64)), key
        del got, want
        fns = {"with_features": lambda: arrays.with_features(s, frame), "join": lambda: joined(frame)}
        if plta is not None:
            fns["polars-talib"] = lambda: frame.with_columns(exprs)
        t = best_of_each(fns, repeat)
        line = (f"    {label:<16} {t['with_features']:12.3f} s {t['join']:15.3f} s "
                f"{t['with_features'] / t['join']:6.2f}x")
        if plta is not None:
            line += f" {t['polars-talib']:11.3f} s {t['with_features'] / t['polars-talib']:6.2f}x"
        print(line + " (goals: at most 1x and 0.7x)")
    print(f"    load average after: {os.getloadavg()[0]:.1f}")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--peer-child":
        _peer_child(*map(int, sys.argv[2:]))
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--aligned-child":
        _aligned_child(*map(int, sys.argv[2:]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=500)
    ap.add_argument("--candles", type=int, default=10000)
    ap.add_argument("--length", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--sections", default="abcdepw", help="the sections to run, of a, b, c, d, e, p and w")
    args = ap.parse_args()
    if args.quick:
        args.symbols, args.candles, args.length, args.repeat, args.rows = 20, 500, 20000, 1, 200_000
    sections = {
        "a": lambda: end_to_end(args.symbols, args.candles, args.repeat),
        "b": lambda: per_type(args.length, args.repeat),
        "c": lambda: memory(args.symbols, args.candles),
        "d": lambda: long_frames(args.rows, args.repeat),
        "e": lambda: one_call(args.length, args.repeat),
        "p": lambda: in_child("--peer-child", args.symbols, args.candles, args.repeat),
        "w": lambda: in_child("--aligned-child", args.symbols, args.candles, args.repeat),
    }
    for name, run in sections.items():
        if name in args.sections:
            run()


if __name__ == "__main__":
    main()
