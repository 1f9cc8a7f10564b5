"""Feature histories and analyses straight from numpy arrays, pandas frames and
Arrow tables, with no JSON in between.

The values are the stream's own: row t of a history is what the symbol's
vector holds after step t of "feed", unrounded, NaN where a feature has no
value yet. Float64 and int64 columns that are C-contiguous are read in place;
other number types are converted once. See docs/arrays.md.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, Literal, overload

try:
    import numpy as np
except ImportError as exc:  # pragma: no cover - exercised in a subprocess
    raise ImportError(
        "zorvik_revevo.arrays needs numpy: install it with `pip install \"zorvik_revevo[arrays]\"` "
        "(in a checkout of the source: `pip install \".[arrays]\"`), or with `pip install numpy`"
    ) from exc

from zorvik_revevo import _intake
from zorvik_revevo._analyses import Anomaly, Cluster, Neighbor, anomalies, clusters, nearest
from zorvik_revevo._intake import (History, LastVectors, Refusal, RefusedTypeError, RefusedValueError,
                                   UnknownSymbolError)
from zorvik_revevo._intake.timeorder import in_time_order
from zorvik_revevo.live import Stream

if TYPE_CHECKING:
    import pandas as pd
    import polars as pl
    import pyarrow as pa
    from typing_extensions import TypeAlias, TypedDict, Unpack

    from zorvik_revevo import Revevo

    _Spec: TypeAlias = "str | Mapping[str, Any]"

    class _Options(TypedDict, total=False):
        """The keywords every call of many symbols takes."""

        symbol_column: str
        missing: Literal["refuse", "skip"]
        order: Literal["refuse", "sort"]
        time_unit: Literal["s", "ms", "us", "ns"]

    class _HistoriesOptions(_Options, total=False):
        with_ready: bool
        out: np.ndarray | None

    class _HistoryOptions(TypedDict, total=False):
        reference: Any
        derivs: Any
        trades: Any
        books: Any
        sections: Any
        symbol: str
        out: np.ndarray | None
        missing: Literal["refuse", "skip"]
        order: Literal["refuse", "sort"]
        time_unit: Literal["s", "ms", "us", "ns"]

    # The inputs of each kind, and what feature_histories gives for them.
    _Arrow: TypeAlias = "pa.Table | pa.RecordBatch | pa.RecordBatchReader"
    _Polars: TypeAlias = "pl.DataFrame | pl.LazyFrame"

__all__ = [
    "DERIV_FIGURES",
    "History",
    "LastVectors",
    "Refusal",
    "RefusedTypeError",
    "RefusedValueError",
    "UnknownSymbolError",
    "Neighbor",
    "Anomaly",
    "Cluster",
    "feature_keys",
    "feature_history",
    "feature_histories",
    "last_vectors",
    "with_features",
    "nearest",
    "anomalies",
    "clusters",
]

# The derivatives tick's figures, in the order of its record.
DERIV_FIGURES = _intake.DERIV_FIGURES


# --- the configuration ---------------------------------------------------------


def feature_keys(spec: str | Mapping[str, Any]) -> list[str]:
    """The features' keys in spec order; a bad spec raises the Revevo constructor's ValueError."""
    return _intake.read_spec(spec).keys


# --- histories -------------------------------------------------------------------


@overload
def feature_history(spec: _Spec, time: Any, open: Any, high: Any, low: Any, close: Any, volume: Any = None, *,
                    with_revevo: Literal[False] = False, with_stream: Literal[False] = False,
                    **options: Unpack[_HistoryOptions]) -> History: ...
@overload
def feature_history(spec: _Spec, time: Any, open: Any, high: Any, low: Any, close: Any, volume: Any = None, *,
                    with_revevo: Literal[True], with_stream: Literal[False] = False,
                    **options: Unpack[_HistoryOptions]) -> tuple[History, Revevo]: ...
@overload
def feature_history(spec: _Spec, time: Any, open: Any, high: Any, low: Any, close: Any, volume: Any = None, *,
                    with_revevo: Literal[False] = False, with_stream: Literal[True],
                    **options: Unpack[_HistoryOptions]) -> tuple[History, Stream]: ...


def feature_history(
    spec: str | Mapping[str, Any],
    time: Any,
    open: Any,
    high: Any,
    low: Any,
    close: Any,
    volume: Any = None,
    *,
    reference: Any = None,
    derivs: Any = None,
    trades: Any = None,
    books: Any = None,
    sections: Any = None,
    symbol: str = "series",
    out: np.ndarray | None = None,
    missing: str = "refuse",
    order: str = "refuse",
    time_unit: str = "ms",
    with_revevo: bool = False,
    with_stream: bool = False,
) -> Any:
    """One symbol's feature history (see docs/arrays.md for the side feeds' layout).
    `out`, a float64 C-contiguous writable (steps, features) array (a numpy.memmap
    too) that shares no memory with the columns, receives the values in place of
    a new one (and is the history's `values`). `missing`:
    what a row with a NaN, null or masked price or volume means: "refuse" it,
    or "skip" it (no step: the row shows the vector after the last kept one).
    `order`: what times that go backwards mean: "refuse" them (naming the
    row), or "sort" the rows by time, stably. `time_unit`: what an integer
    time counts: "s", "ms", "us" or "ns" (datetime64 times carry their own).
    With `with_revevo`, a pair (history, Revevo holding the symbol's state after
    its last row: fed the next bar, it answers as one fed every row would).
    With `with_stream`, the same pair with a zorvik_revevo.live.Stream in
    place of the Revevo."""
    keep = _keep(with_revevo, with_stream)
    given = {
        "time": time,
        "open": open,
        "high": high,
        "low": low,
        "close": close,
        "volume": volume,
        "reference": reference,
        "derivs": derivs,
        "trades": trades,
        "books": books,
        "sections": sections,
    }
    checked = _intake.read_spec(spec)
    if isinstance(symbol, str):
        symbol = str(symbol)  # a subclass's text (numpy.str_, say) as a plain str
    skip = _intake.policy(missing)
    order, unit = _intake.order_policy(order), _intake.unit_policy(time_unit)
    given = {k: v for k, v in given.items() if v is not None}
    if not isinstance(symbol, str):
        _intake.read_columns([symbol], None, given, True, {} if skip else None, unit=unit)  # a column's refusal first
        raise RefusedTypeError(f"'{type(symbol).__qualname__}' object is not an instance of 'str'")
    # Refused times (the common case, every row a step) are looked for as the
    # rows are stepped, a block at a time, rather than in a pass over the
    # column before; any refusal of the call then gives way to the time's, so
    # that the refusal is the one the pass before would give.
    in_step = order == "refuse" and not skip
    batch = _intake.read_batch({symbol: given}, skip=skip, time_order=None if in_step else order, unit=unit,
                               volume=checked.volume)
    try:
        r = _intake.run(checked, batch.tables, True, True, out, keep, check_order=in_step)
    except (TypeError, ValueError):
        if in_step:
            for t in batch.tables:
                in_time_order(t, order)
        raise
    h = History(symbol, r.keys, r.values, r.ready, int(r.warmup[0]))
    return (h, _state(r.revevo, keep)) if keep else h


# The result's type follows the input's kind; with_revevo and with_stream pair
# it with the state kept.
@overload
def feature_histories(spec: _Spec, data: pd.DataFrame | Mapping[str, pd.DataFrame], *,
                      with_revevo: Literal[False] = False, with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> pd.DataFrame: ...
@overload
def feature_histories(spec: _Spec, data: _Polars | Mapping[str, pl.DataFrame], *,
                      with_revevo: Literal[False] = False, with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> pl.DataFrame: ...
@overload
def feature_histories(spec: _Spec, data: _Arrow, *, with_revevo: Literal[False] = False,
                      with_stream: Literal[False] = False, **options: Unpack[_HistoriesOptions]) -> pa.Table: ...
@overload
def feature_histories(spec: _Spec, data: Mapping[str, Any], *, with_revevo: Literal[False] = False,
                      with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> dict[str, History]: ...
@overload
def feature_histories(spec: _Spec, data: pd.DataFrame | Mapping[str, pd.DataFrame], *, with_revevo: Literal[True],
                      with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> tuple[pd.DataFrame, Revevo]: ...
@overload
def feature_histories(spec: _Spec, data: _Polars | Mapping[str, pl.DataFrame], *, with_revevo: Literal[True],
                      with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> tuple[pl.DataFrame, Revevo]: ...
@overload
def feature_histories(spec: _Spec, data: _Arrow, *, with_revevo: Literal[True], with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> tuple[pa.Table, Revevo]: ...
@overload
def feature_histories(spec: _Spec, data: Mapping[str, Any], *, with_revevo: Literal[True],
                      with_stream: Literal[False] = False,
                      **options: Unpack[_HistoriesOptions]) -> tuple[dict[str, History], Revevo]: ...
@overload
def feature_histories(spec: _Spec, data: pd.DataFrame | Mapping[str, pd.DataFrame], *,
                      with_revevo: Literal[False] = False, with_stream: Literal[True],
                      **options: Unpack[_HistoriesOptions]) -> tuple[pd.DataFrame, Stream]: ...
@overload
def feature_histories(spec: _Spec, data: _Polars | Mapping[str, pl.DataFrame], *,
                      with_revevo: Literal[False] = False, with_stream: Literal[True],
                      **options: Unpack[_HistoriesOptions]) -> tuple[pl.DataFrame, Stream]: ...
@overload
def feature_histories(spec: _Spec, data: _Arrow, *, with_revevo: Literal[False] = False, with_stream: Literal[True],
                      **options: Unpack[_HistoriesOptions]) -> tuple[pa.Table, Stream]: ...
@overload
def feature_histories(spec: _Spec, data: Mapping[str, Any], *, with_revevo: Literal[False] = False,
                      with_stream: Literal[True],
                      **options: Unpack[_HistoriesOptions]) -> tuple[dict[str, History], Stream]: ...
@overload
def feature_histories(spec: _Spec, data: Any, *, with_revevo: bool = False, with_stream: bool = False,
                      **options: Unpack[_HistoriesOptions]) -> Any: ...


def feature_histories(
    spec: str | Mapping[str, Any],
    data: Any,
    *,
    symbol_column: str = "symbol",
    with_ready: bool = False,
    out: np.ndarray | None = None,
    missing: str = "refuse",
    order: str = "refuse",
    time_unit: str = "ms",
    with_revevo: bool = False,
    with_stream: bool = False,
) -> Any:
    """Every symbol's feature history. `data` maps symbol -> columns (a dict of arrays,
    a pandas or polars DataFrame, an Arrow table or any Arrow producer), or is one
    long such frame with a symbol column (a pandas frame's index levels "symbol"
    and "time" read as those columns). For pandas input: a DataFrame indexed by
    (symbol, time), the time as given, with the feature keys as columns (and a
    bool column "ready" with `with_ready`); for polars input, a polars DataFrame
    of the columns symbol, time, the keys (and ready); for a long Arrow table or
    producer, a pyarrow Table of those columns; for a mapping of anything but
    pandas or polars frames, a dict symbol -> History. `out`, a float64
    C-contiguous writable (rows, features) array (a numpy.memmap too) that shares
    no memory with the columns, rows being every symbol's steps in all, receives
    the values (the symbols' in their order) in place of
    a new one: the results' values are views of it. `missing` as in
    `feature_history` (a refusal of a long frame's row names the frame's row
    and its time too); `order` and `time_unit` as there, each symbol's rows
    taken on their own. With `with_revevo`, a pair (histories, Revevo holding
    every symbol's state after its last row); with `with_stream`, a pair
    (histories, zorvik_revevo.live.Stream holding them)."""
    keep = _keep(with_revevo, with_stream)
    got = _intake.histories(spec, data, symbol_column, with_ready, True, out, _intake.policy(missing),
                            keep_state=keep, order=_intake.order_policy(order), unit=_intake.unit_policy(time_unit))
    return (got[0], _state(got[1], keep)) if keep else got


@overload
def last_vectors(spec: _Spec, data: Any, *, with_revevo: Literal[False] = False, with_stream: Literal[False] = False,
                 **options: Unpack[_Options]) -> LastVectors: ...
@overload
def last_vectors(spec: _Spec, data: Any, *, with_revevo: Literal[True], with_stream: Literal[False] = False,
                 **options: Unpack[_Options]) -> tuple[LastVectors, Revevo]: ...
@overload
def last_vectors(spec: _Spec, data: Any, *, with_revevo: Literal[False] = False, with_stream: Literal[True],
                 **options: Unpack[_Options]) -> tuple[LastVectors, Stream]: ...


def last_vectors(
    spec: str | Mapping[str, Any], data: Any, *, symbol_column: str = "symbol", missing: str = "refuse",
    order: str = "refuse", time_unit: str = "ms", with_revevo: bool = False, with_stream: bool = False,
) -> Any:
    """The vector after every symbol's last step (its last kept one, skipping),
    without the memory a history takes (NaN rows for a symbol without steps).
    With `with_revevo`, a pair (last vectors, Revevo holding every symbol's state
    after its last row; a symbol without steps has none); with `with_stream`,
    a pair (last vectors, zorvik_revevo.live.Stream holding them). `missing`,
    `order` and `time_unit` as in `feature_histories`."""
    keep = _keep(with_revevo, with_stream)
    got = _intake.last_vectors(spec, data, symbol_column, True, _intake.policy(missing), keep_state=keep,
                               order=_intake.order_policy(order), unit=_intake.unit_policy(time_unit))
    return (got[0], _state(got[1], keep)) if keep else got


@overload
def with_features(spec: _Spec, data: pd.DataFrame, *, names: Mapping[str, str] | Sequence[str] | None = None,
                  with_ready: bool | str = False, **options: Unpack[_Options]) -> pd.DataFrame: ...
@overload
def with_features(spec: _Spec, data: pl.DataFrame, *, names: Mapping[str, str] | Sequence[str] | None = None,
                  with_ready: bool | str = False, **options: Unpack[_Options]) -> pl.DataFrame: ...
@overload
def with_features(spec: _Spec, data: pl.LazyFrame, *, names: Mapping[str, str] | Sequence[str] | None = None,
                  with_ready: bool | str = False, **options: Unpack[_Options]) -> pl.LazyFrame: ...
@overload
def with_features(spec: _Spec, data: pa.RecordBatch, *, names: Mapping[str, str] | Sequence[str] | None = None,
                  with_ready: bool | str = False, **options: Unpack[_Options]) -> pa.RecordBatch: ...
@overload
def with_features(spec: _Spec, data: Any, *, names: Mapping[str, str] | Sequence[str] | None = None,
                  with_ready: bool | str = False, **options: Unpack[_Options]) -> Any: ...


def with_features(
    spec: str | Mapping[str, Any],
    data: Any,
    *,
    names: Mapping[str, str] | Sequence[str] | None = None,
    with_ready: bool | str = False,
    symbol_column: str = "symbol",
    missing: str = "refuse",
    order: str = "refuse",
    time_unit: str = "ms",
) -> Any:
    """`data` with a column per feature added, in its own rows and their order,
    every column of it kept: row r holds the values after row r's step, those
    of feature_histories bit for bit (for polars, what
    `with_columns(....over("symbol"))` gives). A pandas frame (its index
    kept), a polars DataFrame or LazyFrame, an Arrow table or record batch
    come back as a new one of their kind (any other Arrow producer as a
    pyarrow Table); a long mapping of columns as a dict with the columns
    added (numpy arrays); a mapping of symbol -> columns as a dict of each
    symbol's own with its columns added. The columns are named by the
    features' keys, or as `names` gives: a mapping of feature key to column
    name (keys it leaves out keep their own), or a list of one name per
    feature in spec order. `with_ready` adds the ready flags (bool) as a
    column "ready", or under the name it gives. A name that a column (or a
    pandas index level) of the data holds already, or that two columns would
    take, is refused before anything is stepped. `symbol_column`, `missing`,
    `order` and `time_unit` as in `feature_histories` (under order="sort"
    the rows are stepped in time order and still come back in the data's)."""
    return _intake.with_features(spec, data, names, with_ready, symbol_column, _intake.policy(missing),
                                 _intake.order_policy(order), _intake.unit_policy(time_unit))


def _keep(with_revevo: Any, with_stream: Any) -> int:
    """What a call keeps of the states after its last rows: nothing (0), a
    Revevo (1) or a live Stream (2)."""
    if with_revevo and with_stream:
        raise RefusedValueError("with_revevo and with_stream: one of them at most")
    return 2 if with_stream else 1 if with_revevo else 0


def _state(kept: Any, keep: int) -> Any:
    """The states a call kept, as the caller asked for them: the Revevo, or a
    live Stream over the core the native call made."""
    return Stream._of(kept) if keep == 2 else kept
