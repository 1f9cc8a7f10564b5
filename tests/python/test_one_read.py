"""One read of the data: every input kind the faces take (a mapping of symbol to
columns, a long numpy mapping, pandas, polars, Arrow and Arrow producers; rows
grouped by symbol and interleaved; every side feed; each missing-bar policy)
gives the same values through every face (`arrays.feature_histories`,
`arrays.last_vectors`, `live.Stream.step` in one call and in several,
`ray.ShardedStream` on one and two shards, the Dask face), bit for bit, as the
mapping of numpy columns through `feature_histories`; and every malformed input
gets the same refusal class and text from every face. A case that fails today
is marked xfail (strict), naming the fault: each fix flips its cases."""

import contextlib
import itertools
import re

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")

from conftest import symbol_values  # noqa: E402
from test_arrays import market  # noqa: E402
from zorvik_revevo import arrays as za  # noqa: E402
from zorvik_revevo import indicators  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

N = 6
CHUNKS = ((0, 2), (2, 4), (4, 6))  # the rows of each call when a stream steps them in several
BASE = ("time", "open", "high", "low", "close", "volume")
LISTS = {"trades": ("price", "size", "side", "timestamp"), "books.bids": ("price", "size"),
         "books.asks": ("price", "size"), "sections": ("change", "volume", "new_high", "new_low")}


def feature(name, *params):
    return {"kind": "indicator", "name": name, "params": list(params)}


SPECS = {
    # Obv reads the volume, Sma the close alone; a price feature reads its field.
    "base": {"features": [{"kind": "price", "field": "close"}, feature("Sma", 3), feature("Obv"),
                          feature("Atr", 2)]},
    # ... and one type reading each side feed.
    "feeds": {"features": [{"kind": "price", "field": "close"}, feature("Obv"), feature("PearsonCorrelation", 3),
                           feature("LongShortRatio"), feature("Microprice"), feature("CumulativeVolumeDelta"),
                           feature("AdvanceDecline"), feature("KylesLambda", 2)]},
}


# --- the data ----------------------------------------------------------------------------------


def symbol_columns(feeds, holes, seed=0):
    """Each symbol's columns as flat numpy arrays (list feeds as offsets and
    item columns). With `holes`: A misses its close at row 2, B its volume at
    row 4, C every bar from row 2 on, and D every bar."""
    names = "ABCD" if holes else "ABC"
    out = {}
    for i, s in enumerate(names):
        cols = market(N, seed=seed + 31 + i)
        out[s] = {k: v for k, v in cols.items() if feeds or k in BASE}
    if holes:
        out["A"]["close"][2] = np.nan
        out["B"]["volume"][4] = np.nan
        out["C"]["close"][2:] = np.nan
        out["D"]["close"][:] = np.nan
    return out


DATA = {
    "clean": (False, False, "refuse"),
    "holes": (False, True, "skip"),
    "feeds": (True, False, "refuse"),
    "feeds+holes": (True, True, "skip"),
}


def spec_of(data):
    return SPECS["feeds" if DATA[data][0] else "base"]


def kept_rows(cols, missing):
    """The rows that are steps of the symbol: all, or those without a missing price or volume."""
    if missing == "refuse":
        return np.ones(len(cols["time"]), dtype=bool)
    return np.logical_and.reduce([np.isfinite(cols[k]) for k in BASE[1:] if k in cols])


def sliced(per_symbol, a, b):
    """Rows a .. b - 1 of every symbol (list feeds' offsets rebased to their own items)."""
    out = {}
    for s, cols in per_symbol.items():
        part = {}
        for name, col in cols.items():
            prefix = name.rsplit(".", 1)[0]
            if name.endswith(".offsets"):
                part[name] = col[a:b + 1] - col[a]
            elif prefix in LISTS and name != "sections.timestamp":
                o = cols[f"{prefix}.offsets"]
                part[name] = col[o[a]:o[b]]
            else:
                part[name] = col[a:b]
        out[s] = part
    return out


def row_order(per_symbol, layout):
    """(symbol, step) of each row of a long table: grouped by symbol, or in time order."""
    rows = [(s, t) for s, cols in per_symbol.items() for t in range(len(cols["time"]))]
    if layout == "interleaved":
        rows.sort(key=lambda r: per_symbol[r[0]]["time"][r[1]])  # stable: the symbols in turn
    return rows


def long_columns(per_symbol, layout):
    """One long numpy mapping: a symbol column, the per-step columns, and each
    list feed's offsets (rows + 1) and items, in the rows' order."""
    rows = row_order(per_symbol, layout)
    first = next(iter(per_symbol.values()))
    out = {"symbol": np.array([s for s, _ in rows])}
    for name in first:
        prefix = name.rsplit(".", 1)[0]
        if prefix in LISTS and name != "sections.timestamp":
            continue
        out[name] = np.array([per_symbol[s][name][t] for s, t in rows], dtype=first[name].dtype)
    for prefix, fields in LISTS.items():
        if f"{prefix}.offsets" not in first:
            continue
        spans = [per_symbol[s][f"{prefix}.offsets"][t:t + 2] for s, t in rows]
        counts = np.array([b - a for a, b in spans], dtype=np.int64)
        out[f"{prefix}.offsets"] = np.concatenate([[0], np.cumsum(counts)]).astype(np.int64)
        for f in fields:
            parts = [per_symbol[s][f"{prefix}.{f}"][a:b] for (s, _), (a, b) in zip(rows, spans)]
            out[f"{prefix}.{f}"] = np.concatenate(parts)
    return out


