"""What the array and Dask faces share: the column catalogue (the native
module's), the grouping of rows by symbol, the reading of whole columns into
the native call's tables, and the refusals' types.

Each table handed to the native call is (symbols, offsets, {column: whole
array}, rebase): symbol i's rows are rows offsets[i] .. offsets[i + 1] - 1 of
every column, the layout of an Arrow list array. A long frame is one table of
many symbols; a mapping of symbol -> columns is one table per symbol. No
Python object is made per row, and none per symbol but its name.
"""

from __future__ import annotations

import contextlib
import gc
import json
from collections.abc import Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._zorvik_revevo import _arrays as _native

_F64, _I64, _U8 = np.dtype(np.float64), np.dtype(np.int64), np.dtype(np.uint8)


# --- the catalogue -----------------------------------------------------------------


class Column(NamedTuple):
    name: str  # as error texts name it: "trades.price"
    group: str  # the feed or list it is read from ("" for a column of its own): "derivs", "books.bids"
    field: str  # its name inside the group: "price"
    dtype: str  # "float64", "int64" or "uint8"
    extent: str  # "step" (one value per step), "offsets" (steps + 1) or "item" (one per item of its list)
    feed: str  # "candles", "reference", "derivs", "trades", "books", "sections"
    codes: str  # a uint8 column's words: "side" (0/"buy", 1/"sell"), "flag" (0/1, bools) or ""
    required: bool  # its feed cannot go without it
    what: str


COLUMNS: tuple[Column, ...] = tuple(Column(*c) for c in _native.columns())
_DTYPES = {"float64": _F64, "int64": _I64, "uint8": _U8}
# The derivatives tick's figures, in the order of its record.
DERIV_FIGURES = tuple(c.field for c in COLUMNS if c.group == "derivs" and c.required)
# The lists' groups ("trades", "books.bids", ...) and their item columns' fields.
LISTS = {c.group: tuple(i.field for i in COLUMNS if i.group == c.group and i.extent == "item")
         for c in COLUMNS if c.extent == "offsets"}
# Every name a symbol may bring, flat, and the groups that may stand for their columns.
KNOWN = frozenset((*(c.name for c in COLUMNS), *(c.group for c in COLUMNS if c.group), "books"))
FEED_PREFIXES = tuple(sorted({c.group.split(".")[0] + "." for c in COLUMNS if c.group}))
_WORDS = {"side": (("buy", "sell"), "side must be 0 (buy) or 1 (sell)"), "flag": (("", ""), "a flag must be 0 or 1")}


# --- refusals ------------------------------------------------------------------------


class Refusal(Exception):
    """The face's refusal of its input (a TypeError or a ValueError), with the
    text docs/arrays.md gives."""


class RefusedTypeError(Refusal, TypeError):
    pass


class RefusedValueError(Refusal, ValueError):
    pass


class Checked(Refusal):
    """A refusal of the native call (its own reading and its checks), made
    after every column was read."""


class CheckedTypeError(Checked, RefusedTypeError):
    pass


class CheckedValueError(Checked, RefusedValueError):
    pass


def refused(exc: BaseException, checked: bool = False) -> Exception:
    """A TypeError or ValueError as a refusal of the same kind and text."""
    kind = (CheckedTypeError if checked else RefusedTypeError) if isinstance(exc, TypeError) else (
        CheckedValueError if checked else RefusedValueError)
    # The text is str(exc): a UnicodeEncodeError's args are its parts, not its text.
    return kind(*exc.args) if len(exc.args) == 1 else kind(str(exc))


def _checked(exc: Exception) -> Exception:
    return refused(exc, True)


def spec_text(spec: Any) -> str:
    if isinstance(spec, str):
        return spec
    if isinstance(spec, Mapping):
        return json.dumps(spec)
    raise RefusedTypeError(f"spec must be JSON text or a dict, not {type(spec).__name__}")


class Spec(NamedTuple):
    text: str
    keys: list[str]


def read_spec(spec: Any) -> Spec:
    """The spec's text and its features' keys. A call reads it before any column,
    so that a bad spec is the refusal whatever the data hold."""
    text = spec_text(spec)
    return Spec(text, _native.feature_keys(text))


