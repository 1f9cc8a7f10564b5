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
from collections.abc import Callable, Iterator, Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._spec import dict_text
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
# The bar columns, the candles' prices and volume: a row missing one of them
# is a missing bar (see `policy`).
BAR = tuple(c.name for c in COLUMNS if c.feed == "candles" and c.dtype == "float64")
_WORDS = {"side": (("buy", "sell"), "side must be 0 (buy) or 1 (sell)"), "flag": (("", ""), "a flag must be 0 or 1")}


# --- refusals ------------------------------------------------------------------------


class Refusal(Exception):
    """The face's refusal of its input (a TypeError or a ValueError), with the
    text docs/arrays.md gives. The array, Dask and one-call faces raise these
    alone for their input; zorvik_revevo.arrays exports them."""


class RefusedTypeError(Refusal, TypeError):
    pass


class RefusedValueError(Refusal, ValueError):
    pass


class UnknownSymbolError(RefusedValueError, KeyError):
    """A symbol a call names that it does not hold or was not given:
    "unknown symbol: NAME", the symbol as `symbol`. Every call that names a
    symbol refuses an unknown one so; a ValueError (the refusals' class) and a
    KeyError (a lookup's) alike."""

    symbol: str
    __str__ = BaseException.__str__  # the text, not KeyError's repr of it


def unknown_symbol(symbol: str) -> UnknownSymbolError:
    error = UnknownSymbolError(f"unknown symbol: {symbol}")
    error.symbol = symbol
    return error


Refusal.__module__ = RefusedTypeError.__module__ = RefusedValueError.__module__ = "zorvik_revevo.arrays"
UnknownSymbolError.__module__ = "zorvik_revevo.arrays"


class Checked(Refusal):
    """A refusal of the native call (its own reading and its checks), made
    after every column was read."""


class CheckedTypeError(Checked, RefusedTypeError):
    pass


class CheckedValueError(Checked, RefusedValueError):
    pass


def refused(exc: BaseException, checked: bool = False) -> Exception:
    """A TypeError or ValueError as a refusal of the same kind and text (and
    the same place, for a refusal of a row)."""
    kind = (CheckedTypeError if checked else RefusedTypeError) if isinstance(exc, TypeError) else (
        CheckedValueError if checked else RefusedValueError)
    # The text is str(exc): a UnicodeEncodeError's args are its parts, not its text.
    out = kind(*exc.args) if len(exc.args) == 1 else kind(str(exc))
    at = refused_at(exc)
    if at is not None:
        out.refused_at = at
    return out


class At(NamedTuple):
    """Where a refusal of one row of a column is: the text is "{the symbol's
    name}: column '{column}', row {row}: {what}". The native call's refusals
    carry it as `refused_at` (symbol: its place among the call's symbols), and
    so do the face's own (its place in the table read)."""

    symbol: int
    column: str
    row: int
    what: str

    def text(self, name: str, where: str = "") -> str:
        """The refusal's text, its symbol named `name`, `where` (the frame's row,
        the time) after the row. Every face's refusal of a row is composed here,
        the native call's as well (from its parts)."""
        return f"{name}: column '{self.column}', row {self.row}: {self.what}{where}"


def refusal_at(kind: type, name: str, at: At, where: str = "", hint: str = "") -> Exception:
    """The refusal of a row, of type `kind`, carrying its parts as `refused_at`."""
    error = kind(at.text(name, where) + hint)
    error.refused_at = at
    return error


def refused_at(exc: BaseException) -> At | None:
    at = getattr(exc, "refused_at", None)
    return At(*at) if at is not None else None


def _checked(exc: Exception) -> Exception:
    return refused(exc, True)


def policy(missing: Any) -> bool:
    """Whether the missing-bar policy `missing` skips the bars ("skip") or
    refuses them ("refuse")."""
    if isinstance(missing, str) and missing in ("refuse", "skip"):
        return missing == "skip"
    raise RefusedValueError(f"missing must be 'refuse' or 'skip', not {missing!r}")


def spec_text(spec: Any) -> str:
    if isinstance(spec, str):
        return spec
    if isinstance(spec, Mapping):
        return dict_text(spec)
    raise RefusedTypeError(f"spec must be JSON text or a dict, not {type(spec).__name__}")


class Spec(NamedTuple):
    text: str
    keys: list[str]
    volume: list[str] = []  # the keys of the features that read the bar's volume


def read_spec(spec: Any) -> Spec:
    """The spec's text and its features' keys. A call reads it before any column,
    so that a bad spec is the refusal whatever the data hold."""
    try:
        text = spec_text(spec)
        return Spec(text, *_native.spec_facts(text))
    except Refusal:
        raise
    except (TypeError, ValueError) as exc:  # the constructor's refusal, as the face's
        raise refused(exc) from None


# --- grouping rows by symbol ---------------------------------------------------------


def is_arrow(obj: Any) -> bool:
    return type(obj).__module__.startswith("pyarrow")


def is_pandas(obj: Any) -> bool:
    return type(obj).__module__.startswith("pandas")


def is_polars(obj: Any) -> bool:
    """A polars object, told by its type alone: polars is imported only by
    its users."""
    return type(obj).__module__.startswith("polars")


def _exports_arrow(obj: Any) -> bool:
    """An object that hands out its data through the Arrow PyCapsule interface
    (a DuckDB relation, a nanoarrow array, ...)."""
    return hasattr(obj, "__arrow_c_stream__") or hasattr(obj, "__arrow_c_array__")


def arrow_table(obj: Any) -> Any:
    """A polars DataFrame or an Arrow producer (a table, a batch, a stream of
    batches) as a pyarrow Table over the same memory where its layout allows
    (polars' strings come as large strings); None for anything else."""
    if is_pandas(obj):
        return None
    if is_polars(obj):
        table = _polars_arrow(obj) if hasattr(obj, "to_arrow") else None
    elif _exports_arrow(obj):
        import pyarrow as pa

        try:
            table = pa.table(obj)
        except (TypeError, ValueError, pa.ArrowException):  # not of records: a plain array, say
            return None
    else:
        return None
    return table if hasattr(table, "column_names") else None


def _polars_arrow(frame: Any) -> Any:
    """A polars DataFrame as a pyarrow Table of one chunk per column (polars
    joins the chunks on its threads), its strings as string views over
    polars' own memory where this polars hands them out so."""
    if hasattr(frame, "n_chunks") and frame.n_chunks() > 1:
        frame = frame.rechunk()
    try:
        import polars as pl

        return frame.to_arrow(compat_level=pl.CompatLevel.newest())
    except (AttributeError, TypeError):  # an older polars
        return frame.to_arrow()


def _table(obj: Any) -> Any:
    """A pyarrow table or batch as it is; any other Arrow source through arrow_table."""
    return obj if is_arrow(obj) and hasattr(obj, "column_names") else arrow_table(obj)


def unindexed(frame: Any, symbol_column: str, labels: list[Any] | None = None) -> Any:
    """A pandas frame with the index levels the face reads as columns: a level
    named as the symbol column or "time" when no column is, and a single index
    of times (a DatetimeIndex, named or not) when no column is "time". The
    frame the face returns, indexed by (symbol, time), is read back so."""
    if not (is_pandas(frame) and hasattr(frame, "columns")):
        return frame
    # The labels as a list (given by a caller that has them): a membership
    # test of the Index itself builds its hash table first, which costs more
    # than a live step's whole intake.
    if labels is None:
        labels = frame.columns.tolist()
    if symbol_column in labels and "time" in labels:
        return frame  # (the index is not read)
    index = frame.index
    levels = list(index.names)
    extra = {}
    if symbol_column not in labels and symbol_column in levels:
        extra[symbol_column] = index.get_level_values(symbol_column)
    if "time" not in labels:
        if "time" in levels:
            extra["time"] = index.get_level_values("time")
        elif index.nlevels == 1 and (getattr(index.dtype, "kind", "") == "M" or _arrow_times(index.dtype)):
            extra["time"] = index
    # An Index is set by position, with its dtype (and time zone).
    return frame.assign(**extra) if extra else frame


def _arrow_times(dtype: Any) -> bool:
    kind = getattr(dtype, "pyarrow_dtype", None)
    return kind is not None and type(kind).__name__ == "TimestampType"


