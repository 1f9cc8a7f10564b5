"""The results in the caller's own rows: the frame a call was given, every
column of it kept, with a column per feature added, row r holding the values
after row r's step (the values of feature_histories, bit for bit). The rows
come back in the frame's order whatever order they were stepped in: the
table's map of the frame's row of each of its rows (Table.order) writes each
result column to its places natively, with no Python per row."""

from __future__ import annotations

import difflib
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from zorvik_revevo._intake.batch import read_batch
from zorvik_revevo._intake.catalogue import I64, U8
from zorvik_revevo._intake.compute import run
from zorvik_revevo._intake.grouping import Grouping
from zorvik_revevo._intake.kinds import as_arrow, collected, is_arrow, is_pandas, is_polars, long_mapping
from zorvik_revevo._intake.refusals import RefusedTypeError, RefusedValueError
from zorvik_revevo._intake.results import _by_key
from zorvik_revevo._intake.spec import read_spec
from zorvik_revevo._zorvik_revevo import _arrays as _native


def column_names(keys: list[str], names: Any, with_ready: Any) -> list[tuple[str, str]]:
    """The columns to add, as (what they hold, name) pairs: a feature's named
    by its key, or as `names` gives (a mapping of feature key to name, or a
    name per feature in spec order); then the ready flags', named "ready" or
    as `with_ready` gives it."""
    given: list[Any]
    if names is None:
        given = list(keys)
    elif isinstance(names, Mapping):
        for key in names:
            if key not in keys:
                near = difflib.get_close_matches(str(key), keys, n=1, cutoff=0.5)
                hint = f" (did you mean '{near[0]}'?)" if near else ""
                raise RefusedValueError(f"names: {key!r} is no feature's key{hint}; the keys are "
                                        + ", ".join(keys))
        given = [names.get(key, key) for key in keys]
    elif isinstance(names, Sequence) and not isinstance(names, (str, bytes)):
        given = list(names)
        if len(given) != len(keys):
            raise RefusedValueError(f"names: {len(given)} names for {len(keys)} features")
    else:
        raise RefusedTypeError("names must be a mapping of feature key to column name, or a list of one name per "
                               f"feature, not {type(names).__name__}")
    out = [(f"feature '{key}'", name) for key, name in zip(keys, given)]
    if isinstance(with_ready, str):
        out.append(("the ready flags", with_ready))
    elif not isinstance(with_ready, (bool, np.bool_)):
        raise RefusedTypeError(f"with_ready must be a bool or the ready column's name (str), not "
                               f"{type(with_ready).__name__}")
    elif with_ready:
        out.append(("the ready flags", "ready"))
    for what, name in out:
        if not isinstance(name, str) or not name:
            shown = "an empty str" if isinstance(name, str) else type(name).__name__
            raise RefusedTypeError(f"the column name of {what} must be a non-empty str, not {shown}")
    seen: dict[str, str] = {}
    for what, name in out:
        if name in seen:
            raise RefusedValueError(f"column name '{name}' is given to {seen[name]} and to {what}")
        seen[name] = what
    return out


def _own_names(frame: Any) -> tuple[list[Any], list[Any]]:
    """A frame's column names and its index levels' names (pandas' alone)."""
    if is_pandas(frame):
        return frame.columns.tolist(), [n for n in frame.index.names if n is not None]
    if isinstance(frame, Mapping):
        return list(frame), []
    return list(frame.column_names if is_arrow(frame) else frame.columns), []


def _apart(frame: Any, added: list[tuple[str, str]], whose: str) -> None:
    """Refuses a column to add whose name a column (or a pandas index level)
    of the frame holds already."""
    columns, levels = _own_names(frame)
    for what, name in added:
        taken = "a column" if name in columns else "an index level" if name in levels else None
        if taken is not None:
            how = "names=" if what.startswith("feature") else "with_ready="
            raise RefusedValueError(f"{whose}the column name of {what}, '{name}', is {taken} of the data already; "
                                    f"name it otherwise with {how}")


def _frame(data: Any) -> Any:
    """A frame as the columns are added to it: a polars LazyFrame collected,
    an Arrow producer other than a table or batch read into a table (it can
    be read once)."""
    data = collected(data)
    if is_pandas(data) or is_polars(data) or isinstance(data, Mapping) or (
            is_arrow(data) and hasattr(data, "column_names")):
        return data
    table = as_arrow(data)
    return table if table is not None else data


