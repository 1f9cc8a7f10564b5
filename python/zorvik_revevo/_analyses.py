"""The analyses over last vectors: nearest, anomalies and clusters, as the
commands "similar", "anomaly" and "cluster" take and order them, unrounded.
The array face exports them; a live stream and a sharded one call them over
their vectors. Over a LastVectors they compare its ready symbols, or those of
them a caller names (`symbols`) or that have a bar since a time
(`fresh_since`)."""

from __future__ import annotations

import datetime
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake import LastVectors, RefusedTypeError, RefusedValueError, is_pandas, not_str, refused, \
    symbol_list, unknown_symbol, utf8
from zorvik_revevo._zorvik_revevo import _arrays as _native

_F64 = np.dtype(np.float64)


class Neighbor(NamedTuple):
    symbol: str
    distance: float


class Anomaly(NamedTuple):
    symbol: str
    score: float


class Cluster(NamedTuple):
    centroid: np.ndarray  # float64, in the rescaled space
    members: list[str]  # in byte order of the names


Neighbor.__module__ = Anomaly.__module__ = Cluster.__module__ = "zorvik_revevo.arrays"


_EPOCH = datetime.datetime(1970, 1, 1)
_EPOCH_UTC = _EPOCH.replace(tzinfo=datetime.timezone.utc)
_MS = datetime.timedelta(milliseconds=1)
_I64 = np.iinfo(np.int64)


def since_ms(fresh_since: Any) -> int:
    """A time as epoch milliseconds, read as the faces read a bar's time: an
    integer counts milliseconds; a datetime (a pandas Timestamp too) or a
    numpy datetime64 is an instant, UTC where it has no time zone, finer
    units dropped (towards the past)."""
    ms: Any = None
    if isinstance(fresh_since, (int, np.integer)) and not isinstance(fresh_since, (bool, np.bool_)):
        ms = int(fresh_since)
    elif isinstance(fresh_since, datetime.datetime):
        aware = fresh_since.tzinfo is not None and fresh_since.utcoffset() is not None
        ms = (fresh_since - (_EPOCH_UTC if aware else _EPOCH)) // _MS
    elif isinstance(fresh_since, np.datetime64):
        ms = None if np.isnat(fresh_since) else int(fresh_since.astype("datetime64[ms]").astype(np.int64))
    else:
        raise RefusedTypeError("fresh_since must be a datetime, a numpy datetime64 or epoch milliseconds (int), "
                               f"not {type(fresh_since).__name__}")
    if not isinstance(ms, int):  # NaT
        raise RefusedValueError("fresh_since must be a time, not NaT")
    return min(max(ms, _I64.min + 1), _I64.max)  # (past int64, no bar's time is after it, or every one is)


def _shown(ms: int, like: Any) -> str:
    """A time in epoch milliseconds as the caller gave fresh_since: an
    integer as one, a datetime as an instant in UTC."""
    if isinstance(like, (int, np.integer)):
        return str(ms)
    return f"{np.datetime64(ms, 'ms')} UTC"


def _chosen(vectors: LastVectors, symbols: Any, fresh_since: Any) -> tuple[np.ndarray, Any]:
    """The rows of a LastVectors compared: its ready ones, among `symbols`
    when given (each must be there), whose last bar is at or after
    `fresh_since` when given; and each row's reason to be left out (for a
    query's refusal)."""
    keep = np.asarray(vectors.ready, dtype=bool)
    named = fresh = None
    if symbols is not None:
        wanted = symbol_list(symbols)
        at = {s: i for i, s in enumerate(vectors.symbols)}
        named = np.zeros(len(keep), dtype=bool)
        for s in wanted:
            i = at.get(s)
            if i is None:
                raise unknown_symbol(s)
            named[i] = True
        keep = keep & named
    if fresh_since is not None:
        since = since_ms(fresh_since)
        if vectors.time is None:
            raise RefusedValueError("fresh_since needs the symbols' last times, which these vectors do not hold "
                                    "(a live stream's vectors() holds them)")
        times = np.asarray(vectors.time, dtype=np.int64)
        fresh = times >= since
        keep = keep & fresh

    def why(i: int) -> str | None:
        name = vectors.symbols[i]
        if named is not None and not named[i]:
            return f"symbol not among those compared: {name} (symbols= does not name it)"
        if fresh is not None and not fresh[i]:
            last = int(vectors.time[i])  # type: ignore[index]
            when = "it has no bar" if last == _I64.min else f"its last bar, at {_shown(last, fresh_since)}, is before"
            return f"symbol not fresh: {name} ({when} fresh_since, {_shown(since_ms(fresh_since), fresh_since)})"
        return None

    return keep, why


