"""Feature histories and analyses over a Dask DataFrame: the array face's
results, computed on a cluster's workers.

Symbols are independent until the analyses, so the work splits by symbol: each
symbol's rows are brought into one partition (by a shuffle when the input's
partitions do not already hold whole symbols), in the input's order, and its
history is computed whole inside one task by the array face's own code, which
refuses times that go backwards or sorts them (`order=`) as it does for one
process. The histories are the single-process face's
bit for bit, whatever the partitioning and the number of workers; the last
vectors alone travel to the client for "similar", "cluster" and "anomaly".
See docs/distributed.md.
"""

from __future__ import annotations

import time
import uuid
from collections.abc import Mapping
from typing import Any, NamedTuple

try:
    import dask
    import dask.dataframe as dd
    import numpy as np
    import pandas as pd
    import pyarrow as pa
except ImportError as exc:  # pragma: no cover - exercised in a subprocess
    raise ImportError(
        "zorvik_revevo.dask needs dask with its distributed scheduler, pandas, pyarrow and numpy: "
        "install them with `pip install \"zorvik_revevo[dask]\"` "
        "(in a checkout of the source: `pip install \".[dask]\"`)"
    ) from exc

from zorvik_revevo import _intake
from zorvik_revevo.arrays import (LastVectors, Refusal, RefusedTypeError, RefusedValueError, anomalies, clusters,
                                  feature_keys, nearest)

__all__ = [
    "LastVectors",
    "Refusal",
    "RefusedTypeError",
    "RefusedValueError",
    "feature_keys",
    "feature_histories",
    "last_vectors",
    "to_parquet",
    "nearest",
    "anomalies",
    "clusters",
]

# Columns the shuffle adds for a moment: a symbol's rank (its place in order of
# first appearance) and a row's place in the whole input.
_RANK = "__zorvik_rank"
_POS = "__zorvik_row"


# --- what the partitions hold ----------------------------------------------------


def _survey(part: pd.DataFrame, symbol_column: str) -> tuple[list[Any], np.ndarray, int, int]:
    """A partition's symbols in order of first appearance, their row counts, the
    partition's length and the row of its first null symbol (-1 for none)."""
    g = _intake.group(part[symbol_column])
    return g.symbols, g.counts, len(part), g.null


class _Layout(NamedTuple):
    ranks: dict[Any, int]  # symbol -> rank, in order of first appearance over the partitions
    rows: np.ndarray  # rows per rank
    whole: bool  # whether every symbol lies in one partition of the data as given
    data: dd.DataFrame  # the data, its partitions those the survey saw or coarser


def _fused(symbols: dd.DataFrame, data: dd.DataFrame) -> bool:
    """Whether reading the symbol column alone joins partitions of the source
    that reading the whole data keeps apart (Dask does that when it reads fewer
    columns than the source holds)."""
    return symbols.npartitions != data.optimize().npartitions


def _layout(data: dd.DataFrame, symbol_column: str) -> _Layout:
    """Where the symbols lie: per partition, its symbols and row counts, a few
    bytes per symbol gathered to the client. The symbol column alone is read
    when that keeps the source's partitions apart (a symbol whole in one of
    them is then whole in the data's partitions, which can only be coarser);
    otherwise the survey reads the data's own partitions whole, and the work
    that follows is pinned to them."""
    symbols = data[[symbol_column]].optimize()
    if _fused(symbols, data):
        pinned = data.to_delayed()
        # As they are: Dask would otherwise turn object columns (list feeds
        # among them) into strings.
        with dask.config.set({"dataframe.convert-string": False}):
            data = dd.from_delayed(pinned, meta=data._meta, verify_meta=False)
    else:
        pinned = symbols.to_delayed(optimize_graph=False)
    surveys = dask.compute(*[dask.delayed(_survey)(p, symbol_column) for p in pinned])
    return _Layout(*_read_surveys(surveys, symbol_column), data)


def _read_surveys(surveys: list[tuple[list[Any], np.ndarray, int, int]], symbol_column: str
                  ) -> tuple[dict[Any, int], np.ndarray, bool]:
    """The partitions' surveys, in order, as the symbols' ranks, their rows and
    whether each lies in one partition; a null symbol is refused, its row
    counted in the whole input."""
    ranks: dict[Any, int] = {}
    rows: list[int] = []
    before = 0
    whole = True
    for names, counts, length, null in surveys:
        if null >= 0:
            raise _intake.null_symbol(symbol_column, before + null)
        for name, n in zip(names, counts.tolist()):
            rank = ranks.setdefault(name, len(ranks))
            if rank == len(rows):
                rows.append(n)
            else:
                rows[rank] += n
                whole = False
        before += length
    _intake.names(ranks)
    return ranks, np.array(rows, dtype=np.int64), whole


