"""A live stream of many symbols: bars stepped in as columns, raw vectors out.

`Stream` holds every symbol's indicator states, as a `Revevo` does, on the same
engine and the same step path, so its values are a `Revevo`'s bit for bit. It
differs where a service needs it to:

- `step` takes one or more bars of many symbols as columns (numpy, pandas,
  polars, Arrow: what `zorvik_revevo.arrays` reads, side feeds and the
  missing-bar policy included) and returns the stepped symbols' unrounded
  vectors; a bar whose time is not after its symbol's last one is refused
  (or skipped), so a replay that overlaps what was stepped never steps a bar
  twice;
- `step_forming` steps a bar that is still forming, on a copy of the
  symbol's state: the next forming bar or the final one replaces it, and
  nothing of it is saved;
- it keeps the caller's own position in its source (`position`), saved with
  the state in one atomic write and given back on load;
- it belongs to no thread: any thread may use it, one call at a time, and
  it releases the GIL while it steps, analyses, saves or loads;
- it can be split into several and merged back without a replay, and turned
  into a `Revevo` and back.

See docs/live.md.
"""

from __future__ import annotations

import contextlib
import os
import threading
from collections.abc import Iterable, Mapping
from typing import Any, NamedTuple, Union

import numpy as np

from zorvik_revevo import _analyses, _intake, _live_step
from zorvik_revevo import _zorvik_revevo as _native
from zorvik_revevo._intake import LastVectors
from zorvik_revevo._live_step import Report, StreamVectors

__all__ = ["Stream", "SymbolPosition", "split_snapshot", "merge_snapshots"]

_F64 = np.dtype(np.float64)
_I64 = np.dtype(np.int64)
NO_TIME = np.iinfo(np.int64).min  # the time of a symbol before its first bar

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class SymbolPosition(NamedTuple):
    """Where a symbol stands: the time of its last bar (epoch milliseconds;
    None before its first) and the steps it has taken."""

    time: int | None
    steps: int


class _Guard:
    """A stream's lock: one call at a time, any thread's. Another thread's call
    waits; a call made on the thread holding it, from within one of its calls
    (a gc callback, a finalizer, a signal handler), raises RuntimeError, where it
    would change the stream under that call. The RLock tells its holder, and
    takes and lets go without a gap in which Python code could run."""

    __slots__ = ("_lock", "_held")

    def __init__(self) -> None:
        self._lock = threading.RLock()
        self._held = self._lock._is_owned  # type: ignore[attr-defined]

    def __enter__(self) -> None:
        if self._held():
            raise RuntimeError(_native._stream_in_use)
        self._lock.acquire()

    def __exit__(self, *exc: Any) -> None:
        self._lock.release()