def arrow_columns(cols):
    """A symbol's (or a long mapping's) columns as Arrow arrays: list<struct> columns for the list feeds."""
    out = {}
    for name, col in cols.items():
        prefix = name.rsplit(".", 1)[0]
        if prefix in LISTS and name != "sections.timestamp":
            continue
        out[name] = pa.array(col)
    for prefix, fields in LISTS.items():
        if f"{prefix}.offsets" in cols:
            items = pa.StructArray.from_arrays([pa.array(cols[f"{prefix}.{f}"]) for f in fields], names=list(fields))
            out[prefix] = pa.ListArray.from_arrays(pa.array(cols[f"{prefix}.offsets"].astype(np.int32)), items)
    return out


def nested(cols):
    """A symbol's columns with the side feeds as nested mappings."""
    out = {k: v for k, v in cols.items() if k in BASE or k in ("reference", "sections.timestamp")}
    derivs = {k.split(".", 1)[1]: v for k, v in cols.items() if k.startswith("derivs.")}
    if derivs:
        out["derivs"] = derivs
    for prefix, fields in LISTS.items():
        if f"{prefix}.offsets" in cols:
            feed = {f: cols[f"{prefix}.{f}"] for f in ("offsets", *fields)}
            if prefix.startswith("books."):
                out.setdefault("books", {})[prefix.split(".")[1]] = feed
            else:
                out[prefix] = feed
    return out


class CStream:
    """An object that hands out its table through the Arrow C stream interface alone."""

    def __init__(self, table):
        self._table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self._table.__arrow_c_stream__(requested_schema)


def arrow_long(per_symbol, layout):
    return pa.table(arrow_columns(long_columns(per_symbol, layout)))


def with_symbols(table, column):
    return table.set_column(table.column_names.index("symbol"), "symbol", column)


def polars_long(per_symbol, layout, dtype=None):
    frame = pl.from_arrow(arrow_long(per_symbol, layout))
    if dtype is not None:
        frame = frame.with_columns(pl.col("symbol").cast(dtype))
    return frame


def pandas_long(per_symbol, layout):
    return arrow_long(per_symbol, layout).to_pandas()


def with_column(data, name, value):
    return {**data, name: value}


def sides_as_text(per_symbol):
    """The trades' sides as "buy" and "sell" (where they are numbers)."""
    return {s: with_column(c, "trades.side", np.where(c["trades.side"] == 1, "sell", "buy"))
            if c["trades.side"].dtype.kind == "u" else c for s, c in per_symbol.items()}


def nulls(table):
    """The table with each NaN of a float column as a null."""
    for i, name in enumerate(table.column_names):
        column = table.column(i)
        if pa.types.is_floating(column.type):
            values = column.to_numpy()
            table = table.set_column(i, name, pa.array(values, mask=np.isnan(values)))
    return table


# Each input kind: a function of (the symbols' columns, layout) giving what a
# face is called with; a mapping of symbol to columns has no layout.
MAPPING_KINDS = {
    "map numpy": lambda ps: ps,
    "map nested": lambda ps: {s: nested(c) for s, c in ps.items()},
    "map pandas Series column": lambda ps: {s: with_column(c, "close", pd.Series(c["close"])) for s, c in ps.items()},
    "map Arrow array column": lambda ps: {s: with_column(c, "close", pa.array(c["close"])) for s, c in ps.items()},
    "map polars Series column": lambda ps: {s: with_column(c, "close", pl.Series(c["close"])) for s, c in ps.items()},
    "map pandas": lambda ps: {s: pd.DataFrame({k: v for k, v in c.items() if k in BASE}) for s, c in ps.items()},
    "map polars": lambda ps: {s: pl.from_arrow(pa.table(arrow_columns(c))) for s, c in ps.items()},
    "map Arrow": lambda ps: {s: pa.table(arrow_columns(c)) for s, c in ps.items()},
    "map C stream": lambda ps: {s: CStream(pa.table(arrow_columns(c))) for s, c in ps.items()},
    "map bytes keys": lambda ps: {s.encode(): c for s, c in ps.items()},
}
LONG_KINDS = {
    "long numpy": long_columns,
    "long numpy object": lambda ps, lay: with_column(long_columns(ps, lay), "symbol",
                                                     long_columns(ps, lay)["symbol"].astype(object)),
    "long numpy bytes": lambda ps, lay: with_column(long_columns(ps, lay), "symbol",
                                                    long_columns(ps, lay)["symbol"].astype("S")),
    "long numpy + Series column": lambda ps, lay: with_column(long_columns(ps, lay), "close",
                                                              pd.Series(long_columns(ps, lay)["close"])),
    "long numpy + Arrow column": lambda ps, lay: with_column(long_columns(ps, lay), "close",
                                                             pa.array(long_columns(ps, lay)["close"])),
    "pandas": pandas_long,
    "pandas Categorical": lambda ps, lay: pandas_long(ps, lay).astype({"symbol": "category"}),
    "pandas by symbol": lambda ps, lay: pandas_long(ps, lay).set_index("symbol"),
    "pandas DatetimeIndex": lambda ps, lay: pandas_long(ps, lay).set_index(
        pd.to_datetime(long_columns(ps, lay)["time"], unit="ms")).drop(columns="time"),
    "polars": polars_long,
    "polars lazy": lambda ps, lay: polars_long(ps, lay).lazy(),
    "polars Categorical": lambda ps, lay: polars_long(ps, lay, pl.Categorical),
    "polars Enum": lambda ps, lay: polars_long(ps, lay, pl.Enum(sorted(ps))),
    "polars Binary": lambda ps, lay: polars_long(ps, lay, pl.Binary),
    "polars to Arrow (string view)": lambda ps, lay: polars_long(ps, lay).to_arrow(),
    "Arrow": arrow_long,
    "Arrow dictionary": lambda ps, lay: with_symbols(arrow_long(ps, lay),
                                                     arrow_long(ps, lay)["symbol"].dictionary_encode()),
    "Arrow binary": lambda ps, lay: with_symbols(arrow_long(ps, lay),
                                                 arrow_long(ps, lay)["symbol"].cast(pa.binary())),
    "Arrow nulls for NaN": lambda ps, lay: nulls(arrow_long(ps, lay)),
    "RecordBatch": lambda ps, lay: arrow_long(ps, lay).to_batches()[0],
    "RecordBatchReader": lambda ps, lay: pa.RecordBatchReader.from_batches(
        arrow_long(ps, lay).schema, arrow_long(ps, lay).to_batches(max_chunksize=5)),
    "C stream": lambda ps, lay: CStream(arrow_long(ps, lay)),
    "long numpy, sides as text": lambda ps, lay: long_columns(sides_as_text(ps), lay),
    "Arrow, sides as text": lambda ps, lay: arrow_long(sides_as_text(ps), lay),
    "polars, sides as text": lambda ps, lay: polars_long(sides_as_text(ps), lay),
}

