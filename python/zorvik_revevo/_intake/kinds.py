"""The kinds of input a call may bring, told by their types alone (pandas,
polars and pyarrow are imported only by their users), and the views the
intake reads them through: an Arrow table over a polars frame or an Arrow
producer, a pandas frame with its index levels as columns."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import numpy as np


def is_arrow(obj: Any) -> bool:
    return type(obj).__module__.startswith("pyarrow")


def is_pandas(obj: Any) -> bool:
    return type(obj).__module__.startswith("pandas")


def is_polars(obj: Any) -> bool:
    """A polars object, told by its type alone: polars is imported only by
    its users."""
    return type(obj).__module__.startswith("polars")


def exports_arrow(obj: Any) -> bool:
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
    elif exports_arrow(obj):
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


def as_arrow(obj: Any) -> Any:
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


def arrow_backed(column: Any) -> Any:
    """The Arrow array under a pandas column held in Arrow memory (an ArrowDtype
    or a string dtype stored by pyarrow), through the Arrow protocol; None for
    one held in numpy."""
    if isinstance(column.dtype, np.dtype) or not hasattr(column.array, "__arrow_array__"):
        return None
    import pyarrow as pa

    return pa.array(column.array)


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


def is_column(value: Any) -> bool:
    """A column as a long mapping holds it: a numpy array or a list, a pandas
    Series or Index, an Arrow array, a polars Series (not a frame or table)."""
    if isinstance(value, (np.ndarray, list)):
        return True
    if is_pandas(value) or is_polars(value):
        return hasattr(value, "dtype") and not hasattr(value, "columns")
    return is_arrow(value) and not hasattr(value, "column_names") and hasattr(value, "type")


def long_mapping(data: Mapping[str, Any], symbol_column: str) -> bool:
    """Whether a mapping is one long table of columns, its symbol column a
    column, not a mapping of symbol -> columns."""
    return symbol_column in data and is_column(data[symbol_column])


def kind_of(frame: Any) -> str:
    return "pandas" if is_pandas(frame) else "polars" if is_polars(frame) else "arrow" if (
        is_arrow(frame) or exports_arrow(frame)) else "numpy"


def viewless(kind: Any) -> Any:
    """An Arrow type with its string views (polars' strings) as large strings,
    nested ones too: pyarrow's take and dictionary kernels have none for
    views. None when the type holds no view."""
    import pyarrow as pa

    if getattr(pa.types, "is_string_view", None) is None:  # an older pyarrow: no views
        return None
    if pa.types.is_string_view(kind):
        return pa.large_string()
    if pa.types.is_binary_view(kind):
        return pa.large_binary()
    if pa.types.is_dictionary(kind):
        inner = viewless(kind.value_type)
        return pa.dictionary(kind.index_type, inner, kind.ordered) if inner is not None else None
    if pa.types.is_list(kind) or pa.types.is_large_list(kind):
        inner = viewless(kind.value_type)
        if inner is None:
            return None
        field = kind.value_field.with_type(inner)
        return pa.list_(field) if pa.types.is_list(kind) else pa.large_list(field)
    if pa.types.is_struct(kind):
        fields = [kind.field(i) for i in range(kind.num_fields)]
        inner = [viewless(f.type) for f in fields]
        if all(t is None for t in inner):
            return None
        return pa.struct([f.with_type(t) if t is not None else f for f, t in zip(fields, inner)])
    return None


def without_views(table: Any) -> Any:
    """An Arrow table (or batch) with the columns that hold string views cast
    to large strings, before a take; as it is when none does."""
    schema = table.schema
    kinds = [viewless(f.type) for f in schema]
    if all(k is None for k in kinds):
        return table
    import pyarrow as pa

    fields = [f.with_type(k) if k is not None else f for f, k in zip(schema, kinds)]
    return table.cast(pa.schema(fields, metadata=schema.metadata))
