"""Under an address-space limit a command answers or raises MemoryError, the process lives, and a
command that raised changed nothing.

Every probe runs in a child process whose limit is set relative to what it already uses."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

# The sanitizer runtime reserves terabytes of shadow memory, so no address-space limit can be set
# under it; the sanitizer run of the suite preloads that runtime.
pytestmark = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime reserves address space"
)

# Child prelude: limited(headroom, fn) runs fn with the soft limit at the current use plus headroom
# and returns fn's result, or "MemoryError".
PRELUDE = textwrap.dedent(
    r"""
    import json, os, resource, sys
    from zorvik_revevo import Revevo

    def limited(headroom, fn):
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (used + headroom, hard))
        try:
            return fn()
        except MemoryError:
            return "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    """
)


def run_child(body, env=None, timeout=60):
    out = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ, **(env or {})),
    )
    assert out.returncode == 0, out.stderr[-2000:]
    return out.stdout.splitlines()


def test_allocation_failure_raises_memory_error_and_changes_nothing():
    lines = run_child(
        r"""
        r = Revevo('{"features":[{"kind":"indicator","name":"Sma","params":[16777216]}],"symbols":["A"]}')
        assert r.command('{"cmd":"feed_batch","symbol":"B","candles":[[1,1,1,1,1]]}') == '{"ok":true}'
        text = '{"cmd":"feed_batch","symbol":"A","candles":[' + ",".join(["[1,1,1,1,1]"] * 2_000_000) + "]}"
        print(limited(48 << 20, lambda: r.command(text)))
        print(r.command('{"cmd":"vector","symbol":"A"}'))
        print(r.command('{"cmd":"vector","symbol":"B"}'))
        """
    )
    assert lines == [
        "MemoryError",
        '{"error":"unknown symbol: A","ok":false}',
        '{"symbol":"B","dim":1,"values":[null],"keys":["Sma(16777216)"],"ready":false}',
    ]


# A build of 300 symbols, three times in a row, with the pool's first workers started under the
# limit: each answer is the one an unlimited build gives, or MemoryError.
@pytest.mark.parametrize(
    "threads, headroom",
    [("1024", 8 << 20), ("1024", 64 << 20), ("1024", 256 << 20), ("1024", 1 << 30), ("64", 160 << 20), ("8", 24 << 20)],
)
def test_build_under_a_limit_never_aborts(threads, headroom):
    lines = run_child(
        rf"""
        spec = json.dumps({{"features": [{{"kind": "price", "field": "close"}},
                                         {{"kind": "indicator", "name": "Kama", "params": [10, 2, 30]}}],
                           "symbols": ["A"]}})
        data = json.dumps({{"cmd": "build", "data": {{"S%03d" % s: [[t, 10, 11, 9, 10 + s % 7 + t % 3, 1]
                                                                for t in range(100)] for s in range(300)}}}})
        r = Revevo(spec)
        outcomes = [limited({headroom}, lambda: r.command(data)) for _ in range(3)]
        print(json.dumps(outcomes))
        if '{{"ok":true}}' in outcomes:
            fresh = Revevo(spec)
            fresh.command(data)
            query = '{{"cmd":"cluster","k":4}}'
            print(r.command(query) == fresh.command(query))
        """,
        env={"RAYON_NUM_THREADS": threads},
    )
    outcomes = json.loads(lines[0])
    assert set(outcomes) <= {'{"ok":true}', "MemoryError"}, outcomes
    assert lines[1:] in ([], ["True"])


