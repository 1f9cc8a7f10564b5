"""The array face (zorvik_revevo.arrays) against the command path: the same values
as "feed" step by step and "vector" at the end, the same analyses as "similar",
"cluster" and "anomaly"; its inputs (numpy, pandas, Arrow) and its refusals."""

import json
import math
import re
import subprocess
import sys
import threading
import time

import pytest

np = pytest.importorskip("numpy")
za = pytest.importorskip("zorvik_revevo.arrays")

from conftest import contract_types, symbol_values  # noqa: E402
from zorvik_revevo import Revevo  # noqa: E402


def round8(x):
    """round_to_1e8 of the replies: round(x / 1e-8) * 1e-8, halves away from zero, -0 -> +0."""
    if not math.isfinite(x):
        return x
    q = x / 1e-8
    t = float(math.trunc(q))
    if abs(q - t) >= 0.5:
        t += math.copysign(1.0, q)
    r = t * 1e-8
    return 0.0 if r == 0.0 else r


def market(n, seed=1):
    """n steps of one symbol with every side feed, as flat columns (the layout the
    face reads; list feeds as offsets + item columns)."""
    rng = np.random.default_rng(seed)
    close = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, n)))
    open_ = np.concatenate([[100.0], close])[:n]
    spread = np.abs(rng.normal(0, 0.5, n))
    cols = {
        "time": 1_700_000_000_000 + 60_000 * np.arange(n, dtype=np.int64),
        "open": open_,
        "high": np.maximum(open_, close) + spread,
        "low": np.minimum(open_, close) - spread,
        "close": close,
        "volume": rng.uniform(1, 50, n).round(3),
        "reference": 50 * np.exp(np.cumsum(rng.normal(0, 0.01, n))),
    }
    for f in za.DERIV_FIGURES:
        cols[f"derivs.{f}"] = rng.uniform(-1e-4, 1e-4, n) if f == "funding_rate" else rng.uniform(90, 110, n)
    cols["derivs.timestamp"] = cols["time"] + 5
    per = rng.integers(1, 4, n)  # trades per step: at least one, as "feed" needs
    items = int(per.sum())
    cols["trades.offsets"] = np.concatenate([[0], np.cumsum(per)]).astype(np.int64)
    cols["trades.price"] = np.repeat(close, per) + rng.normal(0, 0.05, items)
    cols["trades.size"] = rng.uniform(0, 3, items).round(4)
    cols["trades.side"] = rng.integers(0, 2, items).astype(np.uint8)
    cols["trades.timestamp"] = np.repeat(cols["time"], per) + rng.integers(0, 60_000, items)
    for side, sign in (("bids", -1), ("asks", 1)):
        depth = rng.integers(1, 4, n)
        k = int(depth.sum())
        level = np.arange(k) - np.repeat(np.cumsum(depth) - depth, depth)
        cols[f"books.{side}.offsets"] = np.concatenate([[0], np.cumsum(depth)]).astype(np.int64)
        cols[f"books.{side}.price"] = np.repeat(close, depth) + sign * (0.05 + 0.1 * level)
        cols[f"books.{side}.size"] = rng.uniform(0.1, 5, k).round(3)
    members = rng.integers(1, 5, n)
    m = int(members.sum())
    cols["sections.offsets"] = np.concatenate([[0], np.cumsum(members)]).astype(np.int64)
    cols["sections.change"] = rng.normal(0, 1, m)
    cols["sections.volume"] = rng.uniform(0, 100, m)
    cols["sections.new_high"] = rng.random(m) < 0.2
    cols["sections.new_low"] = rng.random(m) < 0.2
    cols["sections.timestamp"] = cols["time"]
    return cols


def records(cols, t):
    """Step t's side feeds as "feed" takes them."""

    def rows(prefix):
        o = cols[f"{prefix}.offsets"]
        return range(int(o[t]), int(o[t + 1]))

    return {
        "reference": float(cols["reference"][t]),
        "deriv": {**{f: float(cols[f"derivs.{f}"][t]) for f in za.DERIV_FIGURES},
                  "timestamp": int(cols["derivs.timestamp"][t])},
        "orderbook": {
            side: [[float(cols[f"books.{side}.price"][r]), float(cols[f"books.{side}.size"][r])]
                   for r in rows(f"books.{side}")]
            for side in ("bids", "asks")
        },
        "trades": [
            [float(cols["trades.price"][r]), float(cols["trades.size"][r]),
             "sell" if cols["trades.side"][r] else "buy", int(cols["trades.timestamp"][r])]
            for r in rows("trades")
        ],
        "cross_section": {
            "members": [[float(cols["sections.change"][r]), float(cols["sections.volume"][r]),
                         bool(cols["sections.new_high"][r]), bool(cols["sections.new_low"][r])]
                        for r in rows("sections")],
            "timestamp": int(cols["sections.timestamp"][t]),
        },
    }


def candle(cols, t):
    return [int(cols["time"][t])] + [float(cols[k][t]) for k in ("open", "high", "low", "close", "volume")]


def build_request(symbol, cols):
    """The "build" command of the same history."""
    n = len(cols["time"])
    steps = [records(cols, t) for t in range(n)]
    series = {
        "candles": [candle(cols, t) for t in range(n)],
        "reference": [[int(cols["time"][t])] + [s["reference"]] * 4 for t, s in enumerate(steps)],
        "derivs": [[s["deriv"][f] for f in za.DERIV_FIGURES] + [s["deriv"]["timestamp"]] for s in steps],
        "books": [s["orderbook"] for s in steps],
        "trades": [s["trades"] for s in steps],
        "sections": [s["cross_section"] for s in steps],
    }
    return json.dumps({"cmd": "build", "data": {symbol: series}})


def spec_of(*features):
    out = []
    for f in features:
        name, params, *field = f
        feature = {"kind": "indicator", "name": name, "params": list(params)}
        if field:
            feature["field"] = field[0]
        out.append(feature)
    return {"features": out, "symbols": ["S"]}


def vector(revevo, symbol="S"):
    return json.loads(revevo.command(json.dumps({"cmd": "vector", "symbol": symbol})))


def replied(row):
    """A ready vector as "vector" writes it: rounded, null where that is not finite."""
    return [round8(x) if math.isfinite(round8(x)) else None for x in row]


def assert_row_is_reply(row, ready, reply):
    assert ready == reply["ready"]
    if ready:
        assert replied(row) == reply["values"]


# A representative set: every feed kind, several outputs, slow and fast warm-ups.
REPRESENTATIVE = [
    ("Sma", [5]), ("Ema", [4]), ("Rsi", [5]), ("Atr", [4]), ("Adx", [4], "adx"), ("BollingerBands", [5, 2], "upper"),
    ("MacdIndicator", [3, 6, 2], "signal"), ("StdDev", [5]), ("Cci", [5]), ("Kama", [5, 2, 10]), ("T3", [3, 0.7]),
    ("PearsonCorrelation", [3]), ("Beta", [4]), ("FundingRate", []), ("LongShortRatio", []),
    ("OrderBookImbalanceTop1", []), ("Microprice", []), ("CumulativeVolumeDelta", []), ("AdvanceDecline", []),
    ("NewHighsNewLows", []), ("TdLines", [4, 9]),
]


def test_history_is_feed_step_by_step():
    cols = market(40)
    spec = spec_of(*REPRESENTATIVE)
    spec["features"].insert(0, {"kind": "price", "field": "volume"})
    h = za.feature_histories(spec, {"S": cols})["S"]
    assert h.values.shape == (40, len(spec["features"])) and h.values.flags.c_contiguous
    assert h.keys == ["price.volume", "Sma(5)", "Ema(4)"] + h.keys[3:]
    revevo = Revevo(json.dumps(spec))
    for t in range(40):
        reply = revevo.command(json.dumps({"cmd": "feed", "symbol": "S", "candle": candle(cols, t),
                                           "feeds": records(cols, t)}))
        assert reply == '{"ok":true}'
        assert_row_is_reply(h.values[t], bool(h.ready[t]), vector(revevo))
    assert h.ready[-1] and not h.ready[0] and h.warmup > 1
    assert h.values[-1, 0] == cols["volume"][-1]


