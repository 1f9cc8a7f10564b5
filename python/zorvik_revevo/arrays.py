"""Feature histories and analyses straight from numpy arrays, pandas frames and
Arrow tables, with no JSON in between.

The values are the stream's own: row t of a history is what the symbol's
vector holds after step t of "feed", unrounded, NaN where a feature has no
value yet. Float64 and int64 columns that are C-contiguous are read in place;
other number types are converted once. See docs/arrays.md.
"""

from __future__ import annotations

import json
from collections.abc import Mapping
from typing import Any, NamedTuple

try:
    import numpy as np
except ImportError as exc:  # pragma: no cover - exercised in a subprocess
    raise ImportError(
        "zorvik_revevo.arrays needs numpy: install it with `pip install zorvik_revevo[arrays]` "
        "(or `pip install numpy`)"
    ) from exc

from zorvik_revevo._zorvik_revevo import _arrays as _native

__all__ = [
    "DERIV_FIGURES",
    "History",
    "LastVectors",
    "Neighbor",
    "Anomaly",
    "Cluster",
    "feature_keys",
    "feature_history",
    "feature_histories",
    "last_vectors",
    "nearest",
    "anomalies",
    "clusters",
]

# The derivatives tick's figures, in the order of its record.
DERIV_FIGURES = (
    "funding_rate",
    "mark_price",
    "index_price",
    "futures_price",
    "open_interest",
    "long_size",
    "short_size",
    "taker_buy_volume",
    "taker_sell_volume",
    "long_liquidation",
    "short_liquidation",
)
_PRICES = ("open", "high", "low", "close")
_F64, _I64, _U8 = np.dtype(np.float64), np.dtype(np.int64), np.dtype(np.uint8)


class History(NamedTuple):
    """One symbol's feature history."""

    symbol: str
    keys: list[str]  # the feature keys, in spec order (the columns of `values`)
    values: np.ndarray  # float64 (steps, dim): row t is the vector after step t, unrounded
    ready: np.ndarray  # bool (steps,): where "vector" would answer "ready": true
    warmup: int  # steps the state needs before it can be ready


class LastVectors(NamedTuple):
    """The vector after the last step of every symbol."""

    symbols: list[str]
    keys: list[str]
    values: np.ndarray  # float64 (symbols, dim), unrounded
    ready: np.ndarray  # bool (symbols,)
    warmup: np.ndarray  # int64 (symbols,)


class Neighbor(NamedTuple):
    symbol: str
    distance: float


class Anomaly(NamedTuple):
    symbol: str
    score: float


class Cluster(NamedTuple):
    centroid: np.ndarray  # float64, in the rescaled space
    members: list[str]  # in byte order of the names


# --- the configuration ---------------------------------------------------------


def _spec_text(spec: Any) -> str:
    if isinstance(spec, str):
        return spec
    if isinstance(spec, Mapping):
        return json.dumps(spec)
    raise TypeError(f"spec must be JSON text or a dict, not {type(spec).__name__}")


def feature_keys(spec: str | Mapping[str, Any]) -> list[str]:
    """The features' keys in spec order; a bad spec raises the Revevo constructor's ValueError."""
    return _native.feature_keys(_spec_text(spec))


# --- columns -------------------------------------------------------------------


def _is_arrow(obj: Any) -> bool:
    return type(obj).__module__.startswith("pyarrow")


def _is_pandas(obj: Any) -> bool:
    return type(obj).__module__.startswith("pandas")


def _arrow_chunk(symbol: str, name: str, arr: Any) -> Any:
    """An Arrow array (chunks combined), nulls refused."""
    if hasattr(arr, "combine_chunks"):
        arr = arr.combine_chunks()
    if arr.null_count:
        row = int(np.flatnonzero(np.asarray(arr.is_null()))[0])
        raise ValueError(f"{symbol}: column '{name}', row {row}: a null where a value is needed")
    return arr


def _naive(value: Any) -> Any:
    """A pandas column of times with a time zone as the same instants in UTC
    without one (datetime64); any other column as it is."""
    kind = getattr(value.dtype, "pyarrow_dtype", value.dtype)
    return value.dt.tz_convert(None) if getattr(kind, "tz", None) is not None else value


