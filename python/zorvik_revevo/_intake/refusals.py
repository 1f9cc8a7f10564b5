"""The refusals: one hierarchy of exception classes for every face, and the
texts of the refusals that more than one reader makes, composed here."""

from __future__ import annotations

import re
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.catalogue import BAR, BY_NAME, FOLDED
from zorvik_revevo._intake.kinds import is_arrow, is_pandas
from zorvik_revevo._intake.table import Kept, Table
from zorvik_revevo._intake.times import times_of


class Refusal(Exception):
    """The face's refusal of its input (a TypeError or a ValueError), with the
    text docs/arrays.md gives. The array, Dask and one-call faces raise these
    alone for their input; zorvik_revevo.arrays exports them."""


class RefusedTypeError(Refusal, TypeError):
    pass


class RefusedValueError(Refusal, ValueError):
    pass


class Checked(Refusal):
    """A refusal of the native call (its own reading and its checks), made
    after every column was read."""


class CheckedTypeError(Checked, RefusedTypeError):
    pass


class CheckedValueError(Checked, RefusedValueError):
    pass


class UnknownSymbolError(RefusedValueError, KeyError):
    """A symbol a call names that it does not hold or was not given:
    "unknown symbol: NAME", the symbol as `symbol`. Every call that names a
    symbol refuses an unknown one so; a ValueError (the refusals' class) and a
    KeyError (a lookup's) alike."""

    symbol: str
    __str__ = BaseException.__str__  # the text, not KeyError's repr of it


def unknown_symbol(symbol: str) -> UnknownSymbolError:
    error = UnknownSymbolError(f"unknown symbol: {symbol}")
    error.symbol = symbol
    return error


Refusal.__module__ = RefusedTypeError.__module__ = RefusedValueError.__module__ = "zorvik_revevo.arrays"
UnknownSymbolError.__module__ = "zorvik_revevo.arrays"



def refused(exc: BaseException, checked: bool = False) -> Exception:
    """A TypeError or ValueError as a refusal of the same kind and text (and
    the same place, for a refusal of a row)."""
    kind = (CheckedTypeError if checked else RefusedTypeError) if isinstance(exc, TypeError) else (
        CheckedValueError if checked else RefusedValueError)
    # The text is str(exc): a UnicodeEncodeError's args are its parts, not its text.
    out = kind(*exc.args) if len(exc.args) == 1 else kind(str(exc))
    at = refused_at(exc)
    if at is not None:
        out.refused_at = at
    return out


class At(NamedTuple):
    """Where a refusal of one row of a column is: the text is "{the symbol's
    name}: column '{column}', row {row}: {what}". The native call's refusals
    carry it as `refused_at` (symbol: its place among the call's symbols), and
    so do the face's own (its place in the table read)."""

    symbol: int
    column: str
    row: int
    what: str

    def text(self, name: str, where: str = "") -> str:
        """The refusal's text, its symbol named `name`, `where` (the frame's row,
        the time) after the row. Every face's refusal of a row is composed here,
        the native call's as well (from its parts)."""
        return f"{name}: column '{self.column}', row {self.row}: {self.what}{where}"


def refusal_at(kind: type, name: str, at: At, where: str = "", hint: str = "") -> Exception:
    """The refusal of a row, of type `kind`, carrying its parts as `refused_at`."""
    error = kind(at.text(name, where) + hint)
    error.refused_at = at
    return error


def refused_at(exc: BaseException) -> At | None:
    at = getattr(exc, "refused_at", None)
    return At(*at) if at is not None else None


def refused_checked(exc: Exception) -> Exception:
    return refused(exc, True)


def not_one_of(setting: str, value: Any, choices: tuple[str, ...]) -> RefusedValueError:
    """The refusal of a setting that is none of its words: "missing must be
    'refuse' or 'skip', not 'drop'"."""
    words = ", ".join(map(repr, choices[:-1])) + f" or {choices[-1]!r}"
    return RefusedValueError(f"{setting} must be {words}, not {value!r}")


def not_str(name: str, value: Any) -> RefusedTypeError:
    """The refusal of an argument that must be str: "query must be str, not int"."""
    return RefusedTypeError(f"{name} must be str, not {type(value).__name__}")


# The texts of a column's refusals (a reader puts its symbol's name before them).


def wrong_dtype(column: str, dtype: Any, needed: str) -> str:
    """"column 'close' has dtype object; float64 is needed" (`needed` the
    whole of what follows the semicolon)."""
    return f"column '{column}' has dtype {dtype}; {needed}"


def not_one_d(column: str, shape: tuple[int, ...]) -> str:
    return f"column '{column}' must be 1-D, not of shape {shape}"