# --- grouping rows by symbol ---------------------------------------------------------


def is_arrow(obj: Any) -> bool:
    return type(obj).__module__.startswith("pyarrow")


def is_pandas(obj: Any) -> bool:
    return type(obj).__module__.startswith("pandas")


class Grouping(NamedTuple):
    """A symbol column's rows by symbol, the symbols in order of first appearance."""

    codes: np.ndarray  # int64 per row: the symbol's place (-1: a null)
    symbols: list[Any]  # the symbols as given
    counts: np.ndarray  # int64 per symbol: its rows
    null: int  # the first row whose symbol is null (-1: none)
    named: bool  # the symbols are distinct str already (an Arrow string dictionary's)

    def order(self) -> np.ndarray | None:
        """The stable reorder that brings each symbol's rows together, in
        symbol order; None when they already are."""
        c = self.codes
        if c.size < 2:
            return None
        descents = int(np.count_nonzero(c[1:] < c[:-1]))
        if descents == 0:
            return None
        # Rows in few ascending runs merge fast; others go to numpy's stable
        # sort of small unsigned integers, a radix sort, in linear time.
        k = len(self.counts)
        if self.null >= 0 or descents <= c.size >> 8:
            return np.argsort(c, kind="stable")
        if k <= 1 << 8:
            return np.argsort(c.astype(np.uint8), kind="stable")
        if k <= 1 << 16:
            return np.argsort(c.astype(np.uint16), kind="stable")
        low = np.argsort((c & 0xFFFF).astype(np.uint16), kind="stable")
        high = np.argsort((c[low] >> 16).astype(np.uint16), kind="stable")
        return low[high]

    def offsets(self) -> np.ndarray:
        out = np.zeros(len(self.counts) + 1, dtype=_I64)
        np.cumsum(self.counts, out=out[1:])
        return out


def _arrow_backed(column: Any) -> Any:
    """The Arrow array under a pandas column held in Arrow memory (an ArrowDtype
    or a string dtype stored by pyarrow), through the Arrow protocol; None for
    one held in numpy."""
    if isinstance(column.dtype, np.dtype) or not hasattr(column.array, "__arrow_array__"):
        return None
    import pyarrow as pa

    return pa.array(column.array)


def group(column: Any) -> Grouping:
    """Groups rows by a symbol column (pandas or Arrow), with the library's own
    factorizing: pyarrow's dictionary encoding for a column in Arrow memory,
    pandas.factorize for one in numpy. An Arrow dictionary column is read by
    its values, not its dictionary, which may hold symbols the rows do not, in
    another order."""
    if is_pandas(column):
        arrow = _arrow_backed(column)
        column = arrow if arrow is not None else column
    if is_arrow(column):
        import pyarrow as pa
        import pyarrow.compute as pc

        if isinstance(column, pa.ChunkedArray):
            column = column.combine_chunks()
        if pa.types.is_dictionary(column.type):
            column = column.dictionary_decode()
        # Dictionary encoding keeps the values in order of first appearance.
        encoded = pc.dictionary_encode(column)
        codes = encoded.indices.to_numpy(zero_copy_only=False)
        if column.null_count:
            codes = np.where(np.asarray(column.is_null()), -1, codes)
        codes = codes.astype(_I64, copy=False)
        symbols = encoded.dictionary.to_pylist()
        named = pa.types.is_string(column.type) or pa.types.is_large_string(column.type)
    else:
        import pandas as pd

        codes, uniques = pd.factorize(column, sort=False)
        codes = np.asarray(codes, dtype=_I64)
        symbols = uniques.tolist()
        named = False
    null = np.flatnonzero(codes < 0) if codes.size and codes.min() < 0 else ()
    counts = np.bincount(codes[codes >= 0] if len(null) else codes, minlength=len(symbols)).astype(_I64)
    return Grouping(codes, symbols, counts, int(null[0]) if len(null) else -1, named)


def names(symbols: Any) -> list[str]:
    """The symbols' names, which must differ (1 and "1" are both named "1")."""
    out = list(symbols)
    if not all(type(s) is str for s in out):
        out = [str(s) for s in out]
    if len(set(out)) != len(out):
        raise RefusedValueError("two symbols of the data have the same name")
    return out