# The kinds that carry every side feed (the others are read with the candles alone).
FEED_ONLY_KINDS = {"long numpy, sides as text", "Arrow, sides as text", "polars, sides as text"}
FEED_KINDS = {"map numpy", "map nested", "map Arrow", "map polars", "long numpy", "pandas", "polars", "Arrow",
              "RecordBatchReader", *FEED_ONLY_KINDS}
PANDAS_KINDS = {"pandas", "pandas Categorical", "pandas by symbol", "pandas DatetimeIndex"}
# Ray is slow to start: the sharded stream reads a few kinds of each family.
RAY_KINDS = {"map numpy", "long numpy", "pandas", "polars lazy", "polars Categorical", "Arrow", "RecordBatchReader",
             "long numpy bytes"}


def build(kind, layout, per_symbol):
    return MAPPING_KINDS[kind](per_symbol) if layout is None else LONG_KINDS[kind](per_symbol, layout)


# --- what each face gives ------------------------------------------------------------------------


def bits(values):
    values = np.ascontiguousarray(values, dtype=np.float64)
    nan = np.isnan(values)
    return nan, np.where(nan, 0, values.view(np.uint64))


def assert_bits(got, want, what):
    assert got.shape == want.shape, what
    for a, b in zip(bits(got), bits(want)):
        np.testing.assert_array_equal(a, b, err_msg=what)


def history_symbols(got):
    if isinstance(got, dict):
        return list(got)
    if isinstance(got, pd.DataFrame):
        return list(dict.fromkeys(got.index.get_level_values(0)))
    if isinstance(got, pl.DataFrame):
        return got["symbol"].unique(maintain_order=True).to_list()
    return list(dict.fromkeys(got["symbol"].to_pylist()))


class Want:
    """What every face should give for some symbols' columns, from the mapping of
    numpy columns through `feature_histories`."""

    def __init__(self, spec, per_symbol, missing):
        self.histories = za.feature_histories(spec, per_symbol, missing=missing)
        self.kept = {s: kept_rows(c, missing) for s, c in per_symbol.items()}
        self.times = {s: c["time"] for s, c in per_symbol.items()}

    def assert_histories(self, got):
        assert history_symbols(got) == list(self.histories)
        for s, h in self.histories.items():
            assert_bits(symbol_values(got, s), h.values, s)

    def assert_last(self, got, a=0, b=N, stepped=False, rename=str):
        """`got` (a LastVectors) holds each symbol's vector after row b - 1: every
        symbol (the array face's), or (`stepped`: a stream's) those stepped by
        rows a .. b - 1 (a symbol whose rows there are all missing bars is no
        stepped symbol), with their last bar's time and their step count."""
        names = [s for s in self.histories if not stepped or self.kept[s][a:b].any()]
        assert sorted(got.symbols) == sorted(rename(s) for s in names)
        at = {s: i for i, s in enumerate(got.symbols)}
        for s in names:
            h, i = self.histories[s], at[rename(s)]
            assert_bits(got.values[i], h.values[b - 1], s)
            assert got.ready[i] == h.ready[b - 1], s
            assert got.warmup[i] == h.warmup, s
            if stepped:
                kept = np.flatnonzero(self.kept[s][:b])
                assert (got.time[i], got.steps[i]) == (self.times[s][kept[-1]], len(kept)), s


@pytest.fixture(scope="module")
def ray_cluster():
    ray = pytest.importorskip("ray")
    pytest.importorskip("zorvik_revevo.ray")
    ray.init(address="local", num_cpus=2, include_dashboard=False, log_to_driver=False)  # never another cluster
    yield ray
    ray.shutdown()


