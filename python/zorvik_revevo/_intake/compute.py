"""The native call of the array face: every symbol of a batch's tables
stepped (spread over the module's pool, or in order on this thread alone),
the values written to the results' buffers (or a caller's `out`), and a
refusal of the stepping named as the data were given."""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import F64, I64
from zorvik_revevo._intake.missing import bases, kept_rows, last_kept, whose
from zorvik_revevo._intake.refusals import RefusedTypeError, RefusedValueError, placed, refused_at, refused_checked
from zorvik_revevo._intake.kinds import is_pandas
from zorvik_revevo._intake.spec import Spec
from zorvik_revevo._intake.table import Table
from zorvik_revevo._zorvik_revevo import _arrays as _native


class Results(NamedTuple):
    keys: list[str]
    tables: list[Table]
    values: np.ndarray | None  # float64 (rows, dim)
    ready: np.ndarray | None  # bool (rows,)
    last: np.ndarray  # float64 (symbols, dim)
    warmup: np.ndarray  # int64 (symbols,)
    last_ready: np.ndarray  # bool (symbols,)
    # With keep_state: a Revevo (1) or a stream's core (2) holding every symbol's state after its last row.
    revevo: Any = None
    columns: np.ndarray | None = None  # float64 (dim, rows): the values column by column, in place of `values`


def check_out(out: Any, rows: int, dim: int) -> np.ndarray:
    """A buffer handed in for the values: float64, (rows, dim), C-contiguous, writable."""
    if not isinstance(out, np.ndarray):
        raise RefusedTypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != F64:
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
        keep_state: int = 0, columnar: bool = False, check_order: bool = False) -> Results:
    """Steps every symbol of the tables (spread over the module's pool, or in order
    on this thread alone). Tables read under the skip policy step their kept
    rows alone; the rows of the results are still every row. With `columnar`
    and no `out`, the results' values are written column by column alone
    (Results.columns), unless a table skips missing bars. With `check_order`,
    a symbol's time before that of its row before is refused as the stepping
    reads it (the native text; see arrays.feature_history)."""
    text, keys = spec.text, spec.keys
    dim = len(keys)
    total = sum(int(t.offsets[-1]) for t in data)
    n = sum(len(t.names) for t in data)
    kept = [None if t.natively_kept() else kept_rows(t) for t in data]
    skipping = any(k is not None for k in kept)
    stepped = [k.table if k is not None else t for t, k in zip(data, kept)]
    values = ready = by_key = None
    if rows and columnar and out is None and all(t.gaps is None for t in data):
        by_key = np.empty((dim, total), dtype=F64)
        ready = np.zeros(total, dtype=np.bool_)
    elif rows:
        values = check_out(out, total, dim) if out is not None else np.empty((total, dim), dtype=F64)
        if out is not None:
            check_apart(out, data)
        ready = np.zeros(total, dtype=np.bool_)
    # Skipping, the kept rows' values go to a buffer of their own, after a row
    # of NaN that stands for the rows before a symbol's first kept one.
    if rows and skipping:
        steps = sum(int(t.offsets[-1]) for t in stepped)
        buffer = np.empty((steps + 1, dim), dtype=F64)
        buffer[0] = np.nan
        flags = np.zeros(steps + 1, dtype=np.bool_)
        into, into_ready = buffer[1:], flags[1:]
    else:
        # A subclass of ndarray (a numpy.memmap) is written through a plain view of its memory:
        # the native call takes plain arrays alone. The results hold `out` itself.
        into = values.view(np.ndarray) if values is not None and type(values) is not np.ndarray else values
        into_ready = ready
    last = np.empty((n, dim), dtype=F64)
    warmup = np.empty(n, dtype=I64)
    last_ready = np.zeros(n, dtype=np.bool_)
    try:
        state = _native.compute(text, [t.stepped() for t in stepped], into, into_ready, last, warmup, last_ready,
                                on_pool, keep_state, by_key, check_order)
    except (TypeError, ValueError) as exc:
        raise placed(refused_checked(exc), *whose(data, kept, refused_at(exc))) from None
    if rows and skipping:
        # Each row takes the values and flag of its symbol's last kept row at or before it.
        at = np.concatenate([last_kept(t, k, base) for t, k, base in zip(data, kept, bases(stepped))])
        np.take(buffer, at, axis=0, out=values)
        np.take(flags, at, out=ready)
    return Results(keys, data, values, ready, last, warmup, last_ready, state, by_key)