class Grouping(NamedTuple):
    """A symbol column's rows by symbol, the symbols in order of first appearance."""

    codes: np.ndarray  # int64 per row: the symbol's place (-1: a null)
    symbols: list[Any]  # the symbols as given
    counts: np.ndarray  # int64 per symbol: its rows
    null: int  # the first row whose symbol is null (-1: none)
    named: bool  # the symbols are distinct str already (an Arrow string dictionary's)
    # The reorder and its inverse, when the grouping found them: (None, None)
    # for rows already together.
    found: tuple[np.ndarray | None, np.ndarray | None] | None = None
    column: Any = None  # the Arrow string column grouped natively

    def order(self) -> np.ndarray | None:
        """The stable reorder that brings each symbol's rows together, in
        symbol order; None when they already are."""
        if self.found is not None and self.null < 0:
            return self.found[0]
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

    def places(self, order: np.ndarray) -> np.ndarray:
        """Each row's place once reordered by `order` (the reorder's inverse)."""
        if self.found is not None and self.found[0] is order and self.found[1] is not None:
            return self.found[1]
        out = np.empty_like(order)
        out[order] = np.arange(len(order), dtype=order.dtype)
        return out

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


def _text_groups(column: Any, on_pool: bool = True) -> Grouping | None:
    """An Arrow string column (of any of its three layouts) grouped natively,
    from its buffers in place (in parts on the module's pool with `on_pool`);
    None for a column of another type."""
    import pyarrow as pa

    kind = column.type
    if pa.types.is_string_view(kind):
        layout = "views"
    elif pa.types.is_string(kind) or pa.types.is_large_string(kind):
        layout = "offsets"
    else:
        return None
    buffers = column.buffers()
    validity = _bytes(buffers[0]) if column.null_count and buffers[0] is not None else None
    if layout == "views":
        index, data = _bytes(buffers[1]), [_bytes(b) for b in buffers[2:]]
    else:
        wide = np.int64 if pa.types.is_large_string(kind) else np.int32
        index = np.frombuffer(buffers[1], dtype=wide, count=column.offset + len(column) + 1)
        index = np.require(index, dtype=_I64, requirements=["C", "A"])
        data = [_bytes(buffers[2])]
    codes, symbols, counts, null, order, places = _native.group_text(layout, index, data, validity, column.offset,
                                                                     len(column), on_pool)
    return Grouping(codes, symbols, counts, null, True, (order, places), column)


def _bytes(buffer: Any) -> np.ndarray:
    """An Arrow buffer's bytes as a uint8 array over its memory (a missing one: none)."""
    return np.frombuffer(buffer, dtype=_U8) if buffer is not None else np.zeros(0, _U8)


def group(column: Any, on_pool: bool = True) -> Grouping:
    """Groups rows by a symbol column (pandas or Arrow), with the library's own
    factorizing: pyarrow's dictionary encoding for a column in Arrow memory,
    pandas.factorize for one in numpy. An Arrow dictionary column is read by
    its values, not its dictionary, which may hold symbols the rows do not, in
    another order."""
    if is_pandas(column):
        arrow = _arrow_backed(column)
        column = arrow if arrow is not None else column
    elif is_polars(column):
        column = column.to_arrow()
    if is_arrow(column):
        import pyarrow as pa
        import pyarrow.compute as pc

        if isinstance(column, pa.ChunkedArray):
            # A single chunk as it is: combining copies even that.
            column = column.chunk(0) if column.num_chunks == 1 else column.combine_chunks()
        if pa.types.is_dictionary(column.type):
            column = column.dictionary_decode()
        native = _text_groups(column, on_pool)
        if native is not None:
            return native
        # Dictionary encoding keeps the values in order of first appearance.
        encoded = pc.dictionary_encode(column)
        codes = encoded.indices.to_numpy(zero_copy_only=False)
        if column.null_count:
            codes = np.where(np.asarray(column.is_null()), -1, codes)
        codes = codes.astype(_I64, copy=False)
        symbols = encoded.dictionary.to_pylist()
        named = pa.types.is_string(column.type) or pa.types.is_large_string(column.type) or \
            pa.types.is_string_view(column.type)
    else:
        try:
            import pandas as pd
        except ImportError:  # a numpy column, without pandas: numpy's own, in order of first appearance
            values = np.asarray(column)
            if values.dtype == object and any(v is None for v in values.tolist()):
                raise RefusedValueError("a symbol column holding None needs pandas to be read") from None
            uniques, first, inverse = np.unique(values, return_index=True, return_inverse=True)
            appearance = np.argsort(first, kind="stable")
            rank = np.empty(len(appearance), dtype=_I64)
            rank[appearance] = np.arange(len(appearance), dtype=_I64)
            codes = rank[inverse.reshape(-1)]
            symbols = uniques[appearance].tolist()
            named = False
        else:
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
    # Distinct symbols that are all str have distinct names: only names made
    # by str() can meet.
    if set(map(type, out)) - {str}:
        out = [str(s) for s in out]
        if len(set(out)) != len(out):
            raise RefusedValueError("two symbols of the data have the same name")
    utf8(out)
    return out


def symbol_list(symbols: Any) -> list[str]:
    """A list of symbols given by a caller (not one str), each a str that can be
    written as UTF-8."""
    if isinstance(symbols, str):
        raise RefusedTypeError("symbols must be a list of str, not a str")
    out = list(symbols)
    for s in out:
        if not isinstance(s, str):
            raise RefusedTypeError(f"symbols must be str, not {type(s).__name__}")
    utf8(out)
    return out


def utf8(names: list[str]) -> None:
    """Refuses a name that cannot be written as UTF-8 (a lone surrogate), as the
    native code reads names."""
    try:
        "".join(names).encode("utf-8")
    except UnicodeEncodeError:
        for name in names:
            try:
                name.encode("utf-8")
            except UnicodeEncodeError as exc:
                raise RefusedValueError(f"symbol {name!r} cannot be written as UTF-8 ({exc.reason})") from None


def null_symbol(symbol_column: str, row: int) -> RefusedValueError:
    """The refusal of a null symbol, whatever the input's kind and face."""
    return RefusedValueError(f"column '{symbol_column}', row {row}: a null symbol")


class Known:
    """A caller's last symbol column and its grouping, kept by a caller whose
    calls bring the same symbols in the same order (a live stream's bars): a
    column equal to the last one is not grouped again."""

    __slots__ = ("column", "found", "laid")

    def __init__(self) -> None:
        self.column: Any = None
        self.found: tuple[Grouping, list[str]] | None = None
        # The grouping's reorder and offsets, once asked for (read-only).
        self.laid: tuple[np.ndarray | None, np.ndarray] | None = None


def _laid(g: Grouping, known: Known | None) -> tuple[np.ndarray | None, np.ndarray]:
    """The grouping's reorder (None when its rows are together) and its
    offsets: kept with a caller's known grouping, so that a column equal to the
    last one costs neither again."""
    if known is None or known.found is None or known.found[0] is not g:
        return g.order(), g.offsets()
    if known.laid is None:
        order, offsets = g.order(), g.offsets()
        for a in (order, offsets):
            if a is not None:
                a.flags.writeable = False
        known.laid = order, offsets
    return known.laid


def _comparable(column: Any) -> Any:
    """A symbol column as Known compares it: an Arrow array or a numpy array."""
    if is_pandas(column):
        arrow = _arrow_backed(column)
        return arrow if arrow is not None else column.to_numpy()
    if is_polars(column):
        return column.to_arrow()
    return column


def _same_objects(a: np.ndarray, b: np.ndarray) -> bool:
    """Whether two object arrays of one shape hold the very same objects in
    the same places, their references compared natively without reading the
    objects (a live feed's every bar brings the same str objects; the values
    of others are compared)."""
    if (type(a) is not np.ndarray or type(b) is not np.ndarray or a.ndim != 1 or a.size == 0
            or not (a.flags.c_contiguous and b.flags.c_contiguous)):
        return False
    return bool(_native.same_objects(a, b))


