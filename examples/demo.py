"""Feeds a few synthetic symbols through a revevo and prints what it makes of them."""

import json
import math
import random

from zorvik_revevo import Revevo

SPEC = {
    "features": [
        {"kind": "price", "field": "close"},
        {"kind": "indicator", "name": "Sma", "params": [10]},
        {"kind": "indicator", "name": "Ema", "params": [10]},
        {"kind": "indicator", "name": "Atr", "params": [14]},
        {"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "upper"},
    ],
    "symbols": ["ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON", "ZETA"],
    "normalize": "z_score",
    "metric": "euclid",
}

# name -> (start price, drift per bar, volatility per bar)
PROFILES = {
    "ALPHA": (100.0, 0.0010, 0.010),
    "BETA": (102.0, 0.0009, 0.011),
    "GAMMA": (50.0, -0.0010, 0.012),
    "DELTA": (48.0, -0.0012, 0.010),
    "EPSILON": (75.0, 0.0000, 0.004),
    "ZETA": (300.0, 0.0040, 0.060),  # the odd one out
}


def synthetic_candles(rng, start, drift, vol, count=250):
    price, bars = start, []
    for i in range(count):
        close = price * math.exp(drift + rng.gauss(0.0, vol))
        high = max(price, close) * (1 + abs(rng.gauss(0.0, vol / 3)))
        low = min(price, close) * (1 - abs(rng.gauss(0.0, vol / 3)))
        bars.append({"time": i * 60_000, "open": price, "high": high, "low": low, "close": close,
                     "volume": rng.uniform(1_000, 5_000)})
        price = close
    return bars


def send(revevo, cmd):
    reply = json.loads(revevo.command(json.dumps(cmd)))
    if reply.get("ok") is False:
        raise SystemExit(f"{cmd['cmd']} failed: {reply['error']}")
    return reply


def main():
    rng = random.Random(42)
    revevo = Revevo(json.dumps(SPEC))
    data = {name: synthetic_candles(rng, *profile) for name, profile in PROFILES.items()}

    # Replay all histories at once (in parallel), then stream one more bar for ALPHA.
    send(revevo, {"cmd": "build", "data": data})
    last = data["ALPHA"][-1]
    send(revevo, {"cmd": "feed", "symbol": "ALPHA",
                  "candle": dict(last, time=last["time"] + 60_000, open=last["close"])})

    vec = send(revevo, {"cmd": "vector", "symbol": "ALPHA"})
    print(f"vector of ALPHA (ready: {vec['ready']}):")
    for key, value in zip(vec["keys"], vec["values"]):
        print(f"  {key:<28} {value}")

    print("\nnearest neighbours of ALPHA:")
    for n in send(revevo, {"cmd": "similar", "symbol": "ALPHA", "k": 3})["neighbors"]:
        print(f"  {n['symbol']:<8} distance {n['distance']}")

    print("\nclusters (k=3):")
    for i, c in enumerate(send(revevo, {"cmd": "cluster", "k": 3})["clusters"]):
        print(f"  #{i}: {', '.join(c['members'])}")

    print("\nanomaly scores:")
    for a in send(revevo, {"cmd": "anomaly"})["anomalies"]:
        print(f"  {a['symbol']:<8} {a['score']}")

    # Domain errors come back in the reply instead of raising.
    print("\nunknown symbol:", revevo.command('{"cmd":"vector","symbol":"NOPE"}'))


if __name__ == "__main__":
    main()
