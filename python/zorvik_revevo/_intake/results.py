"""What the array face returns: a History per symbol, the last vectors, and
the frames of the input's kind (pandas indexed by (symbol, time), polars,
Arrow), made from a batch and the values its stepping wrote."""

from __future__ import annotations

import contextlib
import gc
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import F64, I64
from zorvik_revevo._intake.compute import Results, run
from zorvik_revevo._intake.grouping import Grouping
from zorvik_revevo._intake.refusals import RefusedTypeError
from zorvik_revevo._intake.spec import read_spec
from zorvik_revevo._intake.batch import read_batch
from zorvik_revevo._intake.table import Table
from zorvik_revevo._intake.times import Times
from zorvik_revevo._zorvik_revevo import _arrays as _native


class History(NamedTuple):
    """One symbol's feature history."""

    symbol: str
    keys: list[str]  # the feature keys, in spec order (the columns of `values`)
    values: np.ndarray  # float64 (steps, dim): row t is the vector after step t, unrounded
    ready: np.ndarray  # bool (steps,): where "vector" would answer "ready": true
    warmup: int  # steps the state needs before it can be ready


class LastVectors(NamedTuple):
    """The vector after the last step of every symbol."""

    symbols: list[str]
    keys: list[str]
    values: np.ndarray  # float64 (symbols, dim), unrounded
    ready: np.ndarray  # bool (symbols,)
    warmup: np.ndarray  # int64 (symbols,)
    # A live stream's (zorvik_revevo.live), None elsewhere: per symbol the time
    # of its last bar (epoch milliseconds; INT64_MIN before its first) and its
    # step count, both int64.
    time: np.ndarray | None = None
    steps: np.ndarray | None = None

    def to_arrow(self) -> Any:
        """The vectors as a pyarrow Table, a row per symbol: "symbol", "time"
        (a stream's: in the type of the stepped data's time column; null for
        a symbol without bars), a float64 column per feature key, "ready",
        "warmup", and a stream's "steps" and (of its vectors() and
        step_forming()) "forming"."""
        return _vectors_table(self)

    def to_polars(self) -> Any:
        """The vectors as a polars DataFrame, with the columns of to_arrow."""
        import polars as pl

        return pl.from_arrow(_vectors_table(self))

    def to_pandas(self) -> Any:
        """The vectors as a pandas DataFrame indexed by "symbol", with the
        other columns of to_arrow (times of a pandas frame's dtype, its time
        zone kept)."""
        frame = _vectors_table(self).to_pandas()
        times = getattr(self, "_times", None)
        if times is not None and times.kind == "pandas" and "time" in frame.columns:
            frame["time"] = frame["time"].astype(times.type)
        return frame.set_index("symbol")


History.__module__ = LastVectors.__module__ = "zorvik_revevo.arrays"


def _vectors_table(v: LastVectors) -> Any:
    import pyarrow as pa

    names = ["symbol"]
    arrays = [pa.array(list(v.symbols), pa.string())]
    if v.time is not None:
        times = getattr(v, "_times", None) or Times("int", "ms")
        names.append("time")
        arrays.append(times.arrow(v.time))
    values = np.asarray(v.values, dtype=F64).reshape(len(v.symbols), len(v.keys))
    names += list(v.keys)
    arrays += [pa.array(values[:, j]) for j in range(len(v.keys))]
    names += ["ready", "warmup"]
    arrays += [pa.array(np.asarray(v.ready, dtype=np.bool_)), pa.array(np.asarray(v.warmup, dtype=I64))]
    if v.steps is not None:
        names.append("steps")
        arrays.append(pa.array(np.asarray(v.steps, dtype=I64)))
    forming = getattr(v, "forming", None)  # a live stream's vectors() and step_forming()
    if forming is not None:
        names.append("forming")
        arrays.append(pa.array(np.asarray(forming, dtype=np.bool_)))
    return pa.Table.from_arrays(arrays, names=names)



def _symbols(data: list[Table]) -> list[str]:
    return data[0].names if len(data) == 1 else [s for t in data for s in t.names]


def histories(spec: Any, data: Any, symbol_column: str, with_ready: bool, on_pool: bool, out: Any = None,
              skip: bool = False, frame_rows: bool = True, keep_state: int = 0, order: str = "refuse",
              unit: str = "ms") -> Any:
    """The array face's feature_histories; `on_pool` false: on this thread alone;
    `skip`, `frame_rows`, `order` and `unit` as `read_batch` takes them. With
    `keep_state`, a pair (histories, Revevo holding every symbol's state after
    its last row)."""
    checked = read_spec(spec)
    # A polars or Arrow result's symbol column is made from the frame's own
    # or natively from the names' text: no str a symbol.
    batch = read_batch(data, symbol_column, skip, frame_rows, True, order, unit, checked.volume, on_pool,
                       held_names=True)
    found, kind, g = batch.tables, batch.kind, batch.grouping
    # A polars or Arrow result takes the values column by column: they are written so.
    r = run(checked, found, True, on_pool, out, keep_state, kind in ("polars", "arrow"))
    if keep_state:
        return _histories(found, kind, r, with_ready, g), r.revevo
    return _histories(found, kind, r, with_ready, g)