@pytest.fixture(scope="module")
def sharded(ray_cluster):
    """Sharded streams kept for the module, one per (spec, options, shards),
    the last few used alone (each shard is a process); each case steps
    symbols of names of its own into them."""
    from zorvik_revevo.ray import ShardedStream

    made = {}

    def get(spec_name, shards, **options):
        key = (spec_name, shards, *sorted(options.items()))
        stream = made.pop(key, None)
        if stream is None:
            if len(made) >= 4:
                made.pop(next(iter(made))).close()
            stream = ShardedStream(SPECS[spec_name], shards, actor_options={"num_cpus": 0}, **options)
        made[key] = stream  # the last used last
        return stream

    yield get
    for s in made.values():
        s.close()


CASE_NAMES = itertools.count()


def shard_names(shards):
    """A prefix for one case's symbols in the module's sharded streams: on two
    shards, B's shard comes before A's, so a refusal of every symbol names A
    only if the shards' refusals are ordered as one stream orders them."""
    from zorvik_revevo.ray import shard_codes

    for k in itertools.count(next(CASE_NAMES) * 100):
        prefix = f"m{k}~"
        if shards == 1 or shard_codes([prefix + "A", prefix + "B"], 2).tolist() == [1, 0]:
            return lambda s: prefix + s


def dask_face(face, spec, data, **options):
    dask = pytest.importorskip("dask")
    dd = pytest.importorskip("dask.dataframe")
    zd = pytest.importorskip("zorvik_revevo.dask")
    with dask.config.set({"dataframe.convert-string": False, "scheduler": "sync"}):
        frame = dd.from_pandas(data, npartitions=2, sort=False)
        if face == "dask feature_histories":
            return zd.feature_histories(spec, frame, **options).compute()
        return zd.last_vectors(spec, frame, **options)


FACES = ("feature_histories", "last_vectors", "Stream.step", "Stream.step in 3 calls", "ShardedStream 1",
         "ShardedStream 2", "dask feature_histories", "dask last_vectors")


def applies(face, kind, data):
    if face.startswith("dask"):
        return kind in PANDAS_KINDS
    if face.startswith("ShardedStream"):  # each policy and spec once: every shard is a process to start
        return kind in RAY_KINDS and data in ("clean", "feeds+holes")
    return True


# --- the faults known today: (what fails, the fault), checked in order --------------------------

FAULT_BYTES = "bytes symbols are named \"b'A'\", not decoded as UTF-8"
FAULT_REORDERED = "a long numpy mapping's list feeds are reordered as one value per row: refused when rows interleave"
FAULT_TEXT_VIEW = "polars text comes as string_view: regrouping trades of text sides raises ArrowNotImplementedError"
FAULT_TWO_D = "a long numpy mapping with a 2-D column is taken for a mapping of symbol to columns"
BYTES_KINDS = {"map bytes keys", "long numpy bytes", "polars Binary", "Arrow binary"}
VIEW_KINDS = {"polars Categorical", "polars Enum"}


def known_fault(kind, layout, data, face):
    return None


def value_cases():
    out = []
    for data in DATA:
        feeds = DATA[data][0]
        kinds = [(k, None) for k in MAPPING_KINDS]
        kinds += [(k, lay) for k in LONG_KINDS for lay in ("grouped", "interleaved")]
        for (kind, layout), face in itertools.product(kinds, FACES):
            if (feeds and kind not in FEED_KINDS) or (not feeds and kind in FEED_ONLY_KINDS) or \
                    not applies(face, kind, data):
                continue
            reason = known_fault(kind, layout, data, face)
            marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
            name = "-".join(x for x in (kind, layout, data, face) if x)
            out.append(pytest.param(kind, layout, data, face, id=name, marks=marks))
    return out


@contextlib.contextmanager
def briefly(request):
    """A case marked xfail fails with its error's text alone: pytest's
    traceback of the package's frames would take most of this module's time."""
    if request.node.get_closest_marker("xfail") is None:
        yield
        return
    try:
        yield
    except Exception as exc:  # noqa: BLE001 - any error is the case's failure
        pytest.fail(f"{type(exc).__name__}: {exc}", pytrace=False)


@pytest.mark.parametrize("kind,layout,data,face", value_cases())
def test_every_kind_gives_the_same_values_through_every_face(kind, layout, data, face, request):
    with briefly(request):
        same_values(kind, layout, data, face, request)


def same_values(kind, layout, data, face, request):
    feeds, holes, missing = DATA[data]
    spec = spec_of(data)
    per_symbol = symbol_columns(feeds, holes)
    want = Want(spec, per_symbol, missing)
    if face == "feature_histories":
        want.assert_histories(za.feature_histories(spec, build(kind, layout, per_symbol), missing=missing))
    elif face == "last_vectors":
        got = za.last_vectors(spec, build(kind, layout, per_symbol), missing=missing)
        assert got.symbols == list(want.histories)
        want.assert_last(got)
    elif face == "Stream.step":
        stream = Stream(spec)
        want.assert_last(stream.step(build(kind, layout, per_symbol), missing=missing), stepped=True)
        want.assert_last(stream.vectors(), stepped=True)
    elif face == "Stream.step in 3 calls":
        stream = Stream(spec)
        for a, b in CHUNKS:
            got = stream.step(build(kind, layout, sliced(per_symbol, a, b)), missing=missing)
            want.assert_last(got, a, b, stepped=True)
        want.assert_last(stream.vectors(), stepped=True)
    elif face.startswith("ShardedStream"):
        sharded = request.getfixturevalue("sharded")("feeds" if feeds else "base", int(face.split()[-1]),
                                                     missing=missing)
        rename = shard_names(int(face.split()[-1]))
        got = sharded.step(build(kind, layout, {rename(s): c for s, c in per_symbol.items()}))
        want.assert_last(got, stepped=True, rename=rename)
        mine = sharded.vectors()
        pick = [i for i, s in enumerate(mine.symbols) if s.startswith(rename(""))]
        want.assert_last(za.LastVectors([mine.symbols[i] for i in pick], mine.keys, mine.values[pick],
                                        mine.ready[pick], mine.warmup[pick], mine.time[pick], mine.steps[pick]),
                         stepped=True, rename=rename)
    elif face == "dask feature_histories":
        want.assert_histories(dask_face(face, spec, build(kind, layout, per_symbol), missing=missing))
    elif face == "dask last_vectors":
        got = dask_face(face, spec, build(kind, layout, per_symbol), missing=missing)
        assert got.symbols == list(want.histories)
        want.assert_last(got)