# Windows of 40,000 values grow by doubling; the last doubling, at 32,768 values, asks for blocks
# the allocator maps afresh, which a tight limit refuses. Each case steps a symbol across that
# point under a ladder of limits (the tightest first, until the command goes through) and its twin
# without one; every MemoryError must leave the symbol as it was, so the two agree to the bit ever
# after. One feature per kind of window: a ring (Sma), monotonic queues (MidPoint), a sorted copy
# with a scratch list (MedianChannel). The C library's allocator is held to its first mapping
# threshold, so those blocks are always mapped afresh rather than carved from freed heap, and to
# one arena: a worker thread's own arena is reserved whole when the thread first allocates, and
# when a fresh mapping is refused the allocator grows into that reserve, which the limit does not
# see (a build reads its text on the pool's workers).
FIXED_MMAP = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=1"}
STEPPING = r"""
P = 40_000
SPEC = json.dumps({"features": [{"kind": "indicator", "name": "Sma", "params": [P]},
                                {"kind": "indicator", "name": "MidPoint", "params": [P]},
                                {"kind": "indicator", "name": "MedianChannel", "params": [P, 2], "field": "upper"}],
                   "symbols": ["A"]})
LADDER = [0, 1 << 14, 1 << 17, 1 << 19, 1 << 21, 1 << 23]

def bar(t):
    return [t, 100 + t, 101 + t, 99 + t, 100.5 + t, 1]

def batch(symbol, a, b):
    return json.dumps({"cmd": "feed_batch", "symbol": symbol, "candles": [bar(t) for t in range(a, b)]})

def vector(r, symbol):
    return r.command(json.dumps({"cmd": "vector", "symbol": symbol}))

r, twin = Revevo(SPEC), Revevo(SPEC)
failures = 0

def apply(text, symbol):
    # The command under the ladder of limits on r, plainly on the twin.
    global failures
    before = vector(r, symbol)
    for headroom in LADDER:
        if limited(headroom, lambda: r.command(text)) != "MemoryError":
            break
        failures += 1
        assert vector(r, symbol) == before, (headroom, vector(r, symbol), before)
    else:
        r.command(text)
    twin.command(text)

def settle(symbol, start):
    # Both to readiness, then twenty steps compared value for value.
    for x in (r, twin):
        x.command(batch(symbol, start, P + 1))
    for t in range(P + 1, P + 21):
        for x in (r, twin):
            x.command(batch(symbol, t, t + 1))
        assert vector(r, symbol) == vector(twin, symbol)
    assert '"ready":true' in vector(r, symbol)
"""


def test_feed_failing_part_way_changes_nothing():
    lines = run_child(
        STEPPING
        + r"""
for x in (r, twin):
    x.command(batch("A", 0, 32_760))
for t in range(32_760, 32_780):
    apply(json.dumps({"cmd": "feed", "symbol": "A", "candle": bar(t)}), "A")
settle("A", 32_780)
print(failures)
""",
        env=FIXED_MMAP,
    )
    assert int(lines[-1]) > 0  # the ladder did refuse some steps


def test_feed_batch_failing_part_way_changes_nothing():
    lines = run_child(
        STEPPING
        + r"""
# A new symbol whose batch crosses the doubling: it exists afterwards only if the batch went in.
apply(batch("N", 0, 32_800), "N")
assert vector(r, "N") == vector(twin, "N")
# An existing symbol, batches of a few candles across the same point.
for x in (r, twin):
    x.command(batch("A", 0, 32_700))
for a in range(32_700, 32_800, 7):
    apply(batch("A", a, a + 7), "A")
settle("A", 32_805)
settle("N", 32_800)
print(failures)
""",
        env=FIXED_MMAP,
    )
    assert int(lines[-1]) > 0


def test_build_failing_part_way_changes_nothing():
    lines = run_child(
        STEPPING
        + r"""
old = json.dumps({"cmd": "build", "data": {"OLD": [bar(t) for t in range(P + 5)]}})
new = json.dumps({"cmd": "build", "data": {s: [bar(t) for t in range(P + 3)] for s in ("A", "B")}})
for x in (r, twin):
    x.command(old)
kept = vector(r, "OLD")
outcomes = []
for headroom in [0, 1 << 20, 1 << 22, 1 << 24, 1 << 26, 1 << 28]:
    outcome = limited(headroom, lambda: r.command(new))
    outcomes.append(outcome)
    if outcome == "MemoryError":
        assert vector(r, "OLD") == kept
        assert vector(r, "A") == '{"error":"unknown symbol: A","ok":false}'
    else:
        break
twin.command(new)
assert outcomes[-1] == '{"ok":true}', outcomes
assert vector(r, "A") == vector(twin, "A") and vector(r, "B") == vector(twin, "B")
print(outcomes.count("MemoryError"))
""",
        env=FIXED_MMAP,
    )
    assert int(lines[-1]) > 0


def test_array_face_raises_memory_error_and_returns_nothing():
    pytest.importorskip("numpy")
    lines = run_child(
        r"""
        import numpy as np
        from zorvik_revevo import arrays
        spec = {"features": [{"kind": "indicator", "name": "Sma", "params": [16777216]}], "symbols": ["A"]}
        # The state's window grows to 6,000,000 values (48 MB or more): more than the headroom
        # holds, with the history's output (54 MB) made or not. A state lives while its symbol runs.
        c, t = np.ones(6_000_000), np.arange(6_000_000)
        data = {"S0": {"time": t, "open": c, "high": c, "low": c, "close": c}}
        arrays.feature_keys(spec)
        print(limited(32 << 20, lambda: arrays.last_vectors(spec, data)))
        print(limited(80 << 20, lambda: arrays.feature_histories(spec, data)))
        print(arrays.last_vectors(spec, {"S": {k: v[:3] for k, v in data["S0"].items()}}).ready.tolist())
        """
    )
    assert lines == ["MemoryError", "MemoryError", "[False]"]
