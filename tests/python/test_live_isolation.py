"""A live step's policies beyond all or nothing: errors="isolate" leaves a
refused symbol out whole and steps the others exactly as if they came alone;
the skip policies report what they pass over; bars that break the bar rules
are reported (and stepped); a universe refuses the symbols its spec does not
name; the faces refuse an unknown top-level spec key."""

import json
import re

import pytest

np = pytest.importorskip("numpy")
pl = pytest.importorskip("polars")

from test_live_stream import BAD_LAST, bars, started  # noqa: E402
from test_live_values import assert_same_vectors  # noqa: E402
from zorvik_revevo import Revevo, arrays  # noqa: E402
from zorvik_revevo.arrays import RefusedTypeError, RefusedValueError, UnknownSymbolError  # noqa: E402
from zorvik_revevo.live import Report, Stream  # noqa: E402

# --- isolation over a mapping: the all-or-nothing refusals, one bad symbol each -------------


@pytest.mark.parametrize("good,bad,kwargs,exc,text", [c[1:] for c in BAD_LAST], ids=[c[0] for c in BAD_LAST])
def test_isolation_leaves_out_the_refused_symbol_alone(good, bad, kwargs, exc, text):
    data = {"A": bars([4, 5]), **good, "C": bad}
    s = started()
    with pytest.raises(exc) as whole:
        s.copy().step(data, **kwargs)
    before = s.to_bytes()
    named_row = re.match(r"C: column '[^']+', row (\d+): ", str(whole.value))
    if named_row is None:
        # A refusal of the batch's shape (a column, a feed) names no row: the
        # batch is refused under isolation too, and nothing changes.
        with pytest.raises(exc) as isolated:
            s.step(data, errors="isolate", position=99, **kwargs)
        assert str(isolated.value) == str(whole.value)
        assert s.to_bytes() == before and s.position == 5
        return
    got = s.step(data, errors="isolate", position=99, **kwargs)
    row = int(named_row.group(1)) if not str(whole.value).startswith("C: column 'trades'") else None
    assert got.refused == [Report("C", row, str(whole.value))]
    assert got.symbols == ["A", *good]
    # The others stepped exactly as they would be without C.
    alone = started()
    want = alone.step({"A": bars([4, 5]), **good}, position=99, **kwargs)
    assert_same_vectors(got, want)
    assert s.to_bytes() == alone.to_bytes()


# --- isolation over a long frame: a table of bad rows -------------------------------------

T0 = 1_700_000_000_000
MIN = 60_000


def frame(change=None):
    """Four symbols, two minutes of bars in time order (frame rows 0-3, 4-7), with
    `change` = {(symbol, minute): {column: value}}."""
    rows = []
    for m in (1, 2):
        for k, sym in enumerate("ABCD"):
            c = 100.0 + 10 * k + m
            row = {"symbol": sym, "time": T0 + m * MIN, "open": c, "high": c + 1, "low": c - 1, "close": c,
                   "volume": 5.0}
            row.update((change or {}).get((sym, m), {}))
            rows.append(row)
    return pl.DataFrame(rows, schema={"symbol": pl.String, "time": pl.Int64, "open": pl.Float64,
                                      "high": pl.Float64, "low": pl.Float64, "close": pl.Float64,
                                      "volume": pl.Float64})


SPEC = {"features": [{"kind": "indicator", "name": "Sma", "params": [2]},
                     {"kind": "indicator", "name": "Atr", "params": [2]},
                     {"kind": "indicator", "name": "Obv"}],
        "symbols": ["A", "B", "C", "D"]}


def stream(**kwargs):
    s = Stream(SPEC, **kwargs)
    s.step(frame().filter(pl.col("time") == T0 + MIN).with_columns(pl.col("time") - MIN))
    return s


# (case, changes, the refused symbols with their frame rows)
BAD_ROWS = [
    ("null close", {("C", 2): {"close": None}}, [("C", 6)]),
    ("NaN open", {("B", 1): {"open": float("nan")}}, [("B", 1)]),
    ("stale time", {("D", 2): {"time": T0}}, [("D", 7)]),
    ("infinite volume", {("A", 2): {"volume": float("inf")}}, [("A", 4)]),
    ("two symbols", {("C", 1): {"close": None}, ("A", 2): {"high": float("nan")}}, [("A", 4), ("C", 2)]),
    ("every symbol", {(s, 1): {"time": T0} for s in "ABCD"}, [("A", 0), ("B", 1), ("C", 2), ("D", 3)]),
]


