"""Every side feed end to end: one indicator type per feed kind, stepped through
"feed" and replayed through "build" (object and array forms), must give the
same vector; absent feeds, short lists and empty trade lists behave as the
engine promises."""

import json

import pytest

from zorvik_revevo import Revevo

OK = '{"ok":true}'
N = 6


def err(text):
    return json.dumps({"error": text, "ok": False}, separators=(",", ":"))


def candles(n=N):
    return [[t, 10 + t, 11 + t, 9 + t, 10.5 + t, 100 + t] for t in range(n)]


def trades(t):
    side = "buy" if t % 2 == 0 else "sell"
    return [{"price": 10 + t, "size": 1 + t, "side": side}, {"price": 10.5 + t, "size": 0.5, "side": "sell"}]


def book(t):
    return {"bids": [[10 + t, 2 + t], [9 + t, 1]], "asks": [[10.2 + t, 1 + t % 3], [10.4 + t, 5]]}


def deriv(t):
    return {"funding_rate": 0.0001 * t, "mark_price": 10 + t, "index_price": 10 + t * 0.9, "futures_price": 10.5 + t,
            "open_interest": 1000 + 10 * t * t, "long_size": 5, "short_size": 4, "taker_buy_volume": 3,
            "taker_sell_volume": 2, "long_liquidation": t, "short_liquidation": 1}


def section(t):
    return {"members": [{"change": 1 - t % 3, "volume": 10 + t}, {"change": -0.5, "volume": 3, "new_high": t % 2 == 0},
                        {"change": 0.25 * t, "volume": 1, "new_low": True}]}


# (type, params, key of "feed"'s feeds, key of a build series, per-step value)
KINDS = [
    ("CumulativeVolumeDelta", [], "trades", "trades", trades),
    ("OrderFlowImbalance", [2], "orderbook", "books", book),
    ("KylesLambda", [2], None, None, None),  # trades and books: filled in below
    ("OIWeighted", [], "deriv", "derivs", deriv),
    ("TickIndex", [], "cross_section", "sections", section),
    ("EstimatedLeverageRatio", [], "reference", "reference", lambda t: 20.0 + t),
    ("Beta", [3], "reference", "reference", lambda t: 20.0 + t * (t % 3)),
]
SERIES_ORDER = ["candles", "reference", "derivs", "books", "trades", "sections"]


def spec(name, params):
    return json.dumps({"features": [{"kind": "indicator", "name": name, "params": params},
                                    {"kind": "price", "field": "close"}], "symbols": ["A"]})


def step_feeds(name, t):
    if name == "KylesLambda":
        return {"trades": trades(t), "orderbook": book(t)}
    kind = next(k for k in KINDS if k[0] == name)
    return {kind[2]: kind[4](t)}


def series_lists(name):
    if name == "KylesLambda":
        return {"trades": [trades(t) for t in range(N)], "books": [book(t) for t in range(N)]}
    kind = next(k for k in KINDS if k[0] == name)
    if kind[3] == "reference":  # the paired instrument's candles: their closes are the values
        return {"reference": [[t, 1, 1, 1, kind[4](t)] for t in range(N)]}
    return {kind[3]: [kind[4](t) for t in range(N)]}


def vector(r):
    return r.command('{"cmd":"vector","symbol":"A"}')


@pytest.mark.parametrize("name,params", [(k[0], k[1]) for k in KINDS])
def test_feed_and_build_agree(name, params):
    fed = Revevo(spec(name, params))
    for t, c in enumerate(candles()):
        assert fed.command(json.dumps({"cmd": "feed", "symbol": "A", "candle": c, "feeds": step_feeds(name, t)})) == OK
    expected = vector(fed)
    assert '"ready":true' in expected
    assert "null" not in expected

    as_object = Revevo(spec(name, params))
    series = {"candles": candles(), **series_lists(name)}
    assert as_object.command(json.dumps({"cmd": "build", "data": {"A": series}})) == OK
    assert vector(as_object) == expected

    as_array = Revevo(spec(name, params))
    row = [series.get(k) for k in SERIES_ORDER]
    while row[-1] is None:
        row.pop()
    assert as_array.command(json.dumps({"cmd": "build", "data": {"A": row}})) == OK
    assert vector(as_array) == expected


@pytest.mark.parametrize("name,params,word", [
    ("CumulativeVolumeDelta", [], "trades"),
    ("OrderFlowImbalance", [2], "books"),
    ("KylesLambda", [2], "trades and books"),
    ("OIWeighted", [], "derivs"),
    ("TickIndex", [], "sections"),
    ("Beta", [3], "reference"),
])
def test_absent_feed_is_refused_and_changes_nothing(name, params, word):
    r = Revevo(spec(name, params))
    missing = err(f"{name} needs the {word} feed, which this build does not supply")
    # A null list counts as absent; so does a "feed" without the member.
    series = {"candles": candles(), **{k: None for k in series_lists(name)}}
    assert r.command(json.dumps({"cmd": "build", "data": {"A": series}})) == missing
    assert r.command(json.dumps({"cmd": "feed", "symbol": "A", "candle": candles()[0]})) == missing
    assert vector(r) == err("unknown symbol: A")


def test_side_list_length_must_match_the_candles():
    r = Revevo(spec("OIWeighted", []))
    series = {"candles": candles(), "derivs": [deriv(0), deriv(1)]}
    assert r.command(json.dumps({"cmd": "build", "data": {"A": series}})) == err(
        f"data: A: derivs feed length 2 does not match {N} candles")


def test_empty_trade_list_is_a_step_without_trades():
    with_gap = Revevo(spec("CumulativeVolumeDelta", []))
    lists = [trades(t) for t in range(N)]
    lists[3] = []
    assert with_gap.command(json.dumps({"cmd": "build", "data": {"A": {"candles": candles(), "trades": lists}}})) == OK

    # The same trades fed without the empty step's trades: the line is the same.
    skipped = Revevo(spec("CumulativeVolumeDelta", []))
    for t in range(N):
        if t == 3:
            continue
        feed = {"cmd": "feed", "symbol": "A", "candle": candles()[t], "feeds": {"trades": trades(t)}}
        assert skipped.command(json.dumps(feed)) == OK
    cvd = lambda r: json.loads(vector(r))["values"][0]
    assert cvd(with_gap) == cvd(skipped)
