#!/usr/bin/env python3
"""The analyses at scale, as ratios within one run.

At each size (symbols x 10 features, rows made with numpy from a seed):
  - `arrays.anomalies`, `arrays.nearest` and `arrays.clusters` (k=8) under "euclid" and z-score;
  - `scipy.spatial.cKDTree(rows).query(rows, k=2, workers=-1)` over the same rescaled rows, every
    processor (the goal: anomalies no slower than it);
  - at the command size, the "anomaly" and "cluster" commands of a Revevo holding the same
    vectors (built from 1-3 bars per symbol by `arrays.last_vectors(..., with_revevo=True)`).

Every result is checked before it is timed: the anomaly scores against every pair's distance
taken by the same formula (at the larger size, against the pair cKDTree finds, its distance taken
by that formula, and no score above it), the neighbours against the formula, the clusters
against k-means that takes every distance (numpy, the same seeding and sums); at the command
size, the array face rounded to 1e-8 against the commands' replies.

Usage: python bench/analyses.py [--sizes 10000,100000] [--repeat 3]
       python bench/analyses.py --quick    (small sizes, to check the script works)
"""

import argparse
import json
import os
import platform
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
from scipy.spatial import cKDTree  # noqa: E402

from zorvik_revevo import arrays  # noqa: E402

FEATURES = [{"kind": "price", "field": f} for f in ("open", "high", "low", "close", "volume")] + [
    {"kind": "indicator", "name": "Atr", "params": [1]},
    {"kind": "indicator", "name": "Obv", "params": []},
    {"kind": "indicator", "name": "Vwap", "params": []},
    {"kind": "indicator", "name": "TypicalPrice", "params": []},
    {"kind": "indicator", "name": "WilliamsR", "params": [1]},
]
OPTS = {"metric": "euclid", "normalize": "z_score"}


def bars(symbols, seed):
    """1-3 bars per symbol, as one long pandas frame with a symbol column."""
    import pandas as pd

    rng = np.random.default_rng(seed)
    counts = rng.integers(1, 4, symbols)
    sym = np.repeat(np.arange(symbols), counts)
    n = len(sym)
    close = 100 * np.exp(rng.normal(0, 0.5, symbols))[sym] * np.exp(rng.normal(0, 0.01, n))
    open_ = close * np.exp(rng.normal(0, 0.01, n))
    wick = close * np.abs(rng.normal(0, 0.01, n))
    step = np.arange(n) - np.repeat(np.cumsum(counts) - counts, counts)
    return pd.DataFrame({
        "symbol": np.array([f"S{i:06d}" for i in range(symbols)], dtype=object)[sym],
        "time": 1_700_000_000_000 + 60_000 * step.astype(np.int64),
        "open": open_,
        "high": np.maximum(open_, close) + wick,
        "low": np.minimum(open_, close) - wick,
        "close": close,
        "volume": rng.uniform(1, 100, n),
    })


def rescaled(x):
    """The z-score rescaling as the analyses take it: sums in row order, each column apart."""
    n = len(x)
    out = np.zeros_like(x)
    for c in range(x.shape[1]):
        col = x[:, c]
        if (col == col[0]).all():
            continue
        mean = np.cumsum(col)[-1] / n
        var = np.cumsum((col - mean) ** 2)[-1] / n
        if var != 0.0:
            out[:, c] = (col - mean) / np.sqrt(var)
    return out


def distances(z, q):
    """row_distance (euclid) from the rows q to every row of z: squares summed feature by feature."""
    s = np.zeros((len(q), len(z)))
    for c in range(z.shape[1]):
        s += (q[:, c, None] - z[None, :, c]) ** 2
    return np.sqrt(s)


def pair_distances(z, i, j):
    s = np.zeros(len(i))
    for c in range(z.shape[1]):
        s += (z[i, c] - z[j, c]) ** 2
    return np.sqrt(s)