def _divisions(rows: np.ndarray, npartitions: int) -> list[int]:
    """Rank boundaries that cut the symbols, in rank order, into at most
    `npartitions` runs of about equal rows, never splitting a symbol."""
    total = int(rows.sum())
    ends = np.cumsum(rows)
    cuts = [0]
    for i in range(1, npartitions):
        # The first symbol that starts at or past this share of the rows.
        cut = int(np.searchsorted(ends, total * i / npartitions, side="left")) + 1
        if cuts[-1] < cut < len(rows):
            cuts.append(cut)
    return [*cuts, len(rows) - 1]


def _tag(part: pd.DataFrame, symbol_column: str, ranks: Mapping[Any, int], partition_info: dict | None = None
         ) -> pd.DataFrame:
    """The partition with each row's symbol rank and place in the whole input
    (its partition's number, then its row)."""
    number = partition_info["number"] if partition_info else 0
    out = part.copy(deep=False)
    out[_RANK] = part[symbol_column].map(ranks).to_numpy(dtype=np.int64)
    out[_POS] = (number << 32) + np.arange(len(part), dtype=np.int64)
    return out


class _Plan(NamedTuple):
    data: dd.DataFrame  # each symbol whole in one partition
    shuffled: bool  # the data went through the shuffle (its index is the rank)
    rows: Any  # unshuffled: symbol -> rows in all, for each task to check (a Delayed)


def _shuffled(data: dd.DataFrame, symbol_column: str, ranks: dict[Any, int], rows: np.ndarray,
              npartitions: int | None) -> _Plan:
    """The data shuffled so that each symbol lies whole in one of `npartitions`
    partitions (default: as many as the data has), the symbols in rank order."""
    wanted = npartitions if npartitions is not None else data.npartitions
    tagged = data.map_partitions(_tag, symbol_column, dask.delayed(ranks, pure=True),
                                 meta=_tag(data._meta, symbol_column, {}))
    # Never more partitions than symbols: each holds one at least.
    divisions = _divisions(rows, min(int(wanted), len(rows)))
    # Dask's P2P shuffle cannot move Arrow columns of lists, records or
    # dictionaries, and runs only on a distributed scheduler (Dask picks it
    # whenever a client exists, whatever scheduler is set): otherwise its task
    # shuffle serves.
    nested = any(isinstance(k, pd.ArrowDtype) and (pa.types.is_nested(k.pyarrow_dtype) or
                                                   pa.types.is_dictionary(k.pyarrow_dtype)) for k in data.dtypes)
    method = None if _on_distributed() and not nested else "tasks"
    return _Plan(tagged.set_index(_RANK, divisions=divisions, sorted=False, shuffle_method=method), True, None)


def _on_distributed() -> bool:
    """Whether a distributed client runs what is computed now: the scheduler
    Dask picks is a client's method."""
    owner = getattr(dask.base.get_scheduler(), "__self__", None)
    if owner is None:
        return False
    from distributed import Client

    return isinstance(owner, Client)


def _whole_symbols(data: dd.DataFrame, symbol_column: str, npartitions: int | None) -> _Plan:
    """The data with each symbol whole in one partition. Symbols keep their order
    of first appearance across and inside partitions."""
    layout = _layout(data, symbol_column)
    if (layout.whole and npartitions is None) or not layout.ranks:
        rows = dict(zip(layout.ranks, layout.rows.tolist()))
        return _Plan(layout.data, False, dask.delayed(rows, pure=True))
    return _shuffled(layout.data, symbol_column, layout.ranks, layout.rows, npartitions)


def _boxed(part: pd.DataFrame, func: Any, *args: Any) -> pd.DataFrame:
    box = np.empty(1, dtype=object)
    box[0] = func(part, *args)
    return pd.DataFrame({"out": box})


def _each_partition(frame: dd.DataFrame, func: Any, *args: Any) -> list[Any]:
    """func(partition, *args) of every partition, run on the workers where the
    partition is read (one task each), gathered in partition order."""
    meta = pd.DataFrame({"out": np.empty(0, dtype=object)})
    with dask.config.set({"dataframe.convert-string": False}):
        boxes = frame.map_partitions(_boxed, func, *args, meta=meta, enforce_metadata=False)
    return boxes.compute()["out"].tolist()