# --- malformed inputs: the same refusal from every face ---------------------------------------------


def spoiled(per_symbol, symbol, column, change):
    """The symbols' columns with one column of one symbol changed."""
    out = {s: dict(c) for s, c in per_symbol.items()}
    out[symbol][column] = change(out[symbol][column].copy())
    return out


def at(row, value):
    def change(col):
        col[row] = value
        return col

    return change


def renamed(old, new):
    return lambda ps: {s: {new if k == old else k: v for k, v in c.items()} for s, c in ps.items()}


def each_without(column):
    return lambda ps: {s: {k: v for k, v in c.items() if k != column and not k.startswith(column + ".")}
                       for s, c in ps.items()}


def long_changed(column, change):
    """A built long table (a numpy mapping, a pandas frame) with one column changed."""

    def spoil(data):
        if isinstance(data, pd.DataFrame):
            data = data.copy()
            data[column] = change(data[column].to_numpy().copy())
            return data
        return {**data, column: change(np.asarray(data[column]).copy())}

    return spoil


def arrow_changed(column, values):
    """A built Arrow table or polars frame with one column replaced by an Arrow array made of `values`."""

    def spoil(data):
        table = data.to_arrow() if isinstance(data, pl.DataFrame) else data
        table = table.set_column(table.column_names.index(column), column, values(table.column(column)))
        return pl.from_arrow(table) if isinstance(data, pl.DataFrame) else table

    return spoil


def null_at(row):
    return lambda column: pa.array(column.to_pylist()[:row] + [None] + column.to_pylist()[row + 1:], column.type)


def bad_bytes_at(row):
    return lambda column: pa.array(column.to_pylist()[:row] + [b"\xff"] + column.to_pylist()[row + 1:], pa.binary())


T, V = za.RefusedTypeError, za.RefusedValueError
BEFORE = ("B: column 'time', row 3: time 1700000060000 is before the row before it (1700000120000){}; "
          "pass order='sort' to step each symbol's rows in time order")
STALE = ("B: column 'time', row 3: time 1700000060000 is not after the symbol's last time 1700000120000 "
         "(a bar stepped already? stale=\"skip\" drops such bars)")
like = re.compile
NAN_B = "B: column 'close', row 2: NaN is not a finite number"
FRAME_B = " (frame row 7, time 1700000120000)"  # B's row 2 among the interleaved rows A, B, C, A, B, C, ...
SIDE = "B: column 'trades.side', row 1: side must be 0 (buy) or 1 (sell), not 7"
WORD = "B: column 'trades.side', row 1: side must be 'buy' or 'sell', not 'hold'"


def bad_side(per_symbol):
    return spoiled(per_symbol, "B", "trades.side", at(1, 7))


def bad_word(per_symbol):
    return spoiled(sides_as_text(per_symbol), "B", "trades.side", at(1, "hold"))


class Bad:
    """A malformed input: `kind` and `layout` as for the values; `pre` changes
    the symbols' columns before the input is built, `post` the built input;
    `every`: the symbols after the one named are at fault too; `ray`: the
    sharded streams take it too (each stream of options of its own starts
    processes: a few cases are left to the others); the
    refusal expected: its class and its text (a str, a pattern, or a
    mapping of face group to either, for the groups whose text documentedly
    differs: a stream names a time going backwards as a stale bar, the Dask
    face names a refused row's time alone)."""

    def __init__(self, name, kind, layout, cls, text, pre=None, post=None, spec="base", fault=None, every=False,
                 ray=True, **options):
        self.name, self.kind, self.layout, self.cls, self.text = name, kind, layout, cls, text
        self.pre, self.post, self.spec, self.fault, self.options = pre, post, spec, fault, options
        self.every, self.ray = every, ray

    def data(self, rename=str):
        per_symbol = symbol_columns(self.spec == "feeds", False)
        if self.pre is not None:
            per_symbol = self.pre(per_symbol)
        per_symbol = {rename(s): c for s, c in per_symbol.items()}
        data = build(self.kind, self.layout, per_symbol) if self.kind else [1.0, 2.0, 3.0]
        return self.post(data) if self.post is not None else data

    def expected(self, group):
        text = self.text.get(group, self.text["arrays"]) if isinstance(self.text, dict) else self.text
        return text if isinstance(text, re.Pattern) else like(re.escape(text))


