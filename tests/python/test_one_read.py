"""One read of the data: every input kind the faces take (a mapping of symbol to
columns, a long numpy mapping, pandas, polars, Arrow and Arrow producers; rows
grouped by symbol and interleaved; every side feed; each missing-bar policy)
gives the same values through every face (`arrays.feature_histories`,
`arrays.last_vectors`, `live.Stream.step` in one call and in several,
`ray.ShardedStream` on one and two shards, the Dask face), bit for bit, as the
mapping of numpy columns through `feature_histories`; and every malformed input
gets the same refusal class and text from every face."""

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
    "Arrow binary": lambda ps, lay: with_symbols(arrow_long(ps, lay), arrow_long(ps, lay)["symbol"].cast(pa.binary())),
    "Arrow nulls for NaN": lambda ps, lay: nulls(arrow_long(ps, lay)),
    "RecordBatch": lambda ps, lay: arrow_long(ps, lay).to_batches()[0],
    "RecordBatchReader": lambda ps, lay: pa.RecordBatchReader.from_batches(
        arrow_long(ps, lay).schema, arrow_long(ps, lay).to_batches(max_chunksize=5)),
    "C stream": lambda ps, lay: CStream(arrow_long(ps, lay)),
}



# The kinds that carry every side feed (the others are read with the candles alone).
FEED_KINDS = {"map numpy", "map nested", "map Arrow", "map polars", "long numpy", "pandas", "polars", "Arrow",
              "RecordBatchReader"}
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

    def assert_histories(self, got, rename=str):
        assert history_symbols(got) == [rename(s) for s in self.histories]
        for s, h in self.histories.items():
            assert_bits(symbol_values(got, rename(s)), h.values, s)

    def assert_last(self, got, a=0, b=N, stepped=False, rename=str):
        """`got` (a LastVectors) holds each symbol's vector after row b - 1: every
        symbol, or (`stepped`) those with a step among rows a .. b - 1, their step
        counts too."""
        names = [s for s in self.histories if not stepped or self.kept[s][a:b].any()]
        assert sorted(got.symbols) == sorted(rename(s) for s in names)
        at = {s: i for i, s in enumerate(got.symbols)}
        for s in names:
            h, i = self.histories[s], at[rename(s)]
            assert_bits(got.values[i], h.values[b - 1], s)
            assert got.ready[i] == h.ready[b - 1], s
            assert got.warmup[i] == h.warmup, s
            if stepped:
                assert got.steps[i] == self.kept[s][:b].sum(), s


@pytest.fixture(scope="module")
def ray_cluster():
    ray = pytest.importorskip("ray")
    pytest.importorskip("zorvik_revevo.ray")
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    yield ray
    ray.shutdown()


@pytest.fixture(scope="module")
def sharded(ray_cluster):
    """Sharded streams kept for the module, one per (spec, missing policy,
    shards); each case steps symbols of its own names into them."""
    from zorvik_revevo.ray import ShardedStream

    made = {}

    def get(spec_name, missing, shards):
        key = (spec_name, missing, shards)
        if key not in made:
            made[key] = ShardedStream(SPECS[spec_name], shards, missing=missing, actor_options={"num_cpus": 0})
        return made[key]

    yield get
    for s in made.values():
        s.close()


CASE_NAMES = itertools.count()


def face_dask_histories(spec, data, missing):
    dd = pytest.importorskip("dask.dataframe")
    dask = pytest.importorskip("dask")
    zd = pytest.importorskip("zorvik_revevo.dask")
    with dask.config.set({"dataframe.convert-string": False, "scheduler": "sync"}):
        return zd.feature_histories(spec, dd.from_pandas(data, npartitions=2, sort=False), missing=missing).compute()


def face_dask_last(spec, data, missing):
    dd = pytest.importorskip("dask.dataframe")
    dask = pytest.importorskip("dask")
    zd = pytest.importorskip("zorvik_revevo.dask")
    with dask.config.set({"dataframe.convert-string": False, "scheduler": "sync"}):
        return zd.last_vectors(spec, dd.from_pandas(data, npartitions=2, sort=False), missing=missing)