def test_last_row_is_vector_for_every_type():
    cols = market(120, seed=3)
    request = build_request("S", cols)
    mismatched = []
    for name, params in contract_types().items():
        spec = spec_of((name, params))
        h = za.feature_history(spec, cols["time"], cols["open"], cols["high"], cols["low"], cols["close"],
                               cols["volume"], reference=cols["reference"],
                               derivs={f: cols[f"derivs.{f}"] for f in (*za.DERIV_FIGURES, "timestamp")},
                               trades={k: cols[f"trades.{k}"] for k in ("offsets", "price", "size", "side", "timestamp")},
                               books={s: {k: cols[f"books.{s}.{k}"] for k in ("offsets", "price", "size")}
                                      for s in ("bids", "asks")},
                               sections={k: cols[f"sections.{k}"]
                                         for k in ("offsets", "change", "volume", "new_high", "new_low", "timestamp")})
        revevo = Revevo(json.dumps(spec))
        assert revevo.command(request) == '{"ok":true}', name
        reply = vector(revevo)
        if bool(h.ready[-1]) != reply["ready"] or (
            reply["ready"] and replied(h.values[-1]) != reply["values"]
        ):
            mismatched.append((name, h.values[-1], reply))
    assert not mismatched, mismatched[:5]
    assert len(contract_types()) > 400


PRICE = {"kind": "price", "field": "close"}


@pytest.mark.parametrize("features", [
    [PRICE],
    [{"kind": "price", "field": "volume"}, {"kind": "price", "field": "high"}, PRICE],
    spec_of(("BollingerBands", [20, 2], "stddev"))["features"],
    [PRICE, *spec_of(("BollingerBands", [20, 2], "upper"), ("Sma", [3]))["features"]],
], ids=["close", "prices", "one output", "outputs and a price"])
@pytest.mark.parametrize("reuse", [False, True], ids=["fresh", "out"])
def test_ready_is_warm_and_every_value_finite_over_several_blocks(features, reuse):
    # Three blocks of steps; values that overflow the bands' squares make
    # rows that are not finite well after the warm-up, within a block.
    cols = market(1300, seed=4)
    for k in ("open", "high", "low", "close"):
        cols[k][700:760] = 1e200
    out = np.full((1300, len(features)), 7.0) if reuse else None
    h = za.feature_history({"features": features}, *(cols[k] for k in BASE), out=out)
    warm = np.arange(1300) + 1 >= max(h.warmup, 1)
    finite = np.isfinite(h.values).all(axis=1)
    np.testing.assert_array_equal(h.ready, warm & finite)
    assert finite.all() == (features[-1]["kind"] == "price")
    assert h.ready[-1] and h.ready.sum() >= 1300 - 100


@pytest.mark.parametrize("change", [
    {"high": "close", "by": -0.01}, {"high": "open", "by": -0.01}, {"low": "close", "by": 0.01},
    {"low": "open", "by": 0.01}, {"high": "low", "by": -1.0}, {"volume": None, "by": -1.0},
], ids=["high below close", "high below open", "low above close", "low above open", "high below low",
        "negative volume"])
def test_a_bar_that_fails_its_checks_steps_as_feed_steps_it(change):
    # Within the second block of steps, among bars that pass.
    cols = market(600, seed=5)
    (column, base), = ((k, v) for k, v in change.items() if k != "by")
    cols[column][530] = (cols[base][530] if base else 0.0) + change["by"]
    spec = spec_of(("Atr", [4]), ("Obv", []), ("Adx", [3], "adx"))
    h = za.feature_history(spec, *(cols[k] for k in BASE))
    revevo = Revevo(json.dumps(spec))
    for t in range(600):
        reply = revevo.command(json.dumps({"cmd": "feed", "symbol": "S", "candle": candle(cols, t)}))
        assert reply == '{"ok":true}'
        if t >= 525:
            assert_row_is_reply(h.values[t], bool(h.ready[t]), vector(revevo))


@pytest.mark.parametrize("features", [
    [PRICE],
    [PRICE, {"kind": "price", "field": "high"}],
    spec_of(("Atr", [4]))["features"],
], ids=["close", "close and high", "a bar type"])
def test_finite_prices_near_the_largest_double_are_stepped_and_a_later_infinity_refused(features):
    # Their sums overflow: only the values themselves may decide.
    cols = market(1100, seed=6)
    for k in ("open", "high", "low", "close"):
        cols[k] = cols[k] * 5e305
    h = za.feature_history({"features": features}, *(cols[k] for k in BASE))
    if features[0] is PRICE:
        np.testing.assert_array_equal(h.values[:, 0], cols["close"])
    assert h.ready[-1]
    bars = any(f["kind"] == "indicator" for f in features)
    read = {"close", *(f["field"] for f in features if f["kind"] == "price"), *(("open", "high") if bars else ())}
    for k, row in (("close", 700), ("high", 1099), ("open", 3)):
        if k not in read:
            continue
        spoiled = dict(cols, **{k: cols[k].copy()})
        spoiled[k][row] = -np.inf
        text = f"series: column '{k}', row {row}: -inf is not a finite number"
        with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
            za.feature_history({"features": features}, *(spoiled[k] for k in BASE))
        if k == "close":
            from zorvik_revevo import indicators

            with pytest.raises(ValueError, match="^" + re.escape(text.replace("series", "Sma")) + "$"):
                indicators.Sma(spoiled["close"], 3)


def test_last_vectors_are_the_histories_last_rows():
    data = {s: market(n, seed) for s, n, seed in (("A", 30, 1), ("B", 1, 2), ("C", 0, 3), ("D", 50, 4))}
    spec = spec_of(("Sma", [3]), ("CumulativeVolumeDelta", []))
    hist = za.feature_histories(spec, data)
    last = za.last_vectors(spec, data)
    assert last.symbols == ["A", "B", "C", "D"] and last.keys == ["Sma(3)", "CumulativeVolumeDelta()"]
    for i, s in enumerate(last.symbols):
        h = hist[s]
        if len(h.values):
            np.testing.assert_array_equal(last.values[i], h.values[-1])
            assert last.ready[i] == h.ready[-1]
        else:
            assert np.isnan(last.values[i]).all() and not last.ready[i]
        assert last.warmup[i] == h.warmup == 3


def test_every_symbol_of_a_call_steps_from_a_fresh_state():
    # Many symbols in one call (stepped in runs, one state made fresh again
    # for each symbol of a run): each one's history is the one it has alone,
    # bit for bit, whatever the symbols before it left in the windows (grown
    # past their first room, sorted, of extremes) and the shown outputs.
    rng = np.random.default_rng(12)
    lengths = rng.integers(0, 90, 300)
    lengths[:3] = (89, 0, 1)
    spec = spec_of(("Sma", [40]), ("ValueAtRisk", [30, 0.95]), ("MidPoint", [25]), ("Kama", [10, 2, 30]),
                   ("Atr", [14]))
    spec["features"].append({"kind": "indicator", "name": "BollingerBands", "params": [20, 2], "field": "lower"})
    data = {f"S{i:03d}": {k: v[:n] for k, v in market(90, seed=i % 7).items() if k in BASE}
            for i, n in enumerate(lengths.tolist())}
    together = za.feature_histories(spec, data)
    last = za.last_vectors(spec, data)
    for i, (symbol, cols) in enumerate(data.items()):
        alone = za.feature_history(spec, *(cols[k] for k in BASE), symbol=symbol)
        got = together[symbol]
        assert got.values.tobytes() == alone.values.tobytes(), symbol
        np.testing.assert_array_equal(got.ready, alone.ready)
        if len(alone.values):
            assert last.values[i].tobytes() == alone.values[-1].tobytes() and last.ready[i] == alone.ready[-1]


BASE = ("time", "open", "high", "low", "close", "volume")


def base(cols):
    return {k: cols[k] for k in BASE}


class Subclass(np.ndarray):
    """An ndarray subclass (as np.memmap is): read through a plain view."""


@pytest.mark.parametrize(
    "convert",
    [
        lambda c: {**c, "high": c["high"].astype(">f8"), "time": c["time"].astype(">i8")},
        lambda c: {**c, "volume": c["volume"].tolist(), "time": c["time"].astype(np.int32)},
        lambda c: {**c, "time": c["time"].astype("datetime64[ms]"), "close": np.repeat(c["close"], 2)[::2]},
        lambda c: {**c, "close": c["close"].view(Subclass), "time": c["time"].view(Subclass)},
    ],
    ids=["big-endian", "lists-int32", "datetime-strided", "subclass"],
)
def test_numpy_inputs_are_converted_once(convert):
    cols = base(market(25))
    spec = spec_of(("Sma", [3]), ("Atr", [3]))
    ref = za.feature_history(spec, *(cols[k] for k in BASE))
    got = za.feature_history(spec, *(convert(cols)[k] for k in BASE))
    np.testing.assert_array_equal(got.values, ref.values)
    np.testing.assert_array_equal(got.ready, ref.ready)