BAD = [
    Bad("no volume where read", "map numpy", None, T, "A: column 'volume' is missing: Obv() reads it",
        pre=each_without("volume"), every=True),
    Bad("no volume where read", "pandas", "interleaved", T, "A: column 'volume' is missing: Obv() reads it",
        pre=each_without("volume"), every=True),
    Bad("volume as vol", "long numpy", "interleaved", T,
        "A: column 'volume' is missing: Obv() reads it (did you mean 'vol'?)", pre=renamed("volume", "vol"),
        every=True),
    Bad("volume as Volume", "pandas", "grouped", T,
        "A: unknown column 'Volume' (names are case-sensitive: did you mean 'volume'?)",
        pre=renamed("volume", "Volume"), every=True),
    Bad("close as Close", "map numpy", None, T,
        "A: unknown column 'Close' (names are case-sensitive: did you mean 'close'?)", pre=renamed("close", "Close"),
        every=True),
    Bad("no close", "map numpy", None, T, "A: column 'close' is missing", pre=each_without("close"), every=True),
    Bad("no close", "Arrow", "interleaved", T, "A: column 'close' is missing", pre=each_without("close"), every=True),
    Bad("null symbol", "pandas", "interleaved", V, "column 'symbol', row 4: a null symbol",
        post=long_changed("symbol", at(4, None))),
    Bad("null symbol", "long numpy object", "interleaved", V, "column 'symbol', row 4: a null symbol",
        post=long_changed("symbol", at(4, None))),
    Bad("null symbol", "Arrow", "interleaved", V, "column 'symbol', row 4: a null symbol",
        post=arrow_changed("symbol", null_at(4))),
    Bad("null symbol", "polars", "grouped", V, "column 'symbol', row 4: a null symbol",
        post=arrow_changed("symbol", null_at(4))),
    Bad("time backwards", "map numpy", None, V, {"arrays": BEFORE.format(""), "stream": STALE},
        pre=lambda ps: spoiled(ps, "B", "time", at(3, ps["B"]["time"][1]))),
    Bad("time backwards", "pandas", "interleaved", V, {"arrays": BEFORE.format(" (frame row 10)"), "stream": STALE,
                                                        "dask": BEFORE.format("")},
        post=long_changed("time", at(10, 1_700_000_060_000))),  # B's row 3 given B's row 1's time
    Bad("short column", "map numpy", None, V, "A: column 'close' has 5 rows where 'time' has 6",
        pre=lambda ps: spoiled(ps, "A", "close", lambda c: c[:-1])),
    Bad("short column", "long numpy", "grouped", V, like(r"(A: )?column 'close' has 17 rows where 'time' has 18"),
        post=long_changed("close", lambda c: c[:-1]), every=True),
    Bad("short column", "long numpy", "interleaved", V, like(r"(A: )?column 'close' has 17 rows where 'time' has 18"),
        post=long_changed("close", lambda c: c[:-1]), every=True),
    Bad("2-D column", "map numpy", None, V, "A: column 'close' must be 1-D, not of shape (6, 2)",
        pre=lambda ps: spoiled(ps, "A", "close", lambda c: np.stack([c, c], 1))),
    Bad("2-D column", "long numpy", "grouped", V, like(r"(A: )?column 'close' must be 1-D, not of shape \(18, 2\)"),
        post=long_changed("close", lambda c: np.stack([c, c], 1)), every=True),
    Bad("2-D column", "long numpy", "interleaved", V, like(r"(A: )?column 'close' must be 1-D, not of shape \(18, 2\)"),
        post=long_changed("close", lambda c: np.stack([c, c], 1)), every=True),
    Bad("wrong dtype", "map numpy", None, T, "A: column 'close' has dtype <U32; float64 is needed",
        pre=lambda ps: spoiled(ps, "A", "close", lambda c: c.astype(str))),
    Bad("wrong dtype", "pandas", "interleaved", T, "A: column 'close' has dtype object; float64 is needed",
        post=long_changed("close", lambda c: c.astype(str).astype(object)), every=True),
    Bad("wrong dtype", "Arrow", "interleaved", T, "A: column 'close' has dtype string; float64 is needed",
        post=arrow_changed("close", lambda c: c.cast(pa.string())), every=True),
    Bad("wrong dtype", "polars", "grouped", T, "A: column 'close' has dtype String; float64 is needed",
        post=arrow_changed("close", lambda c: c.cast(pa.string())), every=True),
    Bad("unknown column", "map numpy", None, T, "A: unknown column 'closee'",
        pre=lambda ps: {s: {**c, "closee": c["close"]} for s, c in ps.items()}, every=True),
    Bad("unknown side-feed column", "long numpy", "interleaved", T, "A: unknown column 'trades.prise'",
        post=lambda d: {**d, "trades.prise": d["close"]}, every=True),
    Bad("unknown side-feed column", "Arrow", "grouped", T, "A: unknown column 'trades.prise'",
        post=lambda d: d.append_column("trades.prise", d["close"]), every=True),
    Bad("no symbol column", "pandas", "interleaved", T, "the frame has no symbol column 'ticker'",
        symbol_column="ticker"),
    Bad("no symbol column", "Arrow", "interleaved", T, "the table has no symbol column 'ticker'",
        symbol_column="ticker"),
    Bad("no symbol column", "polars", "interleaved", T, "the table has no symbol column 'ticker'",
        symbol_column="ticker"),
    Bad("no symbol column", "long numpy", "interleaved", T, like(r"the \w+ has no symbol column 'ticker'"),
        symbol_column="ticker"),
    Bad("symbol column by case", "pandas", "grouped", T,
        "the frame has no symbol column 'Symbol' (names are case-sensitive: did you mean 'symbol'?)",
        symbol_column="Symbol", ray=False),
    Bad("NaN close", "map numpy", None, V, NAN_B,
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.nan))),
    Bad("NaN close", "pandas", "interleaved", V, {"arrays": NAN_B + FRAME_B, "dask": NAN_B + " (time 1700000120000)"},
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.nan))),
    Bad("NaN close", "long numpy", "interleaved", V, NAN_B + FRAME_B,
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.nan))),
    Bad("NaN volume where read", "polars", "interleaved", V,
        "B: column 'volume', row 2: NaN is not a finite number" + FRAME_B,
        pre=lambda ps: spoiled(ps, "B", "volume", at(2, np.nan))),
    Bad("null close", "Arrow nulls for NaN", "interleaved", V,
        "B: column 'close', row 2: a null where a value is needed" + FRAME_B,
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.nan))),
    Bad("infinite close under skip", "map numpy", None, V, "B: column 'close', row 2: inf is not a finite number",
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.inf)), missing="skip", ray=False),
    Bad("infinite close under skip", "pandas", "interleaved", V,
        {"arrays": "B: column 'close', row 2: inf is not a finite number" + FRAME_B,
         "dask": "B: column 'close', row 2: inf is not a finite number (time 1700000120000)"},
        pre=lambda ps: spoiled(ps, "B", "close", at(2, np.inf)), missing="skip", ray=False),
    Bad("null time under skip", "Arrow", "interleaved", V, "B: column 'time', row 2: a null where a value is needed",
        post=arrow_changed("time", null_at(7)), missing="skip", ray=False),
    Bad("no trades feed", "map numpy", None, V,
        "A: CumulativeVolumeDelta needs the trades feed, which this build does not supply",
        pre=each_without("trades"), spec="feeds", every=True),
    Bad("no trades feed", "Arrow", "interleaved", V,
        "A: CumulativeVolumeDelta needs the trades feed, which this build does not supply",
        pre=each_without("trades"), spec="feeds", every=True),
    Bad("bad trade side", "map numpy", None, V, SIDE, pre=bad_side, spec="feeds"),
    Bad("bad trade side", "long numpy", "grouped", V, SIDE, pre=bad_side, spec="feeds"),
    Bad("bad trade side", "long numpy", "interleaved", V, SIDE, pre=bad_side, spec="feeds"),
    Bad("bad trade side", "Arrow", "interleaved", V, SIDE, pre=bad_side, spec="feeds"),
    Bad("bad trade side", "Arrow, sides as text", "interleaved", V, WORD, pre=bad_word, spec="feeds"),
    Bad("bad trade side", "polars, sides as text", "grouped", V, WORD, pre=bad_word, spec="feeds"),
    Bad("bad trade side", "polars, sides as text", "interleaved", V, WORD, pre=bad_word, spec="feeds"),
    Bad("symbols 1 and '1'", "long numpy object", "interleaved", V, "two symbols of the data have the same name",
        post=lambda d: {**d, "symbol": np.array([1, "1", *d["symbol"][2:]], dtype=object)}),
    Bad("column given twice", "pandas", "interleaved", V, "column 'close' is given more than once",
        post=lambda d: pd.concat([d, d[["close"]]], axis=1)),
    Bad("symbol not UTF-8 text", "map numpy", None, V,
        "symbol '\\ud800' cannot be written as UTF-8 (surrogates not allowed)",
        post=lambda d: {"\ud800": next(iter(d.values())), **d}),
    Bad("bytes symbol not UTF-8", "map bytes keys", None, V, like(r"symbol .*UTF-8.*"),
        post=lambda d: {b"\xff": next(iter(d.values())), **d}),
    Bad("bytes symbol not UTF-8", "long numpy bytes", "interleaved", V, like(r"column 'symbol', row 4: .*UTF-8.*"),
        post=long_changed("symbol", at(4, b"\xff"))),
    Bad("bytes symbol not UTF-8", "Arrow binary", "interleaved", V, like(r"column 'symbol', row 4: .*UTF-8.*"),
        post=arrow_changed("symbol", bad_bytes_at(4))),
    Bad("bytes symbol not UTF-8", "polars Binary", "interleaved", V, like(r"column 'symbol', row 4: .*UTF-8.*"),
        post=arrow_changed("symbol", bad_bytes_at(4))),
    Bad("not a table", None, None, T, "data must be a mapping of symbol to columns, or one pandas or polars "
        "DataFrame / Arrow table with a symbol column"),
]