def grouped(column: Any, symbol_column: str) -> tuple[Grouping, list[str]]:
    """The grouping of a long frame's symbol column and the symbols' names; a
    null symbol and two symbols of one name are refused."""
    g = group(column)
    if g.null >= 0:
        raise RefusedValueError(f"column '{symbol_column}', row {g.null}: a null symbol")
    return g, g.symbols if g.named else names(g.symbols)


# --- reading whole columns --------------------------------------------------------------


class _At(Exception):
    """A refusal and the place, in order, of the symbol it names."""

    def __init__(self, index: int, error: Exception):
        super().__init__(index, error)
        self.index, self.error = index, error


class _Rows:
    """Whose rows a whole column holds: symbol i's are rows offsets[i] ..
    offsets[i + 1] - 1 (one symbol: every row)."""

    def __init__(self, names: list[str], offsets: np.ndarray | None):
        self.names, self.offsets = names, offsets

    def at(self, row: int) -> tuple[int, int]:
        """The symbol holding a row, and the row among its own."""
        if self.offsets is None or len(self.names) == 1:
            return 0, row
        i = int(np.searchsorted(self.offsets, row, side="right")) - 1
        return i, row - int(self.offsets[i])

    def refuse(self, kind: type, name: str, row: int, what: str, item: bool = False) -> _At:
        i, r = self.at(row)
        where = "item row" if item else "row"
        return _At(i, kind(f"{self.names[i]}: column '{name}', {where} {r}: {what}"))

    def whole(self, kind: type, text: str) -> _At:
        """A refusal of the column itself, named by the first symbol."""
        return _At(0, kind(f"{self.names[0]}: {text}"))


def _arrow_chunk(rows: _Rows, name: str, arr: Any) -> Any:
    """An Arrow array (chunks combined), nulls refused."""
    if hasattr(arr, "combine_chunks"):
        arr = arr.combine_chunks()
    if arr.null_count:
        row = int(np.flatnonzero(np.asarray(arr.is_null()))[0])
        raise rows.refuse(RefusedValueError, name, row, "a null where a value is needed")
    return arr


def naive(value: Any) -> Any:
    """A pandas column of times with a time zone as the same instants in UTC
    without one (datetime64); any other column as it is."""
    kind = getattr(value.dtype, "pyarrow_dtype", value.dtype)
    return value.dt.tz_convert(None) if getattr(kind, "tz", None) is not None else value


def _plain(rows: _Rows, name: str, value: Any) -> np.ndarray:
    """The column as a numpy array, before its dtype is settled."""
    if is_arrow(value):
        value = _arrow_chunk(rows, name, value)
        return value.to_numpy(zero_copy_only=False)
    if is_pandas(value):
        value = naive(value)
        # A NaN of a numpy float column goes on to the checks, which name it;
        # other missing values (None, pd.NA, NaT) are nulls. Numpy number
        # columns hold none, and are not scanned for them.
        if not (isinstance(value.dtype, np.dtype) and value.dtype.kind in "fiub"):
            na = np.asarray(value.isna())
            if na.any():
                raise rows.refuse(RefusedValueError, name, int(np.flatnonzero(na)[0]), "a null where a value is needed")
        return value.to_numpy()
    # A subclass (a memmap, say) is read through a plain ndarray over its memory.
    return np.asarray(value)


def _one_d(rows: _Rows, name: str, a: np.ndarray) -> None:
    if a.ndim != 1:
        raise rows.whole(RefusedValueError, f"column '{name}' must be 1-D, not of shape {a.shape}")


def _column(rows: _Rows, name: str, value: Any, dtype: np.dtype) -> np.ndarray | None:
    """One column in the dtype the native code reads: float64 and int64 columns that
    are already C-contiguous are passed through as they are, others converted once."""
    if value is None:
        return None
    a = _plain(rows, name, value)
    _one_d(rows, name, a)
    kind = a.dtype.kind
    if dtype is _F64:
        if kind not in "fiu":
            raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {a.dtype}; float64 is needed")
    elif dtype is _I64:
        if kind == "M":
            nat = np.isnat(a)
            if nat.any():
                raise rows.refuse(RefusedValueError, name, int(np.flatnonzero(nat)[0]), "a null where a value is needed")
            a = a.astype("datetime64[ms]").view(np.int64)
        elif kind not in "iu":
            raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {a.dtype}; int64 is needed")
        elif kind == "u" and a.size and a.max() > np.iinfo(np.int64).max:
            row = int(np.flatnonzero(a > np.iinfo(np.int64).max)[0])
            raise rows.refuse(RefusedValueError, name, row, f"{a[row]} does not fit in int64")
    if a.dtype == dtype and a.flags.c_contiguous and a.flags.aligned:
        return a
    return np.require(a, dtype=dtype, requirements=["C", "A"])


