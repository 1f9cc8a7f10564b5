#!/usr/bin/env python3
"""Saved state (zorvik_revevo.state, docs/state.md): sizes and speeds, as ratios within one run.

(a) S symbols with the ten features of bench/arrays.py after N steps each (the states made
    through the array face's hand-over): snapshot bytes per symbol, and save (to_bytes) and
    restore (from_bytes) throughput against a copy of the same bytes (bytearray(data): one
    memcpy and its allocation).
(b) Restore against "build" of the same histories, per symbol: "build" of B symbols' N candles
    (the command alone, its text made beforehand) against restoring the S symbols' snapshot
    (goal: restore at least 20x faster).
(c) copy.deepcopy of the Revevo against to_bytes + from_bytes.

Every timed call takes turns with the others of its part, `repeat` rounds; each one's least time
is kept.

Usage: python bench/state.py [--symbols 10000] [--steps 2000] [--build-symbols 300] [--repeat 3]
       python bench/state.py --quick      (small sizes, to check the script works)
"""

import argparse
import copy
import json

from arrays import FEATURES, best_of_each, candles

from zorvik_revevo import Revevo, state
from zorvik_revevo import arrays as face

DISTINCT = 16  # distinct series, shared among the symbols (the inputs stay small)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--symbols", type=int, default=10000)
    ap.add_argument("--steps", type=int, default=2000)
    ap.add_argument("--build-symbols", type=int, default=300)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    if a.quick:
        a.symbols, a.steps, a.build_symbols, a.repeat = 200, 300, 50, 1

    names = [f"S{i}" for i in range(a.symbols)]
    spec = {"features": FEATURES, "symbols": names}
    series = [candles(a.steps, seed) for seed in range(DISTINCT)]
    data = {s: series[i % DISTINCT] for i, s in enumerate(names)}
    _, live = face.last_vectors(spec, data, with_revevo=True)
    snap = state.to_bytes(live)
    print(f"(a) {a.symbols} symbols x {a.steps} steps, {len(FEATURES)} features: snapshot {len(snap) / 1e6:.1f} MB, "
          f"{len(snap) / a.symbols:.0f} bytes per symbol")
    t = best_of_each({
        "save": lambda: state.to_bytes(live),
        "restore": lambda: state.from_bytes(snap),
        "memcpy": lambda: bytearray(snap),
    }, a.repeat)
    mb = len(snap) / 1e6
    for k in ("save", "restore", "memcpy"):
        print(f"    {k:8s} {t[k] * 1e3:9.2f} ms  {mb / t[k]:9.0f} MB/s  ({t[k] / t['memcpy']:.1f}x memcpy)")

    # (b) build of the same histories, per symbol
    b_names = names[: a.build_symbols]
    b_spec = json.dumps({"features": FEATURES, "symbols": b_names})
    rows = [list(zip(*(series[i % DISTINCT][k].tolist() for k in ("time", "open", "high", "low", "close", "volume"))))
            for i in range(len(b_names))]
    text = json.dumps({"cmd": "build", "data": {s: rows[i] for i, s in enumerate(b_names)}})

    def build():
        r = Revevo(b_spec)
        reply = r.command(text)
        assert reply == '{"ok":true}', reply[:200]

    tb = best_of_each({"build": build}, a.repeat)["build"]
    per_build = tb / len(b_names)
    per_restore = t["restore"] / a.symbols
    print(f"(b) build {len(b_names)} symbols x {a.steps} candles: {tb:.3f} s, {per_build * 1e6:.1f} us per symbol; "
          f"restore {per_restore * 1e6:.2f} us per symbol: restore {per_build / per_restore:.0f}x faster (goal 20x)")

    # (c) deepcopy against save + restore
    tc = best_of_each({
        "deepcopy": lambda: copy.deepcopy(live),
        "bytes": lambda: state.from_bytes(state.to_bytes(live)),
    }, a.repeat)
    print(f"(c) deepcopy {tc['deepcopy'] * 1e3:.1f} ms, to_bytes + from_bytes {tc['bytes'] * 1e3:.1f} ms "
          f"(ratio {tc['deepcopy'] / tc['bytes']:.2f})")


if __name__ == "__main__":
    main()
