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
