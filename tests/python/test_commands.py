"""The JSON command protocol through the Python module: exact reply texts."""

import json
import multiprocessing
import os
import subprocess
import sys

import pytest

from zorvik_revevo import Revevo

SPEC = json.dumps(
    {
        "features": [{"kind": "price", "field": "close"}, {"kind": "price", "field": "volume"}],
        "symbols": ["BTC"],
        "metric": "euclid",
    }
)

OK = '{"ok":true}'

# The sanitizer runtime's allocator is not fork-safe while the pool's threads
# run: a forked child can inherit its lock held. Fork safety is tested in the
# plain build.
skip_under_sanitizers = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""), reason="fork under the sanitizer runtime"
)


def err(text):
    return json.dumps({"error": text, "ok": False}, separators=(",", ":"), ensure_ascii=False)


def candle(t, close, volume=1.0):
    return [t, close, close, close, close, volume]


@pytest.fixture
def rv():
    r = Revevo(SPEC)
    assert r.command(json.dumps({"cmd": "feed", "symbol": "BTC", "candle": candle(1, 100.0)})) == OK
    return r


@pytest.mark.parametrize(
    "request_text, reply",
    [
        ('{"cmd":"reset","extra":1}', OK),
        ('{"cmd":"reset"} \n', OK),
        ('{"cmd":"Reset"}', err("bad spec: unknown cmd: Reset")),
        ('{"cmd":""}', err("bad spec: unknown cmd: ")),
        ('{"cmd":7}', err("bad spec: missing cmd")),
        ("[]", err("bad spec: missing cmd")),
        ('"reset"', err("bad spec: missing cmd")),
        ("{}", err("bad spec: missing cmd")),
        ('{"cmd":"reset"}x', err("parse: trailing characters at line 1 column 16")),
        ("", err("parse: EOF while parsing a value at line 1 column 0")),
        ("[" * 128, err("parse: recursion limit exceeded at line 1 column 128")),
        ('{"cmd":"x","cmd":"version"}', '{"version":"0.2.0"}'),
        # argument readers
        ('{"cmd":"similar","k":1}', err("bad spec: missing symbol")),
        ('{"cmd":"similar"}', err("bad spec: missing symbol")),
        ('{"cmd":"vector","symbol":5}', err("bad spec: missing symbol")),
        ('{"cmd":"feed","candle":{}}', err("bad spec: missing symbol")),
        ('{"cmd":"feed","symbol":"BTC"}', err("bad spec: missing candle")),
        ('{"cmd":"feed","symbol":"BTC","candle":null}', err("parse: invalid type: null, expected struct Candle")),
        ('{"cmd":"feed","symbol":"BTC","candle":{"close":1}}', err("parse: missing field `time`")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":[null,null,null,null,null,null]}',
         err("parse: invalid length 6, expected fewer elements in array")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":3}',
         err("parse: invalid type: integer `3`, expected struct StepFeeds")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":{"orderbook":{"bids":[[100,1]],"asks":[[100,1]]}}}',
         err("data: BTC: malformed books entry: invalid input data: invalid order book: "
             "order book must be uncrossed (best_bid < best_ask)")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":{"trades":[{"price":0,"size":1,"side":"buy"}]}}',
         err("data: BTC: malformed feed entry: invalid input data: invalid trade: trade price must be finite and positive")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":{"cross_section":{"members":[]}}}',
         err("data: BTC: malformed sections entry: invalid input data: invalid cross-section: "
             "cross-section must contain at least one member")),
        ('{"cmd":"feed","symbol":"BTC","candle":[1,1,2,0.5,1.5],"feeds":[1.5]}', OK),
        ('{"cmd":"feed","symbol":"","candle":[1,1,2,0.5,1.5],"feeds":{}}', OK),
        ('{"cmd":"feed_batch","symbol":"ETH","candles":[]}', OK),
        ('{"cmd":"feed_batch","symbol":"ETH","candles":{}}', err("parse: invalid type: map, expected a sequence")),
        ('{"cmd":"feed_batch","symbol":"ETH"}', err("bad spec: missing candles")),
        ('{"cmd":"vector","symbol":"ETH"}', err("unknown symbol: ETH")),
        ('{"cmd":"cluster"}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":-1}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":2.0}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":-0}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":1e2}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":"2"}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":null}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":18446744073709551616}', err("bad spec: missing k")),
        ('{"cmd":"cluster","k":18446744073709551615}', '{"clusters":[{"centroid":[0.0,0.0],"members":["BTC"]}]}'),
        ('{"cmd":"similar","symbol":"BTC","k":0}', '{"neighbors":[]}'),
        ('{"cmd":"similar","symbol":"ETH","k":3}', err("unknown symbol: ETH")),
        ('{"cmd":"anomaly"}', '{"anomalies":[{"symbol":"BTC","score":0.0}]}'),
        ('{"cmd":"set_spec"}', err("bad spec: missing spec")),
        ('{"cmd":"set_spec","spec":null}', err("parse: invalid type: null, expected struct RevevoSpec")),
        ('{"cmd":"set_spec","spec":{"features":[],"symbols":[]}}', err("bad spec: features must not be empty")),
        ('{"cmd":"build"}', err("bad spec: missing data")),
        ('{"cmd":"build","data":5}', err("parse: invalid type: integer `5`, expected a map")),
    ],
)
def test_request_reply(rv, request_text, reply):
    assert rv.command(request_text) == reply