def _codes(rows: _Rows, name: str, value: Any, codes: str) -> np.ndarray | None:
    """A 0/1 column (trade sides, member flags): bools, integers 0 and 1, or the two
    words (for sides), converted once to uint8."""
    if value is None:
        return None
    words, what = _WORDS[codes]
    a = _plain(rows, name, value)
    _one_d(rows, name, a)
    if a.dtype.kind == "b" or a.dtype == _U8:
        return np.ascontiguousarray(a)
    if a.dtype.kind in "iu":
        bad = np.flatnonzero((a < 0) | (a > 1))
        if bad.size:
            raise rows.refuse(RefusedValueError, name, int(bad[0]), f"{what}, not {a[bad[0]]}")
        return a.astype(_U8)
    if a.dtype.kind in "USO" and words[0]:
        first = a == words[0]
        second = a == words[1]
        bad = np.flatnonzero(~(first | second))
        if bad.size:
            raise rows.refuse(
                RefusedValueError, name, int(bad[0]),
                f"side must be {words[0]!r} or {words[1]!r}, not {str(a[bad[0]])!r}",
            )
        return second.astype(_U8)
    raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {a.dtype}; {what}")


def _read(rows: _Rows, name: str, value: Any) -> np.ndarray | None:
    """A catalogue column of a flat or nested source."""
    c = _BY_NAME[name]
    if c.codes:
        return _codes(rows, name, value, c.codes)
    return _column(rows, name, value, _DTYPES[c.dtype])


_BY_NAME = {c.name: c for c in COLUMNS}


def _refuse_unknown(rows: _Rows, names: Any, prefix: str = "") -> None:
    for name in names:
        if f"{prefix}{name}" not in KNOWN:
            raise rows.whole(RefusedTypeError, f"unknown column '{prefix}{name}'")


class _Reader:
    """Reads a table's columns in the order the checks name them, going on past
    a refusal: the refusal of the first symbol in order wins, and of its
    columns the first read."""

    def __init__(self, rows: _Rows):
        self.rows = rows
        self.out: dict[str, np.ndarray] = {}
        self.first: tuple[int, int, Exception] | None = None
        self.seq = 0

    def run(self, fn: Any, *args: Any) -> Any:
        try:
            return fn(*args)
        except _At as at:
            self.note(at)
            return None

    def note(self, at: _At) -> None:
        """A refusal met now, kept if it is the first in order so far."""
        self.seq += 1
        if self.first is None or (at.index, self.seq) < self.first[:2]:
            self.first = (at.index, self.seq, at.error)

    def put(self, name: str, value: Any) -> None:
        a = self.run(_read, self.rows, name, value)
        if a is not None:
            self.out[name] = a

    def done(self) -> dict[str, np.ndarray]:
        if self.first is not None:
            raise self.first[2]
        return self.out