BAD_FACES = ("feature_histories", "last_vectors", "Stream.step", "ShardedStream 1", "ShardedStream 2",
             "dask feature_histories", "dask last_vectors")
GROUP = {"feature_histories": "arrays", "last_vectors": "arrays", "Stream.step": "stream",
         "ShardedStream 1": "stream", "ShardedStream 2": "stream", "dask feature_histories": "dask",
         "dask last_vectors": "dask"}


def bad_fault(bad, face):
    if bad.fault:
        return bad.fault
    return None


def bad_cases():
    out = []
    # Grouped by the sharded stream they need, which is made anew once it has been let go.
    in_order = sorted(BAD, key=lambda bad: (bad.spec, sorted(bad.options.items())))
    for bad, face in itertools.product(in_order, BAD_FACES):
        if (face.startswith("dask") and bad.kind not in PANDAS_KINDS) or (face.startswith("Sharded") and not bad.ray):
            continue
        reason = bad_fault(bad, face)
        marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
        name = "-".join(x for x in (bad.name, bad.kind, bad.layout, face) if x)
        out.append(pytest.param(bad, face, id=name, marks=marks))
    return out


def public_class(exc):
    """The refusal class of the documented hierarchy an error is of (its own type when it is none)."""
    return next((c for c in (V, T, za.Refusal) if isinstance(exc, c)), type(exc))