def test_vector_rounding_and_escaping():
    r = Revevo(SPEC)
    for sym, close in [("a", 3e-8), ('a"b', -4e-9), ("c\x1f", 5e-9)]:
        assert r.command(json.dumps({"cmd": "feed", "symbol": sym, "candle": candle(1, close, 0.0)})) == OK
    assert r.command('{"cmd":"vector","symbol":"a"}') == (
        '{"symbol":"a","dim":2,"values":[3.0000000000000004e-8,0.0],'
        '"keys":["price.close","price.volume"],"ready":true}'
    )
    assert r.command(json.dumps({"cmd": "vector", "symbol": 'a"b'})).startswith(
        '{"symbol":"a\\"b","dim":2,"values":[0.0,0.0],'
    )
    assert r.command(json.dumps({"cmd": "vector", "symbol": "c\x1f"})).startswith(
        '{"symbol":"c\\u001f","dim":2,"values":[1e-8,0.0],'
    )
    assert r.command(json.dumps({"cmd": "vector", "symbol": "missing\""})) == '{"error":"unknown symbol: missing\\"","ok":false}'


def test_state_lifecycle(rv):
    # A failing set_spec keeps the configuration and the states.
    before = rv.command('{"cmd":"vector","symbol":"BTC"}')
    bad = {"cmd": "set_spec", "spec": {"features": [{"kind": "indicator", "name": "Foo"}], "symbols": ["A"]}}
    assert rv.command(json.dumps(bad)) == err("unknown indicator: Foo: unknown indicator type: Foo")
    assert rv.command('{"cmd":"vector","symbol":"BTC"}') == before
    assert rv.command('{"cmd":"reset"}') == OK
    assert rv.command('{"cmd":"vector","symbol":"BTC"}') == err("unknown symbol: BTC")


def test_missing_feed_creates_no_state(rv):
    spec = {"features": [{"kind": "indicator", "name": "Vpin", "params": [0.5, 10]}], "symbols": ["A"]}
    if rv.command(json.dumps({"cmd": "set_spec", "spec": spec})) != OK:
        pytest.skip("Vpin is not built yet")
    assert rv.command('{"cmd":"vector","symbol":"BTC"}') == err("unknown symbol: BTC")
    feed = {"cmd": "feed", "symbol": "N", "candle": candle(1, 1.0), "feeds": {"trades": []}}
    assert rv.command(json.dumps(feed)) == err("Vpin needs the trades feed, which this build does not supply")
    assert rv.command('{"cmd":"vector","symbol":"N"}') == err("unknown symbol: N")


def _build_data(n_symbols, n_candles):
    return {
        f"S{s:03d}": [candle(i, 10.0 + s + (i % 5), 1.0 + i % 3) for i in range(n_candles)]
        for s in range(n_symbols)
    }


def _build_and_report(conn):
    r = Revevo(SPEC)
    reply = r.command(json.dumps({"cmd": "build", "data": _build_data(16, 50)}))
    conn.send((reply, r.command('{"cmd":"anomaly"}')))
    conn.close()


@skip_under_sanitizers
def test_build_in_forked_children():
    r = Revevo(SPEC)
    assert r.command(json.dumps({"cmd": "build", "data": _build_data(16, 50)})) == OK
    expected = (OK, r.command('{"cmd":"anomaly"}'))

    ctx = multiprocessing.get_context("fork")
    parent, child = ctx.Pipe()
    p = ctx.Process(target=_build_and_report, args=(child,))
    p.start()
    assert parent.poll(60), "build in a forked child did not answer"
    assert parent.recv() == expected
    p.join(60)
    assert p.exitcode == 0



FORK_SCRIPT = r"""
import json, os, sys
from zorvik_revevo import Revevo
spec = sys.argv[1]
data = json.loads(sys.argv[2])
r = Revevo(spec)
assert r.command(json.dumps({"cmd": "build", "data": data})) == '{"ok":true}'
pid = os.fork()
if pid == 0:
    c = Revevo(spec)
    ok = c.command(json.dumps({"cmd": "build", "data": data})) == '{"ok":true}'
    sys.exit(0 if ok else 3)  # normal interpreter shutdown in the child
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
"""


@skip_under_sanitizers
def test_forked_child_builds_and_exits_normally():
    data = json.dumps(_build_data(8, 20))
    done = subprocess.run([sys.executable, "-c", FORK_SCRIPT, SPEC, data], timeout=120)
    assert done.returncode == 0
