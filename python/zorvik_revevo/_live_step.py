"""A live stream's step of one batch (zorvik_revevo.live.Stream.step): the
policies that decide which rows are stepped, and what the result reports.

- All or nothing (errors="refuse", the default): the first refusal refuses
  the batch, and nothing is stepped.
- Isolation (errors="isolate"): a symbol whose rows are refused is left out
  whole (all or nothing per symbol) and reported with the refusal the batch
  would have met for it; the others are stepped, their values those of
  stepping them alone.
- The skip policies report the rows they pass over, and every stepped bar
  that breaks the bar rules (the checks a bar type makes of a candle) is
  reported, under every policy: it is stepped, as the engine defines it."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo import _intake
from zorvik_revevo._intake import LastVectors
from zorvik_revevo._intake.catalogue import BY_NAME, I64
from zorvik_revevo._intake.refusals import At, refusal_at
from zorvik_revevo._intake.table import Kept, Table
from zorvik_revevo._intake.times import Times, times_of

class Report(NamedTuple):
    """A row a step refused, skipped or flagged. `row` is the caller's row:
    the row of the one long table given (0 first), or in a mapping of symbol
    to columns the symbol's own row; None where the report names no row (a
    symbol outside the universe, a refused record of a side feed)."""

    symbol: str
    row: int | None
    reason: str


Report.__module__ = "zorvik_revevo.live"


class StreamVectors(LastVectors):
    """A stream's vectors (LastVectors, its fields as they were), with what
    the step that made them reports:

    refused  Report per symbol left out under errors="isolate": its reason the
             refusal's text (symbol, row, time), as errors="refuse" raises it
    skipped  Report per row passed over: reason "missing" (missing="skip") or
             "stale" (stale="skip")
    flagged  Report per stepped bar that breaks the bar rules: reason the
             rule ("high must be >= low", "volume must be non-negative", ...)
    forming  a stream's vectors() and step_forming(): per symbol whether its
             values are those of a bar still forming (bool), else None

    to_pandas(), to_polars() and to_arrow() give the times in the type of the
    stepped data's time column."""

    refused: list[Report] | tuple[()] = ()
    skipped: list[Report] | tuple[()] = ()
    flagged: list[Report] | tuple[()] = ()
    forming: np.ndarray | None = None
    _times: Times | None = None


StreamVectors.__module__ = "zorvik_revevo.live"


def vectors(fields: tuple[Any, ...], times: Times | None, refused: list[Report] = (),  # type: ignore[assignment]
            skipped: list[Report] = (), flagged: list[Report] = (),  # type: ignore[assignment]
            forming: np.ndarray | None = None) -> StreamVectors:
    out = StreamVectors(*fields)
    out._times, out.forming = times, forming
    out.refused, out.skipped, out.flagged = list(refused), list(skipped), list(flagged)
    return out


# --- the universe ------------------------------------------------------------------------------


def outside(universe: frozenset[str], names: list[str]) -> list[int]:
    """The places of the names the universe does not hold."""
    if universe.issuperset(names):
        return []
    return [i for i, s in enumerate(names) if s not in universe]


def not_in_universe(universe: frozenset[str], symbol: str) -> _intake.UnknownSymbolError:
    error = _intake.UnknownSymbolError(
        f"unknown symbol: {symbol}, not among the configured symbols{_intake.did_you_mean(symbol, sorted(universe))}")
    error.symbol = symbol
    return error


# --- rows and their reports --------------------------------------------------------------------


def _caller_row(t: Table, whole: int) -> int:
    """A table's row (counted over the table) as the caller's row."""
    return int(t.order[whole]) if t.order is not None else whole


def _symbol_rows(t: Table, i: int) -> slice:
    return slice(int(t.offsets[i]), int(t.offsets[i + 1]))


def _reports(t: Table, rows: np.ndarray, reason: str | list[str]) -> list[Report]:
    """Reports of a table's rows (counted over the table), in the caller's
    order of them."""
    if rows.size == 0:
        return []
    symbol = np.searchsorted(t.offsets, rows, side="right") - 1
    reasons = [reason] * rows.size if isinstance(reason, str) else reason
    return sorted((Report(t.names[i], _caller_row(t, r), why)
                   for i, r, why in zip(symbol.tolist(), rows.tolist(), reasons)), key=lambda r: r.row)


def null_refusals(t: Table) -> list[tuple[int, Exception]]:
    """Under isolation, with the table read noting its missing values as a
    skip does: each symbol holding one, with the refusal the default read
    makes of it (its first column read, its first row)."""
    out = []
    masks = t.gaps or {}
    for i in range(len(t.names)):
        rows = _symbol_rows(t, i)
        for column, mask in masks.items():
            hit = np.flatnonzero(mask[rows])
            if hit.size:
                what = "a masked value" if isinstance((t.given or {}).get(column), np.ma.MaskedArray) else "a null"
                error = refusal_at(_intake.RefusedValueError, t.names[i],
                                   At(i, column, int(hit[0]), f"{what} where a value is needed"))
                out.append((i, _intake.placed(error, t)))
                break
    return out


