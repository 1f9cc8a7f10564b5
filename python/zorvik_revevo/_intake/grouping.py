"""Rows grouped by symbol: a symbol column's codes, its symbols in order of
first appearance and their counts, with the library's own factorizing
(Arrow strings grouped natively from their buffers); the symbols' names; and
a caller's last grouping kept (Known), for a feed whose calls bring the same
symbols in the same order."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import I64, U8
from zorvik_revevo._intake.kinds import arrow_backed, is_arrow, is_pandas, is_polars, viewless
from zorvik_revevo._intake.refusals import Refusal, RefusedTypeError, RefusedValueError, null_symbol
from zorvik_revevo._zorvik_revevo import _arrays as _native


# The symbols' names held natively as one text: a sequence of str.
Sequence.register(_native.Names)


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
        if self.found is not None and self.found[0] is order:
            if self.found[1] is not None:
                return self.found[1]
            # Left unmade by the grouping (rows of many symbols, which regroup
            # gathers through the order): written natively, on the pool.
            out = np.empty_like(order)
            _native.regroup(order, (np.arange(len(order), dtype=I64),), (out,))
            return out
        out = np.empty_like(order)
        out[order] = np.arange(len(order), dtype=order.dtype)
        return out

    def found_places(self, order: np.ndarray) -> np.ndarray | None:
        """The places of `order` as the grouping found them: None where it left
        them unmade, as regroup needs none to gather through the order."""
        if self.found is not None and self.found[0] is order:
            return self.found[1]
        return self.places(order)

    def offsets(self) -> np.ndarray:
        out = np.zeros(len(self.counts) + 1, dtype=I64)
        np.cumsum(self.counts, out=out[1:])
        return out


def _text_groups(column: Any, on_pool: bool = True, held: bool = False) -> Grouping | None:
    """An Arrow string column (of any of its three layouts) grouped natively,
    from its buffers in place (in parts on the module's pool with `on_pool`);
    None for a column of another type. With `held`, the symbols may be a
    native sequence holding their text, each str made only where read (see
    `group`)."""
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
        count = column.offset + len(column) + 1
        if not len(column) and (buffers[1] is None or buffers[1].size < count * np.dtype(wide).itemsize):
            index = np.zeros(count, I64)  # an array of no rows may hold no offsets at all
        else:
            index = np.frombuffer(buffers[1], dtype=wide, count=count)
            index = np.require(index, dtype=I64, requirements=["C", "A"])
        data = [_bytes(buffers[2])]
    codes, symbols, counts, null, order, places = _native.group_text(layout, index, data, validity, column.offset,
                                                                     len(column), on_pool, held)
    return Grouping(codes, symbols, counts, null, True, (order, places), column)


def _bytes(buffer: Any) -> np.ndarray:
    """An Arrow buffer's bytes as a uint8 array over its memory (a missing one: none)."""
    return np.frombuffer(buffer, dtype=U8) if buffer is not None else np.zeros(0, U8)


def group(column: Any, on_pool: bool = True, held: bool = False) -> Grouping:
    """Groups rows by a symbol column (pandas or Arrow), with the library's own
    factorizing: pyarrow's dictionary encoding for a column in Arrow memory,
    pandas.factorize for one in numpy. An Arrow dictionary column is read by
    its values, not its dictionary, which may hold symbols the rows do not, in
    another order. With `held`, the symbols of a string column grouped
    natively may be a sequence (Names) holding their text, whose str are made
    only where read: for a caller whose results take the symbols from the
    column itself."""
    if is_pandas(column):
        arrow = arrow_backed(column)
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
            # (A Categorical or Enum of polars holds string views, which pyarrow
            # decodes only as large strings.)
            kind = viewless(column.type)
            column = (column.cast(kind) if kind is not None else column).dictionary_decode()
        native = _text_groups(column, on_pool, held)
        if native is not None:
            return native
        # Dictionary encoding keeps the values in order of first appearance.
        encoded = pc.dictionary_encode(column)
        codes = encoded.indices.to_numpy(zero_copy_only=False)
        if column.null_count:
            codes = np.where(np.asarray(column.is_null()), -1, codes)
        codes = codes.astype(I64, copy=False)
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
            rank = np.empty(len(appearance), dtype=I64)
            rank[appearance] = np.arange(len(appearance), dtype=I64)
            codes = rank[inverse.reshape(-1)]
            symbols = uniques[appearance].tolist()
            named = False
        else:
            codes, uniques = pd.factorize(column, sort=False)
            codes = np.asarray(codes, dtype=I64)
            symbols = uniques.tolist()
            named = False
    null = np.flatnonzero(codes < 0) if codes.size and codes.min() < 0 else ()
    counts = np.bincount(codes[codes >= 0] if len(null) else codes, minlength=len(symbols)).astype(I64)
    return Grouping(codes, symbols, counts, int(null[0]) if len(null) else -1, named)


def names(symbols: Any, where: Callable[[int], str] | None = None) -> list[str]:
    """The symbols' names, which must differ (1 and "1" are both named "1";
    bytes are UTF-8 text, b"A" named "A"). `where(i)`: what a refusal of
    symbol i's name is prefixed with (the column and the row it stands in)."""
    out = list(symbols)
    # Distinct symbols that are all str have distinct names: only names made
    # by str() or decoded can meet.
    if set(map(type, out)) - {str}:
        try:
            out = [_name(s) for s in out]
        except RefusedValueError as exc:
            if where is None:
                raise
            bad = next(i for i, s in enumerate(out) if isinstance(s, (bytes, bytearray, memoryview)) and not _text(s))
            raise RefusedValueError(f"{where(bad)}{exc}") from None
        if len(set(out)) != len(out):
            raise RefusedValueError("two symbols of the data have the same name")
    utf8(out)
    return out


def _name(symbol: Any) -> str:
    """A symbol's name: bytes (numpy's, Arrow's and polars' binary too) decoded
    as UTF-8, anything else as str() writes it."""
    if isinstance(symbol, (bytes, bytearray, memoryview)):
        try:
            return bytes(symbol).decode("utf-8")
        except UnicodeDecodeError as exc:
            raise RefusedValueError(f"symbol {bytes(symbol)!r} is not UTF-8 text ({exc.reason})") from None
    return str(symbol)


def _text(symbol: Any) -> bool:
    try:
        bytes(symbol).decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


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


class Known:
    """A caller's last symbol column and its grouping, kept by a caller whose
    calls bring the same symbols in the same order (a live stream's bars): a
    column equal to the last one is not grouped again. It is only a cache,
    read and replaced whole (one tuple), so that calls on several threads
    at once each find a column with its own grouping."""

    __slots__ = ("held",)

    def __init__(self) -> None:
        # (column, (grouping, names), (reorder, offsets) once asked for, read-only), or None.
        self.held: tuple[Any, tuple[Grouping, list[str]], tuple[np.ndarray | None, np.ndarray] | None] | None = None


def laid(g: Grouping, known: Known | None) -> tuple[np.ndarray | None, np.ndarray]:
    """The grouping's reorder (None when its rows are together) and its
    offsets: kept with a caller's known grouping, so that a column equal to the
    last one costs neither again."""
    held = known.held if known is not None else None
    if held is None or held[1][0] is not g:
        return g.order(), g.offsets()
    if held[2] is not None:
        return held[2]
    order, offsets = g.order(), g.offsets()
    for a in (order, offsets):
        if a is not None:
            a.flags.writeable = False
    known.held = (held[0], held[1], (order, offsets))
    return order, offsets


def _comparable(column: Any) -> Any:
    """A symbol column as Known compares it: an Arrow array or a numpy array."""
    if is_pandas(column):
        arrow = arrow_backed(column)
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


def grouped(column: Any, symbol_column: str, on_pool: bool = True, known: Known | None = None,
            held: bool = False) -> tuple[Grouping, list[str]]:
    """The grouping of a long frame's symbol column and the symbols' names; a
    null symbol and two symbols of one name are refused. With `known`, a
    column equal to the last one it holds takes that one's grouping; with
    `held` (and no `known`), the names may be held as one text (see `group`)."""
    key = _comparable(column) if known is not None else None
    last = known.held if known is not None else None
    if key is not None and last is not None and _same_column(last[0], key):
        return last[1]
    try:
        g = group(column, on_pool, held and known is None)
    except Refusal:
        raise
    except (TypeError, ValueError) as exc:  # values no factorizing takes: lists, dicts, ...
        raise RefusedTypeError(f"column '{symbol_column}' must hold symbols (text, bytes or numbers): {exc}") from None
    if g.null >= 0:
        raise null_symbol(symbol_column, g.null)
    found = g, g.symbols if g.named else names(
        g.symbols, lambda i: f"column '{symbol_column}', row {int(np.flatnonzero(g.codes == i)[0])}: ")
    if known is not None:
        # Kept only for symbols that are str already (others are named by
        # str(), and may compare equal to another's name), as a copy of the
        # column (the caller's may change).
        plain = g.named or not set(map(type, g.symbols)) - {str}
        if plain and (is_arrow(key) or isinstance(key, np.ndarray)):
            known.held = ((key.copy() if isinstance(key, np.ndarray) else key), found, None)
        else:
            known.held = None
    return found