def test_int_and_float32_columns_read_as_their_float64_values():
    cols = base(market(10))
    cols["close"] = np.arange(10, 20, dtype=np.int16)
    cols["volume"] = np.linspace(1, 2, 10, dtype=np.float32)
    h = za.feature_history({"features": [{"kind": "price", "field": "close"}, {"kind": "price", "field": "volume"}],
                            "symbols": ["S"]}, *(cols[k] for k in BASE))
    np.testing.assert_array_equal(h.values[:, 0], np.arange(10, 20))
    np.testing.assert_array_equal(h.values[:, 1], cols["volume"].astype(np.float64))


def test_volume_absent_is_refused_where_a_feature_reads_it():
    cols = base(market(5))
    # Nothing reads the volume: its absence is no error.
    h = za.feature_history(spec_of(("Sma", [2])), *(cols[k] for k in BASE[:5]))
    assert h.ready[1:].all()
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(cols).drop(columns="volume")
    for features, key in (([{"kind": "price", "field": "volume"}], "price.volume"),
                          ([{"kind": "indicator", "name": "Sma", "params": [2]},
                            {"kind": "indicator", "name": "Obv"}], "Obv()")):
        spec = {"features": features}
        with pytest.raises(za.RefusedTypeError, match=f"^series: column 'volume' is missing: {re.escape(key)} reads it$"):
            za.feature_history(spec, *(cols[k] for k in BASE[:5]))
        for data, hint in (({"S": frame}, ""), ({"S": frame.assign(vol=1.0)}, " (did you mean 'vol'?)"),
                           (frame.assign(symbol="S", volume_usd=1.0), " (did you mean 'volume_usd'?)")):
            for call in (za.feature_histories, za.last_vectors):
                with pytest.raises(za.RefusedTypeError,
                                   match=f"^S: column 'volume' is missing: {re.escape(key)} reads it{re.escape(hint)}$"):
                    call(spec, data)


def test_the_volume_fact_is_what_each_type_reads():
    """A type declares that it reads the bar's volume exactly when two series
    that differ in their volumes alone give it different values."""
    from zorvik_revevo import indicators

    cols = base(market(300, seed=4))
    other = {**cols, "volume": cols["volume"][::-1].copy()}
    params = contract_types()
    for name in indicators.types():
        if indicators.describe(name).reads not in ("candle", "bar"):
            continue
        outputs = indicators.describe(name).outputs or (None,)
        spec = {"features": [{"kind": "indicator", "name": name, "params": params.get(name, []),
                              **({"field": o} if o else {})} for o in outputs]}
        declared = bool(za._intake.read_spec(spec).volume)
        a, b = (za.feature_history(spec, *(c[k] for k in BASE)).values for c in (cols, other))
        assert declared == (not np.array_equal(a, b, equal_nan=True)), name


def test_pandas_per_symbol_and_long_frame():
    pd = pytest.importorskip("pandas")
    data = {s: base(market(n, seed)) for s, n, seed in (("B", 20, 1), ("A", 15, 2))}
    spec = spec_of(("Ema", [3]), ("Rsi", [4]))
    ref = za.feature_histories(spec, data)
    frames = {s: pd.DataFrame(c).assign(note="a frame's other columns are left alone") for s, c in data.items()}
    long = pd.concat([f.assign(symbol=s) for s, f in frames.items()], ignore_index=True)
    long = long.iloc[np.random.default_rng(0).permutation(len(long))].sort_values("time", kind="stable")
    for got in (za.feature_histories(spec, frames, with_ready=True), za.feature_histories(spec, long, with_ready=True)):
        assert list(got.columns) == ["Ema(3)", "Rsi(4)", "ready"]
        assert list(got.index.names) == ["symbol", "time"]
        for s in ("B", "A"):
            part = got.loc[s]
            np.testing.assert_array_equal(part.index.to_numpy(), data[s]["time"])
            np.testing.assert_array_equal(part[["Ema(3)", "Rsi(4)"]].to_numpy(), ref[s].values)
            np.testing.assert_array_equal(part["ready"].to_numpy(), ref[s].ready)
    last = za.last_vectors(spec, long)
    assert sorted(last.symbols) == ["A", "B"]
    np.testing.assert_array_equal(last.values[last.symbols.index("A")], ref["A"].values[-1])
    # An Arrow dictionary symbol column: the symbols are its rows', in order of
    # first appearance, whatever its dictionary holds.
    pa = pytest.importorskip("pyarrow")
    words = ["Z", "A", "B"]
    coded = long.assign(symbol=pd.arrays.ArrowExtensionArray(pa.DictionaryArray.from_arrays(
        pa.array(long["symbol"].map(words.index).to_numpy(np.int32)), pa.array(words))))
    assert za.last_vectors(spec, coded).symbols == last.symbols
    assert za.feature_histories(spec, coded).index.equals(za.feature_histories(spec, long).index)
    # Times with a time zone are the same instants as epoch milliseconds, and
    # come back as given.
    for kind in ("datetime64[ns, Asia/Tokyo]", "timestamp[ms, tz=America/New_York][pyarrow]"):
        aware = long.assign(time=pd.to_datetime(long["time"], unit="ms", utc=True).astype(kind))
        got, want = za.feature_histories(spec, aware), za.feature_histories(spec, long)
        times = pd.to_datetime(want.index.get_level_values("time"), unit="ms", utc=True).astype(kind)
        assert got.index.equals(pd.MultiIndex.from_arrays([want.index.get_level_values("symbol"), times]))
        assert got.index.get_level_values("time").dtype == kind
        assert np.array_equal(got.to_numpy(), want.to_numpy(), equal_nan=True)
    # Symbols whose names would be the same are refused, as in a mapping.
    mixed = long.assign(symbol=long["symbol"].map({"A": 1, "B": "1"}).astype(object))
    for same in ({1: frames["A"], "1": frames["B"]}, mixed):
        with pytest.raises(ValueError, match="^two symbols of the data have the same name$"):
            za.last_vectors(spec, same)


def arrow_table(cols, pa):
    """The columns as an Arrow table: list<struct> columns for the list feeds."""

    def lists(prefix, fields, large=False):
        offsets = cols[f"{prefix}.offsets"]
        items = pa.StructArray.from_arrays([pa.array(cols[f"{prefix}.{f}"]) for f in fields], names=list(fields))
        make = pa.LargeListArray if large else pa.ListArray
        return make.from_arrays(pa.array(offsets if large else offsets.astype(np.int32)), items)

    table = {k: pa.array(cols[k]) for k in (*BASE, "reference")}
    for f in (*za.DERIV_FIGURES, "timestamp"):
        table[f"derivs.{f}"] = pa.array(cols[f"derivs.{f}"])
    sides = np.where(cols["trades.side"] == 1, "sell", "buy")  # as words, converted once
    offsets = cols["trades.offsets"].astype(np.int32)
    table["trades"] = pa.ListArray.from_arrays(
        pa.array(offsets),
        pa.StructArray.from_arrays(
            [pa.array(cols["trades.price"]), pa.array(cols["trades.size"]), pa.array(sides),
             pa.array(cols["trades.timestamp"])],
            names=["price", "size", "side", "timestamp"],
        ),
    )
    table["books.bids"] = lists("books.bids", ("price", "size"))
    table["books.asks"] = lists("books.asks", ("price", "size"), large=True)
    table["sections"] = lists("sections", ("change", "volume", "new_high", "new_low"))
    table["sections.timestamp"] = pa.array(cols["sections.timestamp"])
    return pa.table(table)


ALL_FEEDS = [("PearsonCorrelation", [3]), ("LongShortRatio", []), ("Microprice", []), ("CumulativeVolumeDelta", []),
             ("AdvanceDecline", []), ("Sma", [4])]


