"""A live stream sharded over Ray actors, exactly once through kills and
resharding.

`ShardedStream` spreads the symbols of a `zorvik_revevo.live.Stream` over
several Ray actors, each holding one `Stream` of its own symbols. A symbol's
shard is fixed by its name alone (`shard_codes`: the first 8 bytes of the
BLAKE2b digest of its UTF-8 name, little-endian, modulo the shard count), so
every batch of columns is cut into one part per shard with one stable
argsort and one take per column.

Each batch carries a position (an int that grows by batch). With a source
of batches by position (`BatchLog`, or any object with
`read(position) -> iterable of (position, batch)`), a shard whose process
dies is restarted by Ray: it loads its last snapshot (saved with its
position every few batches), replays the source from there, and skips every
batch it already holds, the one Ray retries on it included. The vectors and
analyses at the end are a single stream's fed the same bars, bit for bit.
See docs/live.md, "Sharded on Ray".
"""

from __future__ import annotations

import hashlib
import io
import json
import os
import re
import time
from collections.abc import Iterable, Iterator, Mapping
from typing import Any, Protocol

try:
    import numpy as np
    import ray
except ImportError as exc:  # pragma: no cover - exercised where ray is absent
    raise ImportError(
        "zorvik_revevo.ray needs ray and numpy: install them with `pip install \"zorvik_revevo[ray]\"` "
        "(in a checkout of the source: `pip install \".[ray]\"`)"
    ) from exc

from zorvik_revevo import _analyses, _intake, live
from zorvik_revevo._intake import LastVectors
from zorvik_revevo.live import PathLike, Stream, SymbolPosition

__all__ = ["ShardedStream", "BatchLog", "Source", "shard_codes"]

_I64 = np.dtype(np.int64)
_LAYOUT = "layout.json"


# --- where a symbol goes -------------------------------------------------------------


class _Router:
    """The symbols' 64-bit hashes, each computed once (names are hashed the
    first time they are seen, then looked up), and the last long batch's
    grouping (a feed that sends the same symbols in the same order batch
    after batch is not grouped again)."""

    _LIMIT = 1 << 21  # names kept before the memo starts over

    def __init__(self) -> None:
        self._known: dict[str, int] = {}
        self.grouping = _intake.Known()

    def hashes(self, names: list[str]) -> np.ndarray:
        known = self._known
        fresh = [n for n in names if n not in known]
        if len(known) + len(fresh) > self._LIMIT:
            known.clear()
            fresh = list(dict.fromkeys(names))
        _intake.utf8(fresh)
        for name in fresh:
            known[name] = int.from_bytes(hashlib.blake2b(name.encode("utf-8"), digest_size=8).digest(), "little")
        return np.fromiter(map(known.__getitem__, names), dtype=np.uint64, count=len(names))

    def codes(self, names: list[str], shards: int) -> np.ndarray:
        return (self.hashes(names) % np.uint64(shards)).astype(_I64)


def shard_codes(symbols: Iterable[str], shards: int) -> np.ndarray:
    """The shard of each symbol among `shards`: the first 8 bytes of the
    BLAKE2b digest of its UTF-8 name, read as a little-endian unsigned
    64-bit integer, modulo `shards` (int64 array). Stable across processes,
    machines and Python versions."""
    return _Router().codes(_names(symbols), _shard_count(shards))


def _names(symbols: Any) -> list[str]:
    return live._symbol_list(symbols)


def _shard_count(shards: Any) -> int:
    if isinstance(shards, bool) or not isinstance(shards, (int, np.integer)) or shards < 1:
        raise _intake.RefusedValueError(f"shards must be an int of at least 1, not {shards!r}")
    return int(shards)


def _parts(data: Any, options: Mapping[str, Any], volume: list[str], shards: int, router: _Router) -> list[Any]:
    """`data` read once, as a shard's stream would read it (the same
    refusals, whatever the shard count), and cut into one batch per shard
    (None for a shard with no symbol), each symbol's rows in their order."""
    batch = _intake.read_batch(data, options["symbol_column"], _intake.policy(options["missing"]), volume=volume,
                               known=router.grouping)
    return batch.parts(router.codes(batch.symbols, shards), shards)


# --- sources of batches by position ------------------------------------------------------


class Source(Protocol):
    """Batches by position: `read(position)` yields `(position, batch)` for
    every batch after `position` (from the first when it is None), in
    growing order of position; each position an int from 0 to 2**64 - 1.
    A shard reads its source from its own process: the source must pickle."""

    def read(self, position: int | None) -> Iterable[tuple[int, Any]]: ...