def _same_column(a: Any, b: Any) -> bool:
    """Whether two symbol columns hold the same values in the same order (an
    Arrow column's type included); `a` holds str alone."""
    if is_arrow(a) and is_arrow(b):
        import pyarrow as pa

        chunked = [x if isinstance(x, pa.ChunkedArray) else pa.chunked_array([x]) for x in (a, b)]
        return chunked[0].type == chunked[1].type and chunked[0].equals(chunked[1])
    if isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.shape == b.shape and a.dtype == b.dtype:
        if a.dtype == object and _same_objects(a, b):
            return True
        try:
            return bool((a == b).all())
        except (TypeError, ValueError):  # elements that cannot be compared: grouped anew
            return False
    return False


def grouped(column: Any, symbol_column: str, on_pool: bool = True, known: Known | None = None) -> tuple[Grouping, list[str]]:
    """The grouping of a long frame's symbol column and the symbols' names; a
    null symbol and two symbols of one name are refused. With `known`, a
    column equal to the last one it holds takes that one's grouping."""
    key = _comparable(column) if known is not None else None
    if key is not None and known.found is not None and _same_column(known.column, key):
        return known.found
    g = group(column, on_pool)
    if g.null >= 0:
        raise null_symbol(symbol_column, g.null)
    found = g, g.symbols if g.named else names(g.symbols)
    if known is not None:
        # Kept only for symbols that are str already (others are named by
        # str(), and may compare equal to another's name), as a copy of the
        # column (the caller's may change).
        plain = g.named or not set(map(type, g.symbols)) - {str}
        if plain and (is_arrow(key) or isinstance(key, np.ndarray)):
            known.column, known.found = (key.copy() if isinstance(key, np.ndarray) else key), found
        else:
            known.column = known.found = None
        known.laid = None
    return found


# --- reading whole columns --------------------------------------------------------------


class _At(Exception):
    """A refusal and the place, in order, of the symbol it names."""

    def __init__(self, index: int, error: Exception):
        super().__init__(index, error)
        self.index, self.error = index, error


class _Rows:
    """Whose rows a whole column holds: symbol i's are rows offsets[i] ..
    offsets[i + 1] - 1 (one symbol: every row)."""

    def __init__(self, names: list[str], offsets: np.ndarray | None, gaps: dict[str, np.ndarray] | None = None,
                 order: np.ndarray | None = None, unit: str = "ms",
                 dtypes: Mapping[str, str] | Callable[[], Mapping[str, str]] | None = None):
        self.names, self.offsets = names, offsets
        # The column's row at each of the table's places, when its rows are
        # read through a map (None: the same).
        self.order = order
        # Under the skip policy: the bar columns' missing values found so far,
        # as a mask per column (None: they are refused).
        self.gaps = gaps
        self.unit = unit  # what an integer time counts
        # The columns' types as their source names them (an Arrow or polars
        # string, not the numpy object it is read as): given, or noted as the
        # columns are read (their type objects, named only for a refusal).
        # `dtypes` may be a frame's source_dtypes, made only then.
        self._given = dtypes
        self.dtypes: dict[str, Any] = {}

    def dtype(self, name: str, a: np.ndarray) -> str:
        given = self._given() if callable(self._given) else self._given
        if given and name in given:
            return given[name]
        return str(self.dtypes.get(name, a.dtype))

    def first(self, mask: np.ndarray) -> int:
        """The row of a column that is the first, in the table's order, a bool
        mask marks (one is)."""
        if self.order is None:
            return int(np.flatnonzero(mask)[0])
        return int(self.order[np.flatnonzero(mask[self.order])[0]])

    def at(self, row: int) -> tuple[int, int]:
        """The symbol holding a row, and the row among its own."""
        if self.order is not None:
            row = int(np.flatnonzero(self.order == row)[0])
        if self.offsets is None or len(self.names) == 1:
            return 0, row
        i = int(np.searchsorted(self.offsets, row, side="right")) - 1
        return i, row - int(self.offsets[i])

    def refuse(self, kind: type, name: str, row: int, what: str, item: bool = False) -> _At:
        i, r = self.at(row)
        if item:
            return _At(i, kind(f"{self.names[i]}: column '{name}', item row {r}: {what}"))
        return _At(i, refusal_at(kind, self.names[i], At(i, name, r, what)))

    def whole(self, kind: type, text: str) -> _At:
        """A refusal of the column itself, named by the first symbol."""
        return _At(0, kind(f"{self.names[0]}: {text}"))


def _missing(rows: _Rows, name: str, missing: np.ndarray, what: str = "a null") -> None:
    """Refuses a column's missing values (nulls, NaT, masked entries), naming the
    first: every kind of missing value is found here. Under the skip policy a
    bar column's are noted instead, as rows to skip."""
    if rows.gaps is not None and name in BAR:
        if missing.any():
            rows.gaps[name] = missing
        return
    if missing.any():
        raise rows.refuse(RefusedValueError, name, rows.first(missing), f"{what} where a value is needed")


def _arrow_chunk(rows: _Rows, name: str, arr: Any) -> Any:
    """An Arrow array (chunks combined; a single chunk as it is, since combining
    copies even that), nulls refused."""
    if hasattr(arr, "combine_chunks"):
        arr = arr.chunk(0) if arr.num_chunks == 1 else arr.combine_chunks()
    if arr.null_count:
        _missing(rows, name, np.asarray(arr.is_null()))
    return arr


def naive(value: Any) -> Any:
    """A pandas column of times with a time zone as the same instants in UTC
    without one (datetime64); any other column as it is."""
    kind = getattr(value.dtype, "pyarrow_dtype", value.dtype)
    return value.dt.tz_convert(None) if getattr(kind, "tz", None) is not None else value


def _arrow_column(value: Any) -> Any:
    """A polars Series, or a column handed out through the Arrow PyCapsule
    interface, as a pyarrow array (numpy and pandas columns as they are)."""
    if is_polars(value) and hasattr(value, "to_arrow"):
        return value.to_arrow()
    if not isinstance(value, np.ndarray) and not is_pandas(value) and not is_arrow(value) and _exports_arrow(value):
        import pyarrow as pa

        return pa.chunked_array(value) if hasattr(value, "__arrow_c_stream__") else pa.array(value)
    return value


def _plain(rows: _Rows, name: str, value: Any) -> np.ndarray:
    """The column as a numpy array, before its dtype is settled."""
    if is_polars(value) and hasattr(value, "dtype"):
        rows.dtypes.setdefault(name, value.dtype)  # named as polars names it
    value = _arrow_column(value)
    if isinstance(value, np.ma.MaskedArray):
        _missing(rows, name, np.ma.getmaskarray(value), "a masked value")
        return np.asarray(value.data)
    if is_arrow(value):
        value = _arrow_chunk(rows, name, value)
        rows.dtypes.setdefault(name, value.type)
        return value.to_numpy(zero_copy_only=False)
    if is_pandas(value):
        # (A Series has no to_series, and asking a Series for .dt raises inside.)
        if hasattr(value, "to_series") and not hasattr(value, "dt"):
            value = value.to_series()  # an Index (of times, say) as the column it stands for
        value = naive(value)
        # A NaN of a numpy float column goes on to the checks, which name it;
        # other missing values (None, pd.NA, NaT) are nulls. Numpy number
        # columns hold none, and are not scanned for them.
        if not (isinstance(value.dtype, np.dtype) and value.dtype.kind in "fiub"):
            _missing(rows, name, np.asarray(value.isna()))
            if rows.gaps is not None and name in rows.gaps and _numbers(value.dtype):
                return value.to_numpy(dtype=_F64, na_value=np.nan)  # the gaps' values are never read
        return value.to_numpy()
    # A subclass (a memmap, say) is read through a plain ndarray over its memory.
    return np.asarray(value)