def _as_given(found: list[Table], g: Grouping | None, kind: Any) -> Any:
    """A long frame's own symbol column, natively grouped and of the Arrow type
    `kind`, when the results' rows are the frame's rows in their order."""
    if g is None or g.column is None or len(found) != 1 or found[0].order is not None or found[0].mapped:
        return None
    return g.column if g.column.type == kind else None


def _histories(found: list[Table], kind: str, r: Results, with_ready: bool, g: Grouping | None = None) -> Any:
    symbols = _symbols(found)
    counts = np.concatenate([np.diff(t.offsets) for t in found]) if found else np.zeros(0, I64)
    if kind == "polars":
        return _polars_frame(found, symbols, counts, r, with_ready, g)
    if kind == "arrow":
        return _arrow_result(found, symbols, counts, r, with_ready, g)
    if kind == "pandas":
        import pandas as pd

        # The times as given: their dtype, unit and time zone, and values finer
        # than the milliseconds the engine reads.
        times = [t.given_time() if isinstance(t.time, pd.Series) else pd.Series(t.given_time(), copy=False)
                 for t in found if t.time is not None]
        codes, uniques = pd.factorize(_joined_times(pd, times))
        index = pd.MultiIndex(
            levels=[pd.Index(symbols, dtype=object), pd.Index(uniques)],
            codes=[np.repeat(np.arange(len(symbols)), counts), codes],
            names=["symbol", "time"],
            verify_integrity=False,
        )
        frame = pd.DataFrame(r.values, index=index, columns=r.keys, copy=False)
        if with_ready:
            frame["ready"] = r.ready
        return frame
    # A History per symbol, its arrays views of the whole ones, made by the
    # native module in one loop.
    n = len(symbols)
    if n and int(counts.min()) == int(counts.max()):
        # Symbols of equal lengths: symbol i's views are item i of the whole
        # arrays as (symbols, steps, ...).
        steps = int(counts[0])
        values, ready, b = r.values.reshape(n, steps, len(r.keys)), r.ready.reshape(n, steps), None
    else:
        bounds = np.zeros(n + 1, dtype=I64)
        np.cumsum(counts, out=bounds[1:])
        values, ready, b = r.values, r.ready, bounds.tolist()
    with _collector_paused():
        return _native.history_dict(History, list(symbols), r.keys, values, ready, r.warmup.tolist(), b)


def _joined_times(pd: Any, times: list[Any]) -> Any:
    """The tables' time columns (pandas Series) as one column: in numpy when they
    are all of one numpy dtype (joined so at the cost of the bytes alone)."""
    if not times:
        return np.empty(0, I64)
    if len(times) == 1:
        return times[0]
    dtype = times[0].dtype
    if isinstance(dtype, np.dtype) and all(t.dtype == dtype for t in times):
        return np.concatenate([t.to_numpy() for t in times])
    return pd.concat(times, ignore_index=True)


def _polars_frame(found: list[Table], symbols: list[str], counts: np.ndarray, r: Results, with_ready: bool,
                  g: Grouping | None = None) -> Any:
    """The histories as one polars DataFrame: columns "symbol", "time" (the input's
    own, in its type), the feature keys (and "ready"), a row per step."""
    import polars as pl
    import pyarrow as pa

    times = [pa.chunked_array(t.time) if hasattr(t.time, "chunks") else pa.chunked_array([t.time])
             for t in found if t.time is not None]
    kinds = {t.type for t in times}
    if len(kinds) > 1:
        raise RefusedTypeError(f"the frames' times are of different types ({', '.join(sorted(map(str, kinds)))}): "
                               "one polars frame cannot hold them")
    time = pa.chunked_array([c for t in times for c in t.chunks], times[0].type) if times else pa.array([], pa.int64())
    frame = pl.from_arrow(pa.table({"time": time}))
    if len(found) == 1 and found[0].mapped:
        frame = frame.select(pl.col("time").gather(found[0].order))  # the times in the results' order
    # The values column by column (written so natively, on the pool): each
    # feature's a polars column over its memory.
    by_key = _by_key(r)
    # The frame's own symbol column where the rows are its rows, as string
    # views (polars' own layout, held as they are).
    own = _as_given(found, g, pa.string_view()) if hasattr(pa, "string_view") else None
    symbol = pl.Series("symbol", own) if own is not None else _polars_symbols(pl, pa, symbols, counts)
    columns = [symbol, frame.to_series()]
    columns += [pl.Series(key, by_key[j]) for j, key in enumerate(r.keys)]
    if with_ready:
        columns.append(pl.Series("ready", r.ready))
    return pl.DataFrame(columns)