def _ordered(part: pd.DataFrame, symbol_column: str, shuffled: bool, rows: Any) -> pd.DataFrame:
    """The partition's rows by symbol (in rank, or first-appearance, order), each
    symbol's in the input's order: the array face then refuses or sorts its
    times as it does those of the whole input. `shuffled` and `rows` are the
    plan's; rows None: not known yet (the client checks the partitions'
    surveys). They come to a task as separate arguments: Dask computes a
    Delayed argument only where it stands alone."""
    if shuffled:
        keys = [part[_POS].to_numpy(), part.index.to_numpy()]  # the index is the rank
        part = part.drop(columns=[_POS]).reset_index(drop=True)
    else:
        g = _intake.group(part[symbol_column])
        codes = g.codes
        # Every symbol here must be whole: a history of part of a symbol's rows
        # would be a wrong one.
        for name, n in zip(g.symbols, g.counts.tolist()):
            if rows is not None and rows.get(name, n) != n:
                raise RuntimeError(
                    f"{name}: {n} of its {rows[name]} rows lie in this partition: the partitions are not "
                    "those the survey of the symbols read"
                )
        keys = [np.arange(len(part)), codes]
    order = np.lexsort(keys)
    if np.array_equal(order, np.arange(len(order))):
        return part
    return part.iloc[order]


# --- errors --------------------------------------------------------------------------


def _refusal(exc: BaseException) -> BaseException:
    """The face's refusal as a fresh exception of its own type and text (a
    refusal type, which the client raises without the worker's frames)."""
    return type(exc)(*exc.args) if isinstance(exc, _intake.Refusal) else _intake.refused(exc)


def _raise_clean(exc: BaseException) -> None:
    if isinstance(exc, _intake.Refusal):
        raise type(exc)(*exc.args) from None
    raise exc


# --- histories ---------------------------------------------------------------------


def _history_part(
    part: pd.DataFrame, spec: str, symbol_column: str, with_ready: bool, shuffled: bool, rows: Any, order: str,
    unit: str, flat: bool, skip: bool = False,
) -> pd.DataFrame:
    part = _ordered(part, symbol_column, shuffled, rows)
    try:
        # A refused missing bar is named by its time: a partition's rows are not the input's.
        out = _intake.histories(spec, part, symbol_column, with_ready, False, None, skip, False, order=order,
                                unit=unit)
    except (TypeError, ValueError) as exc:
        raise _refusal(exc) from None
    return out.reset_index() if flat else out


def _histories(text: str, data: dd.DataFrame, symbol_column: str, with_ready: bool, order: str, unit: str,
               npartitions: int | None, flat: bool, skip: bool = False) -> dd.DataFrame:
    """The lazy histories, indexed by (symbol, time), or with those as columns (`flat`)."""
    meta = _intake.histories(text, data._meta, symbol_column, with_ready, False)
    plan = _whole_symbols(data, symbol_column, npartitions)
    # The input's divisions (its index's, or the shuffle's ranks) say nothing of
    # the (symbol, time) index: none are claimed.
    return plan.data.map_partitions(
        _history_part, text, symbol_column, with_ready, plan.shuffled, plan.rows, order, unit, flat, skip,
        meta=meta.reset_index() if flat else meta, enforce_metadata=False
    ).clear_divisions()


def _index_as_columns(data: Any, symbol_column: str) -> Any:
    """A Dask DataFrame indexed by its symbols or times with that index as a
    column, as the array face reads a pandas frame's index."""
    if not isinstance(data, dd.DataFrame):
        return data
    meta = _intake.unindexed(data._meta, symbol_column)
    if meta is data._meta:
        return data
    return data.map_partitions(_intake.unindexed, symbol_column, meta=meta)


def _arrow_type(column: pd.Series) -> pa.DataType:
    """The Arrow type a pandas column is written in (int64 for one of objects)."""
    kind = pa.Array.from_pandas(column).type
    return pa.int64() if pa.types.is_null(kind) else kind