def _numbers(dtype: Any) -> bool:
    """A pandas extension dtype of numbers (Float64, Int64, an Arrow number type)."""
    import pandas as pd

    return bool(pd.api.types.is_numeric_dtype(dtype)) and not pd.api.types.is_bool_dtype(dtype)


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
            raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {rows.dtype(name, a)}; float64 is needed")
    elif dtype is _I64:
        if kind == "M":
            _missing(rows, name, np.isnat(a))
            a = _milliseconds(rows, name, a)
        elif kind not in "iu":
            raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {rows.dtype(name, a)}; int64 is needed")
        elif kind == "u" and a.size and a.max() > np.iinfo(np.int64).max:
            row = rows.first(a > np.iinfo(np.int64).max)
            raise rows.refuse(RefusedValueError, name, row, f"{a[row]} does not fit in int64")
        if name == "time" and rows.unit != "ms" and kind in "iu":
            # Integer times of another unit, read as the times of that unit are.
            a = _milliseconds(rows, name, a.astype(_I64, copy=False).view(f"datetime64[{rows.unit}]"))
    if a.dtype == dtype and a.flags.c_contiguous and a.flags.aligned:
        return a
    return np.require(a, dtype=dtype, requirements=["C", "A"])


def _milliseconds(rows: _Rows, name: str, a: np.ndarray) -> np.ndarray:
    """datetime64 times as int64 epoch milliseconds (finer units truncated); a
    time of a coarser unit that milliseconds in int64 cannot hold is refused."""
    ms = a.astype("datetime64[ms]")
    unit = np.datetime_data(a.dtype)[0]
    if unit not in ("ms", "us", "ns", "ps", "fs", "as", "generic"):
        # Exact for a coarser unit, unless the product overflowed.
        bad = (ms.astype(a.dtype) != a) | np.isnat(ms)
        if bad.any():
            row = rows.first(bad)
            raise rows.refuse(RefusedValueError, name, row, f"{a[row]} is past the times int64 milliseconds can hold")
    return ms.view(np.int64)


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
    raise rows.whole(RefusedTypeError, f"column '{name}' has dtype {rows.dtype(name, a)}; {what}")


def _read(rows: _Rows, name: str, value: Any) -> np.ndarray | None:
    """A catalogue column of a flat or nested source."""
    c = _BY_NAME[name]
    if c.codes:
        return _codes(rows, name, value, c.codes)
    return _column(rows, name, value, _DTYPES[c.dtype])


_BY_NAME = {c.name: c for c in COLUMNS}


_FOLDED = {name.casefold(): name for name in KNOWN}


def case_hint(name: Any, given: Any = ()) -> str:
    """A hint for a name that differs from a known one (absent from `given`) only by
    case: "" for any other."""
    known = _FOLDED.get(str(name).casefold())
    if known is None or known == name or known in given:
        return ""
    return f" (names are case-sensitive: did you mean '{known}'?)"


def _refuse_unknown(rows: _Rows, names: Any, prefix: str = "") -> None:
    for name in names:
        if f"{prefix}{name}" not in KNOWN:
            raise rows.whole(RefusedTypeError, f"unknown column '{prefix}{name}'{case_hint(f'{prefix}{name}')}")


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
            # Every list empty (a pandas column of empty lists has no type for
            # its records): lists of records, none of them.
            arr = arr.cast(pa.large_list(_no_records(prefix)))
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
        # A misspelt field would read as an absent optional one: refused, as
        # in a mapping.
        _refuse_unknown(rows, source, f"{prefix}.")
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


def _no_records(prefix: str) -> Any:
    """The record type of a list feed's items, with its required fields."""
    import pyarrow as pa

    types = {"float64": pa.float64(), "int64": pa.int64(), "uint8": pa.uint8()}
    return pa.struct([(c.field, types[c.dtype]) for c in COLUMNS if c.group == prefix and c.extent == "item"
                      and c.required])


def _sections(reader: _Reader, value: Any, timestamp: Any) -> None:
    if is_arrow(value) and getattr(value.type, "num_fields", 0) == 2 and value.type.field(0).name == "members":
        # A struct of the members' list and the section's timestamp.
        members, timestamp = _arrow_chunk(reader.rows, "sections", value).flatten()
        value = members
    reader.run(_list, reader, "sections", value)
    reader.put("sections.timestamp", timestamp)


def _feeds(reader: _Reader, cols: Mapping[str, Any], strict: bool) -> None:
    rows = reader.rows
    # A frame's column named as a known one but for case is refused too: read
    # as absent, it would change the results without a word.
    _refuse_unknown(rows, (k for k in cols if strict or str(k).startswith(FEED_PREFIXES) or case_hint(k, cols)))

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


def read_columns(names: list[str], offsets: np.ndarray | None, cols: Mapping[str, Any], strict: bool,
                 gaps: dict[str, np.ndarray] | None = None, order: np.ndarray | None = None, *, unit: str = "ms",
                 dtypes: Mapping[str, str] | Callable[[], Mapping[str, str]] | None = None) -> dict[str, np.ndarray]:
    """A table's columns under the names the native checks report. `cols` holds
    time, open, high, low, close, volume, reference, and the side feeds nested
    (derivs, trades, books, sections) or flat ("derivs.<figure>" columns, list
    columns "trades", "books.bids", "books.asks", "sections"). A name that is none
    of these is refused when `strict` (a mapping made for the call) or when it
    starts like a side feed's; a frame's other columns are left alone. An absent
    column of a present feed stays absent: the native checks name it. With
    `gaps` (the skip policy), a bar column's nulls and masked values are not
    refused but noted there, a mask per column. With `order`, the table's rows
    are those rows of the columns, in that order (and refusals name them so).
    `unit`: what an integer time counts ("s", "ms", "us" or "ns"); `dtypes`: the
    columns' types as their source names them, for the refusals."""
    reader = _Reader(_Rows(names, offsets, gaps, order, unit, dtypes))
    try:
        _feeds(reader, cols, strict)
    except _At as at:  # a refusal of the columns' layout, which ends the reading
        reader.note(at)
    return reader.done()


def frame_columns(symbol: str, frame: Any) -> tuple[Mapping[str, Any], bool]:
    """A symbol's columns from a mapping, a pandas DataFrame (its index of times
    read as "time"), a polars DataFrame, an Arrow table/batch or any Arrow
    producer, and whether names the face does not know are refused (a mapping's)."""
    if isinstance(frame, Mapping):
        return frame, True
    if is_pandas(frame) and hasattr(frame, "columns"):
        frame = unindexed(frame, "")
        read = _wanted(frame.columns)
        twice(read, f"{symbol}: ")
        return {str(c): frame[c] for c in read}, False
    frame = _table(frame)
    if frame is not None:
        read = _wanted(frame.column_names)
        twice(read, f"{symbol}: ")
        return {name: frame.column(name) for name in read}, False
    raise RefusedTypeError(
        f"{symbol}: the columns must be a mapping, a pandas or polars DataFrame, or an Arrow table"
    )


# --- tables and the native call ----------------------------------------------------------


class Table(NamedTuple):
    names: list[str]
    offsets: np.ndarray  # int64, one per symbol and one more
    columns: dict[str, np.ndarray]
    rebase: bool  # a long table: each symbol's list items counted from its own first
    time: Any = None  # the time column as given (in the table's row order), for the results
    gaps: dict[str, np.ndarray] | None = None  # under the skip policy: the bar columns' nulls and masked values
    place: str = ""  # what a missing bar's refusal adds to the symbol's row: "frame" (the frame's row
    #                  and the time), "time", or nothing
    order: np.ndarray | None = None  # the frame's row of each of the table's rows (None: the same)
    given: Mapping[str, Any] | None = None  # the columns as given, which an `out` may not overlap
    # Read through a map: the columns (and the time) are the frame's rows as
    # given, the table's rows being those rows in `order`.
    mapped: bool = False

    def native(self) -> tuple[Any, ...]:
        """The table as the native call takes it."""
        return self[:4]

    def stepped(self) -> tuple[Any, ...]:
        """The table as the native call steps it: through its map, and under
        the skip policy its missing bars found there (no row copied)."""
        if not self.natively_kept():
            return self[:4]
        gaps = None
        if self.gaps:
            gaps = np.zeros(len(next(iter(self.gaps.values()))), dtype=np.bool_)
            for mask in self.gaps.values():
                gaps |= mask
            gaps = gaps.view(_U8)
        return (*self[:4], self.order if self.mapped else None, self.gaps is not None, gaps)

    def natively_kept(self) -> bool:
        """Whether the native call finds the rows to step itself: a table read
        through a map, or one of step columns alone under the skip policy."""
        return self.mapped or (self.gaps is not None and all(_BY_NAME[c].extent == "step" for c in self.columns))

    def given_time(self) -> Any:
        """The time column in the table's order."""
        if not self.mapped or self.time is None:
            return self.time
        if is_pandas(self.time) or is_arrow(self.time):
            return self.time.take(self.order)
        return np.asarray(self.time)[self.order]