def _plain(symbol: str, name: str, value: Any) -> np.ndarray:
    """The column as a numpy array, before its dtype is settled."""
    if _is_arrow(value):
        value = _arrow_chunk(symbol, name, value)
        return value.to_numpy(zero_copy_only=False)
    if _is_pandas(value):
        value = _naive(value)
        # A NaN of a numpy float column goes on to the checks, which name it;
        # other missing values (None, pd.NA, NaT) are nulls. Numpy number
        # columns hold none, and are not scanned for them.
        if not (isinstance(value.dtype, np.dtype) and value.dtype.kind in "fiub"):
            na = np.asarray(value.isna())
            if na.any():
                row = int(np.flatnonzero(na)[0])
                raise ValueError(f"{symbol}: column '{name}', row {row}: a null where a value is needed")
        return value.to_numpy()
    # A subclass (a memmap, say) is read through a plain ndarray over its memory.
    return np.asarray(value)


def _column(symbol: str, name: str, value: Any, dtype: np.dtype) -> np.ndarray | None:
    """One column in the dtype the native code reads: float64 and int64 columns that
    are already C-contiguous are passed through as they are, others converted once."""
    if value is None:
        return None
    a = _plain(symbol, name, value)
    if a.ndim != 1:
        raise ValueError(f"{symbol}: column '{name}' must be 1-D, not of shape {a.shape}")
    kind = a.dtype.kind
    if dtype is _F64:
        if kind not in "fiu":
            raise TypeError(f"{symbol}: column '{name}' has dtype {a.dtype}; float64 is needed")
    elif dtype is _I64:
        if kind == "M":
            if np.isnat(a).any():
                row = int(np.flatnonzero(np.isnat(a))[0])
                raise ValueError(f"{symbol}: column '{name}', row {row}: a null where a value is needed")
            a = a.astype("datetime64[ms]").view(np.int64)
        elif kind not in "iu":
            raise TypeError(f"{symbol}: column '{name}' has dtype {a.dtype}; int64 is needed")
        elif kind == "u" and a.size and a.max() > np.iinfo(np.int64).max:
            row = int(np.flatnonzero(a > np.iinfo(np.int64).max)[0])
            raise ValueError(f"{symbol}: column '{name}', row {row}: {a[row]} does not fit in int64")
    return np.require(a, dtype=dtype, requirements=["C", "A"])


def _codes(symbol: str, name: str, value: Any, words: tuple[str, str], what: str) -> np.ndarray | None:
    """A 0/1 column (trade sides, member flags): bools, integers 0 and 1, or the two
    words (for sides), converted once to uint8."""
    if value is None:
        return None
    a = _plain(symbol, name, value)
    if a.ndim != 1:
        raise ValueError(f"{symbol}: column '{name}' must be 1-D, not of shape {a.shape}")
    if a.dtype.kind == "b" or a.dtype == _U8:
        return np.ascontiguousarray(a)
    if a.dtype.kind in "iu":
        bad = np.flatnonzero((a < 0) | (a > 1))
        if bad.size:
            raise ValueError(f"{symbol}: column '{name}', row {bad[0]}: {what}, not {a[bad[0]]}")
        return a.astype(_U8)
    if a.dtype.kind in "USO" and words[0]:
        first = a == words[0]
        second = a == words[1]
        bad = np.flatnonzero(~(first | second))
        if bad.size:
            raise ValueError(
                f"{symbol}: column '{name}', row {bad[0]}: side must be {words[0]!r} or {words[1]!r}, "
                f"not {str(a[bad[0]])!r}"
            )
        return second.astype(_U8)
    raise TypeError(f"{symbol}: column '{name}' has dtype {a.dtype}; {what}")


_TRADE_FIELDS = ("price", "size", "side", "timestamp")
_LEVEL_FIELDS = ("price", "size")
_MEMBER_FIELDS = ("change", "volume", "new_high", "new_low")
# Every column name a symbol may bring, flat.
_KNOWN = frozenset(
    ("time", *_PRICES, "volume", "reference", "derivs", "trades", "books", "books.bids", "books.asks", "sections",
     *(f"derivs.{f}" for f in (*DERIV_FIGURES, "timestamp")),
     *(f"trades.{f}" for f in ("offsets", *_TRADE_FIELDS)),
     *(f"books.{s}.{f}" for s in ("bids", "asks") for f in ("offsets", *_LEVEL_FIELDS)),
     *(f"sections.{f}" for f in ("offsets", *_MEMBER_FIELDS, "timestamp")))
)
_FEEDS = ("derivs.", "trades.", "books.", "sections.")