@pytest.mark.parametrize("change,left_out", [c[1:] for c in BAD_ROWS], ids=[c[0] for c in BAD_ROWS])
def test_isolation_of_bad_rows_in_a_long_frame(change, left_out):
    data = frame(change)
    s = stream()
    got = s.step(data, errors="isolate")
    assert [(r.symbol, r.row) for r in got.refused] == left_out
    for report in got.refused:
        # Its reason is the refusal the batch meets with that symbol its only bad one.
        others = {k: v for k, v in change.items() if k[0] == report.symbol}
        with pytest.raises(ValueError) as whole:
            stream().step(frame(others))
        assert report.reason == str(whole.value)
    good = [x for x in "ABCD" if x not in {sym for sym, _ in left_out}]
    alone = stream()
    want = alone.step(data.filter(pl.col("symbol").is_in(good))) if good else None
    assert got.symbols == good
    if want is not None:
        assert_same_vectors(got, want)
    assert s.to_bytes() == alone.to_bytes()


def test_isolation_of_nulls_read_from_each_kind_of_column():
    pd = pytest.importorskip("pandas")
    data = frame({("B", 2): {"close": None}})
    masked = {c: data[c].to_numpy() for c in data.columns}
    masked["close"] = np.ma.masked_invalid(data["close"].to_numpy(allow_copy=True).astype(float))
    for given, what in ((data, "a null"), (data.to_pandas().astype({"close": "Float64"}), "a null"),
                        (data.to_arrow(), "a null"), (masked, "a masked value")):
        got = stream().step(given, errors="isolate")
        assert got.refused == [Report("B", 5, f"B: column 'close', row 1: {what} where a value is needed "
                                              f"(frame row 5, time {T0 + 2 * MIN})")], type(given)
        assert got.symbols == ["A", "C", "D"]
    assert pd  # (pandas read above)


def test_errors_policy_is_checked():
    with pytest.raises(RefusedValueError, match=r"^errors must be 'refuse' or 'isolate', not 'skip'$"):
        stream().step(frame(), errors="skip")


# --- reports of skipped rows and of bars that break the bar rules ------------------------


def test_skip_policies_report_the_rows_they_pass_over():
    s = stream()
    got = s.step(frame({("B", 1): {"close": None}, ("C", 2): {"time": T0}, ("D", 1): {"time": T0}}),
                 missing="skip", stale="skip")
    assert got.skipped == [Report("B", 1, "missing"), Report("D", 3, "stale"), Report("C", 6, "stale")]
    assert got.symbols == ["A", "B", "C", "D"] and got.steps.tolist() == [3, 2, 2, 2]
    # A symbol whose every row is passed over is not listed as stepped.
    got = s.step(frame({("B", m): {"close": None} for m in (1, 2)}).with_columns(pl.col("time") + 2 * MIN),
                 missing="skip")
    assert got.symbols == ["A", "C", "D"] and [r.symbol for r in got.skipped] == ["B", "B"]
    assert got.refused == [] and got.flagged == []


# (case, the bar's changes, the rule it breaks)
BAR_FAULTS = [
    ("high below low", {"high": 90.0, "low": 95.0}, "high must be >= low"),
    ("negative volume", {"volume": -1.0}, "volume must be non-negative"),
    ("close above high", {"close": 200.0}, "high must be >= open and >= close"),
    ("open below low", {"open": 1.0}, "low must be <= open and <= close"),
]


@pytest.mark.parametrize("errors", ["refuse", "isolate"])
@pytest.mark.parametrize("change,rule", [c[1:] for c in BAR_FAULTS], ids=[c[0] for c in BAR_FAULTS])
def test_bars_that_break_the_bar_rules_are_stepped_and_flagged(change, rule, errors):
    data = frame({("C", 2): change})
    got = stream().step(data, errors=errors)
    assert got.flagged == [Report("C", 6, rule)] and got.refused == []
    # Stepped as they always were: the same values as a step that reports nothing.
    want = stream().step(data)
    assert_same_vectors(got, want)