def _steps_alone(columns: Any) -> bool:
    """Whether a frame's columns hold no list feed (whose items a map of
    rows cannot reach)."""
    return not any(str(c).split(".")[0] in ("trades", "books", "sections") for c in columns)


def _wanted(columns: Any) -> list[Any]:
    """The columns of a frame that the face reads (or refuses)."""
    return [c for c in columns if str(c) in KNOWN or str(c).startswith(FEED_PREFIXES) or str(c).casefold() in _FOLDED]


def twice(columns: list[Any], where: str) -> None:
    """Refuses a column name given more than once."""
    if len(set(map(str, columns))) != len(columns):
        seen: set[str] = set()
        for c in map(str, columns):
            if c in seen:
                raise RefusedValueError(f"{where}column '{c}' is given more than once")
            seen.add(c)


def collected(data: Any) -> Any:
    """A polars LazyFrame as the DataFrame it computes (collected once); anything
    else as it is."""
    if is_polars(data) and type(data).__name__ == "LazyFrame":
        return data.collect()
    return data


def source_dtypes(frame: Any) -> dict[str, str]:
    """A polars frame's column types as polars names them (String, Decimal(...)),
    for the refusals; {} for anything else."""
    schema = getattr(frame, "schema", None) if is_polars(frame) else None
    return {str(k): str(v) for k, v in schema.items()} if schema is not None else {}


def source_names(frame: Any) -> list[str]:
    """The column names a mapping, a frame or a table holds ([] for an Arrow
    producer, which can be read only once)."""
    if isinstance(frame, Mapping):
        return [str(k) for k in frame]
    names = getattr(frame, "column_names", None) if is_arrow(frame) else getattr(frame, "columns", None)
    return [str(c) for c in names] if names is not None else []


def absent(symbol: str, read: Mapping[str, Any], volume: Any, source: Any) -> None:
    """Refuses a volume column that features read and the data do not hold
    (read as absent it would be zero volume), naming a near name `source`
    holds (a list of names, or the data: its names are read only then)."""
    if not volume or "volume" in read:
        return
    import difflib

    names = source if isinstance(source, list) else source_names(source)
    near = difflib.get_close_matches("volume", [n for n in names if n not in KNOWN], n=1, cutoff=0.5)
    hint = f" (did you mean '{near[0]}'?)" if near else ""
    raise RefusedTypeError(f"{symbol}: column 'volume' is missing: {volume[0]} reads it{hint}")


def _long_mapping(data: Mapping[str, Any], symbol_column: str) -> bool:
    """Whether a mapping is one long table of columns (a symbol column among
    them, every value a one-dimensional array or a list), not symbol -> columns."""
    if symbol_column not in data:
        return False
    for value in data.values():
        if isinstance(value, list):
            continue
        if not isinstance(value, np.ndarray) or value.ndim != 1:
            return False
    return True


def _kind(frame: Any) -> str:
    return "pandas" if is_pandas(frame) else "polars" if is_polars(frame) else "arrow" if (
        is_arrow(frame) or _exports_arrow(frame)) else "numpy"


def no_symbol_column(kind: str, symbol_column: str, columns: Any) -> RefusedTypeError:
    hint = next((f" (names are case-sensitive: did you mean '{c}'?)" for c in map(str, columns)
                 if c.casefold() == symbol_column.casefold()), "")
    return RefusedTypeError(f"the {kind} has no symbol column '{symbol_column}'{hint}")


# A pandas frame of at most this many columns is read in one pass over them.
_FEW_COLUMNS = 16


def tables(data: Any, symbol_column: str, skip: bool = False, frame_rows: bool = True, mapped: bool = False,
           time_order: str | None = None, unit: str = "ms", volume: list[str] | tuple[str, ...] = (),
           on_pool: bool = True, known: Known | None = None) -> tuple[list[Table], str, Grouping | None]:
    """The data as the native call's tables, the input's kind ("pandas", "polars",
    "arrow" or "numpy"), and a long frame's grouping. `skip`: the missing bars'
    nulls are noted, not refused; `frame_rows`: a long frame's refusal of a
    missing bar names the frame's row as well as the time (else the time alone);
    `mapped`: a long frame of step columns alone is read as given, its rows
    brought together natively (_regrouped), not taken column by column (on
    the module's pool with `on_pool`). `time_order`: a symbol's times that go
    backwards are refused ("refuse"), its rows sorted by time ("sort"), or its
    rows stepped as given (None); `unit`: what an integer time counts;
    `volume`: the keys of the features that read the volume column, which is
    then refused as absent; `known`: a long frame's symbol column equal to the
    last one it holds is not grouped again (see Known)."""
    data = collected(data)
    if isinstance(data, Mapping) and not _long_mapping(data, symbol_column):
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
            steps = len(read["time"]) if "time" in read else 0
            t = Table([name], np.array([0, steps], dtype=_I64), read, False, cols.get("time"), gaps, given=cols)
            out.append(in_time_order(t, time_order))
        # A mapping of pandas (or polars) frames gives the frame of its kind;
        # a mapping of anything else, a dict of histories.
        kinds = {_kind(f) for f in frames}
        return out, kinds.pop() if len(kinds) == 1 and kinds <= {"pandas", "polars"} else "numpy", None
    kind = _kind(data)
    frame = data
    dtypes = (lambda: source_dtypes(frame)) if is_polars(data) else None  # for a refusal's text alone
    if not isinstance(symbol_column, str):
        raise RefusedTypeError(f"symbol_column must be str, not {type(symbol_column).__name__}")
    if isinstance(data, Mapping) and _long_mapping(data, symbol_column):
        twice([*_wanted(data), symbol_column], "")
        g, symbols = grouped(np.asarray(data[symbol_column]), symbol_column, on_pool, known)
        order, offsets = _laid(g, known)
        rest = {str(c): data[c] for c in _wanted(c for c in data if c != symbol_column)}
        mapped = False
        cols = {c: (np.asarray(a)[order] if order is not None else a) for c, a in rest.items()}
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
        twice([*_wanted(labels), symbol_column], "")
        wanted = _wanted(c for c in labels if c != symbol_column)
        g, symbols = grouped(few[symbol_column] if few is not None else data[symbol_column], symbol_column, on_pool,
                             known)
        order, offsets = _laid(g, known)
        mapped = mapped and _steps_alone(wanted)
        if order is not None and not mapped:
            rest = data[wanted].take(order)  # each column taken once, grouped by symbol
            cols = {str(c): rest[c] for c in rest.columns}
        else:  # the frame's own columns (a frame of the columns wanted would cost more than they)
            cols = {str(c): (few[c] if few is not None else data[c]) for c in wanted}
    elif kind in ("polars", "arrow") and (table := _table(data)) is not None:
        data = table  # read once: a stream of batches is used up by reading it
        if symbol_column not in data.column_names:
            raise no_symbol_column("table", symbol_column, data.column_names)
        twice([*_wanted(data.column_names), symbol_column], "")
        column = data.column(symbol_column)
        if column.null_count:
            row = int(np.flatnonzero(np.asarray(column.is_null()))[0])
            raise null_symbol(symbol_column, row)
        g, symbols = grouped(column, symbol_column, on_pool, known)
        rest = data.select(_wanted(c for c in data.column_names if c != symbol_column))
        order, offsets = _laid(g, known)
        mapped = mapped and _steps_alone(rest.column_names)
        if order is not None and not mapped:
            rest = rest.take(order)  # each column taken once, grouped by symbol
        cols = {name: rest.column(name) for name in rest.column_names}
    else:
        raise RefusedTypeError(
            "data must be a mapping of symbol to columns, or one pandas or polars DataFrame / Arrow table with a "
            "symbol column"
        )
    gaps = {} if skip else None
    mapped = mapped and order is not None
    table = Table(symbols, offsets, {}, True, cols.get("time"), gaps, "frame" if frame_rows else "time", order, cols,
                  mapped)
    # With no symbols there is no row to read, nor anyone to name in a refusal.
    try:
        read = (read_columns(symbols, offsets, cols, False, gaps, order if mapped else None, unit=unit, dtypes=dtypes)
                if symbols else {})
    except Refusal as exc:
        raise placed(exc, table) from None
    if symbols:
        absent(symbols[0], read, volume, data)
    table = table._replace(columns=read)
    if mapped:
        table = _regrouped(table, g.places(order), on_pool)
    return [in_time_order(table, time_order)], kind, g