def test_arrow_table_with_list_columns():
    pa = pytest.importorskip("pyarrow")
    spec = spec_of(*ALL_FEEDS)
    cols = market(30, seed=5)
    ref = za.feature_histories(spec, {"S": cols})["S"]
    table = arrow_table(cols, pa)
    got = za.feature_histories(spec, {"S": table})["S"]
    np.testing.assert_array_equal(got.values, ref.values)
    # A slice of the table: its list columns start past offset 0.
    tail = za.feature_histories(spec, {"S": table.slice(10)})["S"]
    sliced = {k: v for k, v in cols.items()}
    for prefix in ("trades", "books.bids", "books.asks", "sections"):
        sliced[f"{prefix}.offsets"] = cols[f"{prefix}.offsets"][10:]
    for k in (*BASE, "reference", "sections.timestamp", *(f"derivs.{f}" for f in (*za.DERIV_FIGURES, "timestamp"))):
        sliced[k] = cols[k][10:]
    np.testing.assert_array_equal(tail.values, za.feature_histories(spec, {"S": sliced})["S"].values)
    # One long table of two symbols, chunked.
    two = pa.concat_tables([table.append_column("symbol", pa.array(["X"] * 30)),
                            table.slice(5).append_column("symbol", pa.array(["Y"] * 25))])
    both = za.feature_histories(spec, two)
    assert isinstance(both, pa.Table)
    np.testing.assert_array_equal(symbol_values(both, "X"), ref.values)
    np.testing.assert_array_equal(symbol_values(both, "Y"), za.feature_histories(spec, {"S": table.slice(5)})["S"].values)
    # A list column of anything but records: its text (as a frame whose lists
    # were turned into strings holds), or lists of numbers.
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({k: cols[k] for k in BASE})
    for trades, kind in ((["[{'price': 1.0}]"] * 30, "large_string"), ([[1, 2]] * 30, "list<item: int64>")):
        with pytest.raises(TypeError, match=re.escape(f"S: column 'trades' must hold lists of records, not {kind}")):
            za.feature_histories(spec_of(("CumulativeVolumeDelta", [])), {"S": frame.assign(trades=trades)})
    # Lists that are all empty have no record to give them a type: steps
    # without prints, as "build" steps them.
    spec = spec_of(("CumulativeVolumeDelta", []))
    revevo = Revevo(json.dumps(spec))
    n = 3
    reply = revevo.command(json.dumps({"cmd": "build", "data": {"S": {
        "candles": [candle(cols, t) for t in range(n)], "trades": [[]] * n}}}))
    assert reply == '{"ok":true}'
    empty = frame[:n].assign(trades=[[] for _ in range(n)])
    for data in ({"S": empty}, empty.assign(symbol="S"), pa.Table.from_pandas(empty.assign(symbol="S"))):
        h = za.feature_histories(spec, data, with_ready=True)
        if isinstance(h, dict):
            values, ready = h["S"].values[:, 0], h["S"].ready
        elif isinstance(h, pa.Table):
            values, ready = h.column(2).to_numpy(), h["ready"].to_numpy()
        else:
            values, ready = h.iloc[:, 0].to_numpy(), h["ready"].to_numpy()
        assert np.isnan(values).all() and not ready.any()
    assert vector(revevo)["ready"] is False


def test_nulls_are_refused():
    pd = pytest.importorskip("pandas")
    pa = pytest.importorskip("pyarrow")
    frame = pd.DataFrame(base(market(6)))
    frame["volume"] = pd.array([1.0, 2.0, None, 4.0, 5.0, 6.0], dtype="Float64")
    with pytest.raises(ValueError, match=r"^S: column 'volume', row 2: a null where a value is needed$"):
        za.feature_histories(spec_of(("Sma", [2])), {"S": frame})
    frame["volume"] = 1.0
    frame["time"] = pd.to_datetime(frame["time"], unit="ms").where(frame.index != 4)
    with pytest.raises(ValueError, match=r"^S: column 'time', row 4: a null where a value is needed$"):
        za.feature_histories(spec_of(("Sma", [2])), {"S": frame})
    cols = market(8)
    table = arrow_table(cols, pa)
    close = pa.array([None if i == 3 else x for i, x in enumerate(cols["close"])])
    with pytest.raises(ValueError, match=r"^S: column 'close', row 3: a null where a value is needed$"):
        za.feature_histories(spec_of(("Sma", [2])), {"S": table.set_column(4, "close", close)})
    trades = table.column("trades").combine_chunks()
    nulled = pa.ListArray.from_arrays(trades.offsets, trades.values, mask=pa.array([i == 2 for i in range(8)]))
    with pytest.raises(ValueError, match=r"^S: column 'trades', row 2: a null"):
        za.feature_histories(spec_of(("Sma", [2])),
                             {"S": table.set_column(table.column_names.index("trades"), "trades", nulled)})


def bad(cols, **changes):
    out = dict(cols)
    for k, v in changes.items():
        out[k.replace("__", ".")] = v(out) if callable(v) else v
    return out


def setat(name, row, value):
    def change(cols):
        a = np.array(cols[name], copy=True)
        a[row] = value
        return a

    return change


ERRORS = [
    (dict(close=lambda c: c["close"][:-1]), ValueError, "S: column 'close' has 9 rows where 'time' has 10"),
    (dict(open=lambda c: c["open"].astype(object)), TypeError, "S: column 'open' has dtype object; float64 is needed"),
    (dict(high=lambda c: c["high"].reshape(10, 1)), ValueError, r"S: column 'high' must be 1-D, not of shape \(10, 1\)"),
    (dict(time=lambda c: c["time"].astype(float)), TypeError, "S: column 'time' has dtype float64; int64 is needed"),
    (dict(low=None), TypeError, "S: column 'low' is missing"),
    (dict(volumne=lambda c: c["volume"]), TypeError, "S: unknown column 'volumne'"),
    (dict(trades__pirce=lambda c: c["trades.price"]), TypeError, "S: unknown column 'trades.pirce'"),
    (dict(close=setat("close", 4, np.nan)), ValueError, "S: column 'close', row 4: NaN is not a finite number"),
    (dict(trades__offsets=setat("trades.offsets", 4, 0)), ValueError,
     r"S: column 'trades.offsets', row 4: offset 0 is below the one before it \(\d+\)"),
    (dict(trades__offsets=setat("trades.offsets", 10, 10_000)), ValueError,
     r"S: column 'trades.offsets', row 10: offset 10000 runs past the \d+ rows of its item columns"),
    (dict(trades__offsets=lambda c: c["trades.offsets"][:-1]), ValueError,
     r"S: column 'trades.offsets' has 10 offsets where 11 \(steps \+ 1\) are needed"),
    (dict(trades__size=lambda c: c["trades.size"][:-1]), ValueError, r"S: column 'trades.size' has \d+ rows where"),
    (dict(trades__price=setat("trades.price", 3, 0.0)), ValueError,
     "S: column 'trades', row 3: invalid input data: invalid trade: trade price must be finite and positive"),
    (dict(trades__side=setat("trades.side", 1, 2)), ValueError,
     r"S: column 'trades.side', row 1: side must be 0 \(buy\) or 1 \(sell\), not 2"),
    (dict(trades__side=lambda c: np.where(c["trades.side"] == 1, "sell", "Buy")), ValueError,
     r"S: column 'trades.side', row \d+: side must be 'buy' or 'sell', not 'Buy'$"),
    (dict(books__asks__price=lambda c: c["books.asks.price"] - 10), ValueError,
     r"S: column 'books', row 0: invalid input data: invalid order book: order book must be uncrossed"),
    (dict(derivs__mark_price=setat("derivs.mark_price", 6, 0.0)), ValueError,
     "S: column 'derivs', row 6: invalid input data: invalid derivatives tick: mark_price, index_price and"),
    (dict(derivs__short_size=None), TypeError, "S: column 'derivs.short_size' is missing"),
    (dict(sections__change=setat("sections.change", 0, np.nan)), ValueError,
     "S: column 'sections', row 0: invalid input data: invalid cross-section: member change must be finite"),
    (dict(sections__new_high=lambda c: np.where(np.arange(len(c["sections.new_high"])) == 2, 3, 0)), ValueError,
     "S: column 'sections.new_high', row 2: a flag must be 0 or 1, not 3"),
]


@pytest.mark.parametrize("changes,exc,message", ERRORS, ids=[e[2][:40] for e in ERRORS])
def test_bad_columns_are_refused_naming_symbol_column_and_row(changes, exc, message):
    cols = market(10)
    data = {"OK": market(5), "S": bad(cols, **changes)}
    data["S"] = {k: v for k, v in data["S"].items() if v is not None}
    with pytest.raises(exc, match="^" + message):
        za.feature_histories(spec_of(("Sma", [3])), data)


