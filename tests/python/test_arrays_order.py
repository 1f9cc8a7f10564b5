"""Long frames read in the order given: the symbol column grouped natively from
its Arrow buffers, rows in time order stepped through the grouping's reorder,
and missing bars skipped by the native call, all bit for bit the results of
the same rows grouped by symbol."""

import json

import numpy as np
import pytest

import zorvik_revevo.arrays as za
from zorvik_revevo import _intake
from zorvik_revevo._zorvik_revevo import _arrays as _native_arrays

pa = pytest.importorskip("pyarrow")
pd = pytest.importorskip("pandas")

SPEC = {"features": [{"kind": "indicator", "name": "Rsi", "params": [4]},
                     {"kind": "indicator", "name": "BollingerBands", "params": [5, 2], "field": "upper"},
                     {"kind": "indicator", "name": "Atr", "params": [3]}]}
KEYS = za.feature_keys(SPEC)


def frame_in_time_order(symbols=("A", "BB", "a-symbol-past-twelve-bytes"), steps=30, seed=3):
    """Every symbol's bars, interleaved as a feed writes them."""
    rng = np.random.default_rng(seed)
    k = len(symbols)
    close = 100 + np.cumsum(rng.normal(0, 1, k * steps))
    return pd.DataFrame({
        "symbol": np.array(symbols, dtype=object)[np.arange(k * steps) % k],
        "time": 1_700_000_000_000 + 60_000 * (np.arange(k * steps) // k),
        "open": close + 0.1, "high": close + 1, "low": close - 1, "close": close,
        "volume": rng.uniform(1, 5, k * steps),
    })


def grouped(frame):
    return frame.sort_values("symbol", kind="stable", key=lambda s: s.map({v: i for i, v in
                                                                           enumerate(s.unique())}))


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("kind", ["string", "large_string", "string_view", "sliced"])
def test_the_native_grouping_is_the_dictionary_encodings(kind):
    rng = np.random.default_rng(5)
    words = ["x", "", "é", "abcdefghijkl", "abcdefghijklm", "a-long-symbol-name"]
    values = [words[i] if rng.random() > 0.1 else None for i in rng.integers(0, len(words), 400)]
    column = pa.array(["pad", *values], pa.string()).slice(1) if kind == "sliced" else \
        pa.array(values, getattr(pa, kind)() if kind != "string" else pa.string())
    g = _intake.group(column)
    encoded = pa.compute.dictionary_encode(column.cast(pa.string()))
    codes = np.where(np.asarray(column.is_null()), -1, encoded.indices.to_numpy(zero_copy_only=False))
    assert g.symbols == encoded.dictionary.to_pylist()
    np.testing.assert_array_equal(g.codes, np.nan_to_num(codes, nan=-1).astype(np.int64))
    np.testing.assert_array_equal(g.counts, np.bincount(g.codes[g.codes >= 0], minlength=len(g.symbols)))
    assert g.null == int(np.flatnonzero(g.codes < 0)[0])
    h = _intake.group(pa.array([v for v in values if v is not None], column.type))
    np.testing.assert_array_equal(h.order(), np.argsort(h.codes, kind="stable"))
    assert _intake.group(pa.array(["b", "b", "a"])).order() is None  # rows already together


def test_rows_in_time_order_give_the_grouped_rows_results_from_every_input():
    frame = frame_in_time_order()
    want = za.feature_histories(SPEC, grouped(frame), with_ready=True)
    pl = pytest.importorskip("polars")
    for data in (frame, pa.Table.from_pandas(frame, preserve_index=False), pl.from_pandas(frame)):
        got = za.feature_histories(SPEC, data, with_ready=True)
        if isinstance(got, pa.Table):
            got = pl.from_arrow(got)
        if isinstance(got, dict):
            for s, h in got.items():
                np.testing.assert_array_equal(bits(h.values), bits(want.loc[s, KEYS].to_numpy()))
            continue
        if isinstance(got, pd.DataFrame):
            assert got.index.equals(want.index)
            values = got[KEYS].to_numpy()
        else:
            assert got["symbol"].to_list() == want.index.get_level_values("symbol").tolist()
            assert got["time"].to_list() == want.index.get_level_values("time").tolist()
            values = got.select(KEYS).to_numpy()
        np.testing.assert_array_equal(bits(values), bits(want[KEYS].to_numpy()))
        np.testing.assert_array_equal(np.asarray(got["ready"]), want["ready"].to_numpy())
    last = za.last_vectors(SPEC, frame)
    np.testing.assert_array_equal(bits(last.values), bits(za.last_vectors(SPEC, grouped(frame)).values))


@pytest.mark.parametrize("kind", ["string", "large_string", "string_view", "sliced"])
@pytest.mark.parametrize("rows", ["in time order", "grouped", "times back", "a missing bar"])
def test_an_arrow_results_symbol_column_holds_each_rows_symbol(kind, rows):
    # The symbols of the results' rows, taken from the table's own column
    # (one row of each) or made from their names, whatever its string type,
    # slice, row order, time sort and skipped bars.
    frame = frame_in_time_order(symbols=("BB", "é", "a-symbol-past-twelve-bytes", "A"), steps=6)
    if rows == "grouped":
        frame = grouped(frame)
    elif rows == "times back":
        frame.loc[[4, 8], "time"] = frame.loc[[8, 4], "time"].to_numpy()  # the first symbol's rows 1 and 2
    elif rows == "a missing bar":
        frame["close"] = frame["close"].where(frame.index != 5)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    column = table.column("symbol").combine_chunks()
    if kind == "sliced":
        column = pa.concat_arrays([pa.array(["pad"], column.type), column]).slice(1)
    else:
        column = column.cast(getattr(pa, kind)())
    table = table.set_column(table.schema.get_field_index("symbol"), "symbol", column)
    how = {"order": "sort"} if rows == "times back" else {"missing": "skip"} if rows == "a missing bar" else {}
    got = za.feature_histories(SPEC, table, **how)
    want = za.feature_histories(SPEC, frame, **how)
    assert got.column("symbol").type == pa.string()
    assert got.column("symbol").to_pylist() == want.index.get_level_values("symbol").tolist()
    np.testing.assert_array_equal(bits(got.select(KEYS).to_pandas().to_numpy()), bits(want[KEYS].to_numpy()))


def test_many_symbols_of_a_few_rows_in_time_order_give_the_grouped_rows_results():
    # Symbols of fewer rows each than four times their number: the grouping
    # leaves the reorder's inverse unmade, the columns are gathered through
    # the reorder, and with_features makes the inverse to put the values back.
    pl = pytest.importorskip("polars")
    frame = frame_in_time_order(symbols=[f"S{i:03d}" if i % 3 else f"a-long-symbol-{i:03d}" for i in range(40)],
                                steps=9)
    want = za.feature_histories(SPEC, grouped(frame), with_ready=True)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    for data in (frame, table, pl.from_arrow(table)):
        got = za.feature_histories(SPEC, data, with_ready=True)
        if not isinstance(got, pd.DataFrame):
            got = (got if isinstance(got, pl.DataFrame) else pl.from_arrow(got)).to_pandas()
            got = got.set_index(["symbol", "time"])
        assert got.index.get_level_values("symbol").tolist() == want.index.get_level_values("symbol").tolist()
        np.testing.assert_array_equal(bits(got[KEYS].to_numpy()), bits(want[KEYS].to_numpy()))
        np.testing.assert_array_equal(got["ready"].to_numpy(), want["ready"].to_numpy())
    aligned = za.with_features(SPEC, table)
    rows = want.loc[list(zip(frame["symbol"], frame["time"]))]
    np.testing.assert_array_equal(bits(aligned.select(KEYS).to_pandas().to_numpy()), bits(rows[KEYS].to_numpy()))


def test_refusals_of_rows_in_time_order_name_the_symbols_row_and_the_frames():
    frame = frame_in_time_order()
    frame.loc[10, "close"] = np.inf  # symbol BB's row 3
    frame.loc[4, "high"] = np.nan  # BB's row 1: refused first in its own order
    with pytest.raises(ValueError) as e:
        za.feature_histories(SPEC, frame)
    assert str(e.value) == "BB: column 'high', row 1: NaN is not a finite number (frame row 4, time 1700000060000)"
    frame = frame_in_time_order()
    frame["time"] = frame["time"].astype("float64")
    frame.loc[[5, 8], "time"] = np.nan  # rows 1 and 2 of the last symbol: its row 1 is named
    frame["time"] = frame["time"].astype("Int64")
    with pytest.raises(ValueError, match=r"^a-symbol-past-twelve-bytes: column 'time', row 1: a null"):
        za.feature_histories(SPEC, frame)


@pytest.mark.parametrize("order", ["grouped", "time"])
def test_missing_bars_skipped_natively_are_the_rows_left_out(order):
    frame = frame_in_time_order()
    frame.loc[[3, 4, 39], "close"] = np.nan  # rows 1 of A and BB, row 13 of A
    frame.loc[7, "volume"] = np.nan  # row 2 of BB
    data = grouped(frame) if order == "grouped" else frame
    got = za.feature_histories(SPEC, data, missing="skip", with_ready=True)
    for s, rows in (("A", [1, 13]), ("BB", [1, 2]), ("a-symbol-past-twelve-bytes", [])):
        mine = frame[frame["symbol"] == s].reset_index(drop=True)
        ref = za.feature_histories(SPEC, mine.drop(index=rows), with_ready=True)
        values, ready = ref[KEYS].to_numpy(), ref["ready"].to_numpy()
        # Each row shows its last kept row's values (NaN before the first).
        at = np.cumsum(~mine.index.isin(rows)) - 1
        want = np.where(at[:, None] >= 0, values[np.maximum(at, 0)], np.nan)
        np.testing.assert_array_equal(bits(got.loc[s, KEYS].to_numpy()), bits(want))
        np.testing.assert_array_equal(got.loc[s, "ready"].to_numpy(), np.where(at >= 0, ready[np.maximum(at, 0)], False))
    # A refusal after a skipped row names the row as given.
    frame.loc[13, "low"] = -np.inf  # BB's row 4
    with pytest.raises(ValueError) as e:
        za.last_vectors(SPEC, grouped(frame) if order == "grouped" else frame, missing="skip")
    assert str(e.value).startswith("BB: column 'low', row 4: -inf is not a finite number (frame row ")


def test_a_mapped_table_is_checked_by_the_native_call():
    cols = {"time": np.arange(3, dtype=np.int64), **{c: np.arange(3.0) for c in ("open", "high", "low", "close")}}
    text = _intake.spec_text({"features": [{"kind": "price", "field": "close"}]})
    out = (np.empty((3, 1)), np.zeros(3, np.bool_), np.empty((1, 1)), np.empty(1, np.int64), np.zeros(1, np.bool_))
    cases = [
        (np.array([0, 1, 3], np.int64), ValueError, "a table's rows must lie within its columns"),
        (np.array([0, 1], np.int64), ValueError, "a table's rows must hold one row per place of its offsets"),
    ]
    for rows, kind, text_ in cases:
        with pytest.raises(kind, match=text_):
            _native_arrays.compute(text, [(["S"], np.array([0, 3], np.int64), cols, True, rows, False, None)], *out)
    _native_arrays.compute(text, [(["S"], np.array([0, 3], np.int64), cols, True, np.array([2, 0, 1]), False, None)],
                            *out)
    np.testing.assert_array_equal(out[0][:, 0], [2.0, 0.0, 1.0])


def test_the_grouping_in_parts_is_the_grouping_of_the_whole_column():
    # Enough rows for the grouping to read the column in parts on the pool:
    # the parts' symbols join in order of first appearance, the stable reorder
    # runs across the parts, and a fall from one part to the next is seen.
    rng = np.random.default_rng(11)
    words = np.array(["x", "a-symbol-past-twelve-bytes", "é", "BB", "y"], dtype=object)
    n = 3 << 18
    runs = np.tile(np.repeat(np.arange(4), n // 12), 3)  # rows together in each part, not across them
    for codes in (np.arange(n) % 4, np.sort(rng.integers(0, 5, n)), rng.integers(0, 5, n), runs):
        codes[n - 5:] = 4  # "y" first seen in the last part
        for kind in (pa.string(), pa.large_string(), pa.string_view()):
            column = pa.array(words[codes], kind)
            whole, parts = _intake.group(column, on_pool=False), _intake.group(column)
            encoded = pa.compute.dictionary_encode(column.cast(pa.string()))
            assert parts.symbols == whole.symbols == encoded.dictionary.to_pylist()
            np.testing.assert_array_equal(parts.codes, encoded.indices.to_numpy())
            np.testing.assert_array_equal(parts.counts, whole.counts)
            order = parts.order()
            if order is None:
                assert whole.order() is None and (np.diff(parts.codes) >= 0).all()
                continue
            np.testing.assert_array_equal(order, np.argsort(parts.codes, kind="stable"))
            np.testing.assert_array_equal(parts.places(order)[order], np.arange(n))
    # Nearly as many symbols as rows: the parts' symbols join, then one counting sort.
    column = pa.array([f"s{c}" for c in rng.integers(0, n // 2, n)], pa.string_view())
    g = _intake.group(column)
    assert g.symbols == _intake.group(column, on_pool=False).symbols
    np.testing.assert_array_equal(g.order(), np.argsort(g.codes, kind="stable"))


@pytest.mark.parametrize("fault", [None, "falls", "negative", "past the bytes", "last past the bytes",
                                   "falls at a null", "past the bytes at a null"])
@pytest.mark.parametrize("rows", [40, 3 << 18])
def test_offsets_outside_the_bytes_are_refused_unless_only_a_null_rows(fault, rows):
    # The native grouping of a column of three symbols taking turns, its
    # offsets made by hand: one that falls, is negative or points past the
    # bytes, in the rows read or at a null row (whose text is never read),
    # on the pool (in parts, for the long column) and on this thread.
    sizes = 1 + np.arange(rows) % 3
    offsets = np.zeros(rows + 1, np.int64)
    np.cumsum(sizes, out=offsets[1:])
    data = np.frombuffer(b"abc" * rows, np.uint8)[:offsets[-1]].copy()
    at = rows // 2
    if fault == "falls":
        offsets[at] = offsets[at - 1] - 1
    elif fault == "negative":
        offsets[at] = -1
    elif fault in ("past the bytes", "last past the bytes"):
        offsets[at if fault == "past the bytes" else rows] = 10**9
    elif fault == "falls at a null":
        offsets[11] = offsets[10] - 1  # rows 10 and 11 are null
    elif fault == "past the bytes at a null":
        offsets[11] = 10**9
    validity = None
    if fault is not None and "null" in fault:
        valid = np.ones(rows, np.uint8)
        valid[8:16] = 0
        validity = np.packbits(valid, bitorder="little")
    for on_pool in (True, False):
        if fault is not None and "null" not in fault:
            with pytest.raises(ValueError, match="a text outside its buffers"):
                _native_arrays.group_text("offsets", offsets, [data], validity, 0, rows, on_pool)
            continue
        codes, symbols, counts, null, _, _ = _native_arrays.group_text("offsets", offsets, [data], validity, 0, rows,
                                                                       on_pool)
        assert symbols == ["a", "bc", "abc"] and null == (8 if fault else -1)
        expected = np.arange(rows) % 3
        if fault:
            expected[8:16] = -1
        np.testing.assert_array_equal(codes, expected)


@pytest.mark.parametrize("null", [False, True])
@pytest.mark.parametrize("faults", [["not UTF-8"], ["past the bytes"], ["not UTF-8", "past the bytes"]])
def test_many_symbols_refuse_the_first_fault_of_the_read_then_of_their_names(faults, null):
    # Many symbols taking turns (read as one part, their dictionary made for
    # as many as a sample finds): a text outside the bytes late in the column
    # is refused before a name early in it that is not UTF-8, on the pool as
    # on this thread alone, and the names' refusal is the one of the first
    # such name. (With a null row, the offsets are checked as each row is
    # read, not all at first.)
    rows, k = 1 << 17, 8_000
    texts = [f"S{i:05d}".encode() for i in range(k)]  # six bytes each
    if "not UTF-8" in faults:
        texts[7], texts[9] = b"S\xff0007", b"S\xfe0009"
    offsets = np.arange(rows + 1, dtype=np.int64) * 6
    data = np.frombuffer(b"".join(texts[r % k] for r in range(rows)), np.uint8)
    if "past the bytes" in faults:
        offsets[rows - 3] = 10**9
    validity = None
    if null:
        valid = np.ones(rows, np.uint8)
        valid[3] = 0
        validity = np.packbits(valid, bitorder="little")
    # (Names asked to be held as one text are refused alike: a name that is
    # not ASCII is read as its str is.)
    for on_pool, held in ((True, False), (False, False), (True, True)):
        if "past the bytes" in faults:
            with pytest.raises(ValueError, match="a text outside its buffers"):
                _native_arrays.group_text("offsets", offsets, [data], validity, 0, rows, on_pool, held)
        else:
            with pytest.raises(UnicodeDecodeError, match="0xff in position 1"):
                _native_arrays.group_text("offsets", offsets, [data], validity, 0, rows, on_pool, held)


@pytest.mark.parametrize("kind", [pa.string(), pa.large_string()])
def test_an_empty_column_without_offsets_is_an_empty_column(kind):
    # Arrow lets an array of no rows hold an empty offsets buffer (no offset
    # at all): it is read as no rows, as one holding its single 0 is.
    column = pa.Array.from_buffers(kind, 0, [None, pa.py_buffer(b""), pa.py_buffer(b"")])
    column.validate(full=True)
    g = _intake.group(column)
    assert g.symbols == [] and len(g.codes) == 0 and len(g.counts) == 0 and g.null == -1 and g.order() is None
    table = pa.table({"symbol": column, **{c: pa.array([], pa.float64()) for c in ("open", "high", "low", "close")},
                      "time": pa.array([], pa.int64())})
    assert za.feature_histories(SPEC, table).num_rows == 0
    assert za.last_vectors(SPEC, table).symbols == []


@pytest.mark.parametrize("layout", ["turns", "turns with gaps", "runs of 32"])
@pytest.mark.parametrize("kind", [pa.string(), pa.string_view()])
def test_many_symbols_are_grouped_as_the_dictionary_encoding_groups_them(layout, kind):
    # Many symbols taking turns (the column read as one part, each row taken
    # for the row a turn before it, the sort in ranges on the pool), the same
    # with symbols missing from some turns, and runs of a few rows (read in
    # parts whose many symbols join on the pool).
    n, k = 3 << 18, 30_000
    rng = np.random.default_rng(3)
    codes = {
        "turns": np.arange(n) % k,
        "turns with gaps": (np.arange(n) % k)[rng.random(n) > 0.01],
        "runs of 32": np.arange(n) // 32,
    }[layout]
    # Long names past a view's inline bytes for some symbols.
    names = np.array([f"S{i:06d}" if i % 3 else f"a-long-symbol-name-{i:06d}" for i in range(codes.max() + 1)],
                     dtype=object)
    column = pa.array(names[codes], kind)
    g, whole = _intake.group(column), _intake.group(column, on_pool=False)
    encoded = pa.compute.dictionary_encode(column.cast(pa.string()))
    assert g.symbols == whole.symbols == encoded.dictionary.to_pylist()
    np.testing.assert_array_equal(g.codes, encoded.indices.to_numpy())
    np.testing.assert_array_equal(g.counts, np.bincount(g.codes, minlength=len(g.symbols)))
    order = g.order()
    if layout == "runs of 32":
        assert order is None
    else:
        np.testing.assert_array_equal(order, np.argsort(g.codes, kind="stable"))
        np.testing.assert_array_equal(g.places(order)[order], np.arange(len(codes)))
        np.testing.assert_array_equal(whole.order(), order)


@pytest.mark.parametrize("swap", [None, 5, 75_000, 100_000, 150_000, 200_000, 299_995])
def test_rows_of_many_symbols_read_as_one_part_are_sorted_only_where_a_code_falls(swap):
    # As many symbols as a fifth of the rows, read as one part, their codes
    # then scanned for a fall in ranges on the pool: runs of five rows are
    # together already, and the last row of a run swapped with the first of
    # the next (at the ranges' bounds too) makes the one fall that asks for
    # the stable reorder.
    n = 300_000
    codes = np.arange(n) // 5
    if swap is not None:
        codes[[swap - 1, swap]] = codes[[swap, swap - 1]]
    column = pa.array([f"S{c:06d}" for c in codes], pa.string())
    g = _intake.group(column)
    encoded = pa.compute.dictionary_encode(column)
    assert g.symbols == encoded.dictionary.to_pylist()
    np.testing.assert_array_equal(g.codes, encoded.indices.to_numpy())
    order = g.order()
    if swap is None:
        assert order is None
    else:
        assert (np.diff(g.codes) < 0).sum() == 1
        np.testing.assert_array_equal(order, np.argsort(g.codes, kind="stable"))


@pytest.mark.parametrize("kind", ["Int64", "Int32", "Datetime"])
def test_a_polars_frame_in_time_order_gives_its_own_times_grouped(kind):
    pl = pytest.importorskip("polars")
    frame = pl.from_pandas(frame_in_time_order())
    if kind == "Int32":
        frame = frame.with_columns((pl.col("time") // 60_000).cast(pl.Int32))
    elif kind == "Datetime":
        frame = frame.with_columns(pl.col("time").cast(pl.Datetime("ms")).dt.cast_time_unit("us")
                                   .dt.replace_time_zone("America/New_York"))
    want = frame.sort("symbol", maintain_order=True)
    want = want.with_columns(pl.col("symbol").cast(pl.Enum(frame["symbol"].unique(maintain_order=True))))
    want = want.sort("symbol", maintain_order=True).with_columns(pl.col("symbol").cast(pl.String))
    for data in (frame, frame.to_arrow()):
        got = za.feature_histories(SPEC, data, with_ready=True)
        got = got if isinstance(got, pl.DataFrame) else pl.from_arrow(got)
        ref = za.feature_histories(SPEC, want, with_ready=True)
        assert got.schema == ref.schema and got["time"].dtype == frame["time"].dtype
        assert got.select("symbol", "time").equals(want.select("symbol", "time"))
        np.testing.assert_array_equal(bits(got.select(KEYS).to_numpy()), bits(ref.select(KEYS).to_numpy()))
        assert got["ready"].equals(ref["ready"])
    # Rows grouped already: the results' symbols and times are the frame's own.
    assert ref.select("symbol", "time").equals(want.select("symbol", "time"))
    table = want.to_arrow()
    table = table.cast(table.schema.set(table.schema.get_field_index("symbol"), pa.field("symbol", pa.string())))
    assert za.feature_histories(SPEC, table).select(["symbol", "time"]).equals(table.select(["symbol", "time"]))


@pytest.mark.parametrize("row", [1, 2, 7, 8, 9, 1023, 1024, 1025, 1031, 2046, 2047])
def test_a_long_series_names_its_first_time_that_goes_back(row):
    # Rows about the edges of the check's vectors and runs: every face names
    # the first row whose time is before the one before it.
    from zorvik_revevo import indicators

    n = 2048
    time = 1_000 * np.arange(n, dtype=np.int64)
    time[row] = time[row - 1] - 1
    time[row + 5:] -= 10 ** 9  # a later drop, not the first
    close = np.linspace(1.0, 2.0, n)
    text = (f"column 'time', row {row}: time {time[row]} is before the row before it ({time[row - 1]}); "
            "pass order='sort' to step each symbol's rows in time order")
    with pytest.raises(za.RefusedValueError) as e:
        za.feature_history(SPEC, time, close, close, close, close, close)
    assert str(e.value) == f"series: {text}"
    with pytest.raises(za.RefusedValueError) as e:
        indicators.Sma(close, 5, time=time)
    assert str(e.value) == f"Sma: {text}"
    assert _native_arrays.first_back(time, np.array([0, n], dtype=np.int64)) == row
    time[row] = time[row - 1]  # an equal time is no drop
    assert _native_arrays.first_back(time[: row + 5], np.array([0, row + 5], dtype=np.int64)) == -1


@pytest.mark.parametrize("name", ["Sma", "Atr"])  # the closes' pass, and the whole bars' checks
@pytest.mark.parametrize("row", [1, 511, 512, 513, 1500])
@pytest.mark.parametrize("also", ["nothing", "a NaN close before it", "an out of the wrong shape", "a skipped row"])
def test_a_time_that_goes_back_is_refused_ahead_of_every_other_fault(name, row, also):
    # The times are compared block by block as the rows are stepped: a NaN
    # met in an earlier block, or a bad `out` refused before any step, still
    # gives way to the first time that goes back, wherever it lies (a block's
    # first row is compared with the last of the block before). Skipping, a
    # time is compared with the row before it even where that row is no step.
    from zorvik_revevo import indicators

    n = 2048
    time = 1_000 * np.arange(n, dtype=np.int64)
    time[row] = time[row - 1] - 1
    close = np.linspace(1.0, 2.0, n)
    open_, high, low, volume = close.copy(), close + 1, close - 1, np.ones(n)
    missing = "refuse"
    if also == "a NaN close before it":
        close[row // 2] = np.nan
    if also == "a skipped row":
        close[row] = np.nan
        missing = "skip"
    out = np.empty((n, 2)) if also == "an out of the wrong shape" else None
    spec = {"features": [{"kind": "indicator", "name": name, "params": [5]}]}
    text = (f"column 'time', row {row}: time {time[row]} is before the row before it ({time[row - 1]}); "
            "pass order='sort' to step each symbol's rows in time order")
    with pytest.raises(za.RefusedValueError) as e:
        za.feature_history(spec, time, open_, high, low, close, volume, out=out, missing=missing)
    assert str(e.value) == f"series: {text}"
    call = getattr(indicators, name)
    with pytest.raises(za.RefusedValueError) as e:
        if name == "Sma":
            call(close, 5, time=time, missing=missing)
        else:
            call(open_, high, low, close, volume, 5, time=time, missing=missing)
    assert str(e.value) == f"{name}: {text}"
    # In order, the same series is stepped, or refused for its NaN.
    time[row] = time[row - 1]
    if also == "nothing":
        got = za.feature_history(spec, time, open_, high, low, close, volume)
        assert np.array_equal(bits(got.values[:, 0]), bits(call(close, 5) if name == "Sma" else
                                                          call(open_, high, low, close, volume, 5)))
    elif also == "a NaN close before it":
        with pytest.raises(za.RefusedValueError, match=f"column 'close', row {row // 2}: NaN is not a finite"):
            za.feature_history(spec, time, open_, high, low, close, volume)


CHAINED = [("Ema", [5], None), ("Rsi", [4], None), ("MacdIndicator", [3, 6, 2], "histogram"), ("T3", [3, 0.7], None),
           ("Atr", [3], None), ("Adx", [3], "adx")]


@pytest.mark.parametrize("name,params,field", CHAINED, ids=[c[0] for c in CHAINED])
@pytest.mark.parametrize("fault", ["NaN close", "inf high", "high below low", "time goes back", "equal time"])
@pytest.mark.parametrize("row", [511, 512, 513, 1023, 1024, 1536, 1599])
def test_a_block_checked_in_the_steps_before_it_reads_as_one_checked_alone(name, params, field, fault, row):
    # A lone type bound by its recurrence checks each block's inputs in the
    # loop of the block before's steps; a fault found there sends the block
    # through the checks of its own. Its column, flags and refusal are those
    # of the same feature beside a second (whose blocks are each checked by
    # a pass of their own), about the blocks' edges and in a last short block.
    from zorvik_revevo import indicators

    n = 1600
    rng = np.random.default_rng(row)
    time = 60_000 * np.arange(n, dtype=np.int64)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    open_, high, low, volume = close + 0.25, close + 1, close - 1, rng.uniform(1, 5, n)
    if fault == "NaN close":
        close[row] = np.nan
    elif fault == "inf high":
        high[row] = np.inf
    elif fault == "high below low":
        high[row] = low[row] - 1
    elif fault == "time goes back":
        time[row] = time[row - 1] - 1
    else:
        time[row] = time[row - 1]
    feature = {"kind": "indicator", "name": name, "params": params, **({"field": field} if field else {})}
    alone = {"features": [feature]}
    beside = {"features": [feature, {"kind": "indicator", "name": "Sma", "params": [3]}]}
    cols = (time, open_, high, low, close, volume)

    def run(spec):
        try:
            got = za.feature_history(spec, *cols)
        except za.RefusedValueError as e:
            return str(e)
        return bits(got.values[:, 0]), got.ready

    want, got = run(beside), run(alone)
    if isinstance(want, str):
        assert got == want
        return
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    # The one-call function steps the same way.
    info = indicators.describe(name)
    inputs = {"time": time, "open": open_, "high": high, "low": low, "close": close, "volume": volume}
    result = getattr(indicators, name)(*[inputs[k] for k in info.columns], *params, time=time)
    column = getattr(result, field) if field else result
    np.testing.assert_array_equal(bits(np.asarray(column)), want[0])


def chained_bars(n, seed, volume=True):
    rng = np.random.default_rng(seed)
    time = 60_000 * np.arange(n, dtype=np.int64)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    return {"time": time, "open": close + 0.25, "high": close + 1, "low": close - 1, "close": close,
            "volume": rng.uniform(1, 5, n) if volume else None}


def with_faults(cols, faults):
    """The columns with each (row, fault) made: the bars failing the bar's
    checks are stepped past, equal times are in order, the rest refused."""
    c = {k: None if v is None else v.copy() for k, v in cols.items()}
    for row, fault in faults:
        if fault == "high below low":
            c["high"][row] = c["low"][row] - 1
        elif fault == "low above open":
            c["low"][row] = c["open"][row] + 0.1
        elif fault == "negative volume" and c["volume"] is not None:
            c["volume"][row] = -1.0
        elif fault == "signed zeros":
            c["open"][row], c["high"][row], c["low"][row], c["close"][row] = 0.0, 1.0, -0.0, -0.0
        elif fault == "subnormal":
            c["open"][row], c["high"][row], c["low"][row], c["close"][row] = 5e-324, 1e-300, 0.0, 5e-324
        elif fault == "equal time":
            c["time"][row] = c["time"][row - 1]
        elif fault == "time goes back":
            c["time"][row] = c["time"][row - 1] - 1
        elif fault == "NaN close":
            c["close"][row] = np.nan
        elif fault == "-inf low":
            c["low"][row] = -np.inf
    return c


def column_or_refusal(spec, cols, **kwargs):
    try:
        got = za.feature_history(spec, *cols.values(), **kwargs)
    except za.RefusedValueError as e:
        return str(e)
    return bits(got.values[:, 0]).tolist(), got.ready.tolist()


def with_second_slot(feature):
    # A second indicator: each block's inputs then checked in a pass of their own.
    return {"features": [feature, {"kind": "indicator", "name": "Sma", "params": [3]}]}


EDGES = [0, 511, 512, 1023, 1024, 1535, 1536]
FAULT_SETS = [
    ("several in one block", 1600, [(512, "high below low"), (600, "negative volume"), (1023, "low above open")]),
    ("each block's first and last rows", 1537, [(r, "high below low") for r in EDGES]),
    ("the block after one that failed", 1600, [(1000, "low above open"), (1024, "high below low"),
                                               (1536, "negative volume")]),
    ("a refusal after a failed block", 1600, [(700, "high below low"), (1030, "NaN close")]),
    ("a refusal at a block's first row", 1600, [(600, "high below low"), (1024, "-inf low")]),
    ("equal times, then one going back", 1600, [(512, "equal time"), (513, "equal time"), (1100, "time goes back")]),
    ("signed zeros and subnormals", 1025, [(511, "signed zeros"), (512, "subnormal"), (1024, "signed zeros")]),
]


@pytest.mark.parametrize("name,params,field", CHAINED, ids=[c[0] for c in CHAINED])
@pytest.mark.parametrize("n,faults", [c[1:] for c in FAULT_SETS], ids=[c[0] for c in FAULT_SETS])
@pytest.mark.parametrize("volume", [True, False], ids=["volume", "no volume"])
def test_several_faults_about_blocks_checked_ahead_read_as_blocks_checked_alone(name, params, field, n, faults,
                                                                                volume):
    # Several faults in a block, on the blocks' first and last rows, in the
    # block after one whose checks failed: the column, flags and refusal of
    # a lone chained type are those of the same feature beside a second; the
    # one-call function, whose rows carry no time, steps the same column.
    from zorvik_revevo import indicators

    cols = with_faults(chained_bars(n, n + len(faults), volume), faults)
    feature = {"kind": "indicator", "name": name, "params": params, **({"field": field} if field else {})}
    want = column_or_refusal(with_second_slot(feature), cols)
    assert column_or_refusal({"features": [feature]}, cols) == want
    if isinstance(want, str):
        return
    info = indicators.describe(name)
    inputs = {k: np.ones(n) if v is None else v for k, v in cols.items()}
    result = getattr(indicators, name)(*[inputs[k] for k in info.columns], *params)
    assert bits(getattr(result, field) if field else result).tolist() == want[0]


@pytest.mark.parametrize("name,params,field", CHAINED, ids=[c[0] for c in CHAINED])
def test_symbols_of_many_lengths_sharing_one_runs_storage_read_as_checked_alone(name, params, field):
    # Enough symbols that each run of the call steps several, one after
    # another in the same storage: a long one, then a few rows, then blocks
    # of other lengths, each with bars stepped past about the blocks' edges.
    lengths = [1100, 3, 700, 1, 513, 1025, 512, 511, 1537]
    data = {}
    for i in range(140):
        n = lengths[i % len(lengths)]
        faults = [(r, ["high below low", "negative volume", "equal time"][(i + r) % 3]) for r in EDGES[1:] if r < n]
        data[f"S{i}"] = {k: v for k, v in with_faults(chained_bars(n, i), faults).items() if v is not None}
    data["S9"]["close"][600] = np.nan  # skipped: that symbol's rows close up
    feature = {"kind": "indicator", "name": name, "params": params, **({"field": field} if field else {})}
    alone = za.feature_histories({"features": [feature]}, data, missing="skip")
    beside = za.feature_histories(with_second_slot(feature), data, missing="skip")
    for symbol, want in beside.items():
        np.testing.assert_array_equal(bits(alone[symbol].values[:, 0]), bits(want.values[:, 0]), err_msg=symbol)
        np.testing.assert_array_equal(alone[symbol].ready, want.ready, err_msg=symbol)


@pytest.mark.parametrize("kind", ["string", "large_string", "string_view"])
def test_names_held_as_one_text_read_as_the_list_of_their_str(kind):
    # Asked for, a string column's names are held as one text, each str made
    # where it is read: the sequence reads, compares, prints and pickles as
    # the list of their str; a name that is not ASCII gives that list itself.
    import collections.abc
    import pickle

    words = ["b", "", "a-symbol-past-twelve-bytes", "abcdefghijkl", "a"]
    column = pa.array([words[i] for i in (0, 1, 0, 2, 3, 4, 2)], getattr(pa, kind)())
    names = _intake.group(column, held=True).symbols
    assert type(names) is _native_arrays.Names and isinstance(names, collections.abc.Sequence)
    assert len(names) == 5 and bool(names) and list(names) == words
    assert (names[0], names[-1], names[2]) == ("b", "a", "a-symbol-past-twelve-bytes")
    assert names == words and not names != words and names != words[:-1] and names < [*words, "z"]
    assert names == _intake.group(column, held=True).symbols
    assert repr(names) == repr(words) and pickle.loads(pickle.dumps(names)) == words
    with pytest.raises(IndexError):
        names[5]
    with pytest.raises(TypeError, match="unhashable"):
        hash(names)
    assert type(_intake.group(pa.array(["b", "é"], getattr(pa, kind)()), held=True).symbols) is list


def test_names_held_as_one_text_slice_as_a_list_and_are_made_only_by_the_grouping():
    # A Sequence slices: a slice is the list of those str, as the list's own
    # slice; and the type made from Python held no text (its len() crashed).
    words = ["b", "", "a-symbol-past-twelve-bytes", "abcdefghijkl", "a"]
    names = _intake.group(pa.array(words + ["b"]), held=True).symbols
    for cut in (slice(1, 3), slice(None, None, -1), slice(-2, None), slice(None, None, 2), slice(4, 1, -2),
                slice(7, 9), slice(-9, 2)):
        assert names[cut] == words[cut], cut
    assert names[True] == "" and names[np.int64(-5)] == "b"
    for bad, error in (("1", TypeError), (1.0, TypeError), (None, TypeError), (-6, IndexError), (2**70, IndexError)):
        with pytest.raises(error):
            names[bad]
    with pytest.raises(TypeError):
        type(names)()


@pytest.mark.parametrize("kind", ["pandas", "arrow", "polars"])
def test_results_of_names_held_as_one_text_name_the_symbols(kind):
    # A polars or Arrow result holds its names as one text: a refusal still
    # names the symbol and its row, and the Revevo kept holds each symbol's
    # state by its name, as the pandas frame's results do.
    pl = pytest.importorskip("polars")
    symbols = ("BB", "a-symbol-past-twelve-bytes", "A")
    frame = frame_in_time_order(symbols=symbols, steps=8)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    data = {"pandas": frame, "arrow": table, "polars": pl.from_arrow(table)}[kind]
    _, revevo = za.feature_histories(SPEC, data, with_revevo=True)
    want = za.last_vectors(SPEC, frame)
    for i, symbol in enumerate(symbols):
        reply = json.loads(revevo.command(json.dumps({"cmd": "vector", "symbol": symbol})))
        assert reply["symbol"] == symbol and reply["ready"]
        assert reply["values"] == [round(v, 8) for v in want.values[i]]
    bad = frame.copy()
    bad.loc[13, "close"] = np.inf  # the second symbol's row 4
    table = pa.Table.from_pandas(bad, preserve_index=False)
    data = {"pandas": bad, "arrow": table, "polars": pl.from_arrow(table)}[kind]
    with pytest.raises(ValueError, match=r"^a-symbol-past-twelve-bytes: column 'close', row 4: inf is not a finite"):
        za.feature_histories(SPEC, data)