_BATCH_FILE = re.compile(r"^(\d{20})\.npz$")


class BatchLog:
    """A log of batches in a directory, one file per batch: `<position>.npz`
    (20 digits; positions 1, 2, 3, ...), each the batch's columns saved by
    `numpy.savez` (no pickled objects), written atomically. `append(batch)`
    takes one long table as a mapping of one-dimensional arrays (strings,
    numbers, datetimes; or a pandas or polars DataFrame or an Arrow table
    of such columns) and returns its position; `read(position)` yields
    the batches after `position`. One writer at a time."""

    def __init__(self, folder: PathLike) -> None:
        self.folder = os.fspath(folder)
        os.makedirs(self.folder, exist_ok=True)

    def __reduce__(self) -> tuple[Any, ...]:
        return (BatchLog, (self.folder,))

    def positions(self) -> list[int]:
        """The positions held, in order."""
        found = (_BATCH_FILE.match(f) for f in os.listdir(self.folder))
        return sorted(int(m.group(1)) for m in found if m)

    @property
    def last(self) -> int | None:
        """The last batch's position (None for an empty log)."""
        held = self.positions()
        return held[-1] if held else None

    def append(self, batch: Mapping[str, Any]) -> int:
        """Writes `batch` as the next position and returns that position."""
        if _intake.is_pandas(batch) and hasattr(batch, "columns"):
            batch = {str(c): batch[c].to_numpy() for c in batch.columns}
        elif not isinstance(batch, Mapping) and (table := _intake.as_arrow(batch)) is not None:
            batch = {c: table.column(c).to_numpy() for c in table.column_names}
        if not isinstance(batch, Mapping):
            raise TypeError(f"a BatchLog takes a long table (a mapping of column name to array, a pandas or polars "
                            f"DataFrame, an Arrow table), not {type(batch).__name__}")
        columns = {}
        for name, value in batch.items():
            if not isinstance(name, str):
                raise TypeError(f"column names must be str, not {type(name).__name__}")
            a = np.asarray(value)
            if a.dtype == object:
                a = a.astype(str) if all(isinstance(v, str) for v in a.tolist()) else a
            if a.ndim != 1 or a.dtype == object:
                raise ValueError(f"column '{name}': a BatchLog holds one-dimensional columns of strings, numbers "
                                 f"or datetimes")
            columns[name] = a
        from zorvik_revevo import state

        position = (self.last or 0) + 1
        out = io.BytesIO()
        np.savez(out, **columns)
        state._replace_file(os.path.join(self.folder, f"{position:020d}.npz"), out.getvalue())
        return position

    def read(self, position: int | None) -> Iterator[tuple[int, dict[str, np.ndarray]]]:
        for p in self.positions():
            if position is None or p > position:
                with np.load(os.path.join(self.folder, f"{p:020d}.npz"), allow_pickle=False) as f:
                    yield p, {name: f[name] for name in f.files}


# --- one shard ------------------------------------------------------------------------


