"""Whole columns read into the form the native call takes: float64 and int64
columns that are C-contiguous passed through as they are, others converted
once; times as int64 epoch milliseconds; trade sides and flags as uint8; the
list feeds as offsets and item columns. Every missing value is found here,
and refused, or under the skip policy noted as a missing bar. The refusal
of the first symbol in order wins, and of its columns the first read."""

from __future__ import annotations

from collections.abc import Callable, Mapping
from typing import Any

import numpy as np

from zorvik_revevo._intake.catalogue import BAR, BY_NAME, COLUMNS, DTYPES, F64, FEED_PREFIXES, FOLDED, I64, KNOWN, \
    LISTS, U8, WORDS
from zorvik_revevo._intake.kinds import as_arrow, exports_arrow, is_arrow, is_pandas, is_polars, source_names, \
    unindexed
from zorvik_revevo._intake.refusals import At, RefusedTypeError, RefusedValueError, case_hint, not_one_d, refusal_at, \
    did_you_mean, unknown_column, wrong_dtype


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
        if self.order is None or len(mask) != len(self.order):  # (a column whose length is refused later)
            return int(np.flatnonzero(mask)[0])
        return int(self.order[np.flatnonzero(mask[self.order])[0]])

    def at(self, row: int) -> tuple[int, int]:
        """The symbol holding a row, and the row among its own."""
        if self.order is not None:
            found = np.flatnonzero(self.order == row)
            row = int(found[0]) if found.size else row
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
    if not isinstance(value, np.ndarray) and not is_pandas(value) and not is_arrow(value) and exports_arrow(value):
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
                return value.to_numpy(dtype=F64, na_value=np.nan)  # the gaps' values are never read
        return value.to_numpy()
    # A subclass (a memmap, say) is read through a plain ndarray over its memory.
    return np.asarray(value)


def _numbers(dtype: Any) -> bool:
    """A pandas extension dtype of numbers (Float64, Int64, an Arrow number type)."""
    import pandas as pd

    return bool(pd.api.types.is_numeric_dtype(dtype)) and not pd.api.types.is_bool_dtype(dtype)


def _one_d(rows: _Rows, name: str, a: np.ndarray) -> None:
    if a.ndim != 1:
        raise rows.whole(RefusedValueError, not_one_d(name, a.shape))


def _column(rows: _Rows, name: str, value: Any, dtype: np.dtype) -> np.ndarray | None:
    """One column in the dtype the native code reads: float64 and int64 columns that
    are already C-contiguous are passed through as they are, others converted once."""
    if value is None:
        return None
    a = _plain(rows, name, value)
    _one_d(rows, name, a)
    kind = a.dtype.kind
    if dtype is F64:
        if kind not in "fiu":
            raise rows.whole(RefusedTypeError, wrong_dtype(name, rows.dtype(name, a), "float64 is needed"))
    elif dtype is I64:
        if kind == "M":
            _missing(rows, name, np.isnat(a))
            a = _milliseconds(rows, name, a)
        elif kind not in "iu":
            raise rows.whole(RefusedTypeError, wrong_dtype(name, rows.dtype(name, a), "int64 is needed"))
        elif kind == "u" and a.size and a.max() > np.iinfo(np.int64).max:
            row = rows.first(a > np.iinfo(np.int64).max)
            raise rows.refuse(RefusedValueError, name, row, f"{a[row]} does not fit in int64")
        if name == "time" and rows.unit != "ms" and kind in "iu":
            # Integer times of another unit, read as the times of that unit are.
            a = _milliseconds(rows, name, a.astype(I64, copy=False).view(f"datetime64[{rows.unit}]"))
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
    words, what = WORDS[codes]
    a = _plain(rows, name, value)
    _one_d(rows, name, a)
    if a.dtype.kind == "b" or a.dtype == U8:
        return np.ascontiguousarray(a)
    if a.dtype.kind in "iu":
        bad = np.flatnonzero((a < 0) | (a > 1))
        if bad.size:
            raise rows.refuse(RefusedValueError, name, int(bad[0]), f"{what}, not {a[bad[0]]}")
        return a.astype(U8)
    if a.dtype.kind in "USO" and words[0]:
        first = a == words[0]
        second = a == words[1]
        bad = np.flatnonzero(~(first | second))
        if bad.size:
            raise rows.refuse(
                RefusedValueError, name, int(bad[0]),
                f"side must be {words[0]!r} or {words[1]!r}, not {str(a[bad[0]])!r}",
            )
        return second.astype(U8)
    raise rows.whole(RefusedTypeError, wrong_dtype(name, rows.dtype(name, a), what))


def _read(rows: _Rows, name: str, value: Any) -> np.ndarray | None:
    """A catalogue column of a flat or nested source."""
    c = BY_NAME[name]
    if c.codes:
        return _codes(rows, name, value, c.codes)
    return _column(rows, name, value, DTYPES[c.dtype])


def _refuse_unknown(rows: _Rows, names: Any, prefix: str = "") -> None:
    for name in names:
        if f"{prefix}{name}" not in KNOWN:
            raise rows.whole(RefusedTypeError, unknown_column(f"{prefix}{name}"))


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
        offsets = np.asarray(arr.offsets).astype(I64)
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
        read = read_names(frame.columns)
        twice(read, f"{symbol}: ")
        return {str(c): frame[c] for c in read}, False
    frame = as_arrow(frame)
    if frame is not None:
        read = read_names(frame.column_names)
        twice(read, f"{symbol}: ")
        return {name: frame.column(name) for name in read}, False
    raise RefusedTypeError(
        f"{symbol}: the columns must be a mapping, a pandas or polars DataFrame, or an Arrow table"
    )


def read_names(columns: Any) -> list[Any]:
    """The columns of a frame that the face reads (or refuses)."""
    return [c for c in columns if str(c) in KNOWN or str(c).startswith(FEED_PREFIXES) or str(c).casefold() in FOLDED]


def twice(columns: list[Any], where: str) -> None:
    """Refuses a column name given more than once."""
    if len(set(map(str, columns))) != len(columns):
        seen: set[str] = set()
        for c in map(str, columns):
            if c in seen:
                raise RefusedValueError(f"{where}column '{c}' is given more than once")
            seen.add(c)


def absent(symbol: str, read: Mapping[str, Any], volume: Any, source: Any) -> None:
    """Refuses a volume column that features read and the data do not hold
    (read as absent it would be zero volume), naming a near name `source`
    holds (a list of names, or the data: its names are read only then)."""
    if not volume or "volume" in read:
        return
    names = source if isinstance(source, list) else source_names(source)
    hint = did_you_mean("volume", [n for n in names if n not in KNOWN])
    raise RefusedTypeError(f"{symbol}: column 'volume' is missing: {volume[0]} reads it{hint}")

