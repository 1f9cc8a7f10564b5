"""The missing-bar policy of the array face: "skip" steps a symbol's kept rows
alone, bit for bit the series without the others, each row showing the vector
as "vector" would after it; "refuse" names the symbol's row, and a long frame's
own row and time."""

import json
import re

import pytest

np = pytest.importorskip("numpy")

from test_arrays import (  # noqa: E402
    ALL_FEEDS, BASE, arrow_table, assert_row_is_reply, base, candle, market, records, spec_of, vector, za,
)
from zorvik_revevo import Revevo  # noqa: E402

SPEC = spec_of(*ALL_FEEDS, ("Rsi", [5]), ("Atr", [4]), ("Adx", [4], "adx"), ("BollingerBands", [5, 2], "upper"))
LISTS = ("trades", "books.bids", "books.asks", "sections")


def without(cols, gone):
    """The symbol's columns with the rows `gone` left out, their list items with them."""
    keep = np.ones(len(cols["time"]), dtype=bool)
    keep[list(gone)] = False
    out = {}
    for name, a in cols.items():
        prefix = name.rsplit(".", 1)[0]
        if name.endswith(".offsets"):
            out[name] = np.concatenate([[0], np.cumsum(np.diff(a)[keep])]).astype(np.int64)
        elif prefix in LISTS and name != "sections.timestamp":  # an item column
            o = cols[f"{prefix}.offsets"]
            out[name] = a[np.repeat(keep, np.diff(o))]
        else:
            out[name] = a[keep]
    return out


def with_nans(cols, gone):
    """The columns with a NaN price or volume at each row of `gone` (the bar columns in turn)."""
    out = dict(cols)
    for k, row in enumerate(gone):
        name = ("open", "high", "low", "close", "volume")[k % 5]
        out[name] = out[name].copy()
        out[name][row] = np.nan
    return out


def shown(n, gone):
    """Per row, the kept row whose vector it shows (-1: none yet)."""
    kept = np.setdiff1d(np.arange(n), list(gone))
    return np.searchsorted(kept, np.arange(n), side="right") - 1


def expected(ref, n, gone):
    """A history of the kept rows (`ref`) spread over every row."""
    at = shown(n, gone)
    values = np.full((n, len(ref.keys)), np.nan)
    values[at >= 0] = ref.values[at[at >= 0]]
    ready = np.zeros(n, dtype=bool)
    ready[at >= 0] = ref.ready[at[at >= 0]]
    return values, ready


def assert_bits(got, want):
    assert got.shape == want.shape
    assert np.array_equal(got.view(np.int64), want.view(np.int64))


# (steps, the rows missing a bar)
GAPS = [
    (40, []),
    (40, [0]),
    (40, [39]),
    (40, [0, 1, 2, 17, 18, 39]),
    (600, [511, 512]),  # either side of a block of steps
    (1100, [510, 511, 1023, 1024, 1099]),
    (12, list(range(12))),  # every row
]


@pytest.mark.parametrize("n,gone", GAPS)
def test_skipping_is_the_series_without_those_rows(n, gone):
    cols = market(n, seed=n)
    got = za.feature_histories(SPEC, {"S": with_nans(cols, gone)}, missing="skip")["S"]
    ref = za.feature_histories(SPEC, {"S": without(cols, gone)})["S"]
    values, ready = expected(ref, n, gone)
    assert_bits(got.values, values)
    assert np.array_equal(got.ready, ready) and got.warmup == ref.warmup
    last = za.last_vectors(SPEC, {"S": with_nans(cols, gone)}, missing="skip")
    want = ref.values[-1] if len(ref.values) else np.full(len(ref.keys), np.nan)
    assert_bits(last.values[0], want)
    assert last.ready[0] == (bool(ref.ready[-1]) if len(ref.ready) else False)
    # One symbol's arrays, into a buffer of the caller's.
    out = np.empty((n, len(ref.keys)))
    def feed(prefix):
        return {k[len(prefix) + 1:]: v for k, v in cols.items() if k.startswith(prefix + ".")}

    one = za.feature_history(SPEC, *(with_nans(cols, gone)[k] for k in BASE), missing="skip", out=out,
                             reference=cols["reference"], derivs=feed("derivs"), trades=feed("trades"),
                             books={s: feed(f"books.{s}") for s in ("bids", "asks")}, sections=feed("sections"))
    assert one.values is out
    assert_bits(out, values)