class Stream:
    """A live stream: `Stream(spec)` (a JSON text or a mapping, as `Revevo` and
    the array face take it), or `Stream.from_revevo`, `Stream.from_bytes`,
    `Stream.load`, or the array face with `with_stream=True`."""

    __slots__ = ("_core", "_lock", "_keys", "_volume", "_config", "_position", "_known", "_universe", "_times",
                 "__weakref__")

    def __init__(self, spec: str | Mapping[str, Any], *, universe: bool = False) -> None:
        _universe_wanted(universe)
        _intake.known_keys(spec)
        with _refusals_of_the_core():
            core = _native._StreamCore(_intake.spec_text(spec))
        self._adopt(core, universe=_universe(core, universe))

    def _adopt(self, core: Any, position: Any = None, universe: frozenset[str] | None = None) -> Stream:
        # The symbols it steps alone (None: any), and the type of the last
        # stepped data's times, which its vectors' frames show them in.
        self._universe = universe
        self._times = None
        self._core = core
        self._lock = _Guard()
        self._keys = core.keys()
        # The features that read the volume: data without a volume column are
        # then refused, as the array face refuses them, not read as zero volume.
        self._volume = core.volume_keys()
        self._config = core.config()
        self._position = position
        self._known = _intake.Known()  # the last long table's symbol column, grouped
        return self

    @classmethod
    def _of(cls, core: Any, position: Any = None, universe: frozenset[str] | None = None) -> Stream:
        return object.__new__(cls)._adopt(core, position, universe)

    # --- to and from the other forms ------------------------------------------------

    @classmethod
    def from_revevo(cls, revevo: Any, *, universe: bool = False) -> Stream:
        """A stream holding a copy of a Revevo's states (on the Revevo's own
        thread); no history is replayed. `universe` as in the constructor."""
        _universe_wanted(universe)
        with _refusals_of_the_core():
            core = _native._stream_from_revevo(revevo)
        return cls._of(core, universe=_universe(core, universe))

    def to_revevo(self) -> Any:
        """A Revevo holding a copy of the states; it belongs to the calling thread."""
        with self._lock:
            return self._core.to_revevo()

    def copy(self) -> Stream:
        """An independent copy (its position too)."""
        with self._lock:
            return Stream._of(self._core.copy(), self._position, self._universe)

    __copy__ = copy

    def __deepcopy__(self, memo: Any) -> Stream:
        return self.copy()

    def __reduce__(self) -> tuple[Any, ...]:
        return (_restore, (self.to_bytes(),))

    # --- what it holds --------------------------------------------------------------

    @property
    def keys(self) -> list[str]:
        """The features' keys, in spec order (the columns of the vectors)."""
        return list(self._keys)

    @property
    def symbols(self) -> list[str]:
        """The symbols it holds a state for, in byte order of their names."""
        with self._lock:
            return self._core.names()

    def __len__(self) -> int:
        with self._lock:
            return self._core.size()

    def __contains__(self, symbol: object) -> bool:
        try:
            return isinstance(symbol, str) and self._core.position(symbol) is not None
        except UnicodeEncodeError:  # a lone surrogate: no symbol has such a name
            return False

    @property
    def position(self) -> Any:
        """The caller's own position in its source (None, an int from 0 to
        2**64 - 1, or bytes of at most 1 MiB), as `step(..., position=)` last
        set it; saved with the state and given back on load."""
        return self._position

    @position.setter
    def position(self, value: Any) -> None:
        self._position = _checked_position(value)

    def symbol_position(self, symbol: str) -> SymbolPosition:
        """The time of a symbol's last bar and its step count
        (`arrays.UnknownSymbolError`, a KeyError, for a symbol it does not hold)."""
        if not isinstance(symbol, str):
            raise TypeError(f"symbol must be str, not {type(symbol).__name__}")
        try:
            found = self._core.position(symbol)
        except UnicodeEncodeError:  # a lone surrogate: refused as nearest and split refuse it
            _intake.utf8([symbol])
            raise
        if found is None:
            raise _intake.unknown_symbol(symbol)
        return SymbolPosition(*found)

    # --- stepping --------------------------------------------------------------------

    def step(
        self,
        data: Any,
        *,
        symbol_column: str = "symbol",
        missing: str = "refuse",
        stale: str = "refuse",
        position: Any = None,
        time_unit: str = "ms",
        order: str = "refuse",
        errors: str = "refuse",
    ) -> StreamVectors:
        """Steps one or more bars of many symbols and returns the stepped
        symbols' vectors (unrounded, with their last times and step counts).

        `data` is what `arrays.feature_histories` reads: a mapping of symbol to
        columns, or one long table with a symbol column (a mapping of
        one-dimensional arrays, a pandas or polars DataFrame, an Arrow table or
        producer), or a batch read already (the intake's Batch, as the shards
        of a sharded stream take their parts: it is not read again); each
        symbol's rows are its bars in time order. `missing`, `time_unit` as in
        the array face; `order`: "refuse" steps each symbol's rows as given
        (a time that is not after the one before is then a stale bar), "sort"
        sorts them by time first, stably. `stale`: what a bar whose time is
        not after its symbol's last one is: "refuse" it (ValueError; nothing
        is stepped), "skip" it, or "accept" it as a new step. `errors`:
        "refuse" (all or nothing: a refusal steps no symbol) or "isolate"
        (a symbol whose rows are refused is left out whole and reported in
        the result's `refused`; the others are stepped). `position`, when
        given, is the caller's position in its source after these bars, set
        together with the step (not when the step is refused)."""
        skip = _intake.policy(missing)
        mode = _intake.stale_policy(stale)
        time_order = "sort" if _intake.order_policy(order) == "sort" else None
        unit = _intake.unit_policy(time_unit)
        isolate = _intake.errors_policy(errors)
        if position is not None:
            position = _checked_position(position)
        # The data are read before the lock is taken: reading may run the
        # caller's code (__array__, a LazyFrame's collect, conversions), which
        # may call this stream. The lock covers the native calls alone.
        batch = self._read(data, symbol_column, skip, isolate, unit, time_order)
        found = list(batch.tables)
        out = _live_step.Isolated(found)
        if isolate and not skip:
            # Read as a skip reads them, the missing values noted: each symbol
            # holding one is left out with the refusal the read would make.
            for ti, t in enumerate(found):
                if t.gaps:
                    for i, refusal in _live_step.null_refusals(t):
                        out.leave_out(ti, i, refusal)
                if t.gaps is not None:
                    found[ti] = t._replace(gaps=None)
        if self._universe is not None:
            for ti, t in enumerate(found):
                for i in _live_step.outside(self._universe, t.names):
                    error = _live_step.not_in_universe(self._universe, t.names[i])
                    if not isolate:
                        raise error
                    out.leave_out(ti, i, error)
        missing_rows = [_intake.missing_rows(t) for t in found] if skip else [None] * len(found)
        stale_rows: list[Any] = [None] * len(found)
        with self._lock:
            dropped = list(out.rows)
            if mode == "skip":
                # A missing bar is no step, nor one left out: the stale check
                # passes over it.
                flags = [np.zeros(int(t.offsets[-1]), dtype=np.uint8) for t in found]
                for f, m, r in zip(flags, missing_rows, out.rows):
                    if m is not None:
                        f |= m
                    if r is not None:
                        f |= r
                if self._core.stale([t.native() for t in found], flags):
                    dropped = [f.view(np.bool_) for f in flags]
                    stale_rows = dropped
            stale_looked_for = not (isolate and mode == "refuse")
            while True:
                kept = [_intake.kept_rows(t, d) for t, d in zip(found, dropped)]
                stepped = [k.table if k is not None else t for t, k in zip(found, kept)]
                if not stale_looked_for:
                    # Every symbol's stale bar found at once (a replayed batch
                    # may hold one for each), not one step's refusal at a time.
                    stale_looked_for = True
                    if out.of_stale_bars(self._core.stale_refusals([t.native() for t in stepped]), kept):
                        dropped = out.dropped(dropped)
                        continue
                arrays = _outputs(sum(len(t.names) for t in stepped), len(self._keys))
                faults: list[tuple[int, int, str]] = []
                try:
                    self._core.step([t.native() for t in stepped], mode == "refuse", *arrays, True, faults)
                except (TypeError, ValueError) as exc:
                    if isolate and out.of_the_step(exc, kept):
                        dropped = out.dropped(dropped)
                        continue
                    refused: Exception | None = exc
                else:
                    refused = None
                    if position is not None:
                        self._position = position
                    self._times = _live_step.times(found) or self._times
                break
        if refused is not None:
            # Named after the lock is released: the name may read the time as given.
            raise _intake.placed(_intake.refused_checked(refused),
                                 *_intake.whose(found, kept, _intake.refused_at(refused))) from None
        names, (last, warmup, ready, time, steps) = _stepped(stepped, kept, arrays)
        return _live_step.vectors(
            (names, list(self._keys), last, ready, warmup, time, steps), self._times,
            refused=out.reports(),
            skipped=_live_step.skipped(found, missing_rows, stale_rows, out.rows) if mode == "skip" or skip else [],
            flagged=_live_step.flagged(found, kept, faults))

    def step_forming(
        self,
        data: Any,
        *,
        symbol_column: str = "symbol",
        missing: str = "refuse",
        stale: str = "refuse",
        time_unit: str = "ms",
        order: str = "refuse",
    ) -> StreamVectors:
        """Steps each symbol's bar that is still forming (one row per symbol)
        and returns the symbols' vectors with it, flagged `forming`.

        The bar is stepped on a copy of the symbol's state: the stream's
        states, its position, the symbols' positions and what it saves stay
        as they were. The next forming bar of the symbol replaces this one (of
        the same time or any other), and a `step` of the symbol ends it: a
        final bar of the same time gives exactly the values this one would
        have given had it been final. `data`, `symbol_column`, `missing`,
        `time_unit` and `order` as `step` takes them; `stale` as well, a bar's
        time checked against the symbol's last step (its forming bar does not
        count). All or nothing: a refusal changes no forming bar. The result
        reports the rows skipped and the bars that break the bar rules, as a
        step's does."""
        skip = _intake.policy(missing)
        mode = _intake.stale_policy(stale)
        time_order = "sort" if _intake.order_policy(order) == "sort" else None
        unit = _intake.unit_policy(time_unit)
        batch = self._read(data, symbol_column, skip, False, unit, time_order)
        found = list(batch.tables)
        if self._universe is not None:
            for t in found:
                for i in _live_step.outside(self._universe, t.names):
                    raise _live_step.not_in_universe(self._universe, t.names[i])
        missing_rows = [_intake.missing_rows(t) for t in found] if skip else [None] * len(found)
        stale_rows: list[Any] = [None] * len(found)
        with self._lock:
            dropped: list[Any] = [None] * len(found)
            if mode == "skip":
                # A missing bar is no step: the stale check passes over it.
                flags = [np.zeros(int(t.offsets[-1]), dtype=np.uint8) if m is None else m.astype(np.uint8)
                         for t, m in zip(found, missing_rows)]
                if self._core.stale([t.native() for t in found], flags):
                    dropped = stale_rows = [f.view(np.bool_) for f in flags]
            kept = [_intake.kept_rows(t, d) for t, d in zip(found, dropped)]
            stepped = [k.table if k is not None else t for t, k in zip(found, kept)]
            out = _outputs(sum(len(t.names) for t in stepped), len(self._keys))
            faults: list[tuple[int, int, str]] = []
            try:
                self._core.step_forming([t.native() for t in stepped], mode == "refuse", *out, True, faults)
            except (TypeError, ValueError) as exc:
                refused: Exception | None = exc
            else:
                refused = None
        if refused is not None:
            raise _intake.placed(_intake.refused_checked(refused),
                                 *_intake.whose(found, kept, _intake.refused_at(refused))) from None
        names, (last, warmup, ready, time, steps) = _stepped(stepped, kept, out)
        return _live_step.vectors(
            (names, list(self._keys), last, ready, warmup, time, steps),
            _live_step.times(found) or self._times, forming=np.ones(len(names), dtype=np.bool_),
            skipped=_live_step.skipped(found, missing_rows, stale_rows, [None] * len(found)),
            flagged=_live_step.flagged(found, kept, faults))

    @property
    def forming(self) -> dict[str, int]:
        """The symbols whose bar is still forming, each with that bar's time
        (epoch milliseconds), in byte order of the names."""
        with self._lock:
            return dict(self._core.forming())

    def _read(self, data: Any, symbol_column: str, skip: bool, isolate: bool = False, unit: str = "ms",
              time_order: str | None = None) -> _intake.Batch:
        """The data as a Batch, read once (a Batch as it is: read already,
        under the same missing-bar policy and with the volume its features
        read). Under isolation the missing values are noted, as a skip notes
        them, for the step to leave their symbols out."""
        if isinstance(data, _intake.Batch):
            if data.skip != skip:
                raise _intake.RefusedValueError(
                    f"the batch was read with missing={'skip' if data.skip else 'refuse'!r}: step it so")
            data.require_volume(self._volume)
            return data
        return _intake.read_batch(data, symbol_column, skip or isolate, time_order=time_order, unit=unit,
                                  volume=self._volume, known=self._known)

    # --- vectors and analyses --------------------------------------------------------

    def vectors(self, *, forming: bool = True) -> StreamVectors:
        """Every symbol's vector (unrounded), ready flag, warm-up, last time and
        step count, in byte order of the names; its frames show the times in
        the type of the last stepped data's time column. A symbol with a bar
        still forming (`step_forming`) shows that bar, flagged in `forming`
        (a symbol whose only bar is forming included); `forming=False`: the
        states stepped alone, as saved."""
        with self._lock:
            n = self._core.size(forming)
            values, warmup, ready, time, steps = _outputs(n, len(self._keys))
            flags = np.zeros(n, dtype=np.bool_)
            names = self._core.vectors(values, ready, warmup, time, steps, flags if forming else None)
            times = self._times
        return _live_step.vectors((names, list(self._keys), values, ready, warmup, time, steps), times, forming=flags)

    def nearest(self, query: str, k: int | None = None, *, symbols: Iterable[str] | None = None,
                fresh_since: Any = None) -> list[Any]:
        """The k nearest ready symbols to `query` (all when k is None), as
        "similar" takes them, unrounded (arrays.nearest with the configured metric
        and normalisation); `symbols` and `fresh_since` as in `anomalies`, the
        query among the symbols compared."""
        metric, normalize, _ = self._config
        return _analyses.nearest(self.vectors(), symbols, query=query, k=k, metric=metric, normalize=normalize,
                                 fresh_since=fresh_since)

    def anomalies(self, *, symbols: Iterable[str] | None = None, fresh_since: Any = None) -> list[Any]:
        """Every ready symbol's distance to its nearest other, as "anomaly" takes
        them, unrounded: among `symbols` alone when given (each one held), and
        among the symbols whose last bar is at or after `fresh_since` (a
        datetime or epoch milliseconds) alone when given."""
        metric, normalize, _ = self._config
        return _analyses.anomalies(self.vectors(), symbols, metric=metric, normalize=normalize,
                                   fresh_since=fresh_since)

    def clusters(self, k: int, *, symbols: Iterable[str] | None = None, fresh_since: Any = None) -> list[Any]:
        """k-means clusters of the ready symbols, as "cluster" takes them, with
        unrounded centroids (the configured seed); `symbols` and `fresh_since`
        as in `anomalies`."""
        metric, normalize, seed = self._config
        return _analyses.clusters(self.vectors(), symbols, k=k, metric=metric, normalize=normalize, seed=seed,
                                  fresh_since=fresh_since)

    # --- split and merge -------------------------------------------------------------

    def split(self, symbols: Iterable[str]) -> Stream:
        """Moves the states of `symbols` out into a new stream (same spec, same
        position), with no replay. A symbol it does not hold is refused
        (`arrays.UnknownSymbolError`, a ValueError), before anything moves."""
        names = _symbol_list(symbols)
        with self._lock, _refusals_of_the_core():
            return Stream._of(_split(self._core, names), self._position, self._universe)

    def merge(self, *others: Stream) -> None:
        """Moves every state of the other streams into this one (they are left
        empty). Their specs must be this one's (but for the symbol lists) and
        no symbol may be held twice: else ValueError, and nothing moves. The
        position stays this stream's."""
        for other in others:
            if not isinstance(other, Stream):
                raise _intake.RefusedTypeError(f"a Stream is expected, not {type(other).__name__}")
        streams = [self, *others]
        with contextlib.ExitStack() as held:
            # Every stream's lock, in one order (two merges the other way round
            # cannot wait on each other), then every pair checked before
            # anything moves.
            for stream in sorted({id(s): s for s in streams}.values(), key=id):
                held.enter_context(stream._lock)
            with _refusals_of_the_core():
                for i, a in enumerate(streams):
                    for b in streams[i + 1:]:
                        a._core.fits(b._core)
            for other in others:
                self._core.merge(other._core)

    # --- saved state -------------------------------------------------------------------

    def to_bytes(self) -> bytes:
        """The snapshot (docs/state.md), the position with it."""
        with self._lock:
            return _snapshot_with(self._core, self._position)

    @classmethod
    def from_bytes(cls, data: bytes, *, universe: bool = False) -> Stream:
        """A stream restored from snapshot bytes (a Revevo's too), its position
        the one saved with them. `universe` as in the constructor (a snapshot
        holds the configured symbols, not whether a stream kept to them)."""
        _universe_wanted(universe)
        core, position = _load(data)
        return cls._of(core, position, _universe(core, universe))

    def save(self, path: PathLike) -> None:
        """Writes the snapshot and the position to `path` atomically, as
        `zorvik_revevo.state.save` does."""
        from zorvik_revevo import state

        state._replace_file(path, self.to_bytes())

    @classmethod
    def load(cls, path: PathLike, *, universe: bool = False) -> Stream:
        """The stream saved at `path` (`universe` as in from_bytes)."""
        _universe_wanted(universe)
        with open(path, "rb") as f:
            return cls.from_bytes(f.read(), universe=universe)

    def __repr__(self) -> str:
        return f"<zorvik_revevo.live.Stream of {len(self)} symbols, {len(self._keys)} features>"