def _refuse_unknown(symbol: str, names: Any, known: Any, prefix: str = "") -> None:
    for name in names:
        if f"{prefix}{name}" not in known:
            raise TypeError(f"{symbol}: unknown column '{prefix}{name}'")


_SIDE = (("buy", "sell"), "side must be 0 (buy) or 1 (sell)")
_FLAG = (("", ""), "a flag must be 0 or 1")


def _list_columns(symbol: str, prefix: str, value: Any, fields: dict[str, Any]) -> dict[str, np.ndarray]:
    """A list feed as flat columns: '<prefix>.offsets' (steps + 1 values) and an item
    column per field. `value` is a mapping of those columns (offsets under
    'offsets') or an Arrow list<struct> array."""
    out: dict[str, np.ndarray] = {}
    if _is_pandas(value):
        import pyarrow as pa  # a pandas column of lists goes through Arrow

        value = pa.array(value)
    if _is_arrow(value):
        import pyarrow as pa

        arr = _arrow_chunk(symbol, prefix, value)
        kind = arr.type
        if not (pa.types.is_list(kind) or pa.types.is_large_list(kind)) or not pa.types.is_struct(kind.value_type):
            raise TypeError(f"{symbol}: column '{prefix}' must hold lists of records, not {kind}")
        # The items of this (maybe sliced) list alone, the offsets counted from
        # its first: a symbol's slice of a long table reads only its own items.
        offsets = np.asarray(arr.offsets).astype(_I64)
        out[f"{prefix}.offsets"] = offsets - offsets[0]
        items = arr.flatten()
        if items.null_count:
            row = int(np.flatnonzero(np.asarray(items.is_null()))[0])
            raise ValueError(f"{symbol}: column '{prefix}', item row {row}: a null record")
        names = [items.type.field(i).name for i in range(items.type.num_fields)]
        flat = dict(zip(names, items.flatten()))
        source = flat
    elif isinstance(value, Mapping):
        _refuse_unknown(symbol, value, _KNOWN, f"{prefix}.")
        out[f"{prefix}.offsets"] = _column(symbol, f"{prefix}.offsets", value.get("offsets"), _I64)
        source = value
    else:
        raise TypeError(f"{symbol}: '{prefix}' must be a mapping of columns or an Arrow list array")
    for field, kind in fields.items():
        col = source.get(field)
        name = f"{prefix}.{field}"
        if isinstance(kind, tuple):
            out[name] = _codes(symbol, name, col, *kind)
        else:
            out[name] = _column(symbol, name, col, kind)
    return out


def _series_columns(symbol: str, cols: Mapping[str, Any], strict: bool) -> dict[str, np.ndarray]:
    """One symbol's columns under the names the native checks report. `cols` holds
    time, open, high, low, close, volume, reference, and the side feeds nested
    (derivs, trades, books, sections) or flat ("derivs.<figure>" columns, list
    columns "trades", "books.bids", "books.asks", "sections"). A name that is none
    of these is refused when `strict` (a mapping made for the call) or when it
    starts like a side feed's; a frame's other columns are left alone."""
    _refuse_unknown(symbol, (k for k in cols if strict or str(k).startswith(_FEEDS)), _KNOWN)
    out: dict[str, np.ndarray] = {}

    def get(name: str) -> Any:
        return cols[name] if name in cols else None

    def nested(prefix: str) -> Any:
        """cols[prefix], else the flat "<prefix>.<name>" columns as a mapping."""
        if prefix in cols:
            return cols[prefix]
        dot = prefix + "."
        flat = {k[len(dot) :]: v for k, v in cols.items() if k.startswith(dot)}
        return flat or None

    out["time"] = _column(symbol, "time", get("time"), _I64)
    for name in (*_PRICES, "volume", "reference"):
        out[name] = _column(symbol, name, get(name), _F64)
    derivs = nested("derivs")
    if isinstance(derivs, Mapping):
        _refuse_unknown(symbol, derivs, _KNOWN, "derivs.")
    if derivs is not None:
        for f in (*DERIV_FIGURES, "timestamp"):
            out[f"derivs.{f}"] = _column(symbol, f"derivs.{f}", derivs[f] if f in derivs else None,
                                         _I64 if f == "timestamp" else _F64)
    trades = nested("trades")
    if trades is not None:
        out.update(
            _list_columns(symbol, "trades", trades, dict(zip(_TRADE_FIELDS, (_F64, _F64, _SIDE, _I64))))
        )
    books = cols["books"] if "books" in cols else None
    if books is not None:
        _refuse_unknown(symbol, books, _KNOWN, "books.")
    for side in ("bids", "asks"):
        value = books.get(side) if books is not None else nested(f"books.{side}")
        if value is not None:
            out.update(_list_columns(symbol, f"books.{side}", value, dict.fromkeys(_LEVEL_FIELDS, _F64)))
    sections = nested("sections")
    if sections is not None:
        fields = dict(zip(_MEMBER_FIELDS, (_F64, _F64, _FLAG, _FLAG)))
        timestamp = sections.get("timestamp") if isinstance(sections, Mapping) else get("sections.timestamp")
        if _is_arrow(sections) and getattr(sections.type, "num_fields", 0) == 2 and (
            sections.type.field(0).name == "members"
        ):
            # A struct of the members' list and the section's timestamp.
            members, timestamp = _arrow_chunk(symbol, "sections", sections).flatten()
            sections = members
        out.update(_list_columns(symbol, "sections", sections, fields))
        out["sections.timestamp"] = _column(symbol, "sections.timestamp", timestamp, _I64)
    # An absent column of a present feed stays absent: the native checks name it.
    return {k: v for k, v in out.items() if v is not None}


