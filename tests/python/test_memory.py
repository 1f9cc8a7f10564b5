"""Running out of memory inside a command raises MemoryError and leaves the object usable."""

import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    r"""
    import os, resource
    from zorvik_revevo import Revevo

    r = Revevo('{"features":[{"kind":"indicator","name":"Sma","params":[16777216]}],"symbols":["A"]}')
    assert r.command('{"cmd":"feed_batch","symbol":"B","candles":[[1,1,1,1,1]]}') == '{"ok":true}'
    text = '{"cmd":"feed_batch","symbol":"A","candles":[' + ",".join(["[1,1,1,1,1]"] * 2_000_000) + "]}"
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (used + (48 << 20), hard))
    try:
        r.command(text)
    except MemoryError:
        print("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(r.command('{"cmd":"vector","symbol":"A"}'))
    print(r.command('{"cmd":"vector","symbol":"B"}'))
    """
)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime reserves address space")
def test_allocation_failure_raises_memory_error_and_changes_nothing():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines == [
        "MemoryError",
        '{"error":"unknown symbol: A","ok":false}',
        '{"symbol":"B","dim":1,"values":[null],"keys":["Sma(16777216)"],"ready":false}',
    ]