class _Shard:
    """One shard's stream, in an actor of its own. Its constructor runs again
    when Ray restarts the actor: it restores the last snapshot (or the state
    the shard was made with), then replays the source from the snapshot's
    position."""

    def __init__(self, spec: str, index: int, shards: int, path: str | None, source: Any, options: dict[str, Any],
                 every: int, seconds: float | None, initial: bytes | None) -> None:
        self._index, self._shards, self._path = index, shards, path
        self._source, self._options = source, options
        self._every, self._seconds = every, seconds
        self._router = _Router()
        if path is not None and os.path.exists(path):
            self._stream = Stream.load(path)
        elif initial is not None:
            self._stream = Stream.from_bytes(initial)
        else:
            self._stream = Stream(spec)
        self._unsaved, self._saved_at = 0, time.monotonic()
        if self._replay(None):
            self.checkpoint()

    def pid(self) -> int:
        return os.getpid()

    def position(self) -> int | None:
        return self._stream.position

    def _apply(self, part: Any, position: int | None, want: bool) -> Any:
        """Steps this shard's part of a batch; a refused part still moves the
        position past the batch, so that a replay meets the same refusal."""
        stream = self._stream
        try:
            if part is None:
                got = None
                if position is not None:
                    stream.position = position
            else:
                got = stream.step(part, position=position, **self._options)
        except (TypeError, ValueError) as exc:
            if position is not None:
                stream.position = position
            self._stepped()
            return exc
        self._stepped()
        return got if want else None

    def _replay(self, upto: int | None) -> int:
        """Steps the source's batches after this shard's position (to `upto`
        at most); the count replayed."""
        if self._source is None:
            return 0
        n = 0
        for position, batch in self._source.read(self._stream.position):
            if upto is not None and position > upto:
                break
            if self._stream.position is not None and position <= self._stream.position:
                continue
            try:
                part = _parts(batch, self._options, self._stream._volume, self._shards, self._router)[self._index]
            except (TypeError, ValueError):  # refused on every shard alike: a refused batch, passed
                part = None
            self._apply(part, position, False)
            n += 1
        return n

    def step(self, part: Any, before: int | None, position: int | None, want: bool) -> Any:
        held = self._stream.position
        if position is not None and held is not None and position <= held:
            return None  # applied already: by a replay, or before a retry
        if position is not None and before != held:
            self._replay(before)
            if self._stream.position != before:
                raise RuntimeError(
                    f"shard {self._index} stands at position {self._stream.position} and the batch at {position} "
                    f"follows {before}: the source does not hold the batches between")
        got = self._apply(part, position, want)
        if isinstance(got, Exception):
            raise got
        return got

    def _stepped(self) -> None:
        self._unsaved += 1
        if self._path is not None and (
                self._unsaved >= self._every or
                (self._seconds is not None and time.monotonic() - self._saved_at >= self._seconds)):
            self.checkpoint()

    def checkpoint(self) -> int | None:
        if self._path is not None:
            self._stream.save(self._path)
        self._unsaved, self._saved_at = 0, time.monotonic()
        return self._stream.position

    def call(self, name: str, *args: Any) -> Any:
        """A read of the stream: vectors, symbol_position, len, to_bytes."""
        if name == "len":
            return len(self._stream)
        return getattr(self._stream, name)(*args)


_ShardActor = ray.remote(_Shard)


# --- the sharded stream -------------------------------------------------------------------


