"""A table as the native call takes it: (symbols, offsets, {column: whole
array}, rebase). Symbol i's rows are rows offsets[i] .. offsets[i + 1] - 1
of every column, the layout of an Arrow list array. A long frame is one
table of many symbols; a mapping of symbol -> columns is one table per
symbol. No Python object is made per row, and none per symbol but its name."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import BY_NAME, U8
from zorvik_revevo._intake.kinds import is_arrow, is_pandas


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
    unit: str = "ms"  # what the time column counts when it holds integers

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
            gaps = gaps.view(U8)
        return (*self[:4], self.order if self.mapped else None, self.gaps is not None, gaps)

    def natively_kept(self) -> bool:
        """Whether the native call finds the rows to step itself: a table read
        through a map, or one of step columns alone under the skip policy."""
        return self.mapped or (self.gaps is not None and all(BY_NAME[c].extent == "step" for c in self.columns))

    def given_time(self) -> Any:
        """The time column in the table's order."""
        if not self.mapped or self.time is None:
            return self.time
        if is_pandas(self.time) or is_arrow(self.time):
            return self.time.take(self.order)
        return np.asarray(self.time)[self.order]


class Kept(NamedTuple):
    table: Table  # the table of the kept rows
    keep: np.ndarray  # bool per row of the whole table
    offsets: np.ndarray  # the symbols' offsets among the kept rows
    items: dict[str, np.ndarray]  # per list: the kept items' rows in its item columns as given
