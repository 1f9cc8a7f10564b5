"""A live stream sharded over Ray actors, each reading its own partitions of a
log, exactly once through kills, resharding and restarts.

Batches go to a partitioned log (`BatchLog`, zorvik_revevo._log): whoever
appends reads the caller's data once, as `Stream.step` reads it, cuts it by
symbol partition and appends one entry per partition. Each shard (a Ray
actor holding one `Stream`) owns a set of the partitions, reads their
entries from the log itself, applies them in order, and saves its states
together with each owned partition's offset (the last position applied) in
one snapshot in the store. A shard whose process dies is restarted by Ray:
it loads its snapshot from the store and reads on from its offsets.

Every symbol lives in one partition, so the end is one `Stream`'s fed the
same batches, bit for bit, whatever the shard count. See docs/live.md,
"Sharded on Ray".
"""

from __future__ import annotations

import json
import os
import pickle
import shutil
import tempfile
import time
from collections.abc import Iterable, Mapping
from typing import Any

try:
    import numpy as np
    import ray
except ImportError as exc:  # pragma: no cover - exercised where ray is absent
    raise ImportError(
        "zorvik_revevo.ray needs ray and numpy: install them with `pip install \"zorvik_revevo[ray]\"` "
        "(in a checkout of the source: `pip install \".[ray]\"`)"
    ) from exc

# arrays, which holds the refusal classes, is imported in every shard's process
# too, so that a refusal a shard raises comes back pickled by reference, as
# the class the caller catches.
from zorvik_revevo import _intake, _log, arrays, live
from zorvik_revevo._intake import LastVectors
from zorvik_revevo._log import Appended, BatchLog, LogError
from zorvik_revevo.live import PathLike, Stream, SymbolPosition

__all__ = ["ShardedStream", "BatchLog", "Appended", "LogError", "ShardStopped", "shard_codes"]

_I64 = np.dtype(np.int64)
_NO_TIME = np.iinfo(np.int64).min
_STORE = "store.json"
_LOCK = "driver.lock"  # held by the driver that has the store open
_SOURCE = "source.pickle"  # a custom source of the log's entries, as the shards open it


class ShardStopped(RuntimeError):
    """A shard met an error that is no refusal on a logged entry (a torn or
    lost entry, memory, ...): it stopped there, its offsets unmoved."""


def shard_codes(symbols: Iterable[str], shards: int) -> np.ndarray:
    """The first 8 bytes of the BLAKE2b digest of each symbol's UTF-8 name,
    read as a little-endian unsigned 64-bit integer, modulo `shards` (int64
    array): stable across processes, machines and Python versions. A symbol's
    partition in a log of P partitions is `shard_codes(symbols, P)`."""
    return _log.Hasher().codes([str(s) for s in _intake.symbol_list(symbols)], _shard_count(shards))


def _shard_count(shards: Any) -> int:
    if isinstance(shards, bool) or not isinstance(shards, (int, np.integer)) or shards < 1:
        raise ValueError(f"shards must be an int of at least 1, not {shards!r}")
    return int(shards)


# --- the store ------------------------------------------------------------------------------
#
# store.json: {"format": 1, "spec": text, "partitions": P, "log": folder (null: a custom
#              source, pickled in source.pickle), "epoch": e,
#              "owners": [[partitions of shard 0], ...]}, replaced atomically;
# e<epoch>-shard<k>.snap: shard k's Stream, its position the JSON bytes
#              {"offsets": {partition: last position applied}} of every partition it owns.


def _offsets_bytes(offsets: Mapping[int, int]) -> bytes:
    return json.dumps({"offsets": {str(p): int(n) for p, n in sorted(offsets.items())}}).encode()


def _offsets_of(position: Any) -> dict[int, int]:
    return {int(p): int(n) for p, n in json.loads(bytes(position))["offsets"].items()}


def _read_store(store: str) -> dict[str, Any]:
    """store.json, checked whole (ValueError naming what is wrong when it
    is damaged)."""
    try:
        with open(os.path.join(store, _STORE), "rb") as f:
            held = json.loads(f.read().decode("utf-8"))
        if not isinstance(held, dict) or held.get("format") != 1:
            raise ValueError("no store of format 1")
        json.loads(held["spec"])
        count, log, epoch, owners = held["partitions"], held["log"], held["epoch"], held["owners"]
        whole = lambda n: isinstance(n, int) and not isinstance(n, bool)  # noqa: E731
        if not (whole(count) and 1 <= count <= _log._MOST):
            raise ValueError(f"partitions {count!r}")
        if not (log is None or isinstance(log, str)) or not (whole(epoch) and epoch >= 0):
            raise ValueError(f"log {log!r} or epoch {epoch!r}")
        if not (isinstance(owners, list) and owners and all(isinstance(o, list) and all(map(whole, o)) for o in owners)
                and sorted(p for o in owners for p in o) == list(range(count))):
            raise ValueError("the shards' partitions")
    except (ValueError, KeyError, TypeError) as exc:  # (JSON's and UTF-8's errors are ValueErrors)
        raise ValueError(f"the store at {store!r} cannot be read: its {_STORE} is damaged "
                         f"({type(exc).__name__}: {exc})") from None
    return held