def _columns_of(symbol: str, frame: Any) -> tuple[str, Mapping[str, Any], bool]:
    """A symbol's columns from a mapping, a pandas DataFrame or an Arrow table/batch,
    and whether names the face does not know are refused (a mapping's)."""
    if isinstance(frame, Mapping):
        return symbol, frame, True
    if _is_pandas(frame) and hasattr(frame, "columns"):
        return symbol, {str(c): frame[c] for c in frame.columns}, False
    if _is_arrow(frame) and hasattr(frame, "column_names"):
        return symbol, {name: frame.column(name) for name in frame.column_names}, False
    raise TypeError(f"{symbol}: the columns must be a mapping, a pandas DataFrame or an Arrow table")


# --- histories -------------------------------------------------------------------


def _run(spec: Any, series: list[tuple[str, Mapping[str, Any], bool]], rows: bool, on_pool: bool = True):
    """Steps every series (spread over the module's pool, or in order on this
    thread alone); returns keys, the steps and time column of each, the stacked
    rows (or None), ready flags, the last rows, warmups and last-ready flags."""
    text = _spec_text(spec)
    keys = _native.feature_keys(text)
    dim = len(keys)
    prepared = [(s, _series_columns(s, c, strict)) for s, c, strict in series]
    steps = [len(c["time"]) if "time" in c else 0 for _, c in prepared]
    total = sum(steps)
    values = np.empty((total, dim), dtype=_F64) if rows else None
    ready = np.zeros(total, dtype=np.bool_) if rows else None
    outputs = []
    at = 0
    for n in steps:
        outputs.append((values[at : at + n], ready[at : at + n]) if rows else (None, None))
        at += n
    last = np.empty((len(prepared), dim), dtype=_F64)
    try:
        done = _native.compute(text, prepared, outputs, last, on_pool)
    except (TypeError, ValueError) as exc:
        exc.zorvik_checked = True  # refused by the checks, after every column was read
        raise
    warmup = np.array([w for w, _ in done], dtype=np.int64)
    last_ready = np.array([r for _, r in done], dtype=np.bool_)
    times = [c.get("time") for _, c in prepared]
    return keys, steps, times, values, ready, last, warmup, last_ready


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
) -> History:
    """One symbol's feature history (see docs/arrays.md for the side feeds' layout)."""
    cols = {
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
    keys, _, _, values, ready, _, warmup, _ = _run(
        spec, [(symbol, {k: v for k, v in cols.items() if v is not None}, True)], True
    )
    return History(symbol, keys, values, ready, int(warmup[0]))


def _symbol_codes(column: Any) -> tuple[np.ndarray, Any]:
    """A pandas symbol column's codes (-1 for a null) and its symbols, in order
    of first appearance. An Arrow dictionary column is read by its values, not
    its dictionary, which may hold symbols the rows do not, in another order."""
    import pandas as pd

    kind = getattr(column.dtype, "pyarrow_dtype", None)
    if kind is not None:  # an Arrow-backed column: pyarrow is there
        import pyarrow as pa

        if pa.types.is_dictionary(kind):
            column = column.astype(pd.ArrowDtype(kind.value_type))
    return pd.factorize(column, sort=False)


def _names(symbols: Any) -> list[str]:
    """The symbols' names, which must differ (1 and "1" are both named "1")."""
    names = [str(s) for s in symbols]
    if len(set(names)) != len(names):
        raise ValueError("two symbols of the data have the same name")
    return names


def _split(data: Any, symbol_column: str) -> tuple[list[tuple[str, Mapping[str, Any], bool]], str]:
    """The symbols' columns, and the input's kind ("pandas", "arrow" or "numpy")."""
    if isinstance(data, Mapping):
        series = [_columns_of(s, frame) for s, frame in zip(_names(data), data.values())]
        kinds = {"pandas" if _is_pandas(f) else "arrow" if _is_arrow(f) else "numpy" for f in data.values()}
        return series, "pandas" if kinds == {"pandas"} else "arrow" if kinds == {"arrow"} else "numpy"
    if _is_pandas(data) and hasattr(data, "columns"):
        if symbol_column not in data.columns:
            raise TypeError(f"the frame has no symbol column '{symbol_column}'")
        codes, names = _symbol_codes(data[symbol_column])
        if (codes < 0).any():
            raise ValueError(f"column '{symbol_column}', row {int(np.flatnonzero(codes < 0)[0])}: a null symbol")
        names = _names(names)
        order = np.argsort(codes, kind="stable")
        bounds = np.searchsorted(codes[order], np.arange(len(names) + 1))
        rest = data.drop(columns=[symbol_column])
        if not np.array_equal(order, np.arange(len(order))):
            rest = rest.iloc[order]  # each column taken once, grouped by symbol
        series = [
            _columns_of(name, rest.iloc[bounds[i] : bounds[i + 1]]) for i, name in enumerate(names)
        ]
        return series, "pandas"
    if _is_arrow(data) and hasattr(data, "column_names"):
        if symbol_column not in data.column_names:
            raise TypeError(f"the table has no symbol column '{symbol_column}'")
        sym = _arrow_chunk("table", symbol_column, data.column(symbol_column)).to_numpy(zero_copy_only=False)
        names, first, codes = np.unique(sym, return_index=True, return_inverse=True)
        rank = np.empty(len(names), dtype=np.int64)
        rank[np.argsort(first, kind="stable")] = np.arange(len(names))
        codes = rank[codes]
        names = names[np.argsort(first, kind="stable")]
        order = np.argsort(codes, kind="stable")
        table = data.drop_columns([symbol_column])
        if not np.array_equal(order, np.arange(len(order))):
            table = table.take(order)  # each column taken once, grouped by symbol
        bounds = np.searchsorted(codes[order], np.arange(len(names) + 1))
        series = [
            _columns_of(str(name), table.slice(bounds[i], bounds[i + 1] - bounds[i])) for i, name in enumerate(names)
        ]
        return series, "arrow"
    raise TypeError(
        "data must be a mapping of symbol to columns, or one pandas DataFrame / Arrow table with a symbol column"
    )


def feature_histories(
    spec: str | Mapping[str, Any], data: Any, *, symbol_column: str = "symbol", with_ready: bool = False
) -> Any:
    """Every symbol's feature history. `data` maps symbol -> columns (a dict of arrays,
    a pandas DataFrame or an Arrow table), or is one long pandas DataFrame / Arrow
    table with a symbol column. For pandas input: a DataFrame indexed by (symbol,
    time) with the feature keys as columns (and a bool column "ready" with
    `with_ready`); otherwise a dict symbol -> History."""
    return _histories(spec, data, symbol_column, with_ready, True)


def _histories(spec: Any, data: Any, symbol_column: str, with_ready: bool, on_pool: bool) -> Any:
    series, kind = _split(data, symbol_column)
    keys, steps, times, values, ready, _, warmup, _ = _run(spec, series, True, on_pool)
    if kind == "pandas":
        import pandas as pd

        codes, uniques = pd.factorize(np.concatenate(times) if times else np.empty(0, _I64))
        index = pd.MultiIndex(
            levels=[pd.Index([s for s, _, _ in series], dtype=object), pd.Index(uniques)],
            codes=[np.repeat(np.arange(len(series)), steps), codes],
            names=["symbol", "time"],
            verify_integrity=False,
        )
        frame = pd.DataFrame(values, index=index, columns=keys, copy=False)
        if with_ready:
            frame["ready"] = ready
        return frame
    out = {}
    at = 0
    for (s, _, _), n, w in zip(series, steps, warmup):
        out[s] = History(s, keys, values[at : at + n], ready[at : at + n], int(w))
        at += n
    return out


def last_vectors(spec: str | Mapping[str, Any], data: Any, *, symbol_column: str = "symbol") -> LastVectors:
    """The vector after every symbol's last step, without the memory a history takes
    (NaN rows for a symbol without steps)."""
    return _last_vectors(spec, data, symbol_column, True)


def _last_vectors(spec: Any, data: Any, symbol_column: str, on_pool: bool) -> LastVectors:
    series, _ = _split(data, symbol_column)
    keys, _, _, _, _, last, warmup, last_ready = _run(spec, series, False, on_pool)
    return LastVectors([s for s, _, _ in series], keys, last, last_ready, warmup)


# --- analyses ----------------------------------------------------------------------


def _matrix(vectors: Any, symbols: Any) -> tuple[np.ndarray, list[str]]:
    if isinstance(vectors, LastVectors):
        if symbols is not None:
            raise TypeError("symbols come with the LastVectors; pass none")
        keep = np.asarray(vectors.ready, dtype=bool)
        return np.ascontiguousarray(vectors.values[keep], dtype=_F64), [
            s for s, r in zip(vectors.symbols, keep) if r
        ]
    if symbols is None:
        raise TypeError("the symbols of the rows are needed")
    names = list(symbols)
    for s in names:
        if not isinstance(s, str):
            raise TypeError(f"symbols must be str, not {type(s).__name__}")
    if isinstance(vectors, np.ndarray) or not _is_pandas(vectors):
        m = np.asarray(vectors)
    else:
        m = vectors.to_numpy()
    if m.dtype.kind not in "fiu":
        raise TypeError(f"vectors have dtype {m.dtype}; float64 is needed")
    if m.ndim != 2:
        raise ValueError(f"vectors must be 2-D (symbols × features), not of shape {m.shape}")
    if m.shape[0] != len(names):
        raise ValueError(f"vectors: {m.shape[0]} rows for {len(names)} symbols")
    return np.require(m, dtype=_F64, requirements=["C", "A"]), names


def _k(k: Any, name: str = "k") -> int:
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 0 or k > 2**64 - 1:
        raise ValueError(f"{name} must be an integer from 0 to 2**64 - 1")
    return int(k)


def nearest(
    vectors: Any,
    symbols: Any = None,
    *,
    query: str,
    k: int | None = None,
    metric: str = "cosine",
    normalize: str = "z_score",
) -> list[Neighbor]:
    """The k nearest rows to `query` (all, when k is None), nearest first, as
    "similar" takes them but unrounded."""
    m, names = _matrix(vectors, symbols)
    if not isinstance(query, str):
        raise TypeError(f"query must be str, not {type(query).__name__}")
    k = 2**64 - 1 if k is None else _k(k)
    return [Neighbor(s, d) for s, d in _native.analyse("nearest", m, names, metric, normalize, 0, k, query)]


def anomalies(vectors: Any, symbols: Any = None, *, metric: str = "cosine", normalize: str = "z_score") -> list[Anomaly]:
    """Every row's distance to its nearest other row, highest first, as "anomaly"
    takes them but unrounded."""
    m, names = _matrix(vectors, symbols)
    return [Anomaly(s, d) for s, d in _native.analyse("anomaly", m, names, metric, normalize, 0, 0, None)]


def clusters(
    vectors: Any,
    symbols: Any = None,
    *,
    k: int,
    metric: str = "cosine",
    normalize: str = "z_score",
    seed: int = 24301,
) -> list[Cluster]:
    """k-means clusters, as "cluster" takes them but with unrounded centroids."""
    m, names = _matrix(vectors, symbols)
    found = _native.analyse("cluster", m, names, metric, normalize, _k(seed, "seed"), _k(k), None)
    return [Cluster(np.array(c, dtype=_F64), members) for c, members in found]
