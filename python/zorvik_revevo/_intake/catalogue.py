"""The column catalogue, the native module's: every column a symbol may bring,
its dtype, its extent and its feed, and the names and groups drawn from it."""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from zorvik_revevo._zorvik_revevo import _arrays as _native

F64, I64, U8 = np.dtype(np.float64), np.dtype(np.int64), np.dtype(np.uint8)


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
BY_NAME = {c.name: c for c in COLUMNS}
DTYPES = {"float64": F64, "int64": I64, "uint8": U8}
# The derivatives tick's figures, in the order of its record.
DERIV_FIGURES = tuple(c.field for c in COLUMNS if c.group == "derivs" and c.required)
# The lists' groups ("trades", "books.bids", ...) and their item columns' fields.
LISTS = {c.group: tuple(i.field for i in COLUMNS if i.group == c.group and i.extent == "item")
         for c in COLUMNS if c.extent == "offsets"}
# Every name a symbol may bring, flat, and the groups that may stand for their columns.
KNOWN = frozenset((*(c.name for c in COLUMNS), *(c.group for c in COLUMNS if c.group), "books"))
FOLDED = {name.casefold(): name for name in KNOWN}  # the known names by their case-folded form
FEED_PREFIXES = tuple(sorted({c.group.split(".")[0] + "." for c in COLUMNS if c.group}))
# The bar columns, the candles' prices and volume: a row missing one of them
# is a missing bar (see missing.py).
BAR = tuple(c.name for c in COLUMNS if c.feed == "candles" and c.dtype == "float64")
# A uint8 column's words and what its values must be.
WORDS = {"side": (("buy", "sell"), "side must be 0 (buy) or 1 (sell)"), "flag": (("", ""), "a flag must be 0 or 1")}