def _outputs(n: int, dim: int) -> tuple[np.ndarray, ...]:
    """The arrays a step of n symbols writes: (last, warmup, ready, time, steps)."""
    return (np.empty((n, dim), dtype=_F64), np.empty(n, dtype=_I64), np.zeros(n, dtype=np.bool_),
            np.empty(n, dtype=_I64), np.empty(n, dtype=_I64))


def _stepped(stepped: list[Any], kept: list[Any], arrays: tuple[np.ndarray, ...]) -> tuple[list[str], tuple]:
    """The names and rows of the symbols a step stepped: a symbol without rows
    was not (a long table's every symbol has rows, unless missing, stale or
    refused ones were dropped)."""
    names = list(stepped[0].names) if len(stepped) == 1 else [s for t in stepped for s in t.names]
    if stepped and (not all(t.rebase for t in stepped) or any(k is not None for k in kept)):
        pick = np.flatnonzero(np.concatenate([np.diff(t.offsets) for t in stepped]))
        if pick.size != len(names):
            return [names[i] for i in pick.tolist()], tuple(a[pick] for a in arrays)
    return names, arrays


def _universe_wanted(universe: Any) -> None:
    if not isinstance(universe, bool):
        raise _intake.RefusedTypeError(f"universe must be True or False, not {type(universe).__name__}")