def _check_input(spec: Any, data: Any, symbol_column: str, npartitions: Any) -> str:
    """The spec's text, once the arguments are found sound (before any work)."""
    if not isinstance(data, dd.DataFrame):
        raise _intake.RefusedTypeError(
            f"data must be a dask DataFrame, not {type(data).__name__} "
            "(for data in this process, use zorvik_revevo.arrays)"
        )
    text = _intake.spec_text(spec)
    feature_keys(text)  # a bad spec is refused here, before any work
    if symbol_column not in data.columns:
        raise _intake.no_symbol_column("frame", symbol_column, data.columns)
    for name in _intake.LISTS:  # the list columns
        if name in data.columns and isinstance(data._meta[name].dtype, pd.StringDtype):
            raise _intake.RefusedTypeError(
                f"column '{name}' must hold lists of records, not strings (Dask turns object columns into "
                "strings unless the frame is made under dask.config.set({'dataframe.convert-string': False}))"
            )
    if npartitions is not None and (
        isinstance(npartitions, bool) or not isinstance(npartitions, (int, np.integer)) or npartitions < 1
    ):
        raise _intake.RefusedValueError("npartitions must be a positive integer")
    return text


def feature_histories(
    spec: str | Mapping[str, Any],
    data: dd.DataFrame,
    *,
    symbol_column: str = "symbol",
    with_ready: bool = False,
    order: str = "refuse",
    time_unit: str = "ms",
    npartitions: int | None = None,
    missing: str = "refuse",
) -> dd.DataFrame:
    """Every symbol's feature history, as a Dask DataFrame indexed by (symbol, time)
    with the feature keys as columns (and a bool column "ready" with
    `with_ready`): computed, it is the frame `zorvik_revevo.arrays.feature_histories`
    gives for the same rows, bit for bit.

    `data` is in long form: a symbol column, "time", the candle columns and any
    side-feed columns. Each symbol's steps are its rows in the input's order;
    `order` and `time_unit` are the array face's: a symbol's times that go
    backwards are refused ("refuse"), or its rows sorted by time, stably
    ("sort"); integer times count `time_unit`s. When a symbol's
    rows lie in more than one partition (or `npartitions` asks for a new
    layout), the rows are shuffled so that each symbol lies whole in one of
    `npartitions` partitions (default: as many as the input has). Reading the
    symbol column to find that out happens now; the histories are lazy.

    `missing` is the array face's missing-bar policy: "refuse" a row with a
    NaN, null or masked price or volume (named by its symbol's row and its
    time), or "skip" it (no step of its symbol; the row shows the vector after
    the symbol's last kept row)."""
    data = _index_as_columns(data, symbol_column)
    skip = _intake.policy(missing)
    order, unit = _intake.order_policy(order), _intake.unit_policy(time_unit)
    text = _check_input(spec, data, symbol_column, npartitions)
    return _histories(text, data, symbol_column, with_ready, order, unit, npartitions, False, skip)


def to_parquet(
    spec: str | Mapping[str, Any],
    data: dd.DataFrame,
    path: str,
    *,
    symbol_column: str = "symbol",
    with_ready: bool = False,
    order: str = "refuse",
    time_unit: str = "ms",
    npartitions: int | None = None,
    overwrite: bool = False,
    missing: str = "refuse",
    **options: Any,
) -> None:
    """Writes every symbol's feature history to a Parquet dataset at `path`, from
    the workers: the histories never pass through the client. The dataset's
    columns are "symbol", "time", the feature keys (and "ready"), one file per
    partition; `options` go to `dask.dataframe.to_parquet` (storage_options,
    compression, ...).

    `missing`, `order` and `time_unit` are those of `feature_histories`.

    A folder at `path` that already holds files is refused unless `overwrite` is
    true; then the dataset written replaces everything in it. The files are
    written to a hidden folder beside `path` first and moved into place once all
    are written, so a refused write leaves `path` as it was."""
    if options.get("compute", True) is not True:
        # A lazy write would leave a refused one's files behind.
        raise RefusedTypeError("to_parquet writes when called: compute must be True")
    if options.get("append", False) is not False:
        raise RefusedTypeError("to_parquet writes a whole dataset: append is not supported")
    if not isinstance(overwrite, bool):
        raise RefusedTypeError(f"overwrite must be True or False, not {type(overwrite).__name__}")
    data = _index_as_columns(data, symbol_column)
    skip = _intake.policy(missing)
    order, unit = _intake.order_policy(order), _intake.unit_policy(time_unit)
    text = _check_input(spec, data, symbol_column, npartitions)
    import fsspec

    fs, root = fsspec.core.url_to_fs(path, **options.get("storage_options", None) or {})
    target = _Target(fs, root, path, overwrite)
    frame = _histories(text, data, symbol_column, with_ready, order, unit, npartitions, True, skip)
    try:
        # The dataset's schema is known: it is given, as inferring it from the
        # frame's metadata cannot see that the symbols are strings. A mapping
        # given changes the types of the columns it names.
        schema = options.pop("schema", None)
        if schema is None or schema == "infer" or isinstance(schema, Mapping):
            schema = pa.schema({
                "symbol": pa.string(), "time": _arrow_type(frame._meta["time"]),
                **dict.fromkeys(feature_keys(text), pa.float64()),
                **({"ready": pa.bool_()} if with_ready else {}), **(schema if isinstance(schema, Mapping) else {}),
            })
        # Dictionary encoding pays for the repeating symbols alone: trying it on
        # the values, nearly all distinct, costs most of the writing.
        options.setdefault("use_dictionary", ["symbol"])
        # Named as `path` is (a plain local path stays one, for a `filesystem` given).
        staging = fs.unstrip_protocol(target.staging) if "://" in str(path) else target.staging
        frame.to_parquet(staging, write_index=False, schema=schema, **options)
    except BaseException as exc:
        target.discard()
        if isinstance(exc, Exception):
            _raise_clean(exc)
        raise
    target.swap()