@pytest.mark.parametrize("missing", ["high", "time", "volume"])
def test_a_symbol_among_many_without_a_column_the_others_have_is_refused(missing):
    # Symbols of bars alone share their checks with the one before them that
    # had the same columns: one of many (stepped in runs of several) lacking
    # a column is still refused, by name, and the same column missing from
    # every symbol names the first.
    cols = {k: v for k, v in market(4).items() if k in ("time", "open", "high", "low", "close", "volume")}
    spec = spec_of(("Atr", [2]), ("Obv", []))
    data = {f"S{i:03d}": dict(cols) for i in range(300)}
    del data["S150"][missing]
    with pytest.raises(za.RefusedTypeError, match=f"^S150: column '{missing}' is missing"):
        za.feature_histories(spec, data)
    for symbol in data.values():
        symbol.pop(missing, None)
    with pytest.raises(za.RefusedTypeError, match=f"^S000: column '{missing}' is missing"):
        za.last_vectors(spec, data)


# A column no feature reads is not checked: a value that is not finite there
# changes nothing under a configuration reading the close alone, is refused
# (same text as ever) where a feature reads the column, and a NaN there still
# makes the bar missing under missing="skip".
UNREAD = [("open", 3, np.nan, {"kind": "price", "field": "open"}),
          ("high", 7, np.inf, ("Atr", [3])),
          ("low", 0, np.nan, {"kind": "price", "field": "low"}),
          ("volume", 5, -np.inf, ("Pvi", [])),
          ("reference", 6, np.inf, ("TreynorRatio", [3, 0.0]))]


@pytest.mark.parametrize("column,row,value,reader", UNREAD, ids=[u[0] for u in UNREAD])
def test_a_column_no_feature_reads_is_not_checked(column, row, value, reader):
    from zorvik_revevo import live

    cols = market(10)
    spoiled = bad(cols, **{column: setat(column, row, value)})
    close_only = spec_of(("Sma", [3]), ("Ema", [4]), ("Rsi", [3]))
    clean = za.feature_histories(close_only, {"S": cols}, with_ready=True)["S"]
    got = za.feature_histories(close_only, {"S": spoiled}, with_ready=True)["S"]
    np.testing.assert_array_equal(got.values, clean.values)
    np.testing.assert_array_equal(got.ready, clean.ready)
    last = za.last_vectors(close_only, {"S": spoiled})
    np.testing.assert_array_equal(last.values, za.last_vectors(close_only, {"S": cols}).values)
    stream = live.Stream(close_only)
    stream.step({"S": spoiled})
    np.testing.assert_array_equal(stream.vectors().values, last.values)

    reading = dict(close_only, features=[*close_only["features"],
                                         reader if isinstance(reader, dict) else spec_of(reader)["features"][0]])
    text = f"S: column '{column}', row {row}: {'NaN' if value != value else str(value)} is not a finite number"
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        za.feature_histories(reading, {"S": spoiled})
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        live.Stream(reading).step({"S": spoiled})

    if value != value and column != "reference":
        # A NaN makes the bar missing as a NaN close does, whichever column
        # holds it.
        as_close = bad(cols, close=setat("close", row, np.nan))
        for spec in (close_only, reading):
            np.testing.assert_array_equal(za.feature_histories(spec, {"S": spoiled}, missing="skip")["S"].values,
                                          za.feature_histories(spec, {"S": as_close}, missing="skip")["S"].values)