def _list(reader: _Reader, prefix: str, value: Any) -> None:
    """A list feed as flat columns: '<prefix>.offsets' (steps + 1 values) and an item
    column per field. `value` is a mapping of those columns (offsets under
    'offsets') or an Arrow list<struct> array (a pandas column of lists goes
    through Arrow)."""
    rows = reader.rows
    if is_pandas(value):
        import pyarrow as pa

        value = pa.array(value)
    fields = LISTS[prefix]
    if is_arrow(value):
        import pyarrow as pa

        arr = _arrow_chunk(rows, prefix, value)
        kind = arr.type
        listed = pa.types.is_list(kind) or pa.types.is_large_list(kind)
        if listed and pa.types.is_null(kind.value_type) and len(arr.flatten()) == 0:
            # Lists that are all empty (from pandas or Python lists, whose type
            # cannot be inferred from no record): steps without records.
            arr = arr.cast(pa.list_(pa.struct([(f, getattr(pa, _BY_NAME[f"{prefix}.{f}"].dtype)()) for f in fields])))
            kind = arr.type
        if not listed or not pa.types.is_struct(kind.value_type):
            raise rows.whole(RefusedTypeError, f"column '{prefix}' must hold lists of records, not {kind}")
        # The items of this (maybe sliced) list alone, the offsets counted from
        # its first; each symbol's items are counted from its own first.
        offsets = np.asarray(arr.offsets).astype(_I64)
        offsets -= offsets[0]
        items = arr.flatten()
        item_rows = _Rows(rows.names, offsets[rows.offsets] if rows.offsets is not None else None)
        if items.null_count:
            row = int(np.flatnonzero(np.asarray(items.is_null()))[0])
            raise item_rows.refuse(RefusedValueError, prefix, row, "a null record", item=True)
        source = dict(zip([items.type.field(i).name for i in range(items.type.num_fields)], items.flatten()))
        reader.out[f"{prefix}.offsets"] = offsets
    elif isinstance(value, Mapping):
        _refuse_unknown(rows, value, f"{prefix}.")
        item_rows = rows
        reader.put(f"{prefix}.offsets", value.get("offsets"))
        source = value
    else:
        raise rows.whole(RefusedTypeError, f"'{prefix}' must be a mapping of columns or an Arrow list array")
    keep, reader.rows = reader.rows, item_rows
    try:
        for field in fields:
            reader.put(f"{prefix}.{field}", source.get(field))
    finally:
        reader.rows = keep


def _sections(reader: _Reader, value: Any, timestamp: Any) -> None:
    if is_arrow(value) and getattr(value.type, "num_fields", 0) == 2 and value.type.field(0).name == "members":
        # A struct of the members' list and the section's timestamp.
        members, timestamp = _arrow_chunk(reader.rows, "sections", value).flatten()
        value = members
    reader.run(_list, reader, "sections", value)
    reader.put("sections.timestamp", timestamp)


def _feeds(reader: _Reader, cols: Mapping[str, Any], strict: bool) -> None:
    rows = reader.rows
    _refuse_unknown(rows, (k for k in cols if strict or str(k).startswith(FEED_PREFIXES)))

    def get(name: str) -> Any:
        return cols[name] if name in cols else None

    dotted = [k for k in cols if isinstance(k, str) and "." in k]

    def nested(prefix: str) -> Any:
        """cols[prefix], else the flat "<prefix>.<name>" columns as a mapping."""
        if prefix in cols:
            return cols[prefix]
        dot = prefix + "."
        flat = {k[len(dot) :]: cols[k] for k in dotted if k.startswith(dot)}
        return flat or None

    for c in COLUMNS:
        if not c.group:
            reader.put(c.name, get(c.name))
    derivs = nested("derivs")
    if isinstance(derivs, Mapping):
        _refuse_unknown(rows, derivs, "derivs.")
    if derivs is not None:
        for c in COLUMNS:
            if c.group == "derivs":
                reader.put(c.name, derivs[c.field] if c.field in derivs else None)
    trades = nested("trades")
    if trades is not None:
        reader.run(_list, reader, "trades", trades)
    books = cols["books"] if "books" in cols else None
    if books is not None:
        _refuse_unknown(rows, books, "books.")
    for side in ("bids", "asks"):
        value = books.get(side) if books is not None else nested(f"books.{side}")
        if value is not None:
            reader.run(_list, reader, f"books.{side}", value)
    sections = nested("sections")
    if sections is not None:
        timestamp = sections.get("timestamp") if isinstance(sections, Mapping) else get("sections.timestamp")
        _sections(reader, sections, timestamp)