def test_skipped_rows_leave_the_stream_as_feed_left_it():
    """Each row is what "vector" answers after the kept rows up to it were fed
    one "feed" at a time, side feeds and all."""
    n, gone = 30, {0, 1, 7, 8, 9, 20, 29}
    cols = market(n, seed=5)
    spec = spec_of(("Rsi", [4]), ("CumulativeVolumeDelta", []), ("Microprice", []), ("AdvanceDecline", []),
                   ("LongShortRatio", []), ("PearsonCorrelation", [3]))
    h = za.feature_histories(spec, {"S": with_nans(cols, sorted(gone))}, missing="skip")["S"]
    revevo = Revevo(json.dumps(spec))
    for t in range(n):
        if t not in gone:
            reply = revevo.command(json.dumps({"cmd": "feed", "symbol": "S", "candle": candle(cols, t),
                                               "feeds": records(cols, t)}))
            assert reply == '{"ok":true}'
            assert_row_is_reply(h.values[t], bool(h.ready[t]), vector(revevo))
        else:
            assert_bits(h.values[t], h.values[t - 1] if t else np.full(len(h.keys), np.nan))
            assert h.ready[t] == (h.ready[t - 1] if t else False)


def masked(cols, gone):
    out = dict(cols)
    out["close"] = np.ma.masked_array(cols["close"], mask=np.isin(np.arange(len(cols["close"])), gone))
    return out


def pandas_nulls(cols, gone):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({k: cols[k] for k in BASE})
    frame["volume"] = pd.array([None if i in gone else v for i, v in enumerate(cols["volume"])], dtype="Float64")
    return frame


def arrow_nulls(cols, gone):
    pa = pytest.importorskip("pyarrow")
    table = arrow_table(cols, pa)
    return table.set_column(table.column_names.index("low"), "low",
                            pa.array([None if i in gone else v for i, v in enumerate(cols["low"])]))


@pytest.mark.parametrize("form", [masked, pandas_nulls, arrow_nulls])
def test_masked_values_and_nulls_are_missing_bars(form):
    n, gone = 20, [0, 6, 7, 19]
    cols = market(n, seed=9)
    spec = spec_of(("Rsi", [4]), ("Atr", [3]))
    got = za.feature_histories(spec, {"S": form(cols, gone)}, missing="skip", with_ready=True)
    if not isinstance(got, dict):  # a frame for pandas input
        got = za.History("S", got.columns[:-1].tolist(), got.iloc[:, :-1].to_numpy(), got["ready"].to_numpy(), 0)
    else:
        got = got["S"]
    values, ready = expected(za.feature_histories(spec, {"S": base(without(cols, gone))})["S"], n, gone)
    assert_bits(got.values, values)
    assert np.array_equal(got.ready, ready)
    # Refused, they are named as before.
    with pytest.raises(ValueError, match=r"^S: column '\w+', row 0: a (null|masked value) where a value is needed$"):
        za.feature_histories(spec, {"S": form(cols, gone)})


def long_frame(pd, gaps, n=14):
    """Symbols A, B, C interleaved by time (a time-zone-aware column), each with
    NaN closes at its rows in `gaps`; and their columns."""
    data = {s: base(market(n, seed)) for s, seed in (("A", 1), ("B", 2), ("C", 3))}
    frames = []
    for s, cols in data.items():
        f = pd.DataFrame(cols).assign(symbol=s)
        f.loc[gaps.get(s, []), "close"] = np.nan
        frames.append(f)
    frame = pd.concat(frames).sort_values("time", kind="stable").reset_index(drop=True)
    frame["time"] = pd.to_datetime(frame["time"], unit="ms").dt.tz_localize("UTC").dt.tz_convert("Asia/Tokyo")
    return frame, data


def test_long_frames_skip_each_symbols_own_rows():
    pd = pytest.importorskip("pandas")
    gaps = {"A": [0, 5], "B": list(range(14)), "C": [13]}
    frame, data = long_frame(pd, gaps)
    spec = spec_of(("Rsi", [4]), ("Sma", [3]))
    got = za.feature_histories(spec, frame, missing="skip", with_ready=True)
    last = za.last_vectors(spec, frame, missing="skip")
    assert last.symbols == ["A", "B", "C"]
    for i, s in enumerate(last.symbols):
        ref = za.feature_histories(spec, {s: without(data[s], gaps[s])})[s]
        values, ready = expected(ref, 14, gaps[s])
        assert_bits(got.loc[s, ["Rsi(4)", "Sma(3)"]].to_numpy(), values)
        assert got.loc[s, "ready"].tolist() == ready.tolist()
        assert_bits(last.values[i], values[-1])
    # B has no bar at all: no value, never ready.
    assert not last.ready[1] and np.isnan(last.values[1]).all()
    pl = pytest.importorskip("polars")
    polars = za.feature_histories(spec, pl.from_pandas(frame), missing="skip")
    assert_bits(polars.select(["Rsi(4)", "Sma(3)"]).to_numpy(), got[["Rsi(4)", "Sma(3)"]].to_numpy())