def _source_of(store: str, held: Mapping[str, Any]) -> Any:
    """The log a store's shards read: its BatchLog, or the custom source
    pickled in the store."""
    if held["log"] is not None:
        return BatchLog(held["log"])
    with open(os.path.join(store, _SOURCE), "rb") as f:
        return pickle.loads(f.read())


def _locked(store: str) -> Any:
    """The store's driver lock (an exclusive flock of driver.lock, which
    holds the driver's process id), held while the file returned stays open;
    the system lets it go when the process dies. RuntimeError when another
    driver holds it."""
    try:
        import fcntl
    except ImportError:  # pragma: no cover - a system without flock: no lock
        return None
    f = open(os.path.join(store, _LOCK), "a+b")
    try:
        fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        f.seek(0)
        pid = f.read(20).decode("ascii", "replace").strip()
        f.close()
        raise RuntimeError(f"the store at {store!r} is open in another driver{f' (process {pid})' if pid else ''}: "
                           f"close it there first (one driver opens a store at a time)") from None
    except BaseException:
        f.close()
        raise
    f.truncate(0)
    f.write(str(os.getpid()).encode("ascii"))
    f.flush()
    return f


def _snapshot_path(store: str, epoch: int, index: int) -> str:
    return os.path.join(store, f"e{epoch}-shard{index}.snap")


def _replaced(path: str, data: bytes) -> None:
    from zorvik_revevo import state

    state._replace_file(path, data)


class _Passed(ShardStopped):
    """The result of an entry a shard has gone past (a `consume()` or a
    later call applied the entries after it): that answer is gone, but the
    shard has not stopped, nor does the sharded stream."""


# --- one shard ------------------------------------------------------------------------------