def _parent(fs: Any, path: str) -> str:
    """The folder holding `path` on the file system (its root for a path at the root)."""
    marker = fs.root_marker
    inner = path.rstrip("/")[len(marker):] if path.startswith(marker) else path.rstrip("/")
    return marker + inner.rsplit("/", 1)[0] if "/" in inner else marker


class _Target:
    """The folder a dataset is written to, through a hidden folder beside it: the
    files are written there, then moved into place (and an earlier dataset moved
    aside, then removed). Only fsspec's public calls are used; on a local file
    system each move is one rename, on object stores a copy of every file."""

    def __init__(self, fs: Any, root: str, path: str, overwrite: bool) -> None:
        self.fs, self.path, self.overwrite = fs, path, overwrite
        self.root = root.rstrip("/") or root
        parent = _parent(fs, self.root)
        name = self.root[len(parent):].strip("/")
        if not name or not parent.strip("/") and not fs.root_marker:
            # A file system's root, or a bucket: no folder beside it to write in.
            raise RefusedValueError(f"to_parquet needs a folder inside the file system's root or a bucket, not {path}")
        self._holds_files()  # refused now, before any work
        # The outermost of the folders writing beside `root` makes (None when its
        # parent exists), removed again when the write is refused.
        self.made, up = None, parent
        while not fs.exists(up):
            self.made, up = up, _parent(fs, up)
            if up == self.made:
                break
        tag = uuid.uuid4().hex[:12]
        beside = parent.rstrip("/") + "/." + name
        self.staging, self.aside = f"{beside}.writing-{tag}", f"{beside}.replaced-{tag}"

    def _holds_files(self) -> bool:
        fs = self.fs
        if not fs.exists(self.root):
            return False
        if not fs.isdir(self.root):
            raise FileExistsError(f"{self.path} is a file, not a folder")
        held = bool(fs.ls(self.root, detail=False))
        if held and not self.overwrite:
            raise FileExistsError(f"{self.path} already holds files: pass overwrite=True to replace them")
        return held

    def discard(self) -> None:
        """Removes the staging folder, and the folders made for it that are empty
        again. When a write is refused, the client hears of it while other tasks
        may still be finishing their files there: a removal that a file written
        meanwhile makes fail is tried again, for a few seconds at most."""
        fs = self.fs
        for attempt in range(50):
            fs.invalidate_cache()
            if not fs.exists(self.staging):
                break
            try:
                fs.rm(self.staging, recursive=True)
            except OSError:
                if attempt == 49:
                    raise
                time.sleep(0.1)
        folder = _parent(fs, self.staging)
        while self.made is not None and fs.exists(folder) and not fs.ls(folder, detail=False):
            fs.rmdir(folder)
            if folder == self.made:
                break
            folder = _parent(fs, folder)

    def swap(self) -> None:
        """Moves the written dataset to `path` (an earlier one aside first, and
        removed once the new one is in place)."""
        fs = self.fs
        fs.invalidate_cache()
        try:
            held = self._holds_files()  # again: another writer may have come first
        except FileExistsError:
            self.discard()
            raise
        existed = fs.exists(self.root)
        try:
            if held:
                fs.mv(self.root, self.aside, recursive=True)
            elif existed:
                fs.rm(self.root, recursive=True)  # an empty folder
            fs.mv(self.staging, self.root, recursive=True)
        except BaseException:
            self._undo(held, existed)
            raise
        if held:
            fs.rm(self.aside, recursive=True)

    def _undo(self, held: bool, existed: bool) -> None:
        """After a move failed: `path` put back as it was and the new files
        removed where the moves can be undone; otherwise an error saying where
        the datasets are (a move on an object store copies file by file)."""
        fs = self.fs
        fs.invalidate_cache()
        filled = fs.exists(self.root) and bool(fs.ls(self.root, detail=False))
        if held and fs.exists(self.aside):
            if filled:
                raise OSError(f"{self.path}: replacing the dataset failed half-way; the earlier one is kept in "
                              f"{fs.unstrip_protocol(self.aside)}")
            fs.mv(self.aside, self.root, recursive=True)
        elif filled and not held:
            raise OSError(f"{self.path}: moving the dataset into place failed half-way; it is whole in "
                          f"{fs.unstrip_protocol(self.staging)}")
        elif existed and not fs.exists(self.root):
            fs.makedirs(self.root, exist_ok=True)
        self.discard()


