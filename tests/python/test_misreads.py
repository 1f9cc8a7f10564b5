"""Reading without silent misreads: times that go backwards, integer time units,
polars frames (lazy ones, their dtypes' names) and the one text of a null symbol."""

import re

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")

from test_arrays import market, za  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Sma", "params": [2]},
                     {"kind": "indicator", "name": "Rsi", "params": [3]}]}
TRADES = {"features": [*SPEC["features"], {"kind": "indicator", "name": "CumulativeVolumeDelta"}]}
BASE = ("time", "open", "high", "low", "close", "volume")


def bars(n, seed, trades=False):
    cols = market(n, seed)
    out = {k: cols[k] for k in BASE}
    if trades:
        out["trades"] = {k[len("trades."):]: cols[k] for k in cols if k.startswith("trades.")}
    return out


def long_frame():
    """Two symbols whose rows are interleaved; A's third and fourth rows swapped."""
    a, b = pd.DataFrame(bars(6, 1)).assign(symbol="A"), pd.DataFrame(bars(5, 2)).assign(symbol="B")
    a = a.iloc[[0, 1, 3, 2, 4, 5]].reset_index(drop=True)
    return pd.concat([a, b]).sort_index(kind="stable").reset_index(drop=True)


def given(frame, kind):
    return {"pandas": lambda: frame, "arrow": lambda: pa.Table.from_pandas(frame, preserve_index=False),
            "polars": lambda: pl.from_pandas(frame), "lazy": lambda: pl.from_pandas(frame).lazy(),
            "mapping": lambda: {s: {k: f[k].to_numpy() for k in BASE} for s, f in frame.groupby("symbol", sort=False)},
            }[kind]()


def test_the_first_time_going_backwards_is_found_across_symbols_and_parts():
    """The first row whose time is before its symbol's row before it: a symbol's
    first row is never one (its time may be before the last symbol's), empty
    symbols are passed over, and a long column read in parts finds the first."""
    from zorvik_revevo._zorvik_revevo import _arrays as _native_arrays

    def reference(time, offsets):
        back = time[1:] < time[:-1]
        starts = offsets[1:-1]
        back[starts[(starts > 0) & (starts < len(time))] - 1] = False
        return int(np.argmax(back)) + 1 if back.any() else -1

    rng = np.random.default_rng(5)
    for n, symbols, faults in [(2, 1, 1), (9, 3, 0), (9, 3, 1), (700_000, 7, 0), (700_000, 7, 1), (700_000, 7, 3),
                               (600_000, 300_000, 2), (300, 40, 0)]:
        counts = rng.multinomial(n, np.ones(symbols) / symbols)
        offsets = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
        time = np.concatenate([np.sort(rng.integers(0, 10**9, c)) for c in counts]).astype(np.int64)
        for at in rng.integers(1, n, faults):
            time[at] = time[at - 1] - 1
        got = _native_arrays.first_back(time, offsets)
        assert got == reference(time, offsets), (n, symbols, faults)


@pytest.mark.parametrize("symbols, rows", [(3, 40_000), (300, 1300), (20_000, 4), (70_000, 3)])
def test_rows_brought_together_are_the_same_written_to_their_places_or_gathered(symbols, rows):
    """The native regrouping of a long frame's columns: each row written to
    its place, or, given the order and many symbols of a few rows, each place
    read from its row; 8-byte and 1-byte columns alike, and a place or a row
    outside the rows passed over."""
    from zorvik_revevo._zorvik_revevo import _arrays as _native_arrays

    rng = np.random.default_rng(8)
    n = symbols * rows
    codes = np.arange(n) % symbols  # in time order, the symbols taking turns
    order = np.argsort(codes, kind="stable").astype(np.int64)
    places = np.empty_like(order)
    places[order] = np.arange(n)
    columns = [rng.integers(-10**12, 10**12, n), rng.integers(0, 2, n).astype(np.uint8)]
    expected = [c[order] for c in columns]
    for how in ([], [None, 0], [order, symbols]):
        outs = [np.zeros_like(c) for c in columns]
        _native_arrays.regroup(places, columns, outs, True, *how)
        for got, want in zip(outs, expected):
            np.testing.assert_array_equal(got, want)
    bad_places, bad_order = places.copy(), order.copy()
    bad_places[order[5]], bad_order[5] = n, -1  # place 5 is no row's
    gathered = rows <= 4 * symbols  # (else the order is not read)
    for p, o, passed in ((bad_places, None, True), (places, bad_order, gathered)):
        outs = [np.full_like(c, 7) for c in columns]
        _native_arrays.regroup(p, columns, outs, False, o, symbols)
        for got, want in zip(outs, expected):
            assert (got[5] == 7) == passed and np.array_equal(np.delete(got, 5), np.delete(want, 5))
    with pytest.raises(ValueError, match="order must hold one row per place"):
        _native_arrays.regroup(places, columns, [np.zeros_like(c) for c in columns], True, order[1:], symbols)