def _regrouped(t: Table, places: np.ndarray, on_pool: bool) -> Table:
    """A table read through a map as a table of its own columns: each column
    (and each mask of missing bars) read once, in order, natively, every row
    written to its place (`places`, the inverse of the map), the time as
    given with them; the map kept as the frame's row of each row, for the
    refusals. A table whose columns' lengths the native checks refuse stays
    read through its map, to be named as given."""
    n = len(places)
    named = list(t.columns)
    arrays = [*t.columns.values(), *(t.gaps or {}).values()]
    if "time" not in t.columns or any(a.ndim != 1 or len(a) != n or a.dtype.itemsize not in (1, 8) for a in arrays):
        return t
    time = _raw_times(t.time, n)
    # The time as given is the time read when it is int64 milliseconds read in place.
    data = t.columns["time"].__array_interface__["data"][0]
    extra = [time] if time is not None and time.__array_interface__["data"][0] != data else []
    given = [np.ascontiguousarray(a).view(_I64 if a.dtype.itemsize == 8 else _U8) for a in [*arrays, *extra]]
    outs = [np.empty_like(a) for a in given]
    _native.regroup(places, given, outs, on_pool)
    outs = [o.view(a.dtype) for o, a in zip(outs, arrays)] + outs[len(arrays):]
    columns = dict(zip(named, outs))
    gaps = dict(zip(t.gaps, outs[len(named):len(arrays)])) if t.gaps is not None else None
    if time is not None:
        import pyarrow as pa

        raw = outs[-1] if extra else columns["time"]
        taken = pa.Array.from_buffers(t.time.type, n, [None, pa.py_buffer(raw)])
    else:
        taken = _taken_given(t.time, t.order)
    return t._replace(columns=columns, gaps=gaps, time=taken, mapped=False)


def _raw_times(time: Any, n: int) -> np.ndarray | None:
    """An Arrow time column of 8-byte values without nulls (int64, a
    timestamp, ...) as its values' int64 over its memory; None for another."""
    if not is_arrow(time) or len(time) != n or time.null_count:
        return None
    chunk = time.chunk(0) if hasattr(time, "chunks") and time.num_chunks == 1 else time
    if hasattr(chunk, "chunks") or getattr(chunk.type, "bit_width", 0) != 64:
        return None
    data = chunk.buffers()[1]
    return np.frombuffer(data, dtype=_I64, count=chunk.offset + n)[chunk.offset:] if data is not None else None


# --- time order ----------------------------------------------------------------------------
#
# A symbol's rows are its steps in the order given. Times that go backwards
# are refused by default, naming the row, since stepped as given they would
# make windows of bars out of order without a word; with order="sort" each
# symbol's rows are sorted by the times read (epoch milliseconds), stably, so
# rows of equal times keep their order. Both faces sort so.


def order_policy(order: Any) -> str:
    if isinstance(order, str) and order in ("refuse", "sort"):
        return order
    raise RefusedValueError(f"order must be 'refuse' or 'sort', not {order!r}")


def unit_policy(unit: Any) -> str:
    if isinstance(unit, str) and unit in ("s", "ms", "us", "ns"):
        return unit
    raise RefusedValueError(f"time_unit must be 's', 'ms', 'us' or 'ns', not {unit!r}")


def _first_back(t: Table) -> int:
    """The first row (counted over the table) whose time is before that of the
    row before it of the same symbol; -1 when there is none, or when the times
    cannot be told (no time column, or lengths the native checks refuse)."""
    time = t.columns.get("time")
    total = int(t.offsets[-1])
    if time is None or len(time) != total or total < 2:
        return -1
    if t.mapped:  # read through a map: the times in the table's order
        time = time[t.order]
    if isinstance(time, np.ndarray) and time.dtype == _I64 and time.flags.c_contiguous:
        return _native.first_back(time, np.ascontiguousarray(t.offsets, dtype=_I64))
    back = time[1:] < time[:-1]
    starts = t.offsets[1:-1]
    back[starts[(starts > 0) & (starts < total)] - 1] = False  # a symbol's first row follows no row of its own
    return int(np.argmax(back)) + 1 if back.any() else -1


def in_time_order(t: Table, order: str | None) -> Table:
    """The table with each symbol's rows in time order: as it is when they are
    (or when `order` is None), refused ("refuse") or sorted ("sort") when not."""
    whole = _first_back(t) if order is not None else -1
    if whole < 0:
        return t
    if order == "refuse":
        i = int(np.searchsorted(t.offsets, whole, side="right")) - 1
        row = whole - int(t.offsets[i])
        given = t.given_time() if t.time is not None else t.columns["time"][t.order] if t.mapped else t.columns["time"]
        what = f"time {_time_at(given, whole)} is before the row before it ({_time_at(given, whole - 1)})"
        where = f" (frame row {int(t.order[whole]) if t.order is not None else whole})" if t.place == "frame" else ""
        raise refusal_at(RefusedValueError, t.names[i], At(i, "time", row, what), where,
                         "; pass order='sort' to step each symbol's rows in time order")
    if t.mapped:  # the rows taken through their map first, then sorted as any table's
        t = _taken(t._replace(mapped=False, order=None), t.order)
    time = t.columns["time"]
    if len(t.names) == 1:
        perm = np.argsort(time, kind="stable")
    else:
        perm = np.lexsort((time, np.repeat(np.arange(len(t.names), dtype=_I64), np.diff(t.offsets))))
    return _taken(t, perm)


def _taken(t: Table, perm: np.ndarray) -> Table:
    """The table's rows in the order `perm` gives (each symbol's rows among its
    own), its list feeds' items with their rows; the table as it is when its
    layout is one the native checks refuse, which then name it as given."""
    total = int(t.offsets[-1])
    cols = t.columns
    out: dict[str, np.ndarray] = {}
    for name, a in cols.items():
        c = _BY_NAME[name]
        if c.extent == "step":
            if len(a) != total:
                return t
            out[name] = a[perm]
        elif c.extent == "offsets":
            fields = [f"{c.group}.{f}" for f in LISTS[c.group] if f"{c.group}.{f}" in cols]
            n = len(cols[fields[0]]) if fields else int(a[-1]) if len(a) else 0
            if len(a) != total + 1 or any(len(cols[f]) != n for f in fields):
                return t
            steps = np.diff(a)
            if a[0] < 0 or a[-1] > n or (steps < 0).any():
                return t
            counts = steps[perm]
            offsets = np.zeros(total + 1, dtype=_I64)
            np.cumsum(counts, out=offsets[1:])
            items = np.repeat(a[:-1][perm] - offsets[:-1], counts) + np.arange(offsets[-1], dtype=_I64)
            out[name] = offsets
            out.update({f: cols[f][items] for f in fields})
    out.update({name: a for name, a in cols.items() if name not in out})  # items of a list without offsets
    gaps = {k: m[perm] for k, m in t.gaps.items()} if t.gaps is not None else None
    return t._replace(columns=out, time=_taken_given(t.time, perm), gaps=gaps,
                      order=t.order[perm] if t.order is not None else perm)


def _taken_given(time: Any, perm: np.ndarray) -> Any:
    """A time column as given (numpy, pandas or Arrow), its rows in the order `perm` gives."""
    if time is None:
        return None
    if is_pandas(time):
        return time.iloc[perm] if hasattr(time, "iloc") else time[perm]
    if is_arrow(time):
        return time.take(perm)
    return np.asarray(time)[perm]