@pytest.mark.parametrize(
    "spec",
    [
        {"features": [{"kind": "indicator", "name": "Nope", "params": [3]}], "symbols": ["S"]},
        {"features": [{"kind": "indicator", "name": "Sma", "params": [-3]}], "symbols": ["S"]},
        {"features": [], "symbols": ["S"]},
        '{"features": [',
    ],
)
def test_bad_specs_raise_the_constructors_text(spec):
    text = spec if isinstance(spec, str) else json.dumps(spec)
    with pytest.raises(ValueError) as expected:
        Revevo(text)
    cols = base(market(5))
    with pytest.raises(ValueError) as got:
        za.feature_history(spec, *(cols[k] for k in BASE))
    assert str(got.value) == str(expected.value)
    # The spec is read before any column: its refusal wins over theirs.
    broken = {**cols, "close": cols["close"].astype(str)}
    for call in (za.feature_histories, za.last_vectors):
        for data in ({"S": broken}, {"S": {**cols, "clsoe": cols["close"]}}):
            with pytest.raises(ValueError) as got:
                call(spec, data)
            assert str(got.value) == str(expected.value)
    with pytest.raises(ValueError) as got:
        za.feature_history(spec, *(broken[k] for k in BASE))
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize(
    "symbol,exc,message",
    [
        ("S\ud800", ValueError, "symbol 'S\\ud800' cannot be written as UTF-8 (surrogates not allowed)"),
        (5, TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_symbols_that_are_no_names_are_refused_with_their_text(symbol, exc, message):
    cols = base(market(5))
    calls = [lambda: za.feature_history(spec_of(("Sma", [2])), *(cols[k] for k in BASE), symbol=symbol)]
    if isinstance(symbol, str):
        calls += [lambda: za.feature_histories(spec_of(("Sma", [2])), {symbol: cols}),
                  lambda: za.last_vectors(spec_of(("Sma", [2])), {"A": cols, symbol: cols})]
    for call in calls:
        with pytest.raises(exc) as got:
            call()
        assert str(got.value) == message


def native_call(columns=None, rows="fresh", last=None, tables=None):
    """The native compute called directly, as the wrapper would, with one thing changed;
    the warmups and last-ready flags."""
    from zorvik_revevo._zorvik_revevo import _arrays as native

    cols = {k: v for k, v in base(market(4)).items()}
    cols.update(columns or {})
    text = json.dumps(spec_of(("Sma", [2])))
    out = np.empty((4, 1)) if isinstance(rows, str) else rows
    last = np.empty((1, 1)) if last is None else last
    warmup, last_ready = np.empty(1, np.int64), np.empty(1, np.bool_)
    tables = [(["S"], np.array([0, 4]), cols, False)] if tables is None else tables
    native.compute(text, tables, out, None, last, warmup, last_ready)
    return warmup.tolist(), last_ready.tolist()


LIST_AT_INT64_MIN = {"trades.offsets": np.array([1, -(2**63), 2, 2, 3]), "trades.price": np.ones(3),
                     "trades.size": np.ones(3), "trades.side": np.zeros(3, np.uint8)}
READ_ONLY = np.empty((4, 1))
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize(
    "kwargs,exc,message",
    [
        (dict(columns={"close": [1.0, 2, 3, 4]}), TypeError, "S: column 'close' must be a numpy.ndarray, not list"),
        (dict(columns={"close": np.ones(4, np.float32)}), TypeError, "S: column 'close' must hold float64, not"),
        (dict(columns={"time": np.arange(4.0)}), TypeError, "S: column 'time' must hold int64, not typestr <f8"),
        (dict(columns={"open": np.ones(8)[::2]}), ValueError, "S: column 'open' must be C-contiguous"),
        (dict(columns={"open": np.frombuffer(b"\0" * 33, np.float64, 4, 1)}), ValueError,
         "S: column 'open' must be aligned"),
        (dict(columns={"clsoe": np.ones(4)}), TypeError, "S: unknown column 'clsoe'"),
        (dict(columns={"open": np.ones((4, 1))}), ValueError, "S: column 'open' must be 1-D, not 2-D"),
        (dict(rows=READ_ONLY), ValueError, "output 'rows' must be writable"),
        (dict(rows=np.empty((3, 1))), ValueError, "output 'rows' must have 4 rows of 1 values"),
        (dict(last=np.empty((1, 2))), ValueError, "output 'last' must have 1 rows of 1 values"),
        (dict(tables=[(["S"], np.array([0, 3]), base(market(4)), False)]), ValueError,
         "S: the table's offsets end at 3 where 'time' has 4 rows"),
        (dict(tables=[(["S", "T"], np.array([0, 3, 2]), base(market(4)), False)]), ValueError,
         "a table's offsets must start at 0 and never fall"),
        (dict(tables=[(["S"], np.array([0, 4]), base(market(4)))]), TypeError, "each table is a (symbols, offsets"),
        (dict(tables=[((b"S",), np.array([0, 4]), base(market(4)), False)]), TypeError, "symbol must be str"),
        (dict(tables={"S": 1}), TypeError, "tables must be a list or a tuple"),
        # A long table's list offsets, counted from the symbol's first: one far
        # below it is named as given (its difference would overflow).
        (dict(tables=[(["S"], np.array([0, 4]), {**base(market(4)), **LIST_AT_INT64_MIN}, True)]), ValueError,
         "S: column 'trades.offsets', row 1: offset -9223372036854775808 is below the one before it (1)"),
    ],
)
def test_native_module_checks_its_arrays_again(kwargs, exc, message):
    with pytest.raises(exc, match="^" + re.escape(message)):
        native_call(**kwargs)
    assert native_call() == ([2], [True])


class _Meddling(str):
    """A str whose comparisons and hash empty the containers being read."""

    victims: list = []

    def _meddle(self):
        for v in self.victims:
            v.clear()

    def __eq__(self, other):
        self._meddle()
        return str.__eq__(self, other)

    def __hash__(self):
        self._meddle()
        return str.__hash__(self)


@pytest.mark.parametrize("where", ["column key", "symbol", "analysis symbol"])
def test_native_calls_survive_containers_that_change_while_read(where):
    """Python code run by a key or a symbol (a str subclass) empties the lists and
    dicts the native call is reading: the call refuses or answers, and never reads
    freed memory (this ended in SIGSEGV when the lists' items were borrowed)."""
    from zorvik_revevo._zorvik_revevo import _arrays as native

    cols = dict(base(market(4)))
    symbols = ["S"]
    tables = [(symbols, np.array([0, 4]), cols, False)] * 3
    if where == "column key":
        cols[_Meddling("volume")] = cols.pop("volume")
        _Meddling.victims = [tables, cols, symbols]
        with pytest.raises(TypeError, match=r"^S: unknown column \(a key that is not a str\)$"):
            native_call(tables=tables)
    elif where == "symbol":
        symbols[0] = _Meddling("S")
        _Meddling.victims = [tables, cols, symbols]
        with pytest.raises(TypeError, match="^symbol must be str$"):
            native_call(tables=tables)
    else:
        names = [_Meddling("A"), _Meddling("B")]
        _Meddling.victims = [names]
        out = native.analyse("anomaly", np.array([[1.0, 2], [3, 4]]), names, "euclid", "z_score", 0, 0, None)
        assert sorted(s for s, _ in out) == ["A", "B"]
    _Meddling.victims = []


def test_mapping_that_changes_while_read_is_read_or_refused():
    class Shifting(dict):
        def values(self):
            for v in list(super().values()):
                self.clear()
                yield v

    data = Shifting(A=base(market(6)), B=base(market(6, seed=2)))
    try:
        got = za.last_vectors(spec_of(("Sma", [2])), data)
    except (TypeError, ValueError, RuntimeError):
        return
    assert got.symbols == ["A", "B"] and got.ready.all()


def long_table(tables, pa, pc):
    """Per-symbol Arrow tables as one long table, the rows in time order (the
    symbols interleaved)."""
    whole = pa.concat_tables([t.append_column("symbol", pa.array([s] * len(t))) for s, t in tables.items()])
    return whole.take(pc.sort_indices(whole, [("time", "ascending")]))


def faulty(table, pa, name, row, value):
    """The table with row `row` of column `name` (or of a list column's first
    item field, for "trades.price" and the like) set to `value`."""
    if name in table.column_names:
        column = table.column(name).combine_chunks().to_pylist()
        column[row] = value
        return table.set_column(table.column_names.index(name), name, pa.array(column, table.schema.field(name).type))
    prefix, field = name.rsplit(".", 1)
    lists = table.column(prefix).to_pylist()
    at = 0
    for step in lists:
        for item in step:
            if at == row:
                item[field] = value
            at += 1
    return table.set_column(table.column_names.index(prefix), prefix,
                            pa.array(lists, table.schema.field(prefix).type))


# (symbol, column, row among the symbol's own, value): the faults a long table's symbols bring.
LONG_FAULTS = [
    [("B", "close", 3, float("nan"))],  # the native checks
    [("B", "volume", 2, None)],  # a null, read in Python
    [("B", "trades.side", 4, "hold")],  # an item row, read in Python
    [("B", "trades.price", 5, 0.0)],  # an item row, the native record checks
    [("B", "close", 5, float("nan")), ("C", "volume", 1, None)],  # C: every column is read before any check
    [("C", "volume", 1, None), ("B", "trades.side", 6, "hold")],  # B: first in order
    [("A", "trades.price", 1, -1.0), ("B", "open", 0, float("nan"))],  # A
]


@pytest.mark.parametrize("faults", LONG_FAULTS)
def test_long_table_refusals_are_the_first_symbols_own(faults):
    """Each symbol of a long table is read and checked in its own rows, its rows
    and item rows counted from its own first: the refusal is the one a mapping
    of the same symbols gets (the first symbol in order refused in reading,
    else the first refused by the checks)."""
    pa = pytest.importorskip("pyarrow")
    pc = pytest.importorskip("pyarrow.compute")
    pd = pytest.importorskip("pandas")
    spec = spec_of(*ALL_FEEDS)
    tables = {s: arrow_table(market(9, seed), pa) for s, seed in (("A", 1), ("B", 2), ("C", 3))}
    for symbol, name, row, value in faults:
        tables[symbol] = faulty(tables[symbol], pa, name, row, value)
    with pytest.raises((TypeError, ValueError)) as alone:
        za.last_vectors(spec, tables)
    long = long_table(tables, pa, pc)
    frame = long.to_pandas(types_mapper=pd.ArrowDtype)  # nulls kept as nulls
    for data in (long, frame):
        for call in (za.last_vectors, za.feature_histories):
            with pytest.raises((TypeError, ValueError)) as got:
                call(spec, data)
            # A missing bar's refusal adds the frame's row and the time.
            assert re.fullmatch(re.escape(str(alone.value)) + r"( \(frame row \d+, time \d+\))?", str(got.value))
            assert isinstance(got.value, type(alone.value).__mro__[-3])  # TypeError or ValueError alike
    fine = long_table({s: arrow_table(market(9, seed), pa) for s, seed in (("A", 1), ("B", 2), ("C", 3))}, pa, pc)
    want = za.feature_histories(spec, {s: arrow_table(market(9, seed), pa) for s, seed in (("A", 1), ("B", 2),
                                                                                           ("C", 3))})
    for data in (fine, fine.to_pandas(types_mapper=pd.ArrowDtype), fine.to_pandas()):
        got = za.feature_histories(spec, data)
        for s in "ABC":
            np.testing.assert_array_equal(symbol_values(got, s), want[s].values)


@pytest.mark.parametrize(
    "column,symbols",
    [
        (["b", "a", "b", "c", "a"], ["b", "a", "c"]),
        ([3, 1, 3, 2], ["3", "1", "2"]),
        (["x"] * 3, ["x"]),
    ],
)
def test_symbols_in_order_of_first_appearance_from_every_kind_of_column(column, symbols):
    pa = pytest.importorskip("pyarrow")
    pd = pytest.importorskip("pandas")
    n = len(column)
    cols = {k: v[:n] for k, v in base(market(n)).items()}
    arrow = pa.table({"symbol": pa.array(column), **cols})
    kinds = [pd.DataFrame({"symbol": column, **cols}), arrow,
             arrow.set_column(0, "symbol", pc_encode(arrow.column("symbol"))), arrow.to_pandas(types_mapper=pd.ArrowDtype)]
    for data in kinds:
        last = za.last_vectors(spec_of(("Sma", [1])), data)
        assert last.symbols == symbols
        for i, s in enumerate(symbols):
            rows = [j for j, c in enumerate(column) if str(c) == s]
            assert last.values[i, 0] == cols["close"][rows[-1]]


def pc_encode(column):
    return column.dictionary_encode()


@pytest.mark.parametrize(
    "out,exc,message",
    [
        ([[0.0]] * 6, TypeError, "out must be a numpy.ndarray, not list"),
        (np.empty((6, 1), np.float32), TypeError, "out has dtype float32; float64 is needed"),
        (np.empty((5, 1)), ValueError, r"out has shape \(5, 1\); \(6, 1\) \(steps, features\) is needed"),
        (np.empty((6, 2))[:, :1], ValueError, "out must be C-contiguous"),
        (np.broadcast_to(np.empty((1, 1)), (6, 1)), ValueError, "out must be C-contiguous"),
    ],
)
def test_out_buffers_are_checked(out, exc, message):
    cols = base(market(6))
    with pytest.raises(exc, match="^" + message + "$"):
        za.feature_history(spec_of(("Sma", [2])), *(cols[k] for k in BASE), out=out)


def test_out_buffers_are_filled_and_reused():
    spec = spec_of(("Sma", [2]), ("Ema", [3]))
    data = {s: base(market(n, seed)) for s, n, seed in (("A", 6, 1), ("B", 4, 2))}
    want = za.feature_histories(spec, data)
    buffer = np.full((10, 2), 7.0)
    for _ in range(2):
        got = za.feature_histories(spec, data, out=buffer)
        assert np.shares_memory(got["A"].values, buffer) and np.shares_memory(got["B"].values, buffer)
        np.testing.assert_array_equal(buffer, np.concatenate([want["A"].values, want["B"].values]))
        h = za.feature_history(spec, *(data["A"][k] for k in BASE), out=buffer[:6])
        assert np.shares_memory(h.values, buffer) and np.array_equal(h.values, want["A"].values, equal_nan=True)
    locked = np.empty((6, 2))
    locked.flags.writeable = False
    with pytest.raises(ValueError, match="^out must be writable$"):
        za.feature_history(spec, *(data["A"][k] for k in BASE), out=locked)
    with pytest.raises(ValueError, match=r"^out has shape \(6, 2\); \(10, 2\)"):
        za.feature_histories(spec, data, out=locked)


def overlaps():
    """(case, call, the refusal's start): calls whose out shares memory with a column they read."""
    spec = spec_of(("Sma", [2]), ("Ema", [3]))
    cols = base(market(6))

    def history(out, **column):
        return lambda: za.feature_history(spec, *({**cols, **column}[k] for k in BASE), out=out)

    same = np.concatenate([cols["close"], np.zeros(6)])
    view = np.empty((6, 2))
    view[:, 1] = cols["high"]
    line = np.concatenate([cols["volume"], np.zeros(12)])
    price = market(6)["trades.price"].copy()
    trades = {k: market(6)[f"trades.{k}"] for k in ("offsets", "size", "side")}
    close = cols["close"].copy()
    yield "the same memory", history(same.reshape(6, 2), close=same[:6]), "series: column 'close'"
    yield "a strided view of out", history(view, high=view[:, 1]), "series: column 'high'"
    yield "a slice of a column", history(line[3:15].reshape(6, 2), volume=line[:6]), "series: column 'volume'"
    yield "a side feed's item column", lambda: za.feature_histories(
        spec_of(("CumulativeVolumeDelta", [])), {"A": {**cols, "trades": {**trades, "price": price}}},
        out=price[:6].reshape(6, 1)), "A: column 'trades.price'"
    pa = pytest.importorskip("pyarrow")
    long = pa.table({"symbol": ["A"] * 6, **{k: pa.array(v) for k, v in cols.items() if k != "close"},
                     "close": pa.array(close)})  # over close's own memory
    yield "a long table's column", lambda: za.feature_histories(spec_of(("Sma", [2])), long,
                                                               out=close.reshape(6, 1)), "column 'close'"


@pytest.mark.parametrize("case,call,says", list(overlaps()), ids=[c for c, _, _ in overlaps()])
def test_out_sharing_memory_with_a_column_is_refused(case, call, says):
    with pytest.raises(ValueError, match="^" + re.escape(says) + " shares memory with out; out must be a buffer of its own$"):
        call()


def test_out_beside_a_column_and_a_memmap_receive_the_values(tmp_path):
    spec = spec_of(("Sma", [2]), ("Ema", [3]))
    data = {s: base(market(n, seed)) for s, n, seed in (("A", 6, 1), ("B", 4, 2))}
    data["B"]["close"] = data["B"]["close"].copy()
    data["B"]["close"][1] = np.nan  # a missing bar: the rows are taken into out
    want = np.concatenate([h.values for h in za.feature_histories(spec, data, missing="skip").values()])
    line = np.concatenate([data["A"]["close"], np.zeros(12)])
    h = za.feature_history(spec, *({**data["A"], "close": line[:6]}[k] for k in BASE), out=line[6:].reshape(6, 2))
    np.testing.assert_array_equal(h.values, want[:6])
    path = tmp_path / "values.f64"
    mapped = np.memmap(path, dtype=np.float64, mode="w+", shape=(10, 2))
    got = za.feature_histories(spec, data, out=mapped, missing="skip")
    assert np.shares_memory(got["B"].values, mapped)
    h = za.feature_history(spec, *(data["A"][k] for k in BASE), out=mapped[:6])
    assert isinstance(h.values, np.memmap) and np.shares_memory(h.values, mapped)
    del got, h, mapped  # written back to the file
    np.testing.assert_array_equal(np.fromfile(path).reshape(10, 2), want)
    with pytest.raises(ValueError, match="^out must be writable$"):
        za.feature_histories(spec, data, out=np.memmap(path, dtype=np.float64, mode="r", shape=(10, 2)))


def test_missing_feed_is_named_with_the_symbol():
    cols = base(market(5))
    with pytest.raises(ValueError, match=r"^S: CumulativeVolumeDelta needs the trades feed, which this build does not"):
        za.feature_histories(spec_of(("CumulativeVolumeDelta", [])), {"S": cols})


def test_threads_compute_at_once():
    spec = spec_of(*ALL_FEEDS)
    datasets = [{f"S{i}": market(300, seed=10 * j + i) for i in range(4)} for j in range(6)]
    expected = [za.feature_histories(spec, d) for d in datasets]
    results = [None] * len(datasets)
    start = threading.Barrier(len(datasets))

    def run(j):
        start.wait()
        for _ in range(3):
            results[j] = za.feature_histories(spec, datasets[j])

    threads = [threading.Thread(target=run, args=(j,)) for j in range(len(datasets))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        for s in want:
            np.testing.assert_array_equal(got[s].values, want[s].values)


@pytest.mark.parametrize("blocked,face,extra",
                         [("numpy", "arrays", "arrays"), ("numpy", "indicators", "arrays"), ("dask", "dask", "dask")])
def test_package_imports_without_an_extras_packages(blocked, face, extra):
    code = f"""
import sys
class Block:
    def find_spec(self, name, path=None, target=None):
        if name == "{blocked}" or name.startswith("{blocked}."):
            raise ImportError("{blocked} is blocked")
sys.meta_path.insert(0, Block())
import zorvik_revevo
from zorvik_revevo import Revevo
assert Revevo('{{"features":[{{"kind":"price","field":"close"}}],"symbols":["A"]}}').command('{{"cmd":"version"}}')
try:
    import zorvik_revevo.{face}
except ImportError as e:
    print(e)
else:
    raise SystemExit("imported")
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    # The command for a wheel from the index, and for a checkout (where the
    # package's name would fetch the index's release instead).
    assert f'pip install "zorvik_revevo[{extra}]"' in out.stdout
    assert f'pip install ".[{extra}]"' in out.stdout


def test_pandas_and_pyarrow_are_not_imported_for_numpy_input():
    code = """
import sys, numpy as np
from zorvik_revevo import arrays
c = np.linspace(1, 2, 10)
arrays.feature_histories({"features": [{"kind": "price", "field": "close"}], "symbols": ["A"]},
                         {"A": {"time": np.arange(10), "open": c, "high": c, "low": c, "close": c}})
print(sorted(m for m in ("pandas", "pyarrow") if m in sys.modules))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


# --- analyses -----------------------------------------------------------------------


def engine_with(symbols, spec):
    """A Revevo built from the histories of the symbols, and their columns."""
    revevo = Revevo(json.dumps(spec))
    data = {s: market(40 + i, seed=100 + i) for i, s in enumerate(symbols)}
    request = {"cmd": "build", "data": {s: json.loads(build_request(s, c))["data"][s] for s, c in data.items()}}
    assert revevo.command(json.dumps(request)) == '{"ok":true}'
    return revevo, data


@pytest.mark.parametrize("metric", ["cosine", "euclid"])
@pytest.mark.parametrize("normalize", ["z_score", "min_max"])
def test_analyses_equal_the_commands_after_rounding(metric, normalize):
    symbols = ["ETH", "BTC", "SOL", "ADA", "XRP", "DOT", "Zed", "äx"]
    spec = {**spec_of(("Rsi", [5]), ("Sma", [3]), ("StdDev", [4]), ("LongShortRatio", [])), "metric": metric,
            "normalize": normalize, "seed": 7}
    revevo, data = engine_with(symbols, spec)
    last = za.last_vectors(spec, data)
    for s in symbols:
        np.testing.assert_array_equal(
            [round8(x) for x in last.values[last.symbols.index(s)]], vector(revevo, s)["values"])
    opts = dict(metric=metric, normalize=normalize)
    for s in ("BTC", "äx"):
        want = json.loads(revevo.command(json.dumps({"cmd": "similar", "symbol": s, "k": 5})))["neighbors"]
        got = za.nearest(last, query=s, k=5, **opts)
        assert [{"symbol": n.symbol, "distance": round8(n.distance)} for n in got] == want
    want = json.loads(revevo.command('{"cmd":"anomaly"}'))["anomalies"]
    assert [{"symbol": a.symbol, "score": round8(a.score)} for a in za.anomalies(last, **opts)] == want
    for k in (0, 1, 3, 20):
        want = json.loads(revevo.command(json.dumps({"cmd": "cluster", "k": k})))["clusters"]
        got = za.clusters(last.values, last.symbols, k=k, seed=7, **opts)
        assert [{"centroid": [round8(x) for x in c.centroid], "members": c.members} for c in got] == want


@pytest.mark.parametrize(
    "call,exc,message",
    [
        (lambda: za.anomalies(np.array([[1.0, np.nan]]), ["A"]), ValueError,
         "vectors: A, column 1: NaN is not a finite number"),
        (lambda: za.anomalies(np.ones((2, 2)), ["A", "A"]), ValueError, "symbols: 'A' appears twice"),
        (lambda: za.anomalies(np.ones((2, 2)), ["A"]), ValueError, "vectors: 2 rows for 1 symbols"),
        (lambda: za.anomalies(np.ones(3), ["A", "B", "C"]), ValueError, r"vectors must be 2-D"),
        (lambda: za.anomalies(np.ones((1, 1)), [1]), TypeError, "symbols must be str, not int"),
        (lambda: za.nearest(np.ones((2, 2)), ["A", "B"], query="C"), ValueError, "^unknown symbol: C$"),
        (lambda: za.nearest(np.ones((2, 2)), ["A", "B"], query="A", metric="manhattan"), ValueError,
         "metric must be 'cosine' or 'euclid', not 'manhattan'"),
        (lambda: za.clusters(np.ones((2, 2)), ["A", "B"], k=-1), ValueError, "k must be an integer"),
        (lambda: za.clusters(np.ones((2, 2)), ["A", "B"], k=1, normalize="none"), ValueError,
         "normalize must be 'z_score' or 'min_max', not 'none'"),
    ],
)
def test_analyses_refuse_bad_vectors(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_analyses_of_no_or_one_row():
    assert za.anomalies(np.empty((0, 3)), []) == []
    assert za.anomalies(np.ones((1, 3)), ["A"]) == [za.Anomaly("A", 0.0)]
    assert za.nearest(np.ones((1, 3)), ["A"], query="A") == []
    [c] = za.clusters(np.ones((1, 3)), ["A"], k=3)
    assert c.members == ["A"] and (c.centroid == 0).all()


@pytest.mark.parametrize("symbols", [3, 300, 70_000])
@pytest.mark.parametrize("layout", ["interleaved", "random", "runs"])
def test_rows_grouped_by_symbol_keep_their_order_within_each(symbols, layout):
    from zorvik_revevo import _intake

    n = 200_000
    rng = np.random.default_rng(symbols)
    codes = {
        "interleaved": np.arange(n) % symbols,
        "random": rng.integers(0, symbols, n),
        "runs": np.tile(np.repeat(np.arange(symbols), -(-n // (2 * symbols))), 2)[:n],  # two ascending runs
    }[layout].astype(np.int64)
    # The codes as a grouping would give them: each symbol's place in order of first appearance.
    _, first, inverse = np.unique(codes, return_index=True, return_inverse=True)
    rank = np.empty(len(first), np.int64)
    rank[np.argsort(first)] = np.arange(len(first))
    codes = rank[inverse.ravel()]
    g = _intake.Grouping(codes, list(range(len(first))), np.bincount(codes), -1, False)
    np.testing.assert_array_equal(g.order(), np.argsort(codes, kind="stable"))


def test_analyses_of_rows_gathered_in_any_order_are_one_calls():
    rng = np.random.default_rng(5)
    names = [f"S{i}" for i in range(300)] + ["ä", "Zed", "a", "S1 "]
    x = rng.standard_normal((len(names), 4)).round(1)  # rounded: repeats and ties
    whole = dict(vectors=x, symbols=names)
    perm = rng.permutation(len(names))
    parts = np.array_split(perm, 3)  # as if gathered from three objects, each its share
    gathered = dict(vectors=np.concatenate([x[p] for p in parts]), symbols=[names[i] for p in parts for i in p])
    for opts in ({"metric": "euclid", "normalize": "z_score"}, {"metric": "cosine", "normalize": "min_max"}):
        for call in (lambda v: za.anomalies(**v, **opts), lambda v: za.nearest(**v, query="S7", **opts),
                     lambda v: za.clusters(**v, k=5, **opts)):
            one, other = call(whole), call(gathered)
            assert repr(one) == repr(other)  # every float's bits, the centroids' too


def test_analyses_give_their_records_with_the_symbols_given():
    class Name(str):
        pass

    names = ["B", Name("A"), "C"]
    x = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 5.0]])
    scores = za.anomalies(x, names, metric="euclid")
    assert [type(a) for a in scores] == [za.Anomaly] * 3
    assert all(type(a.symbol) is str and type(a.score) is float for a in scores)
    assert next(a.symbol for a in scores if a.symbol == "B") is names[0]
    near = za.nearest(x, names, query="B", metric="euclid")
    assert [type(n) for n in near] == [za.Neighbor] * 2
    assert all(type(n.symbol) is str and type(n.distance) is float for n in near)


def near_tie_engine(closes, opts):
    """A Revevo whose symbols hold one bar each, a price-only vector, and its LastVectors."""
    data = {s: {"time": [0], "open": [c], "high": [c], "low": [c], "close": [c]} for s, c in closes.items()}
    spec = {"features": [{"kind": "price", "field": "close"}], "symbols": list(closes), **opts}
    last, revevo = za.last_vectors(spec, data, with_revevo=True)
    return last, revevo


@pytest.mark.parametrize("cmd,closes", [
    # min-max puts them at 0, 0.3, 0.6 + 1e-10 and 1.0: "z" scores 1e-10 above "b" and "c".
    ("anomaly", {"b": 100.0, "c": 130.0, "z": 160.00000001, "w": 200.0}),
    # From "q" at 0: "zz" is 1e-10 nearer than "z".
    ("similar", {"q": 100.0, "z": 140.0, "zz": 139.99999999, "w": 200.0}),
])
def test_unrounded_lists_come_in_the_commands_order(cmd, closes):
    opts = {"metric": "euclid", "normalize": "min_max"}
    last, revevo = near_tie_engine(closes, opts)
    if cmd == "anomaly":
        reply = json.loads(revevo.command('{"cmd":"anomaly"}'))["anomalies"]
        got = [(a.symbol, a.score) for a in za.anomalies(last, **opts)]
    else:
        reply = json.loads(revevo.command('{"cmd":"similar","symbol":"q","k":10}'))["neighbors"]
        got = [(n.symbol, n.distance) for n in za.nearest(last, query="q", **opts)]
    assert [s for s, _ in got] == [r["symbol"] for r in reply]
    assert [round8(v) for _, v in got] == [r["score" if cmd == "anomaly" else "distance"] for r in reply]
    # The fixture holds a near-tie: ordered by the unrounded numbers, the list would differ.
    assert sorted(got, key=lambda p: (-p[1] if cmd == "anomaly" else p[1], p[0])) != got


@pytest.mark.parametrize("kind", ["anomaly", "cluster"])
def test_analyses_let_other_threads_run(kind):
    from zorvik_revevo._zorvik_revevo import _arrays as native

    x = np.random.default_rng(3).standard_normal((20_000, 8))
    names = tuple(f"S{i}" for i in range(len(x)))
    ticks, stop = [], threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    t = threading.Thread(target=count)
    t.start()
    try:
        start = time.perf_counter()
        native.analyse(kind, x, names, "cosine", "z_score", 1, 30, None)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    # Holding the GIL, the call would leave the counter no tick between its start and its end.
    inside = [s for s in ticks if start + 0.2 * (end - start) < s < end - 0.2 * (end - start)]
    assert len(inside) > 100, f"{len(inside)} ticks in the middle of a {end - start:.3f} s analysis"
