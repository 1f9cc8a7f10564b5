"""with_features: the caller's own frame back with the feature columns added,
in its rows and their order, every column kept, the values those of
feature_histories joined on (symbol, time), bit for bit."""

import numpy as np
import pytest

import zorvik_revevo.arrays as za

pa = pytest.importorskip("pyarrow")
pd = pytest.importorskip("pandas")
pl = pytest.importorskip("polars")

SPEC = {"features": [{"kind": "indicator", "name": "Rsi", "params": [4]},
                     {"kind": "indicator", "name": "BollingerBands", "params": [5, 2], "field": "upper"},
                     {"kind": "indicator", "name": "Atr", "params": [3]},
                     {"kind": "indicator", "name": "Obv", "params": []}]}
KEYS = za.feature_keys(SPEC)
SYMBOLS = ("A", "BB", "a-symbol-past-twelve-bytes")


def bars(order="time", steps=24, seed=3):
    """Every symbol's bars and a column the face does not read ("note"),
    interleaved as a feed writes them ("time") or each symbol's together
    ("symbol"), as a polars frame."""
    rng = np.random.default_rng(seed)
    k = len(SYMBOLS)
    close = 100 + np.cumsum(rng.normal(0, 1, k * steps))
    frame = pl.DataFrame({
        "symbol": np.array(SYMBOLS)[np.arange(k * steps) % k],
        "time": 1_700_000_000_000 + 60_000 * (np.arange(k * steps) // k),
        "open": close + 0.1, "high": close + 1, "low": close - 1, "close": close,
        "volume": rng.uniform(1, 5, k * steps),
        "note": [f"row {i}" for i in range(k * steps)],
    })
    return frame.sort("symbol", maintain_order=True) if order == "symbol" else frame


def as_kind(frame, kind):
    """The polars frame as the kind of input a caller brings."""
    if kind == "pandas":
        return frame.to_pandas()
    if kind == "pandas indexed":  # symbol and time as index levels
        return frame.to_pandas().set_index(["symbol", "time"])
    if kind == "pandas by time":  # a DatetimeIndex of the times, each time on every symbol's row
        return frame.with_columns(pl.col("time").cast(pl.Datetime("ms"))).to_pandas().set_index("time")
    if kind == "polars lazy":
        return frame.lazy()
    if kind == "arrow":
        return frame.to_arrow()
    if kind == "record batch":
        return frame.to_arrow().to_batches()[0]
    if kind == "mapping":
        return {c: frame[c].to_numpy() for c in frame.columns}
    return frame


def as_polars(result, kind):
    """A result of with_features as a polars frame of the input's columns and the added ones."""
    if kind == "pandas by time":
        return pl.from_pandas(result.reset_index()).with_columns(pl.col("time").cast(pl.Datetime("ms")).cast(pl.Int64))\
            .select("symbol", "time", pl.exclude("symbol", "time"))
    if kind.startswith("pandas"):
        return pl.from_pandas(result.reset_index() if kind == "pandas indexed" else result)
    if kind == "polars lazy":
        return result.collect()
    if kind in ("arrow", "record batch"):
        return pl.from_arrow(result)
    if kind == "mapping":
        return pl.DataFrame(result)
    return result


def joined(frame, **options):
    """feature_histories of the frame, joined back onto its rows on (symbol, time)."""
    histories = za.feature_histories(SPEC, frame, **options)
    return frame.join(histories, on=["symbol", "time"], how="left", maintain_order="left")


def assert_bits(got, want):
    for key in want.columns:
        a, b = got[key].to_numpy(), want[key].to_numpy()
        if a.dtype == np.float64:
            np.testing.assert_array_equal(a.view(np.uint64), b.view(np.uint64), err_msg=key)
        else:
            np.testing.assert_array_equal(a, b, err_msg=key)


KINDS = ["pandas", "pandas indexed", "pandas by time", "polars", "polars lazy", "arrow", "record batch", "mapping"]


@pytest.mark.parametrize("order", ["time", "symbol"])
@pytest.mark.parametrize("kind", KINDS)
def test_the_columns_are_a_join_of_the_histories_in_the_frames_own_rows(kind, order):
    frame = bars(order)
    data = as_kind(frame, kind)
    got = za.with_features(SPEC, data)
    assert type(got) is type(data) if kind != "mapping" else isinstance(got, dict)
    got = as_polars(got, kind)
    assert got.columns == [*frame.columns, *KEYS]  # every input column first, as given
    assert_bits(got, joined(frame))
    if kind.startswith("pandas"):
        assert za.with_features(SPEC, data).index.equals(data.index)


@pytest.mark.parametrize("kind", ["pandas", "polars", "arrow", "mapping"])
def test_rows_sorted_and_bars_skipped_come_back_in_the_frames_order(kind):
    # A symbol's rows out of time order (stepped sorted) and a missing close (skipped).
    frame = bars("time", steps=12)
    scrambled = frame.with_row_index("row").with_columns(
        pl.when(pl.col("row") == 7).then(None).otherwise(pl.col("close")).alias("close"),
        pl.when(pl.col("row") % 9 == 0).then(pl.col("row") + 1000).otherwise(pl.col("row")).alias("key"),
    ).sort("key").drop("row", "key")
    options = {"order": "sort", "missing": "skip"}
    got = as_polars(za.with_features(SPEC, as_kind(scrambled, kind), with_ready=True, **options), kind)
    want = scrambled.join(za.feature_histories(SPEC, scrambled, with_ready=True, **options), on=["symbol", "time"],
                          how="left", maintain_order="left")
    assert_bits(got, want)
    with pytest.raises(za.RefusedValueError, match="is before the row before it"):
        za.with_features(SPEC, as_kind(scrambled.drop_nulls(), kind))


@pytest.mark.parametrize("kind", ["pandas", "polars", "arrow", "mapping"])
def test_a_mapping_of_symbols_gives_each_symbols_own_frame_with_its_columns(kind):
    frame = bars("symbol", steps=10)
    if kind == "mapping":  # (a mapping of one symbol's arrays holds the columns read alone)
        frame = frame.drop("note")
    parts = {s: as_kind(frame.filter(pl.col("symbol") == s).drop("symbol"), kind) for s in SYMBOLS}
    parts["BB"] = as_kind(frame.filter(pl.col("symbol") == "BB").drop("symbol").reverse(), kind)  # out of order
    got = za.with_features(SPEC, parts, order="sort", names=[k.lower() for k in KEYS])
    assert list(got) == list(SYMBOLS)
    histories = za.feature_histories(SPEC, {s: frame.filter(pl.col("symbol") == s).drop("symbol").to_pandas()
                                            for s in SYMBOLS}).reset_index()
    for s in SYMBOLS:
        mine = as_polars(got[s], kind)
        want = mine.select("time").join(pl.from_pandas(histories[histories.symbol == s]).drop("symbol")
                                        .rename({k: k.lower() for k in KEYS}), on="time", maintain_order="left")
        assert mine.columns[-len(KEYS):] == [k.lower() for k in KEYS]
        assert_bits(mine, want)


def test_names_a_ready_column_and_the_callers_frame_left_as_it_was():
    frame = bars("time", steps=8)
    data = frame.to_pandas()
    before = data.copy()
    got = za.with_features(SPEC, data, names={"Rsi(4)": "rsi", "Obv()": "obv"}, with_ready="warm")
    assert list(got.columns) == [*frame.columns, "rsi", "BollingerBands(5,2).upper", "Atr(3)", "obv", "warm"]
    pd.testing.assert_frame_equal(data, before)
    want = joined(frame, with_ready=True).to_pandas()
    np.testing.assert_array_equal(got["warm"].to_numpy(), want["ready"].to_numpy())
    assert got["warm"].dtype == np.bool_
    by_list = za.with_features(SPEC, frame, names=["a", "b", "c", "d"], with_ready=True)
    assert by_list.columns[-5:] == ["a", "b", "c", "d", "ready"]
    # The result fed back in: its own columns are data now, so the same names are refused.
    again = za.with_features(SPEC, by_list, names=["e", "f", "g", "h"])
    assert_bits(again.select("e", "f", "g", "h").rename({"e": "a", "f": "b", "g": "c", "h": "d"}),
                by_list.select("a", "b", "c", "d"))


def test_an_empty_frame_gets_empty_columns():
    got = za.with_features(SPEC, bars().head(0))
    assert got.columns[-len(KEYS):] == KEYS and got.height == 0 and got.schema["Rsi(4)"] == pl.Float64


@pytest.mark.parametrize("options, error, text", [
    ({"names": "rsi"}, za.RefusedTypeError,
     "names must be a mapping of feature key to column name, or a list of one name per feature, not str"),
    ({"names": ["a", "b"]}, za.RefusedValueError, "names: 2 names for 4 features"),
    ({"names": {"Rsi(5)": "rsi"}}, za.RefusedValueError,
     "names: 'Rsi(5)' is no feature's key (did you mean 'Rsi(4)'?); the keys are Rsi(4), "
     "BollingerBands(5,2).upper, Atr(3), Obv()"),
    ({"names": {"Rsi(4)": 3}}, za.RefusedTypeError, "the column name of feature 'Rsi(4)' must be a non-empty str, "
                                                    "not int"),
    ({"names": ["a", "", "c", "d"]}, za.RefusedTypeError,
     "the column name of feature 'BollingerBands(5,2).upper' must be a non-empty str, not an empty str"),
    ({"names": ["a", "b", "a", "d"]}, za.RefusedValueError,
     "column name 'a' is given to feature 'Rsi(4)' and to feature 'Atr(3)'"),
    ({"names": ["a", "b", "c", "d"], "with_ready": "b"}, za.RefusedValueError,
     "column name 'b' is given to feature 'BollingerBands(5,2).upper' and to the ready flags"),
    ({"with_ready": 1}, za.RefusedTypeError, "with_ready must be a bool or the ready column's name (str), not int"),
    ({"names": {"Atr(3)": "close"}}, za.RefusedValueError,
     "the column name of feature 'Atr(3)', 'close', is a column of the data already; name it otherwise with names="),
    ({"with_ready": "note"}, za.RefusedValueError,
     "the column name of the ready flags, 'note', is a column of the data already; name it otherwise with "
     "with_ready="),
    ({"names": {"Atr(3)": "Rsi(4)", "Rsi(4)": "rsi"}}, None, None),  # a key's name given to another: taken
])
def test_names_are_refused_before_anything_is_stepped(options, error, text):
    frame = bars(steps=6)
    if error is None:
        assert za.with_features(SPEC, frame, **options).columns[-4:] == ["rsi", KEYS[1], "Rsi(4)", "Obv()"]
        return
    with pytest.raises(error) as got:
        za.with_features(SPEC, frame, **options)
    assert str(got.value) == text


@pytest.mark.parametrize("data, text", [
    (lambda f: za.with_features(SPEC, f), "the column name of feature 'Rsi(4)', 'Rsi(4)', is a column of the data "
                                          "already; name it otherwise with names="),
    (lambda f: f.to_pandas().set_index(["symbol", "time"]),
     "the column name of feature 'BollingerBands(5,2).upper', 'time', is an index level of the data already; "
     "name it otherwise with names="),
    (lambda f: {"A": {"time": f["time"].to_numpy(), "close": f["close"].to_numpy(), "a": f["close"].to_numpy()}},
     "A: the column name of feature 'Rsi(4)', 'a', is a column of the data already; name it otherwise with names="),
])
def test_a_name_the_data_hold_already_is_refused(data, text):
    frame = bars(steps=6)
    names = None if "'Rsi(4)', 'Rsi(4)'" in text else ["a", "time", "c", "d"]
    with pytest.raises(za.RefusedValueError) as got:
        za.with_features(SPEC, data(frame), names=names)
    assert str(got.value) == text