def _universe(core: Any, wanted: bool) -> frozenset[str] | None:
    """The symbols a stream keeps to (None: any): its spec's, when `wanted`.
    A spec given as a dict without "symbols" holds the faces' stand-in."""
    if not wanted:
        return None
    symbols = core.configured_symbols()
    if symbols == _intake.NO_SYMBOLS:
        raise _intake.RefusedValueError('universe=True needs the configuration\'s "symbols": the symbols it may step')
    return frozenset(symbols)


def _checked_position(value: Any) -> Any:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, bytes, bytearray, memoryview, np.integer)):
        raise _intake.RefusedTypeError(f"a position is None, an int or bytes, not {type(value).__name__}")
    if isinstance(value, (bytes, bytearray, memoryview)):
        value = bytes(value)
        if len(value) > 1 << 20:
            raise _intake.RefusedValueError(f"a position holds at most 1 MiB, not {len(value)} bytes")
        return value
    value = int(value)
    if not 0 <= value <= 2**64 - 1:
        raise _intake.RefusedValueError("a position must be an int from 0 to 2**64 - 1")
    return value


@contextlib.contextmanager
def _refusals_of_the_core() -> Any:
    """The native core's refusal of a call's arguments (a symbol it does not
    hold, a spec that differs) as the face's refusal, of the same text."""
    try:
        yield
    except (TypeError, ValueError) as exc:
        if isinstance(exc, _intake.Refusal):
            raise
        raise _intake.refused(exc) from None