def _matrix(vectors: Any, symbols: Any, fresh_since: Any = None) -> tuple[np.ndarray, list[str], Any]:
    if isinstance(vectors, LastVectors):
        keep, why = _chosen(vectors, symbols, fresh_since)
        if keep.all():
            return np.ascontiguousarray(vectors.values, dtype=_F64), list(vectors.symbols), why
        return np.ascontiguousarray(vectors.values[keep], dtype=_F64), [
            s for s, r in zip(vectors.symbols, keep) if r
        ], why
    if symbols is None:
        raise RefusedTypeError("the symbols of the rows are needed")
    if fresh_since is not None:
        since_ms(fresh_since)
        raise RefusedValueError("fresh_since needs the symbols' last times: pass a LastVectors that holds them (a "
                                "live stream's vectors()), not a matrix")
    names = symbol_list(symbols)
    if isinstance(vectors, np.ndarray) or not is_pandas(vectors):
        m = np.asarray(vectors)
    else:
        m = vectors.to_numpy()
    if m.dtype.kind not in "fiu":
        raise RefusedTypeError(f"vectors have dtype {m.dtype}; float64 is needed")
    if m.ndim != 2:
        raise RefusedValueError(f"vectors must be 2-D (symbols × features), not of shape {m.shape}")
    if m.shape[0] != len(names):
        raise RefusedValueError(f"vectors: {m.shape[0]} rows for {len(names)} symbols")
    return np.require(m, dtype=_F64, requirements=["C", "A"]), names, None


def _analyse(*args: Any) -> Any:
    """The native analysis, its refusals of the vectors, names or settings as the face's."""
    try:
        return _native.analyse(*args)
    except KeyError as exc:  # the query, among no symbols
        raise unknown_symbol(exc.args[0]) from None
    except (TypeError, ValueError) as exc:
        raise refused(exc) from None


def _k(k: Any, name: str = "k") -> int:
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 0 or k > 2**64 - 1:
        raise RefusedValueError(f"{name} must be an integer from 0 to 2**64 - 1")
    return int(k)


def nearest(
    vectors: Any,
    symbols: Any = None,
    *,
    query: str,
    k: int | None = None,
    metric: str = "cosine",
    normalize: str = "z_score",
    fresh_since: Any = None,
) -> list[Neighbor]:
    """The k nearest rows to `query` (all, when k is None), nearest first, as
    "similar" takes and orders them but unrounded. Over a LastVectors,
    `symbols` and `fresh_since` choose the symbols compared (see
    `anomalies`); the query must be among them."""
    m, names, why = _matrix(vectors, symbols, fresh_since)
    if not isinstance(query, str):
        raise not_str("query", query)
    utf8([query])
    if isinstance(vectors, LastVectors) and query in vectors.symbols and query not in names:
        reason = why(vectors.symbols.index(query))
        if reason is not None:
            raise RefusedValueError(reason)
        raise RefusedValueError(
            f"symbol not ready: {query} (its vector holds a feature without a finite value, as during its warm-up "
            "of LastVectors.warmup steps; only ready symbols are compared)"
        )
    k = 2**64 - 1 if k is None else _k(k)
    result: list[Neighbor] = _analyse("nearest", m, names, metric, normalize, 0, k, query, Neighbor)
    return result


def anomalies(vectors: Any, symbols: Any = None, *, metric: str = "cosine", normalize: str = "z_score",
              fresh_since: Any = None) -> list[Anomaly]:
    """Every row's distance to its nearest other row, highest first, as "anomaly"
    takes and orders them but unrounded. `vectors`: a matrix, a row per name
    of `symbols`; or a LastVectors, whose ready symbols are compared, those
    alone that `symbols` names (each one it holds) when given, and those
    alone whose last bar is at or after `fresh_since` (a datetime or epoch
    milliseconds; the vectors' times are needed) when given."""
    m, names, _ = _matrix(vectors, symbols, fresh_since)
    result: list[Anomaly] = _analyse("anomaly", m, names, metric, normalize, 0, 0, None, Anomaly)
    return result


def clusters(
    vectors: Any,
    symbols: Any = None,
    *,
    k: int,
    metric: str = "cosine",
    normalize: str = "z_score",
    seed: int = 24301,
    fresh_since: Any = None,
) -> list[Cluster]:
    """k-means clusters, as "cluster" takes them but with unrounded centroids;
    `symbols` and `fresh_since` as in `anomalies`."""
    m, names, _ = _matrix(vectors, symbols, fresh_since)
    found = _analyse("cluster", m, names, metric, normalize, _k(seed, "seed"), _k(k), None)
    return [Cluster(np.array(c, dtype=_F64), members) for c, members in found]
