"""Time order. A symbol's rows are its steps in the order given. Times that
go backwards are refused by default, naming the row, since stepped as given
they would make windows of bars out of order without a word; with
order="sort" each symbol's rows are sorted by the times read (epoch
milliseconds), stably, so rows of equal times keep their order. Every face
sorts so."""

from __future__ import annotations

from typing import Any

import numpy as np

from zorvik_revevo._intake.catalogue import BY_NAME, I64, LISTS
from zorvik_revevo._intake.kinds import is_arrow, is_pandas
from zorvik_revevo._intake.refusals import At, RefusedValueError, refusal_at, time_at
from zorvik_revevo._intake.table import Table
from zorvik_revevo._zorvik_revevo import _arrays as _native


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
    if isinstance(time, np.ndarray) and time.dtype == I64 and time.flags.c_contiguous:
        return _native.first_back(time, np.ascontiguousarray(t.offsets, dtype=I64))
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
        what = f"time {time_at(given, whole)} is before the row before it ({time_at(given, whole - 1)})"
        where = f" (frame row {int(t.order[whole]) if t.order is not None else whole})" if t.place == "frame" else ""
        raise refusal_at(RefusedValueError, t.names[i], At(i, "time", row, what), where,
                         "; pass order='sort' to step each symbol's rows in time order")
    if t.mapped:  # the rows taken through their map first, then sorted as any table's
        t = taken(t._replace(mapped=False, order=None), t.order)
    time = t.columns["time"]
    if len(t.names) == 1:
        perm = np.argsort(time, kind="stable")
    else:
        perm = np.lexsort((time, np.repeat(np.arange(len(t.names), dtype=I64), np.diff(t.offsets))))
    return taken(t, perm)


def taken(t: Table, perm: np.ndarray) -> Table:
    """The table's rows that `perm` gives, in its order (each symbol's rows
    among its own, all of them or some), its list feeds' items with their
    rows; the table as it is when its layout is one the native checks
    refuse, which then name it as given. The caller sets the offsets of a
    table of some of the rows."""
    total = int(t.offsets[-1])
    cols = t.columns
    out: dict[str, np.ndarray] = {}
    for name, a in cols.items():
        c = BY_NAME[name]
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
            offsets = np.zeros(len(perm) + 1, dtype=I64)
            np.cumsum(counts, out=offsets[1:])
            items = np.repeat(a[:-1][perm] - offsets[:-1], counts) + np.arange(offsets[-1], dtype=I64)
            out[name] = offsets
            out.update({f: cols[f][items] for f in fields})
    out.update({name: a for name, a in cols.items() if name not in out})  # items of a list without offsets
    gaps = {k: m[perm] for k, m in t.gaps.items()} if t.gaps is not None else None
    return t._replace(columns=out, time=taken_given(t.time, perm), gaps=gaps,
                      order=t.order[perm] if t.order is not None else perm)


def taken_given(time: Any, perm: np.ndarray) -> Any:
    """A time column as given (numpy, pandas or Arrow), its rows in the order `perm` gives."""
    if time is None:
        return None
    if is_pandas(time):
        return time.iloc[perm] if hasattr(time, "iloc") else time[perm]
    if is_arrow(time):
        return time.take(perm)
    return np.asarray(time)[perm]