def refusal(call):
    with pytest.raises(Exception) as caught:
        call()
    return caught.value


def call_of(face, bad, request):
    """How `face` is called with `bad`'s data, and the names its symbols get there."""
    spec = SPECS[bad.spec]
    if face == "feature_histories":
        return (lambda: za.feature_histories(spec, bad.data(), **bad.options)), str
    if face == "last_vectors":
        return (lambda: za.last_vectors(spec, bad.data(), **bad.options)), str
    if face.startswith("dask"):
        return (lambda: dask_face(face, spec, bad.data(), **bad.options)), str
    if face == "Stream.step":
        return (lambda: Stream(spec).step(bad.data(), **bad.options)), str
    shards = int(face.split()[-1])
    sharded = request.getfixturevalue("sharded")(bad.spec, shards, **bad.options)
    rename = shard_names(shards)
    return (lambda: sharded.step(bad.data(rename))), rename


PRIMARY = {"arrays": "feature_histories", "stream": "Stream.step", "dask": "dask feature_histories"}


@pytest.mark.parametrize("bad,face", bad_cases())
def test_every_face_refuses_a_malformed_input_alike(bad, face, request):
    with briefly(request):
        same_refusal(bad, face, request)


def same_refusal(bad, face, request):
    call, rename = call_of(face, bad, request)
    got = refusal(call)
    text = str(got)
    if rename is str:
        assert public_class(got) is bad.cls, repr(got)
    else:
        # A sharded stream's refusal comes from another process: its class is
        # compared by name (test_a_sharded_streams_refusal_is_of_the_faces_classes
        # checks the class itself), and its text, naming the symbols it was
        # given, is Stream.step's of the same data.
        assert public_class(got).__name__ == bad.cls.__name__, repr(got)
        alone = refusal(lambda: Stream(SPECS[bad.spec]).step(bad.data(rename), **bad.options))
        assert (public_class(got).__name__, text) == (public_class(alone).__name__, str(alone))
        text = text.replace(rename(""), "")
    expected = bad.expected(GROUP[face])
    if face == "dask feature_histories":
        # The histories name the first bad symbol of whichever partition fails first (docs/distributed.md).
        text = next((t for t in (re.sub("^[A-D]: ", f"{s}: ", text) for s in "ABCD") if expected.fullmatch(t)), text)
    assert expected.fullmatch(text), text
    primary = PRIMARY[GROUP[face]]
    if face != primary and rename is str:
        # Where the text expected is a pattern, the group's faces still give one text.
        first = refusal(call_of(primary, bad, request)[0])
        if expected.fullmatch(str(first)):
            assert (public_class(got), text) == (public_class(first), str(first))


@pytest.mark.parametrize("shards", [1, 2])
def test_a_sharded_streams_refusal_is_of_the_faces_classes(shards, sharded):
    """`except arrays.Refusal` catches a sharded stream's refusals as it catches one stream's."""
    bad = symbol_columns(False, False)
    for cls, data in ((T, each_without("volume")(bad)), (V, spoiled(bad, "A", "close", lambda c: c[:-1]))):
        rename = shard_names(shards)
        data = {rename(s): c for s, c in data.items()}
        with pytest.raises(za.Refusal) as caught:
            sharded("base", shards).step(data)
        alone = refusal(lambda: Stream(SPECS["base"]).step(data))
        assert isinstance(caught.value, cls) and type(caught.value) is type(alone)


# Refusals of the native checks, made once every column was read: each face
# raises the array face's class (a Checked one) and text. Among them a
# symbol without its time column, which the stream once took for a symbol
# without bars and passed over.
CHECKED = {
    "short column": lambda ps: spoiled(ps, "A", "close", lambda c: c[:-1]),
    "not finite": lambda ps: spoiled(ps, "B", "close", at(1, np.inf)),
    "no time": each_without("time"),
}


@pytest.mark.parametrize("bad", CHECKED)
def test_the_native_checks_refuse_with_the_array_faces_class_from_every_face(bad, tmp_path):
    from zorvik_revevo._log import BatchLog

    spec = SPECS["base"]
    data = CHECKED[bad](symbol_columns(False, False))
    want = refusal(lambda: za.feature_histories(spec, data))
    assert isinstance(want, za.Refusal)
    stream = Stream(spec)
    for call in (lambda: stream.step(data), lambda: BatchLog(tmp_path / "log", spec=spec).append(data)):
        got = refusal(call)
        assert (type(got), str(got)) == (type(want), str(want))
    assert len(stream) == 0


@pytest.mark.parametrize("args,cls,text", [
    (lambda close: (None, 2), T, re.escape("Sma: column 'close' is missing")),
    (lambda close: (2, close), T, re.escape("Sma() argument 'period' must be a number, not ndarray")),
], ids=["Sma(None, 2)", "Sma(2, close)"])
def test_one_call_functions_refuse_misplaced_arguments_by_name(args, cls, text):
    got = refusal(lambda: indicators.Sma(*args(np.arange(1.0, 7.0))))
    assert isinstance(got, (TypeError, ValueError)) and (cls is None or public_class(got) is cls), repr(got)
    assert re.fullmatch(text, str(got)), str(got)