def unknown_column(name: str) -> str:
    """An unknown column, with the known one it differs from by case alone."""
    return f"unknown column '{name}'{case_hint(name)}"


def null_symbol(symbol_column: str, row: int) -> RefusedValueError:
    """The refusal of a null symbol, whatever the input's kind and face."""
    return RefusedValueError(f"column '{symbol_column}', row {row}: a null symbol")


def case_hint(name: Any, given: Any = ()) -> str:
    """A hint for a name that differs from a known one (absent from `given`) only by
    case: "" for any other."""
    known = FOLDED.get(str(name).casefold())
    if known is None or known == name or known in given:
        return ""
    return f" (names are case-sensitive: did you mean '{known}'?)"


def did_you_mean(name: str, names: Any) -> str:
    """" (did you mean 'metric'?)" for the one of `names` nearest to `name`
    (one that differs by case alone first), or "" when none is near."""
    import difflib

    names = [str(n) for n in names]
    folded = [n for n in names if n.casefold() == name.casefold() and n != name]
    near = folded or difflib.get_close_matches(name, names, n=1, cutoff=0.5)
    return f" (did you mean '{near[0]}'?)" if near else ""


def no_symbol_column(kind: str, symbol_column: str, columns: Any) -> RefusedTypeError:
    hint = next((f" (names are case-sensitive: did you mean '{c}'?)" for c in map(str, columns)
                 if c.casefold() == symbol_column.casefold()), "")
    return RefusedTypeError(f"the {kind} has no symbol column '{symbol_column}'{hint}")


def placed(exc: Exception, t: Table | None, k: Kept | None = None, at: At | None = None) -> Exception:
    """A refusal naming a row of a table's symbol (`at`, else the refusal's
    own place in the table), with the row as given when the table was
    compacted (skipping), and for a missing bar of a long frame, the frame's
    row and the time."""
    at = at if at is not None else refused_at(exc)
    if t is None or at is None or not 0 <= at.symbol < len(t.names):
        return exc
    i, column, row = at.symbol, at.column, at.row
    if k is not None:
        row = _given_row(t, k, i, column, row)
    where = []
    if column in BAR and t.place:
        whole = int(t.offsets[i]) + row
        if t.place == "frame":
            where.append(f"frame row {int(t.order[whole]) if t.order is not None else whole}")
        time = time_at(t.time, int(t.order[whole]) if t.mapped else whole)
        if time is not None:
            where.append(f"time {time}")
    if column == "time":
        at = at._replace(what=_times_as_given(t, int(t.offsets[i]) + row, at.what))
    at = at._replace(row=row)
    error = type(exc)(at.text(t.names[i], f" ({', '.join(where)})" if where else ""), *exc.args[1:])
    error.refused_at = at
    return error


# The native call's refusal of a stale bar, which reads the times as epoch
# milliseconds: "time 1704067200000 is not after the symbol's last time ...".
_STALE = re.compile(r"time (-?\d+) is not after the symbol's last time (-?\d+)")


def _times_as_given(t: Table, whole: int, what: str) -> str:
    """A stale bar's refusal with its times shown as the caller's time column
    shows them (the bar's own as given); as it is for any other refusal."""
    found = _STALE.match(what)
    shape = times_of(t.time, t.unit) if found is not None else None
    if shape is None or shape == ("int", "ms"):
        return what
    given = time_at(t.time, int(t.order[whole]) if t.mapped else whole)
    last = shape.scalar(int(found.group(2)))
    return f"time {given if given is not None else shape.scalar(int(found.group(1)))} is not after the symbol's " \
           f"last time {last}{what[found.end():]}"


def _given_row(t: Table, k: Kept, i: int, column: str, row: int) -> int:
    """A row the native call named among a symbol's kept rows (or kept items),
    as the symbol's row (or item row) as given."""
    c = BY_NAME.get(column)
    group = "trades" if column == "trades" else c.group if c is not None and c.extent == "item" else None
    if c is not None and c.extent == "offsets":
        return row
    if group is not None:
        if group not in k.items:
            return row
        base = int(k.table.columns[f"{group}.offsets"][k.offsets[i]]) if t.rebase else 0
        first = int(t.columns[f"{group}.offsets"][t.offsets[i]]) if t.rebase else 0
        return int(k.items[group][base + row]) - first
    return int(np.flatnonzero(k.keep)[int(k.offsets[i]) + row]) - int(t.offsets[i])


def time_at(time: Any, row: int) -> Any:
    """The time column's value at a row, as given (None when it cannot be told)."""
    if time is None:
        return None
    try:
        if is_pandas(time):
            return time.iloc[row] if hasattr(time, "iloc") else time[row]
        if is_arrow(time):
            return time[row].as_py()
        return time[row]
    except (IndexError, KeyError, TypeError, ValueError):
        return None