# --- last vectors --------------------------------------------------------------------


class _Failed(NamedTuple):
    checked: bool  # refused by the checks of the stepping (after every column was read)
    error: BaseException


def _last_part(
    part: pd.DataFrame, spec: str, symbol_column: str, shuffled: bool, rows: Any, order: str, unit: str,
    skip: bool = False
) -> LastVectors | _Failed:
    part = _ordered(part, symbol_column, shuffled, rows)
    try:
        return _intake.last_vectors(spec, part, symbol_column, False, skip, False, order=order, unit=unit)
    except (TypeError, ValueError) as exc:
        return _Failed(isinstance(exc, _intake.Checked), _refusal(exc))


def last_vectors(
    spec: str | Mapping[str, Any],
    data: dd.DataFrame,
    *,
    symbol_column: str = "symbol",
    order: str = "refuse",
    time_unit: str = "ms",
    npartitions: int | None = None,
    missing: str = "refuse",
) -> LastVectors:
    """The vector after every symbol's last step, computed on the workers; only
    those rows come to the client. The result is the one
    `zorvik_revevo.arrays.last_vectors` gives for the same rows: symbols in order
    of first appearance, unrounded. When several symbols are refused, the first
    in that order is named, as in one process. `missing` is the missing-bar
    policy of `feature_histories`, and so are `order` and `time_unit`."""
    data = _index_as_columns(data, symbol_column)
    skip = _intake.policy(missing)
    order, unit = _intake.order_policy(order), _intake.unit_policy(time_unit)
    text = _check_input(spec, data, symbol_column, npartitions)
    if npartitions is None:
        # One pass: each task surveys its partition and steps its symbols;
        # that is the result when every symbol turns out whole.
        found = _each_partition(data, _survey_and_last, text, symbol_column, order, unit, skip)
        ranks, rows, whole = _read_surveys([survey for survey, _ in found], symbol_column)
        if whole or not ranks:
            return _joined(text, [last for _, last in found])
        plan = _shuffled(data, symbol_column, ranks, rows, None)
    else:
        plan = _whole_symbols(data, symbol_column, npartitions)
    return _joined(text, _each_partition(plan.data, _last_part, text, symbol_column, plan.shuffled, plan.rows,
                                         order, unit, skip))


def _survey_and_last(part: pd.DataFrame, spec: str, symbol_column: str, order: str, unit: str, skip: bool
                     ) -> tuple[Any, Any]:
    survey = _survey(part, symbol_column)
    if survey[3] >= 0:
        return survey, None  # a null symbol: the client refuses it
    return survey, _last_part(part, spec, symbol_column, False, None, order, unit, skip)


def _joined(spec: str, parts: list[LastVectors | _Failed]) -> LastVectors:
    """The partitions' last vectors (in order) as one, or the refusal one process makes."""
    # One process reads every symbol's columns before it checks and steps any:
    # a column refused in reading wins over a refusal of the checks, and the
    # first symbol in order wins among either (the partitions are in order).
    failed = [p for p in parts if isinstance(p, _Failed)]
    if failed:
        _raise_clean(min(failed, key=lambda f: f.checked).error)
    keys = feature_keys(spec)
    found = [p for p in parts if p.symbols]
    if not found:
        return LastVectors([], keys, np.empty((0, len(keys))), np.zeros(0, dtype=np.bool_), np.zeros(0, np.int64))
    return LastVectors(
        [s for p in found for s in p.symbols],
        keys,
        np.concatenate([p.values for p in found]),
        np.concatenate([p.ready for p in found]),
        np.concatenate([p.warmup for p in found]),
    )