def read_columns(names: list[str], offsets: np.ndarray | None, cols: Mapping[str, Any], strict: bool
                 ) -> dict[str, np.ndarray]:
    """A table's columns under the names the native checks report. `cols` holds
    time, open, high, low, close, volume, reference, and the side feeds nested
    (derivs, trades, books, sections) or flat ("derivs.<figure>" columns, list
    columns "trades", "books.bids", "books.asks", "sections"). A name that is none
    of these is refused when `strict` (a mapping made for the call) or when it
    starts like a side feed's; a frame's other columns are left alone. An absent
    column of a present feed stays absent: the native checks name it."""
    reader = _Reader(_Rows(names, offsets))
    try:
        _feeds(reader, cols, strict)
    except _At as at:  # a refusal of the columns' layout, which ends the reading
        reader.note(at)
    return reader.done()


def frame_columns(symbol: str, frame: Any) -> tuple[Mapping[str, Any], bool]:
    """A symbol's columns from a mapping, a pandas DataFrame or an Arrow table/batch,
    and whether names the face does not know are refused (a mapping's)."""
    if isinstance(frame, Mapping):
        return frame, True
    if is_pandas(frame) and hasattr(frame, "columns"):
        return {str(c): frame[c] for c in frame.columns}, False
    if is_arrow(frame) and hasattr(frame, "column_names"):
        return {name: frame.column(name) for name in frame.column_names}, False
    raise RefusedTypeError(f"{symbol}: the columns must be a mapping, a pandas DataFrame or an Arrow table")


# --- tables and the native call ----------------------------------------------------------


class Table(NamedTuple):
    names: list[str]
    offsets: np.ndarray  # int64, one per symbol and one more
    columns: dict[str, np.ndarray]
    rebase: bool  # a long table: each symbol's list items counted from its own first


def _wanted(columns: Any) -> list[Any]:
    """The columns of a frame that the face reads."""
    return [c for c in columns if str(c) in KNOWN or str(c).startswith(FEED_PREFIXES) or str(c) == "books"]


def tables(data: Any, symbol_column: str) -> tuple[list[Table], str, Grouping | None]:
    """The data as the native call's tables, the input's kind ("pandas", "arrow"
    or "numpy"), and a long frame's grouping."""
    if isinstance(data, Mapping):
        # Every symbol's container is checked before any column is read.
        found = [(name, *frame_columns(name, frame)) for name, frame in zip(names(data), data.values())]
        out = []
        for name, cols, strict in found:
            read = read_columns([name], None, cols, strict)
            steps = len(read["time"]) if "time" in read else 0
            out.append(Table([name], np.array([0, steps], dtype=_I64), read, False))
        kinds = {"pandas" if is_pandas(f) else "arrow" if is_arrow(f) else "numpy" for f in data.values()}
        return out, "pandas" if kinds == {"pandas"} else "arrow" if kinds == {"arrow"} else "numpy", None
    if is_pandas(data) and hasattr(data, "columns"):
        if symbol_column not in data.columns:
            raise RefusedTypeError(f"the frame has no symbol column '{symbol_column}'")
        g, symbols = grouped(data[symbol_column], symbol_column)
        rest = data[_wanted(c for c in data.columns if c != symbol_column)]
        order = g.order()
        if order is not None:
            rest = rest.take(order)  # each column taken once, grouped by symbol
        cols = {str(c): rest[c] for c in rest.columns}
        kind = "pandas"
    elif is_arrow(data) and hasattr(data, "column_names"):
        if symbol_column not in data.column_names:
            raise RefusedTypeError(f"the table has no symbol column '{symbol_column}'")
        column = data.column(symbol_column)
        if column.null_count:
            row = int(np.flatnonzero(np.asarray(column.is_null()))[0])
            raise RefusedValueError(f"table: column '{symbol_column}', row {row}: a null where a value is needed")
        g, symbols = grouped(column, symbol_column)
        rest = data.select(_wanted(c for c in data.column_names if c != symbol_column))
        order = g.order()
        if order is not None:
            rest = rest.take(order)  # each column taken once, grouped by symbol
        cols = {name: rest.column(name) for name in rest.column_names}
        kind = "arrow"
    else:
        raise RefusedTypeError(
            "data must be a mapping of symbol to columns, or one pandas DataFrame / Arrow table with a symbol column"
        )
    offsets = g.offsets()
    # With no symbols there is no row to read, nor anyone to name in a refusal.
    read = read_columns(symbols, offsets, cols, False) if symbols else {}
    return [Table(symbols, offsets, read, True)], kind, g