def test_refusals_name_the_long_frames_row_and_time():
    pd = pytest.importorskip("pandas")
    pa = pytest.importorskip("pyarrow")
    frame, _ = long_frame(pd, {"B": [4]})
    row = int(np.flatnonzero(frame["close"].isna())[0])
    when = frame["time"][row]
    text = f"B: column 'close', row 4: NaN is not a finite number (frame row {row}, time {when})"
    null = text.replace("NaN is not a finite number", "a null where a value is needed")
    nulls = frame.assign(close=pd.array([None if np.isnan(x) else x for x in frame["close"]], dtype="Float64"))
    # (pyarrow reads a pandas NaN as a null)
    for data, message in [(frame, text), (nulls, null),
                          (pa.Table.from_pandas(frame), null.replace(str(when), str(when.to_pydatetime())))]:
        for call in (za.feature_histories, za.last_vectors):
            with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
                call(SPEC_SMA, data)
    # Skipping, a bad value among the kept rows is still refused, named by its
    # row as given (and an item row as given).
    bad = frame.copy()
    bad.loc[np.flatnonzero(bad["symbol"] == "B")[6], "close"] = np.inf
    with pytest.raises(ValueError, match=r"^B: column 'close', row 6: inf is not a finite number \(frame row \d+, "):
        za.feature_histories(SPEC_SMA, bad, missing="skip")
    with pytest.raises(ValueError, match=r"^missing must be 'refuse' or 'skip', not 'drop'$"):
        za.last_vectors(SPEC_SMA, frame, missing="drop")


SPEC_SMA = spec_of(("Sma", [3]))


# A refusal while skipping: the kept rows' refusal as given (step rows and item
# rows), and a layout refused as it is without the missing bars.
SKIP_FAULTS = [
    ("close", 9, np.inf, "S: column 'close', row 9: inf is not a finite number"),
    ("trades.price", "item", 0.0, "S: column 'trades', row {item}: invalid input data: invalid trade: trade price"),
    ("derivs.mark_price", 8, -1.0, "S: column 'derivs', row 8: invalid input data"),
    ("trades.offsets", 10, 0, "S: column 'trades.offsets', row 10: offset 0 is below the one before it"),
]


@pytest.mark.parametrize("column,row,value,message", SKIP_FAULTS, ids=[f[0] for f in SKIP_FAULTS])
def test_refusals_while_skipping_name_the_rows_as_given(column, row, value, message):
    pa = pytest.importorskip("pyarrow")
    pc = pytest.importorskip("pyarrow.compute")
    from test_arrays import long_table

    cols = with_nans(market(14, seed=4), [1, 2, 5])
    cols[column] = cols[column].copy()
    if row == "item":
        row = int(cols["trades.offsets"][7])  # step 7's first print
        message = message.format(item=row)
    cols[column][row] = value
    spec = spec_of(*ALL_FEEDS)
    with pytest.raises(ValueError, match="^" + re.escape(message)) as alone:
        za.feature_histories(spec, {"S": cols}, missing="skip")
    # The same behind a symbol of its own table, itself skipping a bar.
    with pytest.raises(ValueError) as behind:
        za.feature_histories(spec, {"A": with_nans(market(14, seed=1), [3]), "S": cols}, missing="skip")
    assert str(behind.value) == str(alone.value)
    if column == "trades.offsets":
        return  # offsets that fall make no Arrow list
    # A long table names the same rows, counted within the symbol.
    fine = {s: arrow_table(market(14, seed), pa) for s, seed in (("A", 1), ("C", 3))}
    long = long_table({**fine, "S": arrow_table(cols, pa)}, pa, pc)
    with pytest.raises(ValueError) as got:
        za.last_vectors(spec, long, missing="skip")
    assert re.fullmatch(re.escape(str(alone.value)) + r"( \(frame row \d+, time \d+\))?", str(got.value))
