"""The one read of a call's data: whatever a caller passes (a mapping of
symbol to columns, a long mapping of one-dimensional arrays, a pandas frame
with or without an index, a polars frame eager or lazy, an Arrow table,
batch, reader or any Arrow producer) is read once into a Batch, the form
every face, the stream and its shards take."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import COLUMNS, I64, U8
from zorvik_revevo._intake.columns import absent, frame_columns, read_columns, read_names, twice
from zorvik_revevo._intake.grouping import Grouping, Known, grouped, laid, names
from zorvik_revevo._intake.kinds import as_arrow, collected, is_arrow, is_column, is_polars, kind_of, \
    long_mapping, source_dtypes, unindexed, without_views
from zorvik_revevo._intake.refusals import Refusal, RefusedTypeError, RefusedValueError, no_symbol_column, not_one_d, \
    not_str, null_symbol, placed
from zorvik_revevo._intake.table import Table
from zorvik_revevo._intake.timeorder import in_time_order, taken, taken_given
from zorvik_revevo._zorvik_revevo import _arrays as _native


def _steps_alone(columns: Any) -> bool:
    """Whether a frame's columns hold no list feed (whose items a map of
    rows cannot reach)."""
    return not any(str(c).split(".")[0] in ("trades", "books", "sections") for c in columns)


_STEP_COLUMNS = frozenset(c.name for c in COLUMNS if c.extent == "step")

# A pandas frame of at most this many columns is read in one pass over them.
_FEW_COLUMNS = 16


class Batch(NamedTuple):
    """What one call's data became after one read, the form everything
    downstream takes: the native call's tables (one for a long table, each
    symbol's rows together; one per symbol for a mapping of symbol to
    columns), each holding its symbols, their rows (offsets), every column in
    the form the engine reads (the time as int64 epoch milliseconds), under
    the skip policy the missing bars' masks, the caller's row of each row
    and the time as given; then what the results need: the input's kind and
    a long table's grouping. The caller's object is never read again."""

    tables: list[Table]
    kind: str  # "pandas", "polars", "arrow" or "numpy": the kind the results take
    grouping: Grouping | None  # a long table's symbol column, grouped
    skip: bool  # read under the skip policy: missing bars noted, not refused

    @property
    def symbols(self) -> list[str]:
        """The symbols, in the order of the tables and of their rows."""
        return self.tables[0].names if len(self.tables) == 1 else [s for t in self.tables for s in t.names]

    def native(self) -> list[tuple[Any, ...]]:
        """The tables as the native step takes them."""
        return [t.native() for t in self.tables]

    def require_volume(self, volume: list[str] | tuple[str, ...]) -> None:
        """Refuses a table without the volume column that the features
        `volume` names read (as the read that made the batch would have)."""
        for t in self.tables:
            if t.names:
                absent(t.names[0], t.columns, volume, [])

    def parts(self, codes: np.ndarray, count: int) -> list[Batch | None]:
        """The batch cut into `count` parts by each symbol's part (`codes`,
        one per symbol in order): each part a batch of its symbols alone,
        their rows in their order, every column taken once per part of a
        table (None for a part with no symbol). A table whose layout the
        native checks refuse cannot be cut: refused, naming its first
        symbol."""
        codes = np.asarray(codes, dtype=I64)
        out: list[list[Table]] = [[] for _ in range(count)]
        first = 0
        for t in self.tables:
            mine = codes[first:first + len(t.names)]
            first += len(t.names)
            if not len(mine):
                continue
            if (mine == mine[0]).all():
                out[int(mine[0])].append(t._replace(given=None))
                continue
            order = np.argsort(mine, kind="stable")
            # Every part's rows at once: the symbols' rows in the parts' order.
            counts = np.diff(t.offsets)[order]
            ends = np.cumsum(counts)
            rows = np.repeat(t.offsets[:-1][order] - (ends - counts), counts) + np.arange(ends[-1], dtype=I64)
            bounds = (np.flatnonzero(np.diff(mine[order])) + 1).tolist()
            for a, b in zip([0, *bounds], [*bounds, len(order)]):
                piece = _cut(t, order[a:b], rows[(ends[a - 1] if a else 0):ends[b - 1]], counts[a:b])
                if piece is None:
                    raise RefusedValueError(f"{t.names[0]}: the table's list offsets cannot be cut by symbol")
                out[int(mine[order[a]])].append(piece)
        return [self._replace(tables=p, grouping=None) if p else None for p in out]


def _cut(t: Table, pick: np.ndarray, rows: np.ndarray, counts: np.ndarray) -> Table | None:
    """The table of the symbols `pick` (places among its symbols, in order)
    alone, whose rows are `rows` (`counts` of each symbol); None when its
    layout is one the native checks refuse."""
    piece = taken(t, rows)
    if piece is t or not t.rebase:
        return None
    offsets = np.zeros(len(pick) + 1, dtype=I64)
    np.cumsum(counts, out=offsets[1:])
    return piece._replace(names=[t.names[i] for i in pick.tolist()], offsets=offsets, given=None)


def read_batch(data: Any, symbol_column: str = "symbol", skip: bool = False, frame_rows: bool = True,
               mapped: bool = False, time_order: str | None = None, unit: str = "ms",
               volume: list[str] | tuple[str, ...] = (), on_pool: bool = True, known: Known | None = None,
               held_names: bool = False) -> Batch:
    """The data read once, as a Batch. A mapping of symbol to columns gives a
    table per symbol (a mapping of pandas or polars frames results of their
    kind, any other a dict of histories); a long table (a mapping of
    one-dimensional arrays with a symbol column, a pandas frame whose index
    levels may stand for the symbol and time columns, a polars frame, eager
    or lazy, an Arrow table, batch, reader or producer) one table of its
    symbols, grouped.

    `skip`: the missing bars' nulls are noted, not refused; `frame_rows`: a
    long frame's refusal of a missing bar names the frame's row as well as
    the time (else the time alone); `mapped`: a long frame of step columns
    alone is read as given, its rows brought together natively (_regrouped),
    not taken column by column (on the module's pool with `on_pool`).
    `time_order`: a symbol's times that go backwards are refused ("refuse"),
    its rows sorted by time ("sort"), or its rows stepped as given (None);
    `unit`: what an integer time counts; `volume`: the keys of the features
    that read the volume column, which is then refused as absent; `known`: a
    long frame's symbol column equal to the last one it holds is not grouped
    again (see Known); `held_names`: a polars frame's or an Arrow table's
    symbols may be held as one text, each str made only where read (for
    results that take the symbols from the frame's column: see
    grouping.group)."""
    data = collected(data)
    if isinstance(data, Mapping) and isinstance(symbol_column, str) and symbol_column not in data and \
            "time" in data and is_column(data["time"]):
        # A long mapping of columns without its symbol column (its symbols
        # would be "time", "open", ...).
        raise no_symbol_column("mapping", symbol_column, data)
    if isinstance(data, Mapping) and not long_mapping(data, symbol_column):
        # Every symbol's container is checked before any column is read.
        named = names(data)
        frames = [collected(frame) for frame in data.values()]
        found = [(name, *frame_columns(name, frame), source_dtypes(frame), frame)
                 for name, frame in zip(named, frames)]
        out = []
        for name, cols, strict, dtypes, frame in found:
            gaps: dict[str, np.ndarray] | None = {} if skip else None
            read = read_columns([name], None, cols, strict, gaps, unit=unit, dtypes=dtypes)
            absent(name, read, volume, frame)
            # Without times a symbol's rows are still its steps (their length
            # the first step column's): the step then refuses the missing time,
            # as the array face does, rather than taking the symbol for one
            # without bars.
            steps = len(read["time"]) if "time" in read else next(
                (len(a) for k, a in read.items() if k in _STEP_COLUMNS), 0)
            t = Table([name], np.array([0, steps], dtype=I64), read, False, cols.get("time"), gaps, given=cols,
                      unit=unit)
            out.append(in_time_order(t, time_order))
        # A mapping of pandas (or polars) frames gives the frame of its kind;
        # a mapping of anything else, a dict of histories.
        kinds = {kind_of(f) for f in frames}
        return Batch(out, kinds.pop() if len(kinds) == 1 and kinds <= {"pandas", "polars"} else "numpy", None, skip)
    kind = kind_of(data)
    frame = data
    regroup = False
    dtypes = (lambda: source_dtypes(frame)) if is_polars(data) else None  # for a refusal's text alone
    if not isinstance(symbol_column, str):
        raise not_str("symbol_column", symbol_column)
    if isinstance(data, Mapping) and long_mapping(data, symbol_column):
        twice([*read_names(data), symbol_column], "")
        column = data[symbol_column]
        column = np.asarray(column) if isinstance(column, list) else column
        if getattr(column, "ndim", 1) != 1:
            raise RefusedValueError(not_one_d(symbol_column, column.shape))
        g, symbols = grouped(column, symbol_column, on_pool, known)
        order, offsets = laid(g, known)
        cols = {str(c): data[c] for c in read_names(c for c in data if c != symbol_column)}
        # Read as given, through the grouping's map, then taken into it: a
        # flat list feed's offsets and items go with their rows.
        mapped = regroup = order is not None
        kind = "numpy"
    elif kind == "pandas" and hasattr(data, "columns"):
        # A frame of a few columns hands them all out by position, in one
        # pass that lists its labels too: a lookup by label first builds the
        # labels' hash table, and listing them apart costs as much again.
        def listed(frame: Any) -> tuple[list[Any], dict[Any, Any] | None]:
            if len(frame.columns) > _FEW_COLUMNS:
                return frame.columns.tolist(), None  # (see unindexed)
            pairs = list(frame.items())
            return [k for k, _ in pairs], dict(pairs)

        labels, few = listed(data)
        if (indexed := unindexed(data, symbol_column, labels)) is not data:
            data = indexed
            labels, few = listed(data)
        if symbol_column not in labels:
            raise no_symbol_column("frame", symbol_column, labels)
        twice([*read_names(labels), symbol_column], "")
        wanted = read_names(c for c in labels if c != symbol_column)
        g, symbols = grouped(few[symbol_column] if few is not None else data[symbol_column], symbol_column, on_pool,
                             known)
        order, offsets = laid(g, known)
        mapped = mapped and _steps_alone(wanted)
        if order is not None and not mapped:
            rest = data[wanted].take(order)  # each column taken once, grouped by symbol
            cols = {str(c): rest[c] for c in rest.columns}
        else:  # the frame's own columns (a frame of the columns wanted would cost more than they)
            cols = {str(c): (few[c] if few is not None else data[c]) for c in wanted}
    elif kind in ("polars", "arrow") and (table := as_arrow(data)) is not None:
        data = table  # read once: a stream of batches is used up by reading it
        if symbol_column not in data.column_names:
            raise no_symbol_column("table", symbol_column, data.column_names)
        twice([*read_names(data.column_names), symbol_column], "")
        column = data.column(symbol_column)
        if column.null_count:
            row = int(np.flatnonzero(np.asarray(column.is_null()))[0])
            raise null_symbol(symbol_column, row)
        g, symbols = grouped(column, symbol_column, on_pool, known, held_names)
        rest = data.select(read_names(c for c in data.column_names if c != symbol_column))
        order, offsets = laid(g, known)
        mapped = mapped and _steps_alone(rest.column_names)
        if order is not None and not mapped:
            rest = without_views(rest).take(order)  # each column taken once, grouped by symbol
        cols = {name: rest.column(name) for name in rest.column_names}
    else:
        raise RefusedTypeError(
            "data must be a mapping of symbol to columns, or one pandas or polars DataFrame / Arrow table with a "
            "symbol column"
        )
    gaps = {} if skip else None
    mapped = mapped and order is not None
    table = Table(symbols, offsets, {}, True, cols.get("time"), gaps, "frame" if frame_rows else "time", order, cols,
                  mapped, unit)
    # With no symbols there is no row to read, nor anyone to name in a refusal.
    try:
        read = (read_columns(symbols, offsets, cols, False, gaps, order if mapped else None, unit=unit, dtypes=dtypes)
                if symbols else {})
    except Refusal as exc:
        raise placed(exc, table) from None
    if symbols:
        absent(symbols[0], read, volume, data)
    table = table._replace(columns=read)
    if regroup:
        table = taken(table._replace(mapped=False, order=None), order)
    elif mapped:
        table = _regrouped(table, g.found_places(order), on_pool)
    return Batch([in_time_order(table, time_order)], kind, g, skip)


def _regrouped(t: Table, places: np.ndarray | None, on_pool: bool) -> Table:
    """A table read through a map as a table of its own columns: each column
    (and each mask of missing bars) read once, in order, natively, every row
    written to its place (`places`, the inverse of the map; None where the
    rows are gathered through the map), the time as given with them; the map
    kept as the frame's row of each row, for the refusals. A table whose
    columns' lengths the native checks refuse stays read through its map, to
    be named as given."""
    n = len(t.order)
    named = list(t.columns)
    arrays = [*t.columns.values(), *(t.gaps or {}).values()]
    if "time" not in t.columns or any(a.ndim != 1 or len(a) != n or a.dtype.itemsize not in (1, 8) for a in arrays):
        return t
    time = _raw_times(t.time, n)
    # The time as given is the time read when it is int64 milliseconds read in place.
    data = t.columns["time"].__array_interface__["data"][0]
    extra = [time] if time is not None and time.__array_interface__["data"][0] != data else []
    given = [np.ascontiguousarray(a).view(I64 if a.dtype.itemsize == 8 else U8) for a in [*arrays, *extra]]
    outs = [np.empty_like(a) for a in given]
    order = t.order if isinstance(t.order, np.ndarray) and t.order.dtype == I64 else None
    _native.regroup(places, given, outs, on_pool, order, len(t.names))
    outs = [o.view(a.dtype) for o, a in zip(outs, arrays)] + outs[len(arrays):]
    columns = dict(zip(named, outs))
    gaps = dict(zip(t.gaps, outs[len(named):len(arrays)])) if t.gaps is not None else None
    if time is not None:
        import pyarrow as pa

        raw = outs[-1] if extra else columns["time"]
        time_given = pa.Array.from_buffers(t.time.type, n, [None, pa.py_buffer(raw)])
    else:
        time_given = taken_given(t.time, t.order)
    return t._replace(columns=columns, gaps=gaps, time=time_given, mapped=False)


def _raw_times(time: Any, n: int) -> np.ndarray | None:
    """An Arrow time column of 8-byte values without nulls (int64, a
    timestamp, ...) as its values' int64 over its memory; None for another."""
    if not is_arrow(time) or len(time) != n or time.null_count:
        return None
    chunk = time.chunk(0) if hasattr(time, "chunks") and time.num_chunks == 1 else time
    if hasattr(chunk, "chunks") or getattr(chunk.type, "bit_width", 0) != 64:
        return None
    data = chunk.buffers()[1]
    return np.frombuffer(data, dtype=I64, count=chunk.offset + n)[chunk.offset:] if data is not None else None