def test_a_flagged_row_is_the_callers_row_after_skipped_and_sorted_rows():
    data = {"S": {"time": np.array([3, 1, 2]), "open": np.array([1.0, np.nan, 1.0]), "high": np.array([2.0, 2, 0]),
                  "low": np.array([0.0, 0, 0.5]), "close": np.ones(3), "volume": np.ones(3)}}
    got = Stream({"features": SPEC["features"]}).step(data, order="sort", missing="skip")
    # Row 2 (time 2) breaks the rules; row 1 (time 1) was missing.
    assert got.flagged == [Report("S", 2, "high must be >= low")] and got.skipped == [Report("S", 1, "missing")]


# --- a universe -----------------------------------------------------------------------------


def test_a_universe_refuses_symbols_outside_the_spec():
    data = frame().with_columns(pl.col("symbol").replace({"C": "c", "D": "Dx"}))
    s = stream(universe=True)
    before = s.to_bytes()
    with pytest.raises(UnknownSymbolError) as e:
        s.step(data)
    assert str(e.value) == "unknown symbol: c, not among the configured symbols (did you mean 'C'?)"
    assert e.value.symbol == "c" and s.to_bytes() == before
    got = s.step(data, errors="isolate")
    assert got.symbols == ["A", "B"] and got.refused == [
        Report("c", None, "unknown symbol: c, not among the configured symbols (did you mean 'C'?)"),
        Report("Dx", None, "unknown symbol: Dx, not among the configured symbols (did you mean 'D'?)")]
    # The copy and a split part keep it, and a restored stream when asked;
    # a stream without one steps any symbol.
    for other in (s.copy(), s.split(["A"]), Stream.from_bytes(s.to_bytes(), universe=True),
                  Stream.from_revevo(s.to_revevo(), universe=True)):
        with pytest.raises(UnknownSymbolError):
            other.step(data)
    assert Stream.from_bytes(stream(universe=True).to_bytes()).step(data).symbols == ["A", "B", "c", "Dx"]
    assert stream().step(data).symbols == ["A", "B", "c", "Dx"]


@pytest.mark.parametrize("spec,universe,exc,text", [
    ({"features": SPEC["features"]}, True, RefusedValueError,
     "universe=True needs the configuration's \"symbols\": the symbols it may step"),
    (SPEC, "yes", RefusedTypeError, "universe must be True or False, not str"),
])
def test_a_universe_needs_the_specs_symbols(spec, universe, exc, text):
    with pytest.raises(exc, match="^" + re.escape(text) + "$"):
        Stream(spec, universe=universe)
    saved = Stream(spec).to_bytes()
    with pytest.raises(exc, match="^" + re.escape(text) + "$"):
        Stream.from_bytes(saved, universe=universe)


def test_a_universe_read_from_json_text():
    s = Stream(json.dumps(SPEC), universe=True)
    with pytest.raises(UnknownSymbolError, match="^unknown symbol: E, not among the configured symbols$"):
        s.step(frame().with_columns(symbol=pl.lit("E")))


# --- unknown top-level spec keys ------------------------------------------------------------

UNKNOWN_KEYS = [
    ("metrc", "cosine", " (did you mean 'metric'?)"),
    ("normalise", "z_score", " (did you mean 'normalize'?)"),
    ("Seed", 3, " (did you mean 'seed'?)"),
    ("colour", "blue", ""),
]


@pytest.mark.parametrize("key,value,hint", UNKNOWN_KEYS)
def test_the_faces_refuse_an_unknown_top_level_key_and_revevo_ignores_it(key, value, hint):
    spec = {**SPEC, key: value}
    text = (f"parse: unknown key {key!r}{hint}; a spec's keys are features, symbols, metric, normalize, seed, "
            "timeframe")
    for given in (spec, json.dumps(spec)):
        for call in (lambda: Stream(given), lambda: arrays.feature_keys(given),
                     lambda: arrays.last_vectors(given, frame())):
            with pytest.raises(RefusedValueError, match="^" + re.escape(text) + "$"):
                call()
    Revevo(json.dumps(spec))  # the constructor's rule: an unknown key is passed over