FACES = ("feature_histories", "last_vectors", "Stream.step", "Stream.step in 3 calls", "ShardedStream 1",
         "ShardedStream 2", "dask feature_histories", "dask last_vectors")


def applies(face, kind, data):
    if face.startswith("dask"):
        return kind in PANDAS_KINDS
    if face.startswith("ShardedStream"):
        return kind in RAY_KINDS
    return True


# --- the faults known today: (what fails, the fault), checked in order --------------------------

BYTES_KINDS = {"map bytes keys", "long numpy bytes", "polars Binary", "Arrow binary"}
VIEW_KINDS = {"polars Categorical", "polars Enum"}


def known_fault(kind, layout, data, face):
    feeds, holes = DATA[data][0], DATA[data][1]
    stream = face.startswith(("Stream", "ShardedStream"))
    if kind in BYTES_KINDS:
        return "bytes symbols are named \"b'A'\", not decoded as UTF-8"
    if kind in ("long numpy + Series column", "long numpy + Arrow column"):
        return "a long numpy mapping with a pandas or Arrow column is taken for a mapping of symbol to columns"
    if kind in VIEW_KINDS:
        return "a polars Categorical or Enum symbol column raises ArrowNotImplementedError (take of string_view)"
    if kind == "polars lazy" and face == "ShardedStream 2":
        return "ShardedStream cuts a LazyFrame without collecting it: AttributeError with two shards"
    if kind == "RecordBatchReader" and face == "ShardedStream 1":
        return "ShardedStream of one shard sends the caller's RecordBatchReader to the actor: it cannot be pickled"
    if feeds and kind == "long numpy" and layout == "interleaved":
        return "a long numpy mapping's list feeds are reordered as one value per row: refused when rows interleave"
    if feeds and kind == "long numpy" and face == "ShardedStream 2":
        return "ShardedStream cuts a long numpy mapping's list-feed offsets and items as one value per row"
    if holes and stream and layout is not None:
        return "missing='skip': a long table's step returns a symbol with no kept row in the call (warmup 0)"
    return None


def value_cases():
    out = []
    for data in DATA:
        feeds = DATA[data][0]
        kinds = [(k, None) for k in MAPPING_KINDS] + [(k, lay) for k in LONG_KINDS for lay in ("grouped", "interleaved")]
        for (kind, layout), face in itertools.product(kinds, FACES):
            if (feeds and kind not in FEED_KINDS) or not applies(face, kind, data):
                continue
            reason = known_fault(kind, layout, data, face)
            marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
            name = "-".join(x for x in (kind, layout, data, face) if x)
            out.append(pytest.param(kind, layout, data, face, id=name, marks=marks))
    return out


@pytest.mark.parametrize("kind,layout,data,face", value_cases())
def test_every_kind_gives_the_same_values_through_every_face(kind, layout, data, face, request):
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
        sharded = request.getfixturevalue("sharded")("feeds" if feeds else "base", missing, int(face.split()[-1]))
        prefix = f"c{next(CASE_NAMES)}."
        rename = (lambda s: prefix + s)
        got = sharded.step(build(kind, layout, {rename(s): c for s, c in per_symbol.items()}))
        want.assert_last(got, stepped=True, rename=rename)
        mine = sharded.vectors()
        pick = [i for i, s in enumerate(mine.symbols) if s.startswith(prefix)]
        want.assert_last(za.LastVectors([mine.symbols[i] for i in pick], mine.keys, mine.values[pick],
                                        mine.ready[pick], mine.warmup[pick], mine.time[pick], mine.steps[pick]),
                         stepped=True, rename=rename)
    elif face == "dask feature_histories":
        want.assert_histories(face_dask_histories(spec, build(kind, layout, per_symbol), missing))
    elif face == "dask last_vectors":
        got = face_dask_last(spec, build(kind, layout, per_symbol), missing)
        assert got.symbols == list(want.histories)
        want.assert_last(got)