@pytest.mark.parametrize("kind", ["pandas", "arrow", "polars", "lazy", "mapping"])
def test_times_going_backwards_are_refused_or_sorted(kind):
    frame = long_frame()
    t = frame["time"]
    text = (f"A: column 'time', row 3: time {t[6]} is before the row before it ({t[4]})"
            + ("" if kind == "mapping" else " (frame row 6)")
            + "; pass order='sort' to step each symbol's rows in time order")
    for call in (za.feature_histories, za.last_vectors):
        with pytest.raises(za.RefusedValueError, match="^" + re.escape(text) + "$") as e:
            call(SPEC, given(frame, kind))
        assert e.value.refused_at[:3] == (0, "time", 3)
    # Sorted, a symbol's rows are its rows in time order, whatever the input's kind.
    ordered = frame.sort_values(["time"], kind="stable").reset_index(drop=True)
    want = za.feature_histories(SPEC, ordered)
    got = za.feature_histories(SPEC, given(frame, kind), order="sort")
    if kind == "pandas":
        assert got.equals(want)
    else:
        from conftest import symbol_values

        for s in "AB":
            np.testing.assert_array_equal(symbol_values(got, s), want.loc[s].to_numpy())
    last = za.last_vectors(SPEC, given(frame, kind), order="sort")
    np.testing.assert_array_equal(last.values, za.last_vectors(SPEC, ordered).values)


def test_sorting_keeps_equal_times_in_order_and_takes_the_rows_side_feeds():
    cols = bars(8, 3, trades=True)
    perm = np.array([0, 2, 1, 3, 5, 4, 6, 7])
    time = cols["time"].copy()
    time[4] = time[5]  # rows 4 and 5 of equal time: their order stays as given
    shuffled = {k: v[perm] for k, v in {**cols, "time": time}.items() if k != "trades"}
    offsets = cols["trades"]["offsets"]
    items = np.concatenate([np.arange(offsets[r], offsets[r + 1]) for r in perm])
    counts = np.diff(offsets)[perm]
    shuffled["trades"] = {"offsets": np.concatenate([[0], np.cumsum(counts)]),
                          **{k: v[items] for k, v in cols["trades"].items() if k != "offsets"}}
    # Rows 4 and 5 (given as 5, 4) share a time: they stay as given, 5 before 4.
    stepped = np.array([0, 1, 2, 3, 5, 4, 6, 7])
    items = np.concatenate([np.arange(offsets[r], offsets[r + 1]) for r in stepped])
    want = za.feature_history(TRADES, **{k: v[stepped] for k, v in {**cols, "time": time}.items() if k != "trades"},
                              trades={"offsets": np.concatenate([[0], np.cumsum(np.diff(offsets)[stepped])]),
                                      **{k: v[items] for k, v in cols["trades"].items() if k != "offsets"}})
    got = za.feature_history(TRADES, **shuffled, order="sort")
    np.testing.assert_array_equal(got.values, want.values)
    with pytest.raises(za.RefusedValueError, match="^series: column 'time', row 2: time "):
        za.feature_history(TRADES, **shuffled)


@pytest.mark.parametrize("unit, scale", [("s", 1 / 1000), ("ms", 1), ("us", 1000), ("ns", 1_000_000)])
def test_integer_times_take_their_unit(unit, scale):
    spec = {"features": [{"kind": "indicator", "name": "SessionVwap", "params": [0]}]}
    cols = bars(300, 4)
    cols["time"] = 1_700_000_000_000 + 60_000 * 60 * np.arange(300, dtype=np.int64)  # hourly: many sessions
    want = za.feature_history(spec, **cols)
    given_times = (cols["time"] * scale).astype(np.int64) if scale >= 1 else cols["time"] // 1000
    got = za.feature_history(spec, **{**cols, "time": given_times}, time_unit=unit)
    np.testing.assert_array_equal(got.values, want.values)
    frame = pd.DataFrame({**cols, "time": given_times}).assign(symbol="S")
    np.testing.assert_array_equal(za.last_vectors(spec, frame, time_unit=unit).values[0], want.values[-1])