def least(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def round8(x):
    r = round(x / 1e-8) * 1e-8
    return 0.0 if r == 0 else r


def check_anomalies(z, names, got, exhaustive):
    order = {s: i for i, s in enumerate(names)}
    score = np.empty(len(names))
    for a in got:
        score[order[a.symbol]] = a.score
    keys = [(-round8(a.score), a.symbol) for a in got]
    assert keys == sorted(keys), "anomalies out of the rounded order"
    if exhaustive:
        want = np.empty(len(names))
        for b in range(0, len(names), 1000):
            d = distances(z, z[b:b + 1000])
            d[np.arange(len(d)), np.arange(b, b + len(d))] = np.inf
            want[b:b + 1000] = d.min(axis=1)
        assert np.array_equal(score, want), "anomaly scores differ from every pair's least distance"
        return "every pair"
    _, idx = cKDTree(z).query(z, k=2, workers=-1)
    other = np.where(idx[:, 0] == np.arange(len(z)), idx[:, 1], idx[:, 0])
    theirs = pair_distances(z, np.arange(len(z)), other)
    assert (score <= theirs).all(), "an anomaly score above the distance to the neighbour cKDTree finds"
    same = int((score == theirs).sum())
    assert same >= len(z) - 10, f"only {same} anomaly scores are the distance to cKDTree's neighbour"
    return f"cKDTree's pairs ({len(z) - same} near-ties to a nearer row)"


def check_nearest(z, names, query, got):
    qi = names.index(query)
    d = distances(z, z[qi:qi + 1])[0]
    want = sorted(((round8(d[i]), names[i], d[i]) for i in range(len(names)) if i != qi))[: len(got)]
    assert [(n.symbol, n.distance) for n in got] == [(s, x) for _, s, x in want], "nearest differs"


def splitmix64(state):
    mask = (1 << 64) - 1
    while True:
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        yield z ^ (z >> 31)


def kmeans_by_scan(z, k, seed):
    """k-means as the analyses take it, every distance taken (for rows whose seeding never
    runs out of weight): k-means++ seeding, then rounds of first-nearest assignment and
    in-order means, at most 100."""
    rng = splitmix64(seed)
    cents = [z[0]]
    nearest = np.full(len(z), np.inf)
    while len(cents) < k:
        nearest = np.minimum(distances(cents[-1][None, :], z)[:, 0], nearest)
        running = np.cumsum(nearest * nearest)
        assert running[-1] > 0.0
        target = (next(rng) >> 11) * 2.0**-53 * running[-1]
        above = np.flatnonzero(running > target)
        cents.append(z[above[0] if len(above) else len(z) - 1])
    cents = np.array(cents)
    assign = None
    for _ in range(100):
        new = distances(cents, z).argmin(axis=1)
        if assign is not None and (new == assign).all():
            break
        assign = new
        for j in range(k):
            rows = np.flatnonzero(assign == j)
            if len(rows):
                cents[j] = np.cumsum(z[rows], axis=0)[-1] / len(rows)
    return cents, assign


def check_clusters(z, names, got, k, seed):
    cents, assign = kmeans_by_scan(z, k, seed)
    want = [(cents[j], [names[i] for i in np.flatnonzero(assign == j)]) for j in range(k) if (assign == j).any()]
    want.sort(key=lambda c: c[1][0])
    assert len(got) == len(want) and all(
        np.array_equal(c.centroid, w[0]) and c.members == w[1] for c, w in zip(got, want)), "clusters differ"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="10000,100000")
    ap.add_argument("--command-size", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    sizes = [1000, 3000] if a.quick else [int(s) for s in a.sizes.split(",")]
    command_size = 1000 if a.quick else a.command_size
    print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} processors, "
          f"pool {os.environ.get('RAYON_NUM_THREADS', 'all')}")
    for n in sizes:
        spec = {"features": FEATURES, "symbols": ["S000000"], **OPTS, "seed": 24301}
        with_command = n == command_size
        if with_command:
            last, revevo = arrays.last_vectors(spec, bars(n, 7), with_revevo=True)
            assert last.ready.all()
            x, names = last.values, list(last.symbols)
        else:
            rng = np.random.default_rng(n)
            x = rng.standard_normal((n, len(FEATURES))) * rng.uniform(0.5, 2, len(FEATURES))
            names = [f"S{i:06d}" for i in range(n)]
        z = rescaled(x)
        query = names[n // 3]
        t = {}
        got = arrays.anomalies(x, names, **OPTS)
        how = check_anomalies(z, names, got, exhaustive=n <= 20000)
        near = arrays.nearest(x, names, query=query, k=10, **OPTS)
        check_nearest(z, names, query, near)
        assert [(s.symbol, s.distance) for s in arrays.nearest(x, names, query=query, **OPTS)[:10]] == \
            [(s.symbol, s.distance) for s in near]
        cl = arrays.clusters(x, names, k=8, seed=24301, **OPTS)
        check_clusters(z, names, cl, 8, 24301)
        if with_command:
            reply = json.loads(revevo.command('{"cmd":"anomaly"}'))["anomalies"]
            assert [{"symbol": s.symbol, "score": round8(s.score)} for s in got] == reply
            reply = json.loads(revevo.command('{"cmd":"cluster","k":8}'))["clusters"]
            assert [{"centroid": [round8(v) for v in c.centroid], "members": c.members} for c in cl] == reply
            reply = json.loads(revevo.command(json.dumps({"cmd": "similar", "symbol": query, "k": 10})))["neighbors"]
            assert [{"symbol": s.symbol, "distance": round8(s.distance)} for s in near] == reply
        t["arrays.anomalies"] = least(lambda: arrays.anomalies(x, names, **OPTS), a.repeat)
        t["cKDTree k=2, workers=-1"] = least(lambda: cKDTree(z).query(z, k=2, workers=-1), a.repeat)
        t["arrays.nearest"] = least(lambda: arrays.nearest(x, names, query=query, **OPTS), a.repeat)
        t["arrays.clusters k=8"] = least(lambda: arrays.clusters(x, names, k=8, **OPTS), a.repeat)
        if with_command:
            t['"anomaly"'] = least(lambda: revevo.command('{"cmd":"anomaly"}'), a.repeat)
            t['"cluster" k=8'] = least(lambda: revevo.command('{"cmd":"cluster","k":8}'), a.repeat)
        print(f"\n{n:,} symbols x {x.shape[1]} features (checked: anomalies against {how}; "
              f"nearest, clusters{', the commands' if with_command else ''})")
        for name, s in t.items():
            print(f"  {name:<26} {s * 1e3:10.1f} ms")
        print(f"  anomalies / cKDTree      {t['arrays.anomalies'] / t['cKDTree k=2, workers=-1']:10.2f}x")
        if with_command:
            print(f'  "anomaly" / anomalies    {t[chr(34) + "anomaly" + chr(34)] / t["arrays.anomalies"]:10.2f}x')
            print(f'  "cluster" / clusters     {t[chr(34) + "cluster" + chr(34) + " k=8"] / t["arrays.clusters k=8"]:10.2f}x')


if __name__ == "__main__":
    main()