class Results(NamedTuple):
    keys: list[str]
    tables: list[Table]
    values: np.ndarray | None  # float64 (rows, dim)
    ready: np.ndarray | None  # bool (rows,)
    last: np.ndarray  # float64 (symbols, dim)
    warmup: np.ndarray  # int64 (symbols,)
    last_ready: np.ndarray  # bool (symbols,)
    revevo: Any = None  # with keep_state: a Revevo (1) or a live Stream (2) holding every symbol's state after its last row
    columns: np.ndarray | None = None  # float64 (dim, rows): the values column by column, in place of `values`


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


# numpy.exceptions came with numpy 1.25; before it, the error was numpy's own.
_TooHard = getattr(getattr(np, "exceptions", np), "TooHardError")


def check_apart(out: np.ndarray, data: list[Table]) -> None:
    """Refuses an `out` that shares memory with a column of the call, side feeds' too: with
    one read in place, the values written would change what is still to be read; with one
    converted first, or the time column that the results give back as it was, the input
    would be changed under its owner."""
    for t in data:
        read = {id(a) for a in t.columns.values()}  # a column read in place is the one given
        for name, memory in [*t.columns.items(), *(c for c in _arrays("", t.given or {}) if id(c[1]) not in read)]:
            if _overlap(out, memory):
                whose = "" if t.rebase else f"{t.names[0]}: "
                raise RefusedValueError(f"{whose}column '{name}' shares memory with out; out must be a buffer of its own")


def _arrays(name: str, given: Any) -> Iterator[tuple[str, np.ndarray]]:
    """The numpy arrays (a pandas Series's too) among columns as given, by the names of the
    catalogue: a list feed's mapping gives 'trades.price', 'books.bids.offsets', ..."""
    if isinstance(given, Mapping):
        for key, value in given.items():
            yield from _arrays(f"{name}.{key}" if name else str(key), value)
    elif isinstance(given, np.ndarray):
        yield name, given
    elif is_pandas(given) and isinstance(getattr(given, "dtype", None), np.dtype):
        yield name, given.to_numpy()


def _overlap(a: np.ndarray, b: np.ndarray) -> bool:
    """Whether two arrays share memory: exactly for the columns read in place (contiguous,
    so the bounds of their bytes decide), and when numpy cannot tell in a few steps, taken
    as sharing."""
    if not np.may_share_memory(a, b):
        return False
    try:
        return bool(np.shares_memory(a, b, max_work=1000))
    except _TooHard:
        return True


def run(spec: Spec, data: list[Table], rows: bool, on_pool: bool = True, out: Any = None,
        keep_state: int = 0, columnar: bool = False) -> Results:
    """Steps every symbol of the tables (spread over the module's pool, or in order
    on this thread alone). Tables read under the skip policy step their kept
    rows alone; the rows of the results are still every row. With `columnar`
    and no `out`, the results' values are written column by column alone
    (Results.columns), unless a table skips missing bars."""
    text, keys = spec.text, spec.keys
    dim = len(keys)
    total = sum(int(t.offsets[-1]) for t in data)
    n = sum(len(t.names) for t in data)
    kept = [None if t.natively_kept() else _kept(t) for t in data]
    skipping = any(k is not None for k in kept)
    stepped = [k.table if k is not None else t for t, k in zip(data, kept)]
    values = ready = by_key = None
    if rows and columnar and out is None and all(t.gaps is None for t in data):
        by_key = np.empty((dim, total), dtype=_F64)
        ready = np.zeros(total, dtype=np.bool_)
    elif rows:
        values = check_out(out, total, dim) if out is not None else np.empty((total, dim), dtype=_F64)
        if out is not None:
            check_apart(out, data)
        ready = np.zeros(total, dtype=np.bool_)
    # Skipping, the kept rows' values go to a buffer of their own, after a row
    # of NaN that stands for the rows before a symbol's first kept one.
    if rows and skipping:
        steps = sum(int(t.offsets[-1]) for t in stepped)
        buffer = np.empty((steps + 1, dim), dtype=_F64)
        buffer[0] = np.nan
        flags = np.zeros(steps + 1, dtype=np.bool_)
        into, into_ready = buffer[1:], flags[1:]
    else:
        # A subclass of ndarray (a numpy.memmap) is written through a plain view of its memory:
        # the native call takes plain arrays alone. The results hold `out` itself.
        into = values.view(np.ndarray) if values is not None and type(values) is not np.ndarray else values
        into_ready = ready
    last = np.empty((n, dim), dtype=_F64)
    warmup = np.empty(n, dtype=_I64)
    last_ready = np.zeros(n, dtype=np.bool_)
    try:
        live = _native.compute(text, [t.stepped() for t in stepped], into, into_ready, last, warmup, last_ready,
                               on_pool, keep_state, by_key)
    except (TypeError, ValueError) as exc:
        raise placed(_checked(exc), *_whose(data, kept, refused_at(exc))) from None
    if keep_state == 2:
        from zorvik_revevo.live import Stream

        live = Stream._of(live)
    if rows and skipping:
        # Each row takes the values and flag of its symbol's last kept row at or before it.
        at = np.concatenate([_last_kept(t, k, base) for t, k, base in zip(data, kept, _bases(stepped))])
        np.take(buffer, at, axis=0, out=values)
        np.take(flags, at, out=ready)
    return Results(keys, data, values, ready, last, warmup, last_ready, live, by_key)


# --- missing bars ---------------------------------------------------------------------------
#
# Under the skip policy a row whose price or volume is missing (NaN, a null, a
# masked value) is no step of its symbol, as a bar a live stream never
# received: the table is compacted to its kept rows (its list feeds' items of
# the skipped rows dropped with them), the native call steps that, and each
# row of the results is its symbol's last kept row's. Stepping the kept rows
# is stepping the series without the others, by construction.


class _Kept(NamedTuple):
    table: Table  # the table of the kept rows
    keep: np.ndarray  # bool per row of the whole table
    offsets: np.ndarray  # the symbols' offsets among the kept rows
    items: dict[str, np.ndarray]  # per list: the kept items' rows in its item columns as given


def missing_rows(t: Table) -> np.ndarray | None:
    """Per row of a table read under the skip policy, whether its bar is missing
    (a NaN, null or masked price or volume); None when the table is not read
    under it or its layout is one the native checks refuse."""
    if t.gaps is None:
        return None
    total = int(t.offsets[-1])
    gap = np.zeros(total, dtype=np.bool_)
    for name in BAR:
        if name in t.columns:
            if len(t.columns[name]) != total:
                return None
            gap |= np.isnan(t.columns[name])
    for mask in t.gaps.values():
        if len(mask) != total:
            return None
        gap |= mask
    return gap


def _kept(t: Table, dropped: np.ndarray | None = None) -> _Kept | None:
    """The table's kept rows under the skip policy (and without the rows
    `dropped` marks, a bool per row, when given); None when every row is kept,
    or when the table is not read under it, or when its layout is one the native
    checks refuse (lengths, offsets): then it is stepped as it is, and refused."""
    if t.gaps is None and dropped is None:
        return None
    total = int(t.offsets[-1])
    cols = t.columns
    gap = np.zeros(total, dtype=np.bool_) if dropped is None else np.array(dropped, dtype=np.bool_)
    missing = missing_rows(t)
    if len(gap) != total or (t.gaps is not None and missing is None):
        return None
    if missing is not None:
        gap |= missing
    if not gap.any():
        return None
    keep = ~gap
    counted = np.zeros(total + 1, dtype=_I64)
    np.cumsum(keep, out=counted[1:])
    out = {}
    items = {}
    for name, a in cols.items():
        c = _BY_NAME[name]
        if c.extent == "step":
            if len(a) != total:
                return None
            out[name] = a[keep]
        elif c.extent == "offsets":
            lengths = [len(cols[f"{c.group}.{f}"]) for f in LISTS[c.group] if f"{c.group}.{f}" in cols]
            n = lengths[0] if lengths else int(a[-1]) if len(a) else 0
            if len(a) != total + 1 or any(k != n for k in lengths):
                return None  # refused as the native call reads the table, before any check
            if a[0] < 0 or a[-1] > n or (np.diff(a) < 0).any():
                return _filled(t, gap)
            steps = np.diff(a)
            held = np.zeros(n, dtype=np.bool_)
            held[a[0] : a[-1]] = np.repeat(keep, steps)
            items[c.group] = np.flatnonzero(held)
            out[name] = np.zeros(int(keep.sum()) + 1, dtype=_I64)
            np.cumsum(steps[keep], out=out[name][1:])
    for name, a in cols.items():
        c = _BY_NAME[name]
        if c.extent == "item":
            out[name] = a[items[c.group]] if c.group in items else a
    return _Kept(t._replace(offsets=counted[t.offsets], columns=out), keep, counted[t.offsets], items)