def flagged(found: list[Table], kept: list[Kept | None], faults: list[tuple[int, int, str]]) -> list[Report]:
    """The stepped bars that break the bar rules, as the native step found
    them (its symbol's place among the stepped symbols, its row among the
    symbol's stepped rows, the rule)."""
    if not faults:
        return []
    out: list[Report] = []
    first = 0
    for t, k in zip(found, kept):
        mine = [(i - first, r, rule) for i, r, rule in faults if first <= i < first + len(t.names)]
        first += len(t.names)
        if not mine:
            continue
        stepped = k.table if k is not None else t
        rows = np.array([int(stepped.offsets[i]) + r for i, r, _ in mine], dtype=I64)
        if k is not None:
            rows = np.flatnonzero(k.keep)[rows]
        out += _reports(t, rows, [rule for _, _, rule in mine])
    return out


def skipped(found: list[Table], missing: list[np.ndarray | None], stale: list[np.ndarray | None],
            refused: list[np.ndarray | None]) -> list[Report]:
    """The rows a skip policy passed over (those of refused symbols aside),
    in the table's order."""
    out: list[Report] = []
    for t, m, s, r in zip(found, missing, stale, refused):
        if m is None and s is None:
            continue
        total = int(t.offsets[-1])
        gone = r if r is not None else np.zeros(total, dtype=np.bool_)
        m = m if m is not None else np.zeros(total, dtype=np.bool_)
        s = (s & ~m) if s is not None else np.zeros(total, dtype=np.bool_)
        rows = np.flatnonzero((m | s) & ~gone)
        out += _reports(t, rows, ["missing" if m[x] else "stale" for x in rows.tolist()])
    return out


# --- isolation ---------------------------------------------------------------------------------


class Isolated:
    """The symbols a step leaves out under isolation: per table, a bool per
    row (those of the left-out symbols), and each one's refusal, named once
    the lock is released (naming may read the caller's time column)."""

    def __init__(self, found: list[Table]):
        self.found = found
        self.rows: list[np.ndarray | None] = [None] * len(found)
        self.refusals: list[tuple[int, int, Any]] = []  # (table, symbol, refusal or (exc, table, kept, place))
        self.named: set[tuple[int, int]] = set()

    def leave_out(self, table: int, symbol: int, refusal: Any) -> bool:
        """Leaves a symbol out; False when it was left out already (its
        refusal then names no row it has: the batch is refused)."""
        if (table, symbol) in self.named:
            return False
        self.named.add((table, symbol))
        t = self.found[table]
        if self.rows[table] is None:
            self.rows[table] = np.zeros(int(t.offsets[-1]), dtype=np.bool_)
        self.rows[table][_symbol_rows(t, symbol)] = True
        self.refusals.append((table, symbol, refusal))
        return True

    def of_the_step(self, exc: Exception, kept: list[Kept | None]) -> bool:
        """Leaves out the symbol a refusal of the native step names at a row
        of its own; False for a refusal of the batch (no row named)."""
        at = _intake.refused_at(exc)
        if at is None or not isinstance(exc, (TypeError, ValueError)):
            return False
        i = at.symbol
        for ti, (t, k) in enumerate(zip(self.found, kept)):
            if i < len(t.names):
                return self.leave_out(ti, i, (exc, t, k, at._replace(symbol=i)))
            i -= len(t.names)
        return False

    def of_stale_bars(self, found: list[tuple[int, str, int, str]], kept: list[Kept | None]) -> bool:
        """Leaves out each symbol with a stale bar (the native stale_refusals:
        its place, the refusal's text, its row and what it says); whether any
        was."""
        for i, message, row, what in found:
            exc = ValueError(message)
            exc.refused_at = (i, "time", row, what)  # type: ignore[attr-defined]
            self.of_the_step(exc, kept)
        return bool(found)

    def dropped(self, rows: list[np.ndarray | None]) -> list[np.ndarray | None]:
        """The rows not stepped (`rows`, per table) with those of the symbols
        left out."""
        out = list(rows)
        for ti, r in enumerate(self.rows):
            if r is not None:
                out[ti] = r if out[ti] is None or out[ti] is r else out[ti] | r
        return out

    def reports(self) -> list[Report]:
        out = []
        for ti, i, refusal in sorted(self.refusals, key=lambda r: r[:2]):
            t = self.found[ti]
            if isinstance(refusal, tuple):
                exc, t, k, at = refusal
                error = _intake.placed(_intake.refused_checked(exc), t, k, at)
                place = _intake.refused_at(error)
                c = BY_NAME.get(place.column) if place is not None else None
                step_row = place is not None and c is not None and c.extent == "step"
                row = _caller_row(t, int(t.offsets[i]) + place.row) if step_row else None
            else:
                error = refusal
                place = _intake.refused_at(error)
                row = _caller_row(t, int(t.offsets[i]) + place.row) if place is not None else None
            out.append(Report(t.names[i], row, str(error)))
        return out


def times(found: list[Table]) -> Times | None:
    """The type of the batch's time column (its first table's that has one)."""
    for t in found:
        if t.time is not None:
            return times_of(t.time, t.unit)
    return None
