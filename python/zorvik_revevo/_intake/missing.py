"""Missing bars. Under the skip policy a row whose price or volume is missing
(NaN, a null, a masked value) is no step of its symbol, as a bar a live
stream never received: the table is compacted to its kept rows (its list
feeds' items of the skipped rows dropped with them), the native call steps
that, and each row of the results is its symbol's last kept row's. Stepping
the kept rows is stepping the series without the others, by construction."""

from __future__ import annotations

from typing import Any

import numpy as np

from zorvik_revevo._intake.catalogue import BAR, BY_NAME, I64, LISTS
from zorvik_revevo._intake.refusals import At
from zorvik_revevo._intake.table import Kept, Table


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


def kept_rows(t: Table, dropped: np.ndarray | None = None) -> Kept | None:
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
    counted = np.zeros(total + 1, dtype=I64)
    np.cumsum(keep, out=counted[1:])
    out = {}
    items = {}
    for name, a in cols.items():
        c = BY_NAME[name]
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
            out[name] = np.zeros(int(keep.sum()) + 1, dtype=I64)
            np.cumsum(steps[keep], out=out[name][1:])
    for name, a in cols.items():
        c = BY_NAME[name]
        if c.extent == "item":
            out[name] = a[items[c.group]] if c.group in items else a
    return Kept(t._replace(offsets=counted[t.offsets], columns=out), keep, counted[t.offsets], items)


def _filled(t: Table, gap: np.ndarray) -> Kept:
    """A table whose list offsets the native checks refuse, its missing bars
    filled so that the refusal is that of its layout, as without them."""
    cols = dict(t.columns)
    for name in BAR:
        if name in cols:
            cols[name] = np.where(gap, 1.0, cols[name])
    every = np.ones(len(gap), dtype=np.bool_)
    return Kept(t._replace(columns=cols), every, t.offsets, {})


def bases(data: list[Table]) -> list[int]:
    """Each table's first row among all the tables' rows."""
    ends = np.cumsum([int(t.offsets[-1]) for t in data], dtype=I64)
    return [0, *ends[:-1].tolist()]


def last_kept(t: Table, k: Kept | None, base: int) -> np.ndarray:
    """Per row of the table, the row of the kept rows' buffer it shows: its
    symbol's last kept row at or before it (1 + its place), or 0 (the NaN row)."""
    total = int(t.offsets[-1])
    if k is None:
        return np.arange(base + 1, base + total + 1, dtype=I64)
    upto = np.cumsum(k.keep, dtype=I64)  # kept rows at or before each row
    first = np.repeat(k.offsets[:-1], np.diff(t.offsets))  # kept rows before its symbol's first
    return np.where(upto > first, upto + base, 0)


def whose(data: list[Table], kept: list[Kept | None], at: At | None) -> tuple[Any, ...]:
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

