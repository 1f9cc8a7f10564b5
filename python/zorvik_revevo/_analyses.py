"""The analyses over last vectors: nearest, anomalies and clusters, as the
commands "similar", "anomaly" and "cluster" take and order them, unrounded.
The array face exports them; a live stream and a sharded one call them over
their vectors."""

from __future__ import annotations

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


def _matrix(vectors: Any, symbols: Any) -> tuple[np.ndarray, list[str]]:
    if isinstance(vectors, LastVectors):
        if symbols is not None:
            raise RefusedTypeError("symbols come with the LastVectors; pass none")
        keep = np.asarray(vectors.ready, dtype=bool)
        if keep.all():
            return np.ascontiguousarray(vectors.values, dtype=_F64), list(vectors.symbols)
        return np.ascontiguousarray(vectors.values[keep], dtype=_F64), [
            s for s, r in zip(vectors.symbols, keep) if r
        ]
    if symbols is None:
        raise RefusedTypeError("the symbols of the rows are needed")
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
    return np.require(m, dtype=_F64, requirements=["C", "A"]), names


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
) -> list[Neighbor]:
    """The k nearest rows to `query` (all, when k is None), nearest first, as
    "similar" takes and orders them but unrounded."""
    m, names = _matrix(vectors, symbols)
    if not isinstance(query, str):
        raise not_str("query", query)
    utf8([query])
    if isinstance(vectors, LastVectors) and query in vectors.symbols and query not in names:
        raise RefusedValueError(
            f"symbol not ready: {query} (its vector holds a feature without a finite value, as during its warm-up "
            "of LastVectors.warmup steps; only ready symbols are compared)"
        )
    k = 2**64 - 1 if k is None else _k(k)
    result: list[Neighbor] = _analyse("nearest", m, names, metric, normalize, 0, k, query, Neighbor)
    return result


def anomalies(vectors: Any, symbols: Any = None, *, metric: str = "cosine", normalize: str = "z_score") -> list[Anomaly]:
    """Every row's distance to its nearest other row, highest first, as "anomaly"
    takes and orders them but unrounded."""
    m, names = _matrix(vectors, symbols)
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
) -> list[Cluster]:
    """k-means clusters, as "cluster" takes them but with unrounded centroids."""
    m, names = _matrix(vectors, symbols)
    found = _analyse("cluster", m, names, metric, normalize, _k(seed, "seed"), _k(k), None)
    return [Cluster(np.array(c, dtype=_F64), members) for c, members in found]