class _Shard:
    """One shard's stream, in an actor of its own. Its constructor runs again
    when Ray restarts the actor: it loads its snapshot from the store and goes
    on from the offsets saved with it."""

    def __init__(self, store: str, epoch: int, index: int, every: int, seconds: float | None) -> None:
        held = _read_store(store)
        if held["epoch"] != epoch:
            raise ShardStopped(f"shard {index} of epoch {epoch}: the store is at epoch {held['epoch']}")
        self._index, self._every, self._seconds = index, every, seconds
        self._path = _snapshot_path(store, epoch, index)
        self._log = _source_of(store, held)
        self._parts = list(held["owners"][index])
        self._stream = Stream.load(self._path)
        self._offsets = _offsets_of(self._stream.position)
        if sorted(self._offsets) != sorted(self._parts):
            raise ShardStopped(f"shard {index}'s snapshot holds partitions {sorted(self._offsets)}, "
                               f"not {sorted(self._parts)}")
        self._results: dict[tuple[int, int], Any] = {}
        self._stopped: ShardStopped | None = None
        self._at: tuple[int, int] | None = None  # the entry being stepped alone
        self._unsaved, self._saved_at = 0, time.monotonic()

    def pid(self) -> int:
        return os.getpid()

    def offsets(self) -> dict[int, int]:
        return dict(self._offsets)

    def _apply(self, partition: int, position: int, entry: _log.Entry, keep: bool) -> None:
        """Steps an entry. A refusal is the entry's fate (the same on every
        replay): the offset moves past it, the refusal its result."""
        try:
            got: Any = self._stream.step(entry.read(), **entry.options)
        except (TypeError, ValueError) as exc:
            got = exc
        self._offsets[partition] = position
        self._unsaved += 1
        if keep:
            self._results[(partition, position)] = got

    def _round(self, entries: list[tuple[int, int, _log.Entry]], wanted: set[tuple[int, int]]) -> None:
        """Steps entries of distinct partitions (no symbol in two of them) in
        one call per set of options; when that call is refused, each entry
        alone, so that each meets its own fate."""
        groups: dict[tuple[Any, ...], list[tuple[int, int, _log.Entry]]] = {}
        for item in entries:
            groups.setdefault(tuple(sorted(item[2].options.items())), []).append(item)
        for options, group in groups.items():
            if len(group) > 1:
                try:
                    got = self._stream.step(_log.batch_of([t for _, _, e in group for t in e.tables], dict(options)["missing"]),
                                             **dict(options))
                except Exception:  # noqa: BLE001 - each entry stepped alone finds whose it is
                    pass
                else:
                    self._took(group, got, wanted)
                    continue
            for p, n, e in group:
                self._at = (p, n)
                self._apply(p, n, e, (p, n) in wanted)
            self._at = None

    def _took(self, group: list[tuple[int, int, _log.Entry]], got: LastVectors, wanted: set[tuple[int, int]]) -> None:
        keep = [(p, n) in wanted for p, n, _ in group]
        parts = _split(got, [e for _, _, e in group]) if any(keep) else [None] * len(group)
        for (p, n, _), k, part in zip(group, keep, parts):
            self._offsets[p] = n
            self._unsaved += 1
            if k:
                self._results[(p, n)] = part

    def advance(self, upto: Mapping[int, int] | None, want: list[tuple[int, int]],
                acked: list[tuple[int, int]] = (), pending: list[tuple[int, int]] = ()) -> list[Any]:
        """Applies the owned partitions' entries (to `upto[partition]`, or to
        the partition's end where that is None or `upto` is) and returns the result of
        each entry in `want` (the stepped vectors, or a refusal). `acked`: the
        entries whose results the caller holds; `pending`: those its other
        calls in flight want (kept when met here: after a restart Ray may run
        the retried calls in another order)."""
        if self._stopped is not None:
            raise self._stopped
        self._ack(acked)
        wanted = {*want, *map(tuple, pending)}
        parts = self._parts if upto is None else [p for p in upto if p in self._offsets]
        reading = {p: _log.from_source(self._log, p, self._offsets[p], None if upto is None else upto[p])
                   for p in parts}
        p, self._at = -1, None
        try:
            while reading:
                # A round: the next entry of each partition, stepped together.
                round_ = []
                for p, entries in list(reading.items()):
                    got = next(entries, None)
                    if got is None:
                        del reading[p]
                    else:
                        round_.append((p, *got))
                p = -1
                self._round(round_, wanted)
        except Exception as exc:  # no refusal: this shard stops here, its offsets unmoved
            if self._at is not None:
                p = self._at[0]
            at = f"partition {p}, position {self._offsets[p] + 1}" if p in self._offsets else "an entry"
            self._stopped = ShardStopped(f"shard {self._index} stopped at {at}: {type(exc).__name__}: {exc}")
            raise self._stopped from exc
        out = [self._result(p, n) for p, n in want]
        self._maybe_save()
        return out

    def standing(self, parts: list[int], names: list[str], acked: list[tuple[int, int]] = (),
                 pending: list[tuple[int, int]] = ()) -> tuple[np.ndarray, np.ndarray, dict[int, int]]:
        """Where each of `names` (symbols of the partitions `parts`) stands
        once those partitions are applied to their ends: the time of its
        last bar (int64) and whether it has one (uint8); and the offsets
        reached."""
        self.advance({p: None for p in parts}, [], acked, pending)
        offsets = {p: self._offsets[p] for p in parts if p in self._offsets}
        times = np.zeros(len(names), dtype=_I64)
        has = np.zeros(len(names), dtype=np.uint8)
        core = self._stream._core
        for i, name in enumerate(names):
            got = core.position(name)
            if got is not None and got[0] is not None:
                times[i], has[i] = got[0], 1
        return times, has, offsets

    def _ack(self, acked: Iterable[tuple[int, int]]) -> None:
        for key in acked:
            self._results.pop(tuple(key), None)
        self._maybe_save()

    def _result(self, partition: int, position: int) -> Any:
        got = self._results.get((partition, position))
        if got is not None:
            return got
        if self._offsets.get(partition) != position:
            raise _Passed(f"shard {self._index} no longer holds the result of partition {partition}, "
                          f"position {position}: it stands at {self._offsets.get(partition)}")
        # Applied and saved before: the states of the entry's symbols are as
        # it left them (no later entry of its partition).
        _, entry = next(_log.from_source(self._log, partition, position - 1, position))
        names = {s for t in entry.tables for s in t.names}
        every = self._stream.vectors()
        pick = np.array([i for i, s in enumerate(every.symbols) if s in names], dtype=_I64)
        return LastVectors([every.symbols[i] for i in pick.tolist()], every.keys, every.values[pick],
                           every.ready[pick], every.warmup[pick], every.time[pick], every.steps[pick])

    def _maybe_save(self) -> None:
        """A snapshot when one is due and no result is waiting for its caller
        (a snapshot past an unanswered entry would leave a retried call
        without its answer after a restart)."""
        if self._unsaved and not self._results and (self._unsaved >= self._every or (
                self._seconds is not None and time.monotonic() - self._saved_at >= self._seconds)):
            self.checkpoint()

    def checkpoint(self, acked: list[tuple[int, int]] = (), upto: Mapping[int, int] | None = None) -> dict[int, int]:
        if self._stopped is not None:
            raise self._stopped
        for key in acked:
            self._results.pop(tuple(key), None)
        if upto and any(self._offsets.get(p, n) < n for p, n in upto.items()):
            self.advance(upto, [])
        self._stream.position = _offsets_bytes(self._offsets)
        self._stream.save(self._path)
        self._unsaved, self._saved_at = 0, time.monotonic()
        return dict(self._offsets)

    def call(self, name: str, upto: Mapping[int, int], *args: Any) -> Any:
        """A read of the stream (vectors, symbol_position, len, to_bytes) once
        the entries to `upto` are applied (a shard restarted from an older
        snapshot catches up first)."""
        if self._stopped is not None:
            raise self._stopped
        if any(self._offsets.get(p, n) < n for p, n in upto.items()):
            self.advance(upto, [])
        if name == "len":
            return len(self._stream)
        if name == "to_bytes":
            self._stream.position = _offsets_bytes(self._offsets)
        return getattr(self._stream, name)(*args)


_ShardActor = ray.remote(_Shard)


# --- the sharded stream ---------------------------------------------------------------------