def test_time_unit_and_order_refusals():
    cols = bars(3, 5)
    for kwargs, text in (({"time_unit": "m"}, "time_unit must be 's', 'ms', 'us' or 'ns', not 'm'"),
                         ({"order": "asc"}, "order must be 'refuse' or 'sort', not 'asc'")):
        for call in (lambda: za.feature_history(SPEC, **cols, **kwargs),
                     lambda: za.feature_histories(SPEC, {"S": cols}, **kwargs)):
            with pytest.raises(za.RefusedValueError, match="^" + re.escape(text) + "$"):
                call()
    # Seconds that int64 milliseconds cannot hold.
    with pytest.raises(za.RefusedValueError, match=r"^series: column 'time', row 1: .* is past the times int64"):
        za.feature_history(SPEC, **{**cols, "time": np.array([0, 2**62, 2**62 + 1])}, time_unit="s")


def test_polars_columns_are_named_by_their_polars_types():
    frame = pl.from_pandas(pd.DataFrame(bars(4, 6)).assign(symbol="S"))
    for column, dtype, text in (("close", pl.String, "String"), ("open", pl.Decimal(10, 2), "Decimal(precision=10, scale=2)")):
        bad = frame.with_columns(pl.col(column).cast(pl.String).cast(dtype) if dtype != pl.String
                                 else pl.col(column).cast(pl.String))
        want = f"S: column '{column}' has dtype {text}; float64 is needed"
        for data in (bad, bad.lazy(), {"S": bad.drop("symbol")}):
            with pytest.raises(za.RefusedTypeError, match="^" + re.escape(want) + "$"):
                za.feature_histories(SPEC, data)
    series = pl.Series("close", ["1.5"] * 4)
    with pytest.raises(za.RefusedTypeError, match=r"^series: column 'close' has dtype String; float64 is needed$"):
        za.feature_history(SPEC, **{**bars(4, 6), "close": series})
    arrow = pa.table({**bars(4, 6), "symbol": ["S"] * 4, "close": ["x"] * 4})
    with pytest.raises(za.RefusedTypeError, match=r"^S: column 'close' has dtype string; float64 is needed$"):
        za.feature_histories(SPEC, arrow)


def test_a_null_symbol_has_one_text_whatever_the_input():
    frame = pd.DataFrame(bars(4, 7)).assign(symbol=["A", "A", None, "A"])
    text = "column 'symbol', row 2: a null symbol"
    for data in (frame, pa.Table.from_pandas(frame, preserve_index=False), pl.from_pandas(frame),
                 {**{k: frame[k].to_numpy() for k in BASE}, "symbol": frame["symbol"].to_numpy()}):
        with pytest.raises(za.RefusedValueError, match="^" + re.escape(text) + "$"):
            za.feature_histories(SPEC, data)


def test_every_face_refuses_with_the_exported_types():
    dd = pytest.importorskip("dask.dataframe")
    from zorvik_revevo import dask as zd

    assert zd.Refusal is za.Refusal and issubclass(za.RefusedValueError, ValueError)
    frame = pd.DataFrame(bars(4, 8)).assign(symbol="S")
    for call, kind, text in (
        (lambda: zd.feature_histories(SPEC, frame), za.RefusedTypeError, "data must be a dask DataFrame"),
        (lambda: zd.last_vectors(SPEC, dd.from_pandas(frame, npartitions=1), npartitions=0), za.RefusedValueError,
         "npartitions must be a positive integer"),
        (lambda: za.nearest(np.ones((2, 2)), ["A", "A"], query="A"), za.RefusedValueError, "symbols: 'A' appears twice"),
        (lambda: za.feature_histories(SPEC, frame, with_revevo=True, with_stream=True), za.RefusedValueError,
         "with_revevo and with_stream: one of them at most"),
    ):
        with pytest.raises(kind, match="^" + re.escape(text)):
            call()


def test_sorting_composes_with_missing_bars_and_names_the_frame_row():
    frame = long_frame()
    frame.loc[3, "close"], frame.loc[7, "high"] = np.nan, np.nan
    ordered = frame.sort_values("time", kind="stable").reset_index(drop=True)
    got = za.feature_histories(SPEC, frame, order="sort", missing="skip", with_ready=True)
    assert got.equals(za.feature_histories(SPEC, ordered, missing="skip", with_ready=True))
    # A refusal names the frame's own row, whatever the order stepped (the
    # high checked where a feature reads it).
    high = {"features": [*SPEC["features"], {"kind": "price", "field": "high"}]}
    with pytest.raises(za.RefusedValueError, match=r"^B: column 'high', row 3: NaN is not a finite number "
                                                   r"\(frame row 7, time \d+\)$"):
        za.feature_histories(high, frame, order="sort")


def test_a_bad_spec_is_a_refusal_of_every_face():
    bad = {"features": [{"kind": "indicator", "name": "Rsl", "params": [14]}]}
    for call in (lambda: za.feature_keys(bad), lambda: za.feature_histories(bad, {"S": bars(3, 9)}),
                 lambda: za.feature_history("{", *bars(3, 9).values())):
        with pytest.raises(za.RefusedValueError):
            call()
