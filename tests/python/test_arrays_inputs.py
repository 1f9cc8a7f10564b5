"""The array face's inputs as users hold them: polars frames and any Arrow
producer, times returned as given, the shapes the face itself returns, and the
input it must refuse by name rather than read wrongly."""

import re
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")

from test_arrays import BASE, base, market, spec_of, za  # noqa: E402
from zorvik_revevo import _intake  # noqa: E402

SPEC = spec_of(("Ema", [3]), ("Rsi", [4]), ("Obv", []))


def long_frame():
    """Two symbols of different lengths, their rows interleaved by time."""
    frames = [pd.DataFrame(base(market(n, seed))).assign(symbol=s) for s, n, seed in (("B", 20, 1), ("A", 15, 2))]
    return pd.concat(frames, ignore_index=True).sort_values("time", kind="stable", ignore_index=True)


def assert_same(got, want):
    """Equal frames, every value the same bits (NaN included)."""
    assert got.index.equals(want.index) and list(got.columns) == list(want.columns)
    for c in want.columns:
        g, w = got[c].to_numpy(), want[c].to_numpy()
        assert g.dtype == w.dtype and np.array_equal(g.view(np.int64) if g.dtype == np.float64 else g,
                                                     w.view(np.int64) if w.dtype == np.float64 else w), c


# --- polars and Arrow producers --------------------------------------------------------


class Stream:
    """An Arrow producer known only by the stream interface (as a DuckDB relation is)."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


class Batch:
    """An Arrow producer known only by the array interface."""

    def __init__(self, table):
        self.batch = table.combine_chunks().to_batches()[0]

    def __arrow_c_array__(self, requested_schema=None):
        return self.batch.__arrow_c_array__(requested_schema)


def test_polars_frames_give_polars_results():
    pl = pytest.importorskip("polars")
    frame = long_frame()
    frame["time"] = pd.to_datetime(frame["time"], unit="ms", utc=True).dt.tz_convert("America/New_York")
    want = za.feature_histories(SPEC, frame, with_ready=True)
    got = za.feature_histories(SPEC, pl.from_pandas(frame), with_ready=True)
    assert isinstance(got, pl.DataFrame)
    assert got.columns == ["symbol", "time", *want.columns]
    assert got.schema["time"] == pl.from_pandas(frame).schema["time"] and got.schema["time"].time_zone
    assert_same(got.to_pandas().set_index(["symbol", "time"]), want)
    # A mapping of polars frames: one polars result, symbols in the mapping's order.
    per = {s: pl.from_pandas(frame[frame.symbol == s].drop(columns="symbol")) for s in ("A", "B")}
    both = za.feature_histories(SPEC, per)
    assert isinstance(both, pl.DataFrame) and both["symbol"].unique(maintain_order=True).to_list() == ["A", "B"]
    assert_same(both.to_pandas().set_index(["symbol", "time"]), want[want.columns[:-1]].loc[["A", "B"]])
    # Frames whose times differ in type cannot make one polars frame.
    with pytest.raises(TypeError, match=r"^the frames' times are of different types "
                                        r"\(int64, timestamp\[.s, tz=America/New_York\]\): "):
        za.feature_histories(SPEC, {**per, "C": per["A"].with_columns(pl.col("time").dt.epoch("ms"))})
    last = za.last_vectors(SPEC, pl.from_pandas(frame))
    assert last.symbols == ["B", "A"]
    assert np.array_equal(last.values, za.last_vectors(SPEC, frame).values, equal_nan=True)
    # A polars float64 column without nulls is read over polars' own memory.
    one = pl.from_pandas(frame[frame.symbol == "A"].drop(columns="symbol"))
    cols, _ = _intake.frame_columns("A", one)
    assert np.shares_memory(_intake.read_columns(["A"], None, cols, False)["close"], one["close"].to_numpy())


def reader(table):
    """A stream that can be read once."""
    return pa.RecordBatchReader.from_batches(table.schema, table.to_batches())


@pytest.mark.parametrize("producer", [Stream, Batch, reader, pa.table], ids=["stream", "array", "reader", "pyarrow"])
def test_arrow_producers_are_read_as_arrow_tables(producer):
    frame = long_frame()
    want = za.feature_histories(SPEC, frame)
    got = za.feature_histories(SPEC, producer(pa.Table.from_pandas(frame, preserve_index=False)))
    # A long Arrow input gives a pyarrow Table, its times as given, the symbols in order of first row.
    assert isinstance(got, pa.Table) and got.column_names == ["symbol", "time", *want.columns]
    assert got["symbol"].unique().to_pylist() == ["B", "A"]
    assert got["time"].to_pylist() == want.index.get_level_values("time").tolist()
    assert np.array_equal(np.column_stack([got[k].to_numpy() for k in want.columns]), want.to_numpy(),
                          equal_nan=True)
    ready = za.feature_histories(SPEC, pa.Table.from_pandas(frame), with_ready=True)
    assert ready.column_names[-1] == "ready" and ready["ready"].type == pa.bool_()
    assert ready["ready"].to_pylist() == za.feature_histories(SPEC, frame, with_ready=True)["ready"].tolist()
    one = za.feature_histories(SPEC, {"A": producer(pa.Table.from_pandas(frame[frame.symbol == "A"]))})
    assert np.array_equal(one["A"].values, want.loc["A"].to_numpy(), equal_nan=True)


PROBE = """
import sys
{block}
import numpy as np, pandas as pd, pyarrow as pa
from zorvik_revevo import arrays
c = np.linspace(1, 2, 10)
frame = pd.DataFrame({{"symbol": "A", "time": np.arange(10), "open": c, "high": c, "low": c, "close": c}})
spec = {{"features": [{{"kind": "price", "field": "close"}}], "symbols": ["A"]}}
arrays.feature_histories(spec, frame)
arrays.feature_histories(spec, pa.table(frame))
arrays.last_vectors(spec, {{"A": pa.table(frame)}})
print("polars" in sys.modules)
"""
BLOCK = """
class Block:
    def find_spec(self, name, path=None, target=None):
        if name == "polars" or name.startswith("polars."):
            raise ImportError("polars is blocked")