def _position(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not 0 <= value <= 2**64 - 1:
        raise _intake.RefusedValueError(f"a sharded stream's position is an int from 0 to 2**64 - 1, not {value!r}")
    return int(value)


class ShardedStream:
    """A live stream whose symbols are spread over `shards` Ray actors.

    `spec` as `Stream` takes it. `source`: where a restarted shard replays
    from (a `BatchLog`, or any `Source`); without one a shard's death is an
    error (Ray does not restart it). `store`: a directory for the shards'
    snapshots, each saved with its position every `snapshot_every` batches
    and, with `snapshot_seconds`, when that many seconds passed since the
    last (after a batch); opening a store that holds snapshots resumes from
    them. `missing`, `stale` and `symbol_column` as `Stream.step` takes
    them, for every batch and replay alike. `actor_options` go to Ray (e.g.
    `{"num_cpus": 1}`, the default)."""

    def __init__(
        self,
        spec: str | Mapping[str, Any],
        shards: int = 1,
        *,
        source: Source | None = None,
        store: PathLike | None = None,
        snapshot_every: int = 100,
        snapshot_seconds: float | None = None,
        missing: str = "refuse",
        stale: str = "refuse",
        symbol_column: str = "symbol",
        actor_options: Mapping[str, Any] | None = None,
    ) -> None:
        probe = Stream(spec)  # the configuration checked here, before any actor starts
        self._spec = _intake.spec_text(spec)
        self._keys = probe.keys
        self._config = probe._config
        self._volume = probe._volume
        _intake.policy(missing)
        _intake.stale_policy(stale)
        if not isinstance(symbol_column, str):
            raise _intake.not_str("symbol_column", symbol_column)
        if isinstance(snapshot_every, bool) or not isinstance(snapshot_every, int) or snapshot_every < 1:
            raise _intake.RefusedValueError(f"snapshot_every must be an int of at least 1, not {snapshot_every!r}")
        if source is not None and not callable(getattr(source, "read", None)):
            raise _intake.RefusedTypeError(f"a source has a read(position) method; {type(source).__name__} has none")
        self._options = {"missing": missing, "stale": stale, "symbol_column": symbol_column}
        self._source = source
        self._store = os.fspath(store) if store is not None else None
        self._every, self._seconds = snapshot_every, snapshot_seconds
        self._actor_options = {"num_cpus": 1, **(actor_options or {})}
        if source is not None:
            self._actor_options.setdefault("max_restarts", -1)
            self._actor_options.setdefault("max_task_retries", -1)
        self._router = _Router()
        self._actors: list[Any] = []
        wanted = _shard_count(shards)
        epoch, held = 0, wanted
        if self._store is not None:
            os.makedirs(self._store, exist_ok=True)
            layout = os.path.join(self._store, _LAYOUT)
            if os.path.exists(layout):
                with open(layout, encoding="utf-8") as f:
                    saved = json.load(f)
                epoch, held = int(saved["epoch"]), int(saved["shards"])
            else:
                self._write_layout(epoch, held)
        self._epoch = epoch
        self._start(held, [None] * held)
        self._position = self._common_position()
        if held != wanted:
            self.reshard(wanted)

    # --- the actors ---------------------------------------------------------------------

    def _path(self, epoch: int, index: int) -> str | None:
        if self._store is None:
            return None
        return os.path.join(self._store, f"e{epoch}-shard{index}.snap")

    def _write_layout(self, epoch: int, shards: int) -> None:
        """Which snapshots the store's shards are: written atomically, after them."""
        from zorvik_revevo import state

        state._replace_file(os.path.join(self._store, _LAYOUT), json.dumps({"epoch": epoch, "shards": shards}).encode())

    def _start(self, shards: int, initial: list[bytes | None]) -> None:
        actor = _ShardActor.options(**self._actor_options)
        self._actors = [
            actor.remote(self._spec, k, shards, self._path(self._epoch, k), self._source, self._options,
                         self._every, self._seconds, initial[k])
            for k in range(shards)
        ]

    def _common_position(self) -> int | None:
        """The position every shard stands at (a shard behind the others, as
        after a crash between their snapshots with no source, is an error)."""
        held = ray.get([a.position.remote() for a in self._actors])
        if len(set(held)) > 1:
            raise RuntimeError(f"the shards stand at different positions: {held}")
        return held[0]

    def _open(self) -> None:
        if not self._actors:
            raise _intake.RefusedValueError("the sharded stream is closed")

    def _gather(self, name: str, *args: Any) -> list[Any]:
        self._open()
        return ray.get([a.call.remote(name, *args) for a in self._actors])

    @property
    def shards(self) -> int:
        return len(self._actors)

    @property
    def actors(self) -> list[Any]:
        """The shards' actor handles, in shard order."""
        return list(self._actors)

    def pids(self) -> list[int]:
        """Each shard's process id, in shard order."""
        return ray.get([a.pid.remote() for a in self._actors])

    # --- stepping -------------------------------------------------------------------------

    @property
    def position(self) -> int | None:
        """The position of the last batch handed to the shards."""
        return self._position

    @property
    def keys(self) -> list[str]:
        return list(self._keys)

    def step(self, data: Any, *, position: int | None = None, wait: bool = True) -> Any:
        """Steps a batch: each shard steps its own rows of `data` (what
        `Stream.step` takes). `position` is the batch's; with a `BatchLog` as
        the source and no position, the batch is appended to the log first
        and takes the position the log gives it. With a source, a batch's
        position must be one the source holds, after the last batch's.

        With `wait` (the default) it returns the stepped symbols' vectors,
        shard after shard; a refusal raises the first refusing shard's error
        (the other shards stepped their rows). `wait=False` returns at once
        with the shards' ObjectRefs (None when they are done; `ray.get` raises
        a refusal); calls keep their order on every shard, so several
        batches may be in flight."""
        self._open()
        logged = position is None and isinstance(self._source, BatchLog)
        if position is not None:
            position = _position(position)
            if self._position is not None and position <= self._position:
                raise _intake.RefusedValueError(f"position {position} is not after the last batch's, {self._position}")
        elif self._source is not None and not logged:
            raise _intake.RefusedValueError("a sharded stream with a source needs each batch's position")
        # Cut before it is logged: a batch that cannot be cut is never logged.
        parts = _parts(data, self._options, self._volume, len(self._actors), self._router)
        if logged:
            position = self._source.append(data)
        before, self._position = self._position, position if position is not None else self._position
        refs = [a.step.remote(part, before, position, wait) for a, part in zip(self._actors, parts)]
        if not wait:
            return refs
        got, refused = [], None
        for ref in refs:  # every shard's outcome awaited before a refusal is raised
            try:
                got.append(ray.get(ref))
            except ray.exceptions.RayTaskError as exc:
                refused = refused or exc
        if refused is not None:
            cause = refused.cause
            if isinstance(cause, (TypeError, ValueError)):
                raise cause from None
            raise refused
        return _joined([g for g in got if g is not None], self._keys)

    def checkpoint(self) -> int | None:
        """Every shard saves its snapshot now (into the store); the position saved."""
        held = ray.get([a.checkpoint.remote() for a in self._actors])
        return held[0]

    # --- what it holds, gathered -------------------------------------------------------------

    def __len__(self) -> int:
        return sum(self._gather("len"))

    @property
    def symbols(self) -> list[str]:
        return self.vectors().symbols

    def symbol_position(self, symbol: str) -> SymbolPosition:
        """A symbol's last bar time and step count, from its shard."""
        if not isinstance(symbol, str):
            raise _intake.not_str("symbol", symbol)
        k = int(self._router.codes([symbol], len(self._actors))[0])
        return ray.get(self._actors[k].call.remote("symbol_position", symbol))

    def vectors(self) -> LastVectors:
        """Every symbol's raw vector, gathered from the shards, in byte order
        of the names (as `Stream.vectors`)."""
        return _joined(self._gather("vectors"), self._keys, ordered=True)

    def anomalies(self) -> list[Any]:
        metric, normalize, _ = self._config
        return _analyses.anomalies(self.vectors(), metric=metric, normalize=normalize)

    def nearest(self, query: str, k: int | None = None) -> list[Any]:
        metric, normalize, _ = self._config
        return _analyses.nearest(self.vectors(), query=query, k=k, metric=metric, normalize=normalize)

    def clusters(self, k: int) -> list[Any]:
        metric, normalize, seed = self._config
        return _analyses.clusters(self.vectors(), k=k, metric=metric, normalize=normalize, seed=seed)

    def to_stream(self) -> Stream:
        """One `Stream` holding every shard's states (merged, no replay), at
        the shards' position."""
        parts = [Stream.from_bytes(b) for b in self._gather("to_bytes")]
        whole = parts[0]
        whole.merge(*parts[1:])
        return whole

    def save(self, path: PathLike) -> None:
        """Every shard's states in one snapshot file, as one `Stream` saves it
        (`Stream.load` reads it)."""
        self.to_stream().save(path)

    # --- resharding ----------------------------------------------------------------------------

    def reshard(self, shards: int) -> None:
        """Moves the states to `shards` new shards (split and merged as they
        are, no replay). With a store, the new shards' snapshots and the
        layout are written before the old shards stop, so a crash leaves
        either layout whole."""
        wanted = _shard_count(shards)
        whole = self.to_stream()
        position = whole.position
        names = whole.symbols
        codes = self._router.codes(names, wanted)
        pieces = []
        for k in range(wanted):
            piece = whole.split([n for n, c in zip(names, codes.tolist()) if c == k])
            piece.position = position
            pieces.append(piece.to_bytes())
        old, old_epoch = self._actors, self._epoch
        self._epoch += 1
        if self._store is not None:
            from zorvik_revevo import state

            for k, data in enumerate(pieces):
                state._replace_file(self._path(self._epoch, k), data)
            self._write_layout(self._epoch, wanted)
        for a in old:
            ray.kill(a, no_restart=True)
        if self._store is not None:
            for k in range(len(old)):
                try:
                    os.unlink(self._path(old_epoch, k))
                except FileNotFoundError:
                    pass
        self._start(wanted, pieces)
        self._position = self._common_position()

    def close(self) -> None:
        """Saves every shard's snapshot (with a store) and stops the actors."""
        if not self._actors:
            return
        if self._store is not None:
            self.checkpoint()
        for a in self._actors:
            ray.kill(a, no_restart=True)
        self._actors = []

    def __enter__(self) -> ShardedStream:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<zorvik_revevo.ray.ShardedStream of {len(self._actors)} shards, position {self._position}>"


def _joined(parts: list[LastVectors], keys: list[str], ordered: bool = False) -> LastVectors:
    """The shards' vectors as one LastVectors (in byte order of the names
    when `ordered`)."""
    if not parts:
        empty = np.zeros(0, dtype=_I64)
        return LastVectors([], list(keys), np.zeros((0, len(keys))), np.zeros(0, dtype=np.bool_), empty, empty,
                           empty.copy())
    symbols = [s for p in parts for s in p.symbols]
    fields = [np.concatenate([getattr(p, f) for p in parts]) for f in ("values", "ready", "warmup", "time", "steps")]
    if ordered and len(parts) > 1:
        order = sorted(range(len(symbols)), key=lambda i: symbols[i].encode("utf-8"))
        symbols = [symbols[i] for i in order]
        fields = [f[order] for f in fields]
    return LastVectors(symbols, list(keys), *fields)