class ShardedStream:
    """A live stream whose symbols are spread over `shards` Ray actors, each
    reading its own partitions of a log.

    `spec`: the configuration, as `Stream` takes it. `log`: a `BatchLog` or
    its folder (made with that configuration and `partitions` when absent),
    or a custom source of the log's entries (an object with `partitions`,
    `spec`, `entries(partition, after, upto=None)` and `ends()`, pickled in
    the store for the shards; its positions are checked to grow by one);
    `store`: the folder of the shards' snapshots and of `store.json`, bound
    to the configuration (a store or log made with another is refused,
    naming what differs). Without a store
    a temporary one is made (the log in it, unless given) and removed by
    `close()`. A new store starts from `initial` (a `Stream` or its snapshot
    bytes: its states stand for every entry the log holds then), or empty
    (every entry of the log applied). Each shard saves its snapshot every
    `snapshot_every` entries applied (and, with `snapshot_seconds`, once that
    much time has passed). `missing`, `stale` and `symbol_column`: what
    `step` logs batches with. `actor_options` go to Ray (`{"num_cpus": 1}`
    by default); shards that Ray cannot place within `start_timeout` seconds
    are an error."""

    def __init__(
        self,
        spec: str | Mapping[str, Any],
        shards: int = 1,
        *,
        log: Any = None,
        store: PathLike | None = None,
        partitions: int | None = None,
        initial: Stream | bytes | None = None,
        snapshot_every: int = 100,
        snapshot_seconds: float | None = None,
        missing: str = "refuse",
        stale: str = "refuse",
        symbol_column: str = "symbol",
        actor_options: Mapping[str, Any] | None = None,
        start_timeout: float = 60.0,
    ) -> None:
        probe = Stream(spec)  # the configuration checked here, before any actor starts
        self._spec = _intake.spec_text(spec)
        self._keys = probe.keys
        self._config = probe._config
        _intake.policy(missing)
        _intake.stale_policy(stale)
        if not isinstance(symbol_column, str):
            raise TypeError(f"symbol_column must be str, not {type(symbol_column).__name__}")
        if isinstance(snapshot_every, bool) or not isinstance(snapshot_every, int) or snapshot_every < 1:
            raise ValueError(f"snapshot_every must be an int of at least 1, not {snapshot_every!r}")
        seconds = lambda v: not isinstance(v, bool) and isinstance(v, (int, float)) and v >= 0  # noqa: E731
        if snapshot_seconds is not None and not seconds(snapshot_seconds):
            raise ValueError(
                f"snapshot_seconds must be a number of seconds (0 or more) or None, not {snapshot_seconds!r}")
        if not seconds(start_timeout) or start_timeout == 0:
            raise ValueError(f"start_timeout must be a number of seconds above 0, not {start_timeout!r}")
        if initial is not None and not isinstance(initial, (Stream, bytes, bytearray)):
            raise TypeError(f"initial must be a Stream or its snapshot bytes, not {type(initial).__name__}")
        wanted = _shard_count(shards)
        self._options = {"missing": missing, "stale": stale, "symbol_column": symbol_column}
        self._every, self._seconds = snapshot_every, snapshot_seconds
        self._actor_options = {"num_cpus": 1, "max_restarts": -1, "max_task_retries": -1, **(actor_options or {})}
        self._start_timeout = start_timeout
        self._hasher = _log.Hasher()
        self._actors: list[Any] = []
        self._inflight: dict[int, list[tuple[Any, list[tuple[int, int]]]]] = {}
        self._reached: dict[int, int] = {}  # per partition, the last position this caller appended or met
        self._at: dict[int, int] = {}  # see _standing
        self._last: dict[str, int | None] = {}
        self._of: dict[int, set[str]] = {}
        self._stopped: ShardStopped | None = None
        self._temporary = None
        self._lock: Any = None
        if store is None:
            self._temporary = tempfile.mkdtemp(prefix="zorvik-shards-")
            store = os.path.join(self._temporary, "store")
            if log is None:
                log = os.path.join(self._temporary, "log")
        try:
            self._store = os.path.abspath(os.fspath(store))
            os.makedirs(self._store, exist_ok=True)
            self._lock = _locked(self._store)
            held = _read_store(self._store) if os.path.exists(os.path.join(self._store, _STORE)) else None
            if held is not None:
                differ = _log.spec_difference(held["spec"], spec)
                if differ:
                    raise ValueError(f"the store at {self._store!r} was written with another spec: {differ}")
                if log is None:
                    log = _source_of(self._store, held)
            if log is None:
                log = os.path.join(self._store, "log")
            if isinstance(log, (str, bytes, os.PathLike)):
                log = BatchLog(log, spec=spec, partitions=partitions)
            elif not isinstance(log, BatchLog):
                _custom_source(log, partitions)
            if _log.spec_difference(log.spec, spec):
                raise ValueError(f"the log {_named(log)} was made with another spec: "
                                 f"{_log.spec_difference(log.spec, spec)}")
            self._log = log
            if wanted > log.partitions:
                raise ValueError(f"{wanted} shards are more than the log's {log.partitions} partitions")
            folder = os.path.abspath(log.folder) if isinstance(log, BatchLog) else None
            if held is not None and (held["log"] and os.path.abspath(held["log"])) != folder:
                read = f"the log at {held['log']!r}" if held["log"] else "a custom source"
                given = repr(log.folder) if folder is not None else f"the log {_named(log)}"
                raise ValueError(f"the store at {self._store!r} reads {read}, not {given}")
            if folder is None:  # the shards open it from the store, as they open their snapshots
                _replaced(os.path.join(self._store, _SOURCE), ray.cloudpickle.dumps(log))
            if held is None:
                self._create(initial, wanted)
                held = _read_store(self._store)
            elif initial is not None:
                raise ValueError(f"the store at {self._store!r} holds states already: it takes no initial state")
            self._epoch, self._owners = int(held["epoch"]), [list(o) for o in held["owners"]]
            self._start()
            if len(self._owners) != wanted:
                self.reshard(wanted)
        except BaseException:
            for a in self._actors:
                ray.kill(a, no_restart=True)
            self._actors = []
            self._unlock()
            if self._temporary is not None:
                shutil.rmtree(self._temporary, ignore_errors=True)
            raise

    # --- the store and the actors ---------------------------------------------------------------

    def _create(self, initial: Stream | bytes | None, shards: int) -> None:
        """A new store: the shards' snapshots (written first), then store.json."""
        if initial is None:
            whole, offsets = Stream(self._spec), {p: 0 for p in range(self._log.partitions)}
        else:
            whole = Stream.from_bytes(initial if isinstance(initial, (bytes, bytearray)) else initial.to_bytes())
            if whole.keys != self._keys or whole._config != self._config:
                raise ValueError("the initial stream was made with another spec (its features, metric, "
                                 "normalisation or seed differ)")
            offsets = self._log.ends()
        self._write(0, whole, offsets, shards)

    def _write(self, epoch: int, whole: Stream, offsets: Mapping[int, int], shards: int) -> None:
        """Splits `whole` by partition owner into `shards` snapshots of epoch
        `epoch`, then commits them in store.json."""
        partitions = self._log.partitions
        owners = [[p for p in range(partitions) if p % shards == k] for k in range(shards)]
        names = whole.symbols
        codes = self._hasher.codes(names, partitions) % shards if names else np.zeros(0, dtype=_I64)
        for k in range(shards):
            piece = whole.split([n for n, c in zip(names, codes.tolist()) if c == k]) if k < shards - 1 else whole
            piece.position = _offsets_bytes({p: offsets.get(p, 0) for p in owners[k]})
            piece.save(_snapshot_path(self._store, epoch, k))
        _replaced(os.path.join(self._store, _STORE), json.dumps({
            "format": 1, "spec": self._spec, "partitions": partitions,
            "log": os.path.abspath(self._log.folder) if isinstance(self._log, BatchLog) else None,
            "epoch": epoch, "owners": owners}).encode())

    def _start(self) -> None:
        self._inflight = {}
        actor = _ShardActor.options(**self._actor_options)
        self._actors = [actor.remote(self._store, self._epoch, k, self._every, self._seconds)
                        for k in range(len(self._owners))]
        refs = [a.pid.remote() for a in self._actors]
        ready, waiting = ray.wait(refs, num_returns=len(refs), timeout=self._start_timeout)
        if waiting:
            for a in self._actors:
                ray.kill(a, no_restart=True)
            self._actors = []
            cpus = self._actor_options.get("num_cpus", 1)
            raise RuntimeError(
                f"{len(waiting)} of {len(refs)} shards were not placed within {self._start_timeout} s: each asks "
                f"for {cpus} CPU and the cluster has {ray.available_resources().get('CPU', 0)} free")
        ray.get(ready)  # a shard that failed to start raises its error here

    def _open(self) -> None:
        if not self._actors:
            raise ValueError("the sharded stream is closed")
        if self._stopped is not None:
            raise self._stopped

    def _got(self, refs: list[Any]) -> list[Any]:
        """The calls' results; a shard that stopped stops the sharded stream."""
        out, stopped, passed = [], None, None
        for ref in refs:
            try:
                out.append(ray.get(ref))
            except ray.exceptions.RayTaskError as exc:
                if isinstance(exc.cause, _Passed):
                    passed = passed or exc.cause
                    out.append(None)
                elif isinstance(exc.cause, ShardStopped):
                    stopped = stopped or exc.cause
                    out.append(None)
                elif isinstance(exc.cause, (arrays.Refusal, KeyError)):
                    raise exc.cause from None  # a refusal, as one stream raises it
                else:
                    raise
        if stopped is not None:
            self._stopped = stopped
            raise stopped
        if passed is not None:
            raise passed
        return out

    def _acks(self, k: int, settle: bool = False) -> list[tuple[int, int]]:
        """The entries whose results this caller holds since its last call to
        shard k (with `settle`, once every call in flight has ended)."""
        held = self._inflight.get(k)
        if not held:
            return []
        refs = [r for r, _ in held]
        ready, _ = ray.wait(refs, num_returns=len(refs), timeout=None if settle else 0)
        done = set(ready)
        self._inflight[k] = [(r, w) for r, w in held if r not in done]
        return [key for r, w in held if r in done for key in w]

    def _gather(self, name: str, *args: Any) -> list[Any]:
        self._open()
        return self._got([a.call.remote(name, self._upto(k), *args) for k, a in enumerate(self._actors)])

    def _upto(self, k: int) -> dict[int, int]:
        """The positions this caller has seen in shard k's partitions."""
        return {p: n for p, n in self._reached.items() if self._owner(p) == k}

    def _owner(self, partition: int) -> int:
        return partition % len(self._owners)

    @property
    def shards(self) -> int:
        return len(self._actors)

    @property
    def actors(self) -> list[Any]:
        """The shards' actor handles, in shard order."""
        return list(self._actors)

    @property
    def log(self) -> Any:
        """The log the shards read: a BatchLog, or the custom source."""
        return self._log

    def pids(self) -> list[int]:
        """Each shard's process id, in shard order."""
        return ray.get([a.pid.remote() for a in self._actors])

    @property
    def keys(self) -> list[str]:
        return list(self._keys)

    # --- stepping ----------------------------------------------------------------------------------

    def step(self, data: Any, *, wait: bool = True) -> Any:
        """Reads `data` (what `Stream.step` takes) once, appends it to the log
        (refused before anything is logged when it cannot be read), and with
        `wait` waits for the shards to apply it: returns every stepped symbol
        of the batch, partition after partition, or raises the first refusal
        of a part (each partition's part is stepped or refused whole). Under
        stale="refuse" a stale bar refuses the batch before it is logged, as
        one stream refuses it: checked against where the symbols stand (see
        _standing); under "skip" the stale bars are passed over by the check. `wait=False` returns the shards' ObjectRefs at once
        (`ray.get` gives lists of results)."""
        self._open()
        if not isinstance(self._log, BatchLog):
            raise TypeError(f"step appends to a BatchLog, and this sharded stream reads a custom source "
                            f"({type(self._log).__name__}): its producers append, and reach() or consume() "
                            f"applies their batches")
        o = self._options
        batch = _log.read(data, o["symbol_column"], o["missing"], self._log.volume())
        if o["stale"] == "accept":
            appended = self._log.append_read(batch, missing=o["missing"], stale="accept")
        else:  # a stale bar refused (the batch), or dropped (unchecked, as the step drops it)
            codes = self._hasher.codes(batch.symbols, self._log.partitions)
            last = self._standing(batch.symbols, codes)
            appended = self._log.append_read(batch, missing=o["missing"], stale=o["stale"], last=last)
            self._stepped(batch, codes, appended)
        return self._reach(appended, wait, [s for t in batch.tables for s in t.names])

    # Where the symbols stand, for the stale check of the next batch `step`
    # logs: `_at`, the position of each partition it knows; `_last`, each
    # known symbol's last time (None: no bar); `_of`, each partition's known
    # symbols. The caller's own batches move a partition on as they are
    # appended, so that a step need not wait for the shards; the shards are
    # asked for a partition whose end in the log has moved (another producer
    # appended) or that holds a symbol not known yet.

    def _standing(self, names: list[str], codes: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
        """Each symbol's last bar's time (int64) and whether it has one
        (uint8), where the log stands: what a stale bar is checked against
        before its batch is logged."""
        at, last = self._at, self._last
        self._forget([p for p in np.unique(codes).tolist() if p in at and at[p] != self._log.end(p)])
        try:
            held = list(map(last.__getitem__, names))
        except KeyError:
            ask = sorted({int(codes[i]) for i, n in enumerate(names) if n not in last})
            refs, asked = [], []
            for k in sorted({self._owner(p) for p in ask}):
                parts = [p for p in ask if self._owner(p) == k]
                pick = np.flatnonzero(np.isin(codes, parts)).tolist()
                pending = [key for _, w in self._inflight.get(k, []) for key in w]
                refs.append(self._actors[k].standing.remote(parts, [names[i] for i in pick], self._acks(k),
                                                            pending))
                asked.append(pick)
            for pick, (t, h, offsets) in zip(asked, self._got(refs)):
                self._forget([p for p, n in offsets.items() if at.get(p) != n])
                at.update(offsets)
                for i, ti, hi in zip(pick, t.tolist(), h.tolist()):
                    last[names[i]] = ti if hi else None
                    self._of.setdefault(int(codes[i]), set()).add(names[i])
            held = [last[n] for n in names]
        values = np.array(held, dtype=object)
        has = values != None  # noqa: E711 - elementwise, over the objects
        return np.where(has, values, 0).astype(_I64), has.astype(np.uint8)

    def _stepped(self, batch: _intake.Batch, codes: np.ndarray, appended: Appended) -> None:
        """Where the symbols stand once the batch just appended (checked: its
        bars are stepped, but for the missing and, under stale="skip", the
        stale ones) is applied: each symbol's last time the latest of its
        last one and its kept bars' (a stale bar's is no later)."""
        at = self._at
        for p, n in appended.positions.items():
            if at.get(p) == n - 1:
                at[p] = n
            else:  # another producer's entry before it: asked again
                self._forget([p])
        first = 0
        for t in batch.tables:
            kept = _intake.kept_rows(t)
            table = kept.table if kept is not None else t
            starts, ends = np.asarray(table.offsets[:-1], dtype=_I64), np.asarray(table.offsets[1:], dtype=_I64)
            rows = np.flatnonzero((ends > starts) & np.isin(codes[first:first + len(t.names)], list(at)))
            if len(rows):
                names = [t.names[i] for i in rows.tolist()]
                latest = np.maximum.reduceat(np.asarray(table.columns["time"], dtype=_I64), starts[rows])
                before = np.array(list(map(self._last.__getitem__, names)), dtype=object)
                latest = np.maximum(latest, np.where(before != None, before, _NO_TIME).astype(_I64))  # noqa: E711
                self._last.update(zip(names, latest.tolist()))
            first += len(t.names)

    def _forget(self, parts: Iterable[int]) -> None:
        for p in parts:
            self._at.pop(p, None)
            for name in self._of.pop(p, ()):
                self._last.pop(name, None)

    def reach(self, appended: Appended, *, wait: bool = True) -> Any:
        """Waits for the shards to apply an appended batch (`BatchLog.append`'s
        result, in any process) and returns its symbols' vectors, as `step`."""
        return self._reach(appended, wait, None)

    def _reach(self, appended: Appended, wait: bool, order: list[str] | None) -> Any:
        """`reach`; with the batch's symbols in the order read (`order`), a
        refusal of several parts names the symbol one stream would name (the
        first of them in that order), not the first partition's."""
        self._open()
        by_shard: dict[int, dict[int, int]] = {}
        for p, n in sorted(appended.positions.items()):
            self._reached[p] = max(self._reached.get(p, 0), n)
            by_shard.setdefault(self._owner(p), {})[p] = n
        refs = []
        for k, upto in sorted(by_shard.items()):
            want = sorted(upto.items())
            acked = self._acks(k)
            pending = [key for _, w in self._inflight.get(k, []) for key in w]
            refs.append(self._actors[k].advance.remote(upto, want, acked, pending))
            self._inflight.setdefault(k, []).append((refs[-1], want))
        if not wait:
            return refs
        results = [r for got in self._got(refs) for r in got]
        refusals = [r for r in results if isinstance(r, Exception)]
        if refusals:
            self._forget(list(self._at))  # a part refused: where its symbols stand is asked again
            raise refusals[0] if order is None or len(refusals) == 1 else _first_named(refusals, order)
        return _joined(results, self._keys)

    def consume(self) -> dict[int, int]:
        """Every shard applies its partitions' entries to their ends; the
        offsets reached, per partition."""
        self._open()
        self._got([a.advance.remote(None, [], self._acks(k)) for k, a in enumerate(self._actors)])
        reached = self.offsets()
        self._reached.update(reached)
        return reached

    def offsets(self) -> dict[int, int]:
        """Each partition's last applied position."""
        self._open()
        out: dict[int, int] = {}
        for got in self._got([a.offsets.remote() for a in self._actors]):
            out.update(got)
        return dict(sorted(out.items()))

    def checkpoint(self) -> dict[int, int]:
        """Every shard saves its snapshot now; the offsets saved."""
        self._open()
        out: dict[int, int] = {}
        calls = [a.checkpoint.remote(self._acks(k, settle=True), self._upto(k)) for k, a in enumerate(self._actors)]
        for got in self._got(calls):
            out.update(got)
        return dict(sorted(out.items()))

    def compact(self) -> int:
        """Saves every shard's snapshot, then drops the log's entries at or
        below the offsets saved (no shard reads them again); the count dropped.
        A log that other stores read too is compacted with
        `BatchLog.compact` below all their offsets."""
        if not hasattr(self._log, "compact"):
            raise TypeError(f"the source ({type(self._log).__name__}) has no compact()")
        return self._log.compact(self.checkpoint())

    # --- what it holds, gathered ---------------------------------------------------------------------

    def __len__(self) -> int:
        return sum(self._gather("len"))

    @property
    def symbols(self) -> list[str]:
        return self.vectors().symbols

    def symbol_position(self, symbol: str) -> SymbolPosition:
        """A symbol's last bar time and step count, from its shard."""
        if not isinstance(symbol, str):
            raise TypeError(f"symbol must be str, not {type(symbol).__name__}")
        self._open()
        k = self._owner(int(self._hasher.codes([symbol], self._log.partitions)[0]))
        return self._got([self._actors[k].call.remote("symbol_position", self._upto(k), symbol)])[0]

    def vectors(self) -> LastVectors:
        """Every symbol's raw vector, gathered from the shards, in byte order
        of the names (as `Stream.vectors`)."""
        return _joined(self._gather("vectors"), self._keys, ordered=True)

    def anomalies(self, *, symbols: Any = None, fresh_since: Any = None) -> list[Any]:
        metric, normalize, _ = self._config
        return arrays.anomalies(self.vectors(), symbols, metric=metric, normalize=normalize, fresh_since=fresh_since)

    def nearest(self, query: str, k: int | None = None, *, symbols: Any = None, fresh_since: Any = None) -> list[Any]:
        metric, normalize, _ = self._config
        return arrays.nearest(self.vectors(), symbols, query=query, k=k, metric=metric, normalize=normalize,
                              fresh_since=fresh_since)

    def clusters(self, k: int, *, symbols: Any = None, fresh_since: Any = None) -> list[Any]:
        metric, normalize, seed = self._config
        return arrays.clusters(self.vectors(), symbols, k=k, metric=metric, normalize=normalize, seed=seed,
                               fresh_since=fresh_since)

    def to_stream(self) -> Stream:
        """One `Stream` holding every shard's states (merged, no replay); its
        position the offsets of every partition (JSON bytes)."""
        parts = [Stream.from_bytes(b) for b in self._gather("to_bytes")]
        offsets: dict[int, int] = {}
        for part in parts:
            offsets.update(_offsets_of(part.position))
        whole = parts[0]
        whole.merge(*parts[1:])
        whole.position = _offsets_bytes(offsets)
        return whole

    def save(self, path: PathLike) -> None:
        """Every shard's states in one snapshot file, as one `Stream` saves it
        (`Stream.load` reads it)."""
        self.to_stream().save(path)

    # --- resharding ----------------------------------------------------------------------------------

    def reshard(self, shards: int) -> None:
        """Moves the states to `shards` new shards, each owning partitions
        `p` with `p % shards` its index (split and merged as they are, no
        replay). The new snapshots are written and committed in store.json
        before the old shards stop: a crash leaves one layout or the other
        whole."""
        wanted = _shard_count(shards)
        if wanted > self._log.partitions:
            raise ValueError(f"{wanted} shards are more than the log's {self._log.partitions} partitions")
        whole = self.to_stream()
        old, old_epoch, old_count = self._actors, self._epoch, len(self._owners)
        self._write(old_epoch + 1, whole, _offsets_of(whole.position), wanted)
        held = _read_store(self._store)
        self._epoch, self._owners = int(held["epoch"]), [list(o) for o in held["owners"]]
        for a in old:
            ray.kill(a, no_restart=True)
        for k in range(old_count):
            try:
                os.unlink(_snapshot_path(self._store, old_epoch, k))
            except FileNotFoundError:
                pass
        self._start()

    def close(self) -> None:
        """Saves every shard's snapshot and stops the actors (a temporary store
        is removed)."""
        if not self._actors:
            self._unlock()
            return
        try:
            if self._stopped is None and self._temporary is None:
                self.checkpoint()
        finally:
            for a in self._actors:
                ray.kill(a, no_restart=True)
            self._actors = []
            self._unlock()
            if self._temporary is not None:
                shutil.rmtree(self._temporary, ignore_errors=True)

    def _unlock(self) -> None:
        """Lets go of the store's driver lock."""
        lock, self._lock = self._lock, None
        if lock is not None:
            lock.close()

    def __enter__(self) -> ShardedStream:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<zorvik_revevo.ray.ShardedStream of {len(self._actors)} shards over {self._log!r}>"


def _custom_source(source: Any, partitions: int | None) -> None:
    """Refuses an object that is no source of the log's entries (see
    zorvik_revevo._log, "a source of entries")."""
    lacks = _log.source_lacks(source)
    if lacks:
        raise TypeError(f"log must be a BatchLog, its folder, or a source of the log's entries with partitions, "
                        f"spec, entries() and ends(); a {type(source).__name__} has no {', '.join(lacks)}")
    count = _log.checked_partitions(source)
    try:
        json.loads(_log.spec_text(source.spec))
    except (TypeError, ValueError) as exc:
        raise ValueError(f"the custom source's spec cannot be read: {exc}") from None
    if partitions is not None and partitions != count:
        raise ValueError(f"the log {_named(source)} has {count} partitions, not {partitions}")


def _named(log: Any) -> str:
    return f"at {log.folder!r}" if isinstance(log, BatchLog) else f"of the custom source {type(log).__name__}"


def _first_named(refusals: list[Exception], order: list[str]) -> Exception:
    """The refusal whose text names (as its "NAME: " start) the symbol that
    comes first in `order`."""
    at = {s: i for i, s in enumerate(order)}

    def place(r: Exception) -> int:
        text = str(r)
        cut = text.find(": ")
        while cut >= 0:
            if text[:cut] in at:
                return at[text[:cut]]
            cut = text.find(": ", cut + 1)
        return len(order)

    return min(refusals, key=place)


def _split(got: LastVectors, entries: list[_log.Entry]) -> list[LastVectors]:
    """One step's vectors of several entries' tables, entry by entry."""
    counts = [sum(len(t.names) for t in e.tables) for e in entries]
    if len(got.symbols) == sum(counts):
        bounds = np.cumsum([0, *counts]).tolist()
        rows = [np.arange(a, b) for a, b in zip(bounds[:-1], bounds[1:])]
    else:  # symbols without a row stepped are not in `got`
        whose = {s: i for i, e in enumerate(entries) for t in e.tables for s in t.names}
        of = np.array([whose[s] for s in got.symbols], dtype=_I64)
        rows = [np.flatnonzero(of == i) for i in range(len(entries))]
    return [LastVectors([got.symbols[i] for i in r.tolist()], got.keys, got.values[r], got.ready[r], got.warmup[r],
                        got.time[r], got.steps[r]) for r in rows]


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
        # Code point order is the UTF-8 bytes' order (names hold no surrogates).
        order = sorted(range(len(symbols)), key=symbols.__getitem__)
        symbols = [symbols[i] for i in order]
        fields = [f[order] for f in fields]
    return LastVectors(symbols, list(keys), *fields)