sys.meta_path.insert(0, Block())
"""


@pytest.mark.parametrize("block", ["", BLOCK], ids=["installed", "absent"])
def test_polars_is_not_needed_for_other_input(block):
    out = subprocess.run([sys.executable, "-c", PROBE.format(block=block)], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "False"


# --- times as given ------------------------------------------------------------------------


TIMES = {
    "int64": lambda ms: ms,
    "int32": lambda ms: (ms - 1_700_000_000_000).astype(np.int32),
    "datetime64[ns]": lambda ms: pd.to_datetime(ms, unit="ms").astype("datetime64[ns]"),
    "datetime64[us, America/New_York]": lambda ms: pd.to_datetime(ms, unit="ms", utc=True)
    .dt.tz_convert("America/New_York").astype("datetime64[us, America/New_York]"),
    "timestamp[ms, tz=Asia/Tokyo][pyarrow]": lambda ms: pd.to_datetime(ms, unit="ms", utc=True)
    .astype("timestamp[ms, tz=Asia/Tokyo][pyarrow]"),
}


@pytest.mark.parametrize("kind", TIMES)
def test_times_come_back_as_given(kind):
    frame = long_frame()
    want = za.feature_histories(SPEC, frame)
    timed = frame.assign(time=TIMES[kind](frame["time"]))
    for data in (timed, {s: f.drop(columns="symbol") for s, f in timed.groupby("symbol", sort=False)}):
        got = za.feature_histories(SPEC, data)
        level = got.index.get_level_values("time")
        assert str(level.dtype) == kind
        assert list(level) == list(timed.set_index("symbol").loc[["B", "A"], "time"])
        assert np.array_equal(got.to_numpy(), want.to_numpy(), equal_nan=True)


def test_rows_in_one_millisecond_stay_rows_of_their_own():
    cols = base(market(6))
    micro = pd.Series(np.datetime64("2026-03-09T14:30:00", "us") + np.array([0, 400, 800, 1200, 1600, 2000]))
    frame = pd.DataFrame({**cols, "time": micro})
    got = za.feature_histories(SPEC, {"S": frame})
    assert list(got.index.get_level_values("time")) == list(micro)
    ms = micro.to_numpy().astype("datetime64[ms]").view(np.int64)  # what the engine reads
    want = za.feature_history(SPEC, ms, *(cols[k] for k in BASE[1:]))
    assert np.array_equal(got.to_numpy(), want.values, equal_nan=True)


@pytest.mark.parametrize("times,row,text", [
    (np.array([0, 1, 2**62, 3], dtype="datetime64[s]"), 2, "146138514283-06-19T07:45:04"),
    (np.array([0, 2**60, 2, 3], dtype="datetime64[D]"), 1, ""),
])
def test_times_past_int64_milliseconds_are_refused_by_row(times, row, text):
    c = np.ones(4)
    with pytest.raises(ValueError, match=rf"^S: column 'time', row {row}: .*{re.escape(text)}.* is past the times "
                                         "int64 milliseconds can hold$"):
        za.feature_history(SPEC, times, c, c, c, c, symbol="S")
    table = pa.table({"time": pa.array(times.astype(np.int64), pa.timestamp("s")), **dict.fromkeys(BASE[1:5], c)})
    if times.dtype == np.dtype("datetime64[s]"):
        with pytest.raises(ValueError, match=rf"^S: column 'time', row {row}: "):
            za.feature_histories(SPEC, {"S": table})


# --- the shapes users pass -------------------------------------------------------------------


def test_the_faces_own_output_and_time_indexes_are_read():
    frame = long_frame()
    want = za.feature_histories(SPEC, frame)
    # The face's output, columns joined back: indexed by (symbol, time).
    indexed = want.join(frame.set_index(["symbol", "time"]))
    assert_same(za.feature_histories(SPEC, indexed), want)
    # A long frame indexed by its times, and per-symbol frames with a DatetimeIndex.
    stamped = frame.assign(time=pd.to_datetime(frame["time"], unit="ms"))
    by_time = stamped.set_index("time")
    got = za.feature_histories(SPEC, by_time)
    assert np.array_equal(got.to_numpy(), want.to_numpy(), equal_nan=True)
    assert got.index.get_level_values("time").equals(pd.DatetimeIndex(stamped.set_index("symbol").loc[["B", "A"],
                                                                                                      "time"]))
    per = {s: f.drop(columns="symbol").rename_axis(None) for s, f in by_time.groupby("symbol", sort=False)}
    assert np.array_equal(za.feature_histories(SPEC, per).to_numpy(), want.to_numpy(), equal_nan=True)
    assert np.array_equal(za.last_vectors(SPEC, per).values, za.last_vectors(SPEC, frame).values, equal_nan=True)
    # One symbol's index of times, with a time zone, as feature_history's time.
    a = per["A"]
    got = za.feature_history(SPEC, a.index.tz_localize("Asia/Tokyo"), *(a[k] for k in BASE[1:]))
    assert np.array_equal(got.values, want.loc["A"].to_numpy(), equal_nan=True)


CASES = [
    (lambda f: f.rename(columns={"close": "Close"}), "S: unknown column 'Close' (names are case-sensitive: "
                                                     "did you mean 'close'?)"),
    (lambda f: f.rename(columns={"volume": "Volume"}), "S: unknown column 'Volume' (names are case-sensitive: "
                                                       "did you mean 'volume'?)"),
    (lambda f: f.assign(**{"Trades": [[]] * len(f)}), "S: unknown column 'Trades' (names are case-sensitive: "
                                                      "did you mean 'trades'?)"),
]


@pytest.mark.parametrize("change,message", CASES, ids=["Close", "Volume", "Trades"])
def test_names_differing_by_case_are_refused_with_a_hint(change, message):
    frame = pd.DataFrame(base(market(8)))
    for data in ({"S": change(frame)}, {"S": {k: v.to_numpy() for k, v in change(frame).items()}},
                 change(frame).assign(symbol="S"), pa.table(change(frame).assign(symbol="S"))):
        with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
            za.feature_histories(SPEC, data)
    # A column named as a known one that is there too is left alone, as any other.
    za.feature_histories(SPEC, {"S": frame.assign(Close=0.0)})
    with pytest.raises(TypeError, match=re.escape("the frame has no symbol column 'symbol' (names are "
                                                  "case-sensitive: did you mean 'Symbol'?)")):
        za.feature_histories(SPEC, frame.assign(Symbol="S"))


# --- input read wrongly before: refused by name, or read right ---------------------------------


def masked_close():
    cols = base(market(6))
    return {**cols, "close": np.ma.masked_array(cols["close"], mask=[0, 0, 0, 1, 0, 0])}


def trades_with(fields):
    """An Arrow trades column of one record per step, with these field names."""
    n = 6
    cols = {f: pa.array(np.full(n, v)) for f, v in zip(fields, (100.0, 1.0, 0, 5))}
    items = pa.StructArray.from_arrays(list(cols.values()), names=list(fields))
    return pa.ListArray.from_arrays(pa.array(np.arange(n + 1, dtype=np.int32)), items)


def sections_with(fields):
    n = 6
    values = {"change": 1.0, "volume": 2.0, "new_high": True, "new_hihg": True, "new_low": False}
    items = pa.StructArray.from_arrays([pa.array([values[f]] * n) for f in fields], names=list(fields))
    return pa.ListArray.from_arrays(pa.array(np.arange(n + 1, dtype=np.int32)), items)


def with_column(name, value):
    return lambda: pa.table({**base(market(6)), name: value})


def twice(kind):
    frame = pd.DataFrame(base(market(6)))
    frame = pd.concat([frame, frame[["close"]]], axis=1)
    if kind == "arrow":
        return {"S": pa.Table.from_arrays([pa.array(frame.iloc[:, i]) for i in range(frame.shape[1])],
                                          names=list(frame.columns))}
    return {"S": frame} if kind == "pandas" else frame.assign(symbol="S")


FAULTS = [
    ("masked", lambda: {"S": masked_close()}, ValueError,
     "S: column 'close', row 3: a masked value where a value is needed"),
    ("trade field", lambda: {"S": with_column("trades", trades_with(["price", "size", "side", "timestmap"]))()},
     TypeError, "S: unknown column 'trades.timestmap'"),
    ("section field", lambda: {"S": with_column("sections", sections_with(["change", "volume", "new_hihg"]))()},
     TypeError, "S: unknown column 'sections.new_hihg'"),
    ("twice, pandas", lambda: twice("pandas"), ValueError, "S: column 'close' is given more than once"),
    ("twice, long", lambda: twice("pandas long"), ValueError, "column 'close' is given more than once"),
    ("twice, arrow", lambda: twice("arrow"), ValueError, "S: column 'close' is given more than once"),
    ("surrogate key", lambda: {"S\udc80": base(market(6))}, ValueError,
     r"symbol 'S\udc80' cannot be written as UTF-8 (surrogates not allowed)"),
    ("surrogate column", lambda: pd.DataFrame(base(market(6))).assign(symbol=pd.Series(["S\udc80"] * 6, dtype=object)),
     ValueError, r"symbol 'S\udc80' cannot be written as UTF-8 (surrogates not allowed)"),
]


@pytest.mark.parametrize("name,data,exc,message", FAULTS, ids=[f[0] for f in FAULTS])
def test_faulty_input_is_refused_by_name(name, data, exc, message):
    spec = spec_of(("Sma", [2]), ("CumulativeVolumeDelta", []), ("NewHighsNewLows", []))
    given = data()
    if name.startswith(("masked", "twice", "surrogate")):
        spec = spec_of(("Sma", [2]))
    with pytest.raises(exc, match="^" + re.escape(message) + "$") as caught:
        za.feature_histories(spec, given)
    assert isinstance(caught.value, _intake.Refusal)


def test_one_symbols_faults_through_feature_history():
    cols = masked_close()
    with pytest.raises(ValueError, match=r"^S: column 'close', row 3: a masked value where a value is needed$"):
        za.feature_history(SPEC, *(cols[k] for k in BASE), symbol="S")
    # A mask with nothing masked is read as its data.
    cols["close"].mask = False
    got = za.feature_history(SPEC, *(cols[k] for k in BASE), symbol="S")
    assert np.array_equal(got.values, za.feature_history(SPEC, *(base(market(6))[k] for k in BASE)).values,
                          equal_nan=True)
    with pytest.raises(ValueError, match=re.escape(r"symbol 'x\udc80' cannot be written as UTF-8")):
        za.feature_history(SPEC, *(cols[k] for k in BASE), symbol="x\udc80")
    # The analyses' names and query too.
    v = np.array([[1.0, 2], [2, 3]])
    for call in (lambda: za.nearest(v, ["x\udc80", "b"], query="b"), lambda: za.nearest(v, ["a", "b"], query="x\udc80"),
                 lambda: za.anomalies(v, ["x\udc80", "b"])):
        with pytest.raises(ValueError, match=re.escape(r"symbol 'x\udc80' cannot be written as UTF-8")) as caught:
            call()
        assert not isinstance(caught.value, UnicodeError)


def test_all_empty_list_columns_are_lists_without_records():
    spec = spec_of(("CumulativeVolumeDelta", []), ("Sma", [2]))
    cols = base(market(5))
    empty = {"offsets": np.zeros(6, dtype=np.int64), "price": np.empty(0), "size": np.empty(0),
             "side": np.empty(0, np.uint8)}
    want = za.feature_history(spec, *(cols[k] for k in BASE), trades=empty)
    frame = pd.DataFrame(cols).assign(trades=[[]] * 5)
    for data in ({"S": frame}, {"S": pa.Table.from_pandas(frame, preserve_index=False)}, frame.assign(symbol="S")):
        got = za.feature_histories(spec, data)
        values = got["S"].values if isinstance(got, dict) else got.to_numpy()
        assert np.array_equal(values, want.values, equal_nan=True)
    # An illiquid symbol among others: its lists are empty, the others' are not.
    mixed = pd.concat([frame.assign(symbol="S"), frame.assign(symbol="T", trades=[[{"price": 1.0, "size": 2.0,
                                                                                    "side": "buy"}]] * 5)])
    assert np.array_equal(za.feature_histories(spec, mixed).loc["S"].to_numpy(), want.values, equal_nan=True)


# --- every kind read ----------------------------------------------------------------------

TRADED = spec_of(("Sma", [2]), ("CumulativeVolumeDelta", []), ("Obv", []))


def interleaved():
    """Three symbols' bars interleaved by time, each bar with its prints (none for some), as
    one long numpy mapping: the trades flat ("trades.offsets" and an item column per field)."""
    rng = np.random.default_rng(5)
    symbol = np.array(["B", "A", "C", "A", "B", "C", "A", "B", "C", "A"], dtype=object)
    n = len(symbol)
    time = np.array([0, 0, 0, 1, 1, 1, 2, 2, 2, 3])
    close = 10 + rng.normal(0, 1, n)
    prints = rng.integers(0, 3, n)
    items = int(prints.sum())
    return {"symbol": symbol, "time": time, "open": close, "high": close + 1, "low": close - 1, "close": close,
            "volume": rng.uniform(1, 2, n), "trades.offsets": np.concatenate([[0], np.cumsum(prints)]),
            "trades.price": 10 + rng.normal(0, 1, items), "trades.size": rng.uniform(1, 3, items),
            "trades.side": np.where(rng.random(items) < 0.5, "buy", "sell").astype(object)}


def per_symbol(data):
    """The same bars as a mapping of symbol -> columns, the prints cut with their bars."""
    out = {}
    offsets = data["trades.offsets"]
    for s in dict.fromkeys(data["symbol"].tolist()):
        rows = np.flatnonzero(data["symbol"] == s)
        items = np.concatenate([np.arange(offsets[r], offsets[r + 1]) for r in rows]).astype(np.int64)
        counts = offsets[rows + 1] - offsets[rows]
        out[s] = {**{c: v[rows] for c, v in data.items() if c in BASE},
                  "trades": {"offsets": np.concatenate([[0], np.cumsum(counts)]),
                             **{f: data[f"trades.{f}"][items] for f in ("price", "size", "side")}}}
    return out


def as_polars(data, symbol_type=None):
    """The bars as a polars frame, the prints a list column of records, sides as strings."""
    pl = pytest.importorskip("polars")
    offsets = data["trades.offsets"]
    trades = [[{"price": float(data["trades.price"][i]), "size": float(data["trades.size"][i]),
                "side": str(data["trades.side"][i])} for i in range(offsets[r], offsets[r + 1])]
              for r in range(len(offsets) - 1)]
    frame = pl.DataFrame({**{c: v for c, v in data.items() if c in BASE}, "symbol": data["symbol"].tolist(),
                          "trades": trades})
    kinds = {"categorical": pl.Categorical, "enum": pl.Enum(sorted(set(data["symbol"].tolist())))}
    return frame.with_columns(pl.col("symbol").cast(kinds[symbol_type])) if symbol_type else frame


def with_symbols(data, symbols):
    return {**data, "symbol": symbols}


KINDS = {
    "numpy, interleaved lists": lambda d: d,
    "polars strings in time order": lambda d: as_polars(d),
    "polars Categorical": lambda d: as_polars(d, "categorical"),
    "polars Enum": lambda d: as_polars(d, "enum"),
    "pandas category": lambda d: pd.DataFrame({c: v for c, v in d.items() if c in BASE or c == "symbol"}
                                              ).astype({"symbol": "category"}),
    "a Series column": lambda d: {**d, "close": pd.Series(d["close"])},
    "an Arrow column": lambda d: {**d, "close": pa.array(d["close"]), "open": pa.chunked_array([d["open"]])},
    "numpy bytes": lambda d: with_symbols(d, d["symbol"].astype("S")),
    "Arrow binary": lambda d: pa.table({c: v for c, v in with_symbols(d, d["symbol"].astype("S")).items()
                                        if c in BASE or c == "symbol"}),
    "bytes keys": lambda d: {k.encode(): v for k, v in per_symbol(d).items()},
}


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_is_read_as_its_plain_columns(kind):
    from zorvik_revevo.live import Stream

    data = interleaved()
    given = KINDS[kind](data)
    trades = not any(w in kind for w in ("pandas", "Arrow binary", "Series", "Arrow column"))
    spec = TRADED if trades or kind == "bytes keys" else spec_of(("Sma", [2]), ("Obv", []))
    plain = per_symbol(data) if trades else {s: {c: v for c, v in cols.items() if c in BASE}
                                             for s, cols in per_symbol(data).items()}
    want = za.last_vectors(spec, plain)
    for got in (za.last_vectors(spec, given), Stream(spec).step(given)):
        assert sorted(got.symbols) == sorted(want.symbols)
        order = [got.symbols.index(s) for s in want.symbols]
        assert got.values[order].tobytes() == want.values.tobytes(), kind


@pytest.mark.parametrize("data,exc,text", [
    (lambda d: {**d, "close": d["close"].reshape(2, 5)}, za.RefusedValueError,
     "B: column 'close' must be 1-D, not of shape (2, 5)"),
    (lambda d: {c: v for c, v in d.items() if c != "symbol"}, za.RefusedTypeError,
     "the mapping has no symbol column 'symbol'"),
    (lambda d: {c: v for c, v in d.items() if c != "symbol"} | {"Symbol": d["symbol"]}, za.RefusedTypeError,
     "the mapping has no symbol column 'symbol' (names are case-sensitive: did you mean 'Symbol'?)"),
    (lambda d: {**d, "close": d["close"][:7]}, za.RefusedValueError,
     "B: column 'close' has 7 rows where 'time' has 10"),
    (lambda d: {**d, "close": list(d["close"][:7])}, za.RefusedValueError,
     "B: column 'close' has 7 rows where 'time' has 10"),
    (lambda d: with_symbols(d, np.where(d["symbol"] == "A", b"\xff", d["symbol"].astype("S"))), za.RefusedValueError,
     "column 'symbol', row 1: symbol b'\\xff' is not UTF-8 text (invalid start byte)"),
    (lambda d: {b"\xc3": per_symbol(d)["A"]}, za.RefusedValueError,
     "symbol b'\\xc3' is not UTF-8 text (unexpected end of data)"),
    (lambda d: with_symbols(d, [[s] for s in d["symbol"]]), za.RefusedValueError,
     "column 'symbol' must be 1-D, not of shape (10, 1)"),
    (lambda d: with_symbols(d, np.array([{}] * 10, dtype=object)), za.RefusedTypeError,
     "column 'symbol' must hold symbols (text, bytes or numbers): unhashable type: 'dict'"),
])
def test_malformed_long_mappings_are_refused_by_name(data, exc, text):
    # The same refusal from the array face and the stream, never a bare error of the reading.
    from zorvik_revevo.live import Stream

    for call in (lambda d: za.last_vectors(TRADED, d), lambda d: Stream(TRADED).step(d)):
        with pytest.raises(exc) as e:
            call(data(interleaved()))
        assert str(e.value) == text