def _filled(t: Table, gap: np.ndarray) -> _Kept:
    """A table whose list offsets the native checks refuse, its missing bars
    filled so that the refusal is that of its layout, as without them."""
    cols = dict(t.columns)
    for name in BAR:
        if name in cols:
            cols[name] = np.where(gap, 1.0, cols[name])
    every = np.ones(len(gap), dtype=np.bool_)
    return _Kept(t._replace(columns=cols), every, t.offsets, {})


def _bases(data: list[Table]) -> list[int]:
    """Each table's first row among all the tables' rows."""
    ends = np.cumsum([int(t.offsets[-1]) for t in data], dtype=_I64)
    return [0, *ends[:-1].tolist()]


def _last_kept(t: Table, k: _Kept | None, base: int) -> np.ndarray:
    """Per row of the table, the row of the kept rows' buffer it shows: its
    symbol's last kept row at or before it (1 + its place), or 0 (the NaN row)."""
    total = int(t.offsets[-1])
    if k is None:
        return np.arange(base + 1, base + total + 1, dtype=_I64)
    upto = np.cumsum(k.keep, dtype=_I64)  # kept rows at or before each row
    first = np.repeat(k.offsets[:-1], np.diff(t.offsets))  # kept rows before its symbol's first
    return np.where(upto > first, upto + base, 0)


def _whose(data: list[Table], kept: list[_Kept | None], at: At | None) -> tuple[Any, ...]:
    """The table and compaction of the symbol a refusal of the native call
    names, and the place as the table's (the call's symbols are the tables'
    in order)."""
    if at is None:
        return None, None, None
    i = at.symbol
    for t, k in zip(data, kept):
        if i < len(t.names):
            return t, k, at._replace(symbol=i)
        i -= len(t.names)
    return None, None, None


def placed(exc: Exception, t: Table | None, k: _Kept | None = None, at: At | None = None) -> Exception:
    """A refusal naming a row of a table's symbol (`at`, else the refusal's
    own place in the table), with the row as given when the table was
    compacted (skipping), and for a missing bar of a long frame, the frame's
    row and the time."""
    at = at if at is not None else refused_at(exc)
    if t is None or at is None or not 0 <= at.symbol < len(t.names):
        return exc
    i, column, row = at.symbol, at.column, at.row
    if k is not None:
        row = _given_row(t, k, i, column, row)
    where = []
    if column in BAR and t.place:
        whole = int(t.offsets[i]) + row
        if t.place == "frame":
            where.append(f"frame row {int(t.order[whole]) if t.order is not None else whole}")
        time = _time_at(t.time, int(t.order[whole]) if t.mapped else whole)
        if time is not None:
            where.append(f"time {time}")
    at = at._replace(row=row)
    error = type(exc)(at.text(t.names[i], f" ({', '.join(where)})" if where else ""), *exc.args[1:])
    error.refused_at = at
    return error


def _given_row(t: Table, k: _Kept, i: int, column: str, row: int) -> int:
    """A row the native call named among a symbol's kept rows (or kept items),
    as the symbol's row (or item row) as given."""
    c = _BY_NAME.get(column)
    group = "trades" if column == "trades" else c.group if c is not None and c.extent == "item" else None
    if c is not None and c.extent == "offsets":
        return row
    if group is not None:
        if group not in k.items:
            return row
        base = int(k.table.columns[f"{group}.offsets"][k.offsets[i]]) if t.rebase else 0
        first = int(t.columns[f"{group}.offsets"][t.offsets[i]]) if t.rebase else 0
        return int(k.items[group][base + row]) - first
    return int(np.flatnonzero(k.keep)[int(k.offsets[i]) + row]) - int(t.offsets[i])


def _time_at(time: Any, row: int) -> Any:
    """The time column's value at a row, as given (None when it cannot be told)."""
    if time is None:
        return None
    try:
        if is_pandas(time):
            return time.iloc[row] if hasattr(time, "iloc") else time[row]
        if is_arrow(time):
            return time[row].as_py()
        return time[row]
    except (IndexError, KeyError, TypeError, ValueError):
        return None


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
    # A live stream's (zorvik_revevo.live), None elsewhere: per symbol the time
    # of its last bar (epoch milliseconds; INT64_MIN before its first) and its
    # step count, both int64.
    time: np.ndarray | None = None
    steps: np.ndarray | None = None


History.__module__ = LastVectors.__module__ = "zorvik_revevo.arrays"


def _symbols(data: list[Table]) -> list[str]:
    return data[0].names if len(data) == 1 else [s for t in data for s in t.names]


def histories(spec: Any, data: Any, symbol_column: str, with_ready: bool, on_pool: bool, out: Any = None,
              skip: bool = False, frame_rows: bool = True, keep_state: int = 0, order: str = "refuse",
              unit: str = "ms") -> Any:
    """The array face's feature_histories; `on_pool` false: on this thread alone;
    `skip`, `frame_rows`, `order` and `unit` as `tables` takes them. With
    `keep_state`, a pair (histories, Revevo holding every symbol's state after
    its last row)."""
    checked = read_spec(spec)
    found, kind, g = tables(data, symbol_column, skip, frame_rows, True, order, unit, checked.volume, on_pool)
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
    counts = np.concatenate([np.diff(t.offsets) for t in found]) if found else np.zeros(0, _I64)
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
        bounds = np.zeros(n + 1, dtype=_I64)
        np.cumsum(counts, out=bounds[1:])
        values, ready, b = r.values, r.ready, bounds.tolist()
    with _collector_paused():
        return _native.history_dict(History, list(symbols), r.keys, values, ready, r.warmup.tolist(), b)


def _joined_times(pd: Any, times: list[Any]) -> Any:
    """The tables' time columns (pandas Series) as one column: in numpy when they
    are all of one numpy dtype (joined so at the cost of the bytes alone)."""
    if not times:
        return np.empty(0, _I64)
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
        views, data = _native.symbol_views(symbols, np.ascontiguousarray(counts, dtype=_I64))
        column = pa.Array.from_buffers(pa.string_view(), len(views) // 16, [None, pa.py_buffer(views),
                                                                           pa.py_buffer(data)])
        try:
            return pl.Series("symbol", column)
        except (TypeError, ValueError, pl.exceptions.PolarsError):  # pragma: no cover - an older polars
            pass
    codes = pl.Series(np.repeat(np.arange(len(symbols), dtype=np.uint32), counts))
    return pl.Series("symbol", symbols, dtype=pl.String).gather(codes)


def _arrow_result(found: list[Table], symbols: list[str], counts: np.ndarray, r: Results, with_ready: bool,
                  g: Grouping | None = None) -> Any:
    """The histories as one pyarrow Table: columns "symbol" (string), "time" (the
    input's own, in its type), the feature keys (float64; and "ready"), a row
    per step, the symbols' rows together in their order."""
    import pyarrow as pa

    time = found[0].given_time() if found else None  # in the results' order, a map's too
    symbol = _as_given(found, g, pa.string())  # the table's own, where the rows are its rows
    if symbol is None:
        symbol = pa.array(symbols, pa.string()).take(np.repeat(np.arange(len(symbols), dtype=np.int32), counts))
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


def _by_key(r: Results) -> np.ndarray:
    """The values column by column, (dim, rows): as the stepping wrote them, or
    turned from its rows."""
    if r.columns is not None:
        return r.columns
    by_key = np.empty((len(r.keys), len(r.values)), dtype=_F64)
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
    found, _, _ = tables(data, symbol_column, skip, frame_rows, True, order, unit, checked.volume, on_pool)
    r = run(checked, found, False, on_pool, None, keep_state)
    vectors = LastVectors(list(_symbols(found)), r.keys, r.last, r.last_ready, r.warmup)
    return (vectors, r.revevo) if keep_state else vectors