def with_features(spec: Any, data: Any, names: Any, with_ready: Any, symbol_column: str, skip: bool, order: str,
                  unit: str) -> Any:
    """The array face's with_features: `data` (a long frame or mapping, or a
    mapping of symbol to columns) with the feature columns added in its own
    rows."""
    checked = read_spec(spec)
    added = column_names(checked.keys, names, with_ready)
    lazy = is_polars(data) and type(data).__name__ == "LazyFrame"
    per_symbol = isinstance(data, Mapping) and not long_mapping(data, symbol_column)
    if per_symbol:
        frames = {key: _frame(frame) for key, frame in data.items()}
        for key, frame in frames.items():
            if _addable(frame):
                _apart(frame, added, f"{key}: ")
        given: Any = frames
    else:
        given = _frame(data)
        if _addable(given):
            _apart(given, added, "")
    batch = read_batch(given, symbol_column, skip, True, True, order, unit, checked.volume)
    r = run(checked, batch.tables, True, True, None, 0, True)
    by_key = _by_key(r)
    ready = r.ready if len(added) > len(checked.keys) else None
    if not per_symbol:
        order, g = batch.tables[0].order, batch.grouping
        del batch, r  # (the columns read, the symbols' rows together, are let go before the results' are made)
        values, flags = _in_rows(by_key, ready, order, g)
        del by_key, ready
        out = _added(given, added, values, flags)
        return out.lazy() if lazy else out
    result = {}
    start = 0
    for (key, frame), t in zip(given.items(), batch.tables):
        end = start + int(t.offsets[-1])
        values, flags = _in_rows(by_key[:, start:end], ready[start:end] if ready is not None else None, t.order)
        out = _added(frame, added, values, flags)
        result[key] = out.lazy() if is_polars(data[key]) and type(data[key]).__name__ == "LazyFrame" else out
        start = end
    return result


def _addable(frame: Any) -> bool:
    return is_pandas(frame) and hasattr(frame, "columns") or is_polars(frame) or isinstance(frame, Mapping) or (
        is_arrow(frame) and hasattr(frame, "column_names"))


def _in_rows(by_key: np.ndarray, ready: np.ndarray | None, order: np.ndarray | None, g: Grouping | None = None
             ) -> tuple[np.ndarray, np.ndarray | None]:
    """The values column by column (dim, rows) and the ready flags, from the
    table's rows to the frame's: row i of the table is the frame's row
    order[i] (None: the same rows). Each result column is written once in
    order, on the module's pool, its rows read from the table's row of each
    (the inverse of `order`: the grouping's own, when it found one), where
    the symbols' rows stay in cache, as writing each table row to its place
    would not."""
    if order is None:
        return by_key, ready
    if g is not None:
        rows = g.places(order)
    else:
        rows = np.empty_like(order)
        rows[order] = np.arange(len(order), dtype=order.dtype)
    rows = np.ascontiguousarray(rows, dtype=I64)
    values = np.empty_like(by_key)
    columns = [by_key[j].view(I64) for j in range(len(by_key))]
    outs = [values[j].view(I64) for j in range(len(values))]
    flags = None
    if ready is not None:
        flags = np.empty_like(ready)
        columns.append(ready.view(U8))
        outs.append(flags.view(U8))
    _native.regroup(rows, columns, outs, True, True)
    return values, flags


def _added(frame: Any, added: list[tuple[str, str]], values: np.ndarray, ready: np.ndarray | None) -> Any:
    """The frame with the columns added (a new frame of its kind; the caller's
    own is not changed): float64 feature columns and a bool ready column."""
    names = [name for _, name in added]
    columns: list[np.ndarray] = [values[j] for j in range(len(values))]
    if ready is not None:
        columns.append(ready)
    if is_pandas(frame):
        import pandas as pd

        new = pd.DataFrame(values.T, index=frame.index, columns=names[:len(values)], copy=False)
        if ready is not None:
            new[names[-1]] = ready
        return pd.concat([frame, new], axis=1)
    if is_polars(frame):
        import polars as pl

        return frame.with_columns([pl.Series(name, c) for name, c in zip(names, columns)])
    if isinstance(frame, Mapping):
        out = dict(frame)
        out.update(zip(names, columns))
        return out
    if not (is_arrow(frame) and hasattr(frame, "column_names")):
        raise RefusedTypeError(f"data must be a frame, a table or a mapping of columns, not {type(frame).__name__}")
    import pyarrow as pa

    arrays = [*frame.columns, *(pa.array(c) for c in columns)]
    schema = frame.schema
    for name, c in zip(names, columns):
        schema = schema.append(pa.field(name, pa.float64() if c.dtype != np.bool_ else pa.bool_()))
    kind = pa.RecordBatch if isinstance(frame, pa.RecordBatch) else pa.Table
    return kind.from_arrays(arrays, schema=schema)