def _polars_symbols(pl: Any, pa: Any, symbols: list[str], counts: np.ndarray) -> Any:
    """The results' symbol column, each symbol repeated its count of times: Arrow
    string views written natively, which polars holds as they are (its strings'
    own layout); where this pyarrow or polars has none, the symbols gathered."""
    if hasattr(pa, "string_view"):
        views, data = _native.symbol_views(symbols, np.ascontiguousarray(counts, dtype=I64))
        column = pa.Array.from_buffers(pa.string_view(), len(views) // 16, [None, pa.py_buffer(views),
                                                                           pa.py_buffer(data)])
        try:
            return pl.Series("symbol", column)
        except (TypeError, ValueError, pl.exceptions.PolarsError):  # pragma: no cover - an older polars
            pass
    codes = pl.Series(np.repeat(np.arange(len(symbols), dtype=np.uint32), counts))
    return pl.Series("symbol", list(symbols), dtype=pl.String).gather(codes)


def _arrow_result(found: list[Table], symbols: list[str], counts: np.ndarray, r: Results, with_ready: bool,
                  g: Grouping | None = None) -> Any:
    """The histories as one pyarrow Table: columns "symbol" (string), "time" (the
    input's own, in its type), the feature keys (float64; and "ready"), a row
    per step, the symbols' rows together in their order."""
    import pyarrow as pa

    time = found[0].given_time() if found else None  # in the results' order, a map's too
    symbol = _as_given(found, g, pa.string())  # the table's own, where the rows are its rows
    if symbol is None:
        symbol = _symbol_array(pa, found, symbols, g).take(np.repeat(np.arange(len(symbols), dtype=np.int32), counts))
    arrays = [symbol, time if time is not None else pa.array([], pa.int64())]
    # The values column by column (written so natively, on the pool): each
    # feature's an Arrow column over its memory.
    by_key = _by_key(r)
    arrays += [pa.array(by_key[j]) for j in range(len(r.keys))]
    names = ["symbol", "time", *r.keys]
    if with_ready:
        arrays.append(pa.array(r.ready))
        names.append("ready")
    return pa.Table.from_arrays(arrays, names=names)


def _symbol_array(pa: Any, found: list[Table], symbols: list[str], g: Grouping | None) -> Any:
    """The symbols as an Arrow string array, in their order: a row of each
    taken from the long frame's own column (a string or large string array)
    where it was grouped natively, no str read; else made from their str."""
    if g is None or g.column is None or g.found is None or len(found) != 1 or found[0].names is not g.symbols or \
            g.column.type not in (pa.string(), pa.large_string()):  # (pyarrow takes no string views)
        return pa.array(list(symbols), pa.string())
    # Each symbol's first row: its rows lie together once reordered.
    first = found[0].offsets[:-1]
    rows = g.column.take(pa.array(g.found[0][first] if g.found[0] is not None else first, pa.int64()))
    return rows if rows.type == pa.string() else rows.cast(pa.string())


def _by_key(r: Results) -> np.ndarray:
    """The values column by column, (dim, rows): as the stepping wrote them, or
    turned from its rows."""
    if r.columns is not None:
        return r.columns
    by_key = np.empty((len(r.keys), len(r.values)), dtype=F64)
    _native.columns_of(r.values, by_key)
    return by_key


@contextlib.contextmanager
def _collector_paused() -> Any:
    """The cyclic garbage collector held off while a batch of objects that form no
    cycle is made: otherwise every 700 of them start a collection, and with many
    symbols those collections cost several times the objects themselves. It is
    turned on again only if it was on (by this or another thread)."""
    was_on = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was_on:
            gc.enable()


def last_vectors(spec: Any, data: Any, symbol_column: str, on_pool: bool, skip: bool = False,
                 frame_rows: bool = True, keep_state: int = 0, order: str = "refuse", unit: str = "ms") -> Any:
    """The array face's last_vectors; `on_pool` false: on this thread alone. With
    `keep_state`, a pair (last vectors, Revevo holding every symbol's state after its last row)."""
    checked = read_spec(spec)
    found = read_batch(data, symbol_column, skip, frame_rows, True, order, unit, checked.volume, on_pool).tables
    r = run(checked, found, False, on_pool, None, keep_state)
    vectors = LastVectors(list(_symbols(found)), r.keys, r.last, r.last_ready, r.warmup)
    return (vectors, r.revevo) if keep_state else vectors