def _symbol_list(symbols: Any) -> list[str]:
    return [str(s) for s in _intake.symbol_list(symbols)]


def _split(core: Any, names: list[str]) -> Any:
    try:
        return core.split(names)
    except KeyError as exc:  # a symbol not held
        raise _intake.unknown_symbol(exc.args[0]) from None


def _snapshot_with(core: Any, position: Any) -> bytes:
    return core.save(position)


def _load(data: Any) -> tuple[Any, Any]:
    return _native._stream_from_snapshot(data)


def _restore(data: bytes) -> Stream:
    return Stream.from_bytes(data)


def split_snapshot(data: bytes, symbols: Iterable[str]) -> tuple[bytes, bytes]:
    """A snapshot's states split in two, with no replay: (the snapshot of
    `symbols`, the snapshot of the rest), each with the position saved."""
    core, position = _load(data)
    with _refusals_of_the_core():
        taken = _split(core, _symbol_list(symbols))
    return _snapshot_with(taken, position), _snapshot_with(core, position)


def merge_snapshots(snapshots: Iterable[bytes], *, position: Any = None) -> bytes:
    """One snapshot of the states of several with disjoint symbols and the same
    spec, with no replay; its position `position` (none by default)."""
    parts = list(snapshots)
    if not parts:
        raise _intake.RefusedValueError("merge_snapshots needs at least one snapshot")
    position = _checked_position(position)
    core, _ = _load(parts[0])
    for data in parts[1:]:
        other = _load(data)[0]
        with _refusals_of_the_core():
            core.merge(other)
    return _snapshot_with(core, position)