class Results(NamedTuple):
    keys: list[str]
    tables: list[Table]
    values: np.ndarray | None  # float64 (rows, dim)
    ready: np.ndarray | None  # bool (rows,)
    last: np.ndarray  # float64 (symbols, dim)
    warmup: np.ndarray  # int64 (symbols,)
    last_ready: np.ndarray  # bool (symbols,)


def check_out(out: Any, rows: int, dim: int) -> np.ndarray:
    """A buffer handed in for the values: float64, (rows, dim), C-contiguous, writable."""
    if not isinstance(out, np.ndarray):
        raise RefusedTypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != _F64:
        raise RefusedTypeError(f"out has dtype {out.dtype}; float64 is needed")
    if out.shape != (rows, dim):
        raise RefusedValueError(f"out has shape {out.shape}; {(rows, dim)} (steps, features) is needed")
    if not out.flags.c_contiguous:
        raise RefusedValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise RefusedValueError("out must be writable")
    return out


def run(spec: Spec, data: list[Table], rows: bool, on_pool: bool = True, out: Any = None) -> Results:
    """Steps every symbol of the tables (spread over the module's pool, or in order
    on this thread alone)."""
    text, keys = spec
    dim = len(keys)
    total = sum(int(t.offsets[-1]) for t in data)
    n = sum(len(t.names) for t in data)
    values = ready = None
    if rows:
        values = check_out(out, total, dim) if out is not None else np.empty((total, dim), dtype=_F64)
        ready = np.zeros(total, dtype=np.bool_)
    last = np.empty((n, dim), dtype=_F64)
    warmup = np.empty(n, dtype=_I64)
    last_ready = np.zeros(n, dtype=np.bool_)
    try:
        _native.compute(text, [tuple(t) for t in data], values, ready, last, warmup, last_ready, on_pool)
    except (TypeError, ValueError) as exc:
        raise _checked(exc) from None
    return Results(keys, data, values, ready, last, warmup, last_ready)


# --- results ------------------------------------------------------------------------------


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


History.__module__ = LastVectors.__module__ = "zorvik_revevo.arrays"


def _symbols(data: list[Table]) -> list[str]:
    return data[0].names if len(data) == 1 else [s for t in data for s in t.names]


def histories(spec: Any, data: Any, symbol_column: str, with_ready: bool, on_pool: bool, out: Any = None) -> Any:
    """The array face's feature_histories; `on_pool` false: on this thread alone."""
    checked = read_spec(spec)
    found, kind, _ = tables(data, symbol_column)
    r = run(checked, found, True, on_pool, out)
    symbols = _symbols(found)
    counts = np.concatenate([np.diff(t.offsets) for t in found]) if found else np.zeros(0, _I64)
    if kind == "pandas":
        import pandas as pd

        times = [t.columns["time"] for t in found if "time" in t.columns]
        codes, uniques = pd.factorize(np.concatenate(times) if times else np.empty(0, _I64))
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
    # A History per symbol, its arrays views of the whole ones.
    n = len(symbols)
    if n and int(counts.min()) == int(counts.max()):
        # Symbols of equal lengths: the views in one go.
        steps = int(counts[0])
        values = list(r.values.reshape(n, steps, len(r.keys)))
        ready = list(r.ready.reshape(n, steps))
    else:
        bounds = np.zeros(n + 1, dtype=_I64)
        np.cumsum(counts, out=bounds[1:])
        b = bounds.tolist()
        values = [r.values[b[i] : b[i + 1]] for i in range(n)]
        ready = [r.ready[b[i] : b[i + 1]] for i in range(n)]
    with _collector_paused():
        made = map(tuple.__new__, [History] * n, zip(symbols, [r.keys] * n, values, ready, r.warmup.tolist()))
        return dict(zip(symbols, made))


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


def last_vectors(spec: Any, data: Any, symbol_column: str, on_pool: bool) -> LastVectors:
    """The array face's last_vectors; `on_pool` false: on this thread alone."""
    checked = read_spec(spec)
    found, _, _ = tables(data, symbol_column)
    r = run(checked, found, False, on_pool)
    return LastVectors(list(_symbols(found)), r.keys, r.last, r.last_ready, r.warmup)
