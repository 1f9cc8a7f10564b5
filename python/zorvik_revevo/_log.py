"""The partitioned log of read batches that sharded streams consume (no Ray
needed here).

What is logged is what the intake read from the caller's data, the tables
the engine steps (symbols, offsets, the catalogue's columns in the engine's
form, the missing-bar masks) and the step's options, never the caller's
object: a replay reads the bytes the live path read.

Partitions. A symbol's partition is the first 8 bytes of the BLAKE2b digest
of its UTF-8 name, little-endian, modulo the log's partition count (fixed
when the log is made, 64 by default: more than any shard count). Whoever
appends a batch cuts it once, by partition (one stable argsort over the
symbols, one take per column), and appends one entry per partition the batch
touches. Every symbol lives in one partition, so the partitions are
independent streams: applied in order each, in any order between them, they
give every symbol the bars one stream fed the batches would have given it.

Layout of a log folder:

    log.json                  {"format": 1, "partitions": P, "spec": <spec text>}
    p<partition>/<position>   one entry (positions from 1, 20 digits)
    p<partition>/low          the first position not dropped by compact()
    tmp/                      entries being written

Positions grow by one within a partition. An entry is written whole to
tmp/ and then linked to its final name (`os.link`, which fails when the
name exists): a reader never sees a part of an entry, and two writers never
take one position (the one that finds it taken tries the next). Each log
object keeps every partition's next position in memory, found the first
time it appends there by probing the folder (a few `stat`s), so an append
costs the same at every length of the log.

Wire form of an entry (little-endian):

    b"ZVLOG\\x00\\x01\\x00"  magic and format
    u64 length of the payload
    u32 zlib.crc32 of the payload, u32 zero
    payload: u32 length of a JSON header, the header, zero bytes to a
             multiple of 8, then every array's bytes (each from a
             multiple of 8)

The header holds the batch's id, the partitions it touched, the options
("missing", "stale"), and per table its symbols, its `rebase` flag, and
each array (offsets, columns, masks, the given rows) as [dtype, count,
offset]. A length or checksum that does not match is a torn entry; an entry
missing below one that exists is a lost one: both are `LogError`s naming the
partition and the position, never passed over.

One batch across partitions. Every entry of a batch carries the batch's id
(16 random bytes, hex) and the sorted list of the partitions it touched; the
appender gets back each partition's position (`Appended`), which is what a
caller waits for to hear every symbol of that batch. A writer killed between
its first and its last link leaves the batch in some partitions only: the
entries written are whole and are applied; the caller that appended never
got its `Appended`.
"""

from __future__ import annotations

import errno
import hashlib
import json
import os
import struct
import time
import zlib
from collections.abc import Iterator, Mapping
from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo import _intake
from zorvik_revevo._intake import Table

PARTITIONS = 64
_MOST = 4096  # partitions: a shard's offsets of all of them stay far within a snapshot's position bytes
_MAGIC = b"ZVLOG\x00\x01\x00"
_HEAD = struct.Struct("<8sQII")
_I64 = np.dtype(np.int64)
_META = "log.json"
_ORPHANED = 3600.0  # seconds after which a file in tmp/ is a killed writer's


class LogError(RuntimeError):
    """A log entry that is torn, lost or dropped, or a log folder that is not one."""


# --- what a batch is once read: all this module takes from the intake ---------------------


Batch = _intake.Batch


def read(data: Any, symbol_column: str, missing: str, volume: list[str]) -> Batch:
    """The caller's data read once, as the engine steps it."""
    return _intake.read_batch(data, symbol_column, _intake.policy(missing), volume=volume)


def batch_of(tables: list[Table], missing: str) -> Batch:
    """Tables the log holds as the batch `Stream.step` steps without reading
    anything again (read under the missing-bar policy `missing`)."""
    return Batch(tables, "numpy", None, _intake.policy(missing))


def check(core: Any, tables: list[Table], last: tuple[np.ndarray, np.ndarray] | None = None,
          stale: str = "refuse") -> None:
    """Refuses, as `Stream.step` refuses them, the tables' columns that a
    step of `core`'s spec would refuse (layout, the columns and feeds the
    features need, prices finite where read, the side feeds' records),
    the missing bars of the skip policy passed over as the step passes
    over them; nothing is stepped. With `last` (per symbol of the tables,
    in order: the time of its last bar, int64, and whether it has one,
    uint8), a bar whose time is not after its symbol's last one as well,
    as a step under stale="refuse" refuses it: the first symbol that
    either refuses is named, as one stream names it. Under stale="skip"
    those bars are passed over instead, as the step drops them."""
    if last is not None and stale == "skip":
        # As Stream.step marks them: a missing bar is no step, passed over.
        flags = [np.zeros(int(t.offsets[-1]), dtype=np.uint8) if m is None else m.astype(np.uint8)
                 for t, m in zip(tables, map(_intake.missing_rows, tables))]
        core.stale([t.native() for t in tables], flags, *last)
        kept = [_intake.kept_rows(t, f.view(np.bool_)) for t, f in zip(tables, flags)]
        last = None
    else:
        kept = [_intake.kept_rows(t) for t in tables]
    try:
        core.check([k.table.native() if k is not None else t.native() for t, k in zip(tables, kept)],
                   *(last if last is not None else ()))
    except (TypeError, ValueError) as exc:
        raise _intake.placed(_intake.refused_checked(exc), *_intake.whose(tables, kept, _intake.refused_at(exc))) from None


Refused = _intake.RefusedValueError
spec_text = _intake.spec_text
_utf8 = _intake.utf8


# --- partitions ------------------------------------------------------------------------------


class Hasher:
    """The symbols' 64-bit hashes, each name hashed once and then looked up."""

    _LIMIT = 1 << 21  # names kept before the memo starts over

    def __init__(self) -> None:
        self._known: dict[str, int] = {}

    def hashes(self, names: list[str]) -> np.ndarray:
        known = self._known
        fresh = [n for n in names if n not in known]
        if len(known) + len(fresh) > self._LIMIT:
            # A new memo, never the old one cleared: a call on another thread
            # may be between filling it and reading it.
            self._known = known = {}
            fresh = list(dict.fromkeys(names))
        _utf8(fresh)
        for name in fresh:
            known[name] = int.from_bytes(hashlib.blake2b(name.encode("utf-8"), digest_size=8).digest(), "little")
        return np.fromiter(map(known.__getitem__, names), dtype=np.uint64, count=len(names))

    def codes(self, names: list[str], count: int) -> np.ndarray:
        return (self.hashes(names) % np.uint64(count)).astype(_I64)


def _rows(t: Table) -> np.ndarray:
    """The row of the caller's data each of a table's rows was read from."""
    if t.order is not None:
        return np.asarray(t.order, dtype=_I64)
    return np.arange(int(t.offsets[-1]), dtype=_I64)


def _wire_table(names: list[str], offsets: np.ndarray, columns: dict[str, np.ndarray], rebase: bool,
                gaps: dict[str, np.ndarray] | None, place: str, order: np.ndarray) -> Table:
    """A table as the log holds it: its time read (epoch milliseconds) stands
    for the time as given, in a refusal's text."""
    return Table(names, offsets, columns, rebase, columns.get("time"), gaps, place, order)


def cut(batch: Batch, partitions: int, hasher: Hasher | None = None) -> dict[int, list[Table]]:
    """The batch's tables cut by partition (`Batch.parts`): each partition's
    symbols with their rows in the order read, every column taken once per
    partition, as the log holds them."""
    names = batch.symbols
    if not names:
        return {}
    # The time as given is not logged: no part takes it.
    bare = batch._replace(tables=[t._replace(time=None) for t in batch.tables])
    parts = bare.parts((hasher or Hasher()).codes(names, partitions), partitions)
    return {p: [_wire_table(t.names, np.asarray(t.offsets, dtype=_I64), t.columns, t.rebase, t.gaps, t.place,
                            _rows(t)) for t in part.tables]
            for p, part in enumerate(parts) if part is not None}


# --- the wire form ---------------------------------------------------------------------------


class Entry(NamedTuple):
    """One partition's part of one batch."""

    batch: str  # the batch's id (hex), carried by each of its entries
    parts: list[int]  # the partitions the batch touched
    options: dict[str, str]  # "missing" and "stale", as the step takes them
    tables: list[Table]

    def read(self) -> Batch:
        return batch_of(self.tables, self.options["missing"])


def encode(entry: Entry) -> bytes:
    arrays: list[np.ndarray] = []
    spans: list[list[Any]] = []
    at = 0

    def put(a: np.ndarray) -> int:
        nonlocal at
        a = np.ascontiguousarray(a)
        if a.ndim != 1 or a.dtype.kind not in "iufb" or a.dtype.byteorder == ">":
            raise Refused(f"a logged column holds one-dimensional numbers, not {a.dtype} "
                                            f"of {a.ndim} dimensions")
        spans.append([a.dtype.str, len(a), at])
        arrays.append(a)
        at += -(-a.nbytes // 8) * 8
        return len(spans) - 1

    tables = []
    for t in entry.tables:
        tables.append({
            "names": list(t.names), "rebase": bool(t.rebase), "place": t.place,
            "offsets": put(np.asarray(t.offsets, dtype=_I64)),
            "columns": {k: put(v) for k, v in t.columns.items()},
            "gaps": None if t.gaps is None else {k: put(v) for k, v in t.gaps.items()},
            "order": put(_rows(t)),
        })
    header = json.dumps({"batch": entry.batch, "parts": entry.parts, "options": entry.options,
                         "tables": tables, "arrays": spans}, ensure_ascii=False).encode("utf-8")
    pad = -(4 + len(header)) % 8
    body = bytearray(4 + len(header) + pad + at)
    struct.pack_into("<I", body, 0, len(header))
    body[4:4 + len(header)] = header
    base = 4 + len(header) + pad
    whole = np.frombuffer(body, dtype=np.uint8)
    for a, (_, _, offset) in zip(arrays, spans):
        whole[base + offset:base + offset + a.nbytes] = a.view(np.uint8)
    return _HEAD.pack(_MAGIC, len(body), zlib.crc32(body), 0) + bytes(body)


_DTYPES: dict[str, np.dtype] = {}


def _dtype(text: str) -> np.dtype:
    got = _DTYPES.get(text)
    if got is None:
        got = np.dtype(text)
        if got.kind not in "iufb" or got.ndim or got.byteorder == ">":  # the dtypes encode() writes
            raise ValueError(f"dtype {text!r}")
        _DTYPES[text] = got
    return got


def decode(data: bytes, where: str = "the entry") -> Entry:
    """An entry's bytes read back (LogError naming `where` when they are not
    a whole entry)."""
    if len(data) < _HEAD.size:
        raise LogError(f"{where} is torn: {len(data)} bytes")
    magic, length, crc, _ = _HEAD.unpack_from(data)
    if magic != _MAGIC:
        raise LogError(f"{where} is not a log entry")
    if length != len(data) - _HEAD.size:
        raise LogError(f"{where} is torn: {len(data) - _HEAD.size} bytes where its head says {length}")
    body = memoryview(bytearray(data[_HEAD.size:]))
    if zlib.crc32(body) != crc:
        raise LogError(f"{where} is torn: its checksum does not match")
    try:
        (n,) = struct.unpack_from("<I", body, 0)
        head = json.loads(bytes(body[4:4 + n]).decode("utf-8"))
        base = 4 + n + (-(4 + n) % 8)
        arrays = [np.frombuffer(body, dtype=_dtype(d), count=c, offset=base + o) for d, c, o in head["arrays"]]
        tables = []
        for t in head["tables"]:
            columns = {k: _held(arrays[i], k) for k, i in t["columns"].items()}
            gaps = None if t["gaps"] is None else {k: _held(arrays[i], "") for k, i in t["gaps"].items()}
            names = t["names"]
            if not (isinstance(names, list) and all(isinstance(x, str) for x in names) and
                    isinstance(t["rebase"], bool) and isinstance(t["place"], str)):
                raise ValueError("a table's names, rebase or place")
            tables.append(_wire_table(names, _held(arrays[t["offsets"]], "offsets"), columns, t["rebase"], gaps,
                                      t["place"], _held(arrays[t["order"]], "offsets")))
        options = dict(head["options"])
        _intake.policy(options["missing"])
        _intake.stale_policy(options["stale"])
        return Entry(str(head["batch"]), [int(p) for p in head["parts"]], options, tables)
    except (ValueError, KeyError, TypeError, IndexError, AttributeError, struct.error) as exc:
        # (A forged entry whose checksum matches: what it holds is checked here,
        # so that stepping it meets no error of its form, which would pass for a refusal.)
        raise LogError(f"{where} cannot be read: {exc}") from None


def _held(a: np.ndarray, name: str) -> np.ndarray:
    """An array of an entry, checked to be of its column's dtype (`name`
    a catalogue column; "offsets" for int64 offsets or rows; "" for a mask)."""
    c = _CATALOGUE.get(name) if name not in ("offsets", "") else None
    want = "int64" if name == "offsets" else "uint8" if name == "" else c.dtype if c is not None else None
    if want is None or a.dtype.str not in _HELD[want]:
        raise ValueError(f"column {name!r} held as {a.dtype}")
    return a


_HELD = {"float64": ("<f8",), "int64": ("<i8",), "uint8": ("|u1", "|b1")}
_CATALOGUE = {c.name: c for c in _intake.COLUMNS}


# --- the log -----------------------------------------------------------------------------------


class Appended(NamedTuple):
    """Where a batch went: its id and each touched partition's position."""

    batch: str
    positions: dict[int, int]


def _position_name(position: int) -> str:
    return f"{position:020d}"


class BatchLog:
    """A partitioned, append-only log of read batches in a folder (see the
    module's text for its layout). `BatchLog(folder, spec=..., partitions=64)`
    makes one (or opens it, checking that it was made with that spec and
    count); `BatchLog(folder)` opens one. It pickles as its folder: any
    process may open it, and several may append at once."""

    def __init__(self, folder: Any, *, spec: Any = None, partitions: int | None = None) -> None:
        self.folder = os.fspath(folder)
        meta = os.path.join(self.folder, _META)
        if not os.path.exists(meta):
            if spec is None:
                raise LogError(f"{self.folder!r} holds no log (no {_META}); give the configuration to make one")
            count = PARTITIONS if partitions is None else partitions
            if isinstance(count, bool) or not isinstance(count, (int, np.integer)) or not 1 <= count <= _MOST:
                raise ValueError(f"partitions must be an int from 1 to {_MOST}, not {count!r}")
            os.makedirs(os.path.join(self.folder, "tmp"), exist_ok=True)
            text = json.dumps({"format": 1, "partitions": int(count), "spec": spec_text(spec)})
            _publish(os.path.join(self.folder, "tmp"), meta, text.encode("utf-8"))  # the first maker wins
        try:
            with open(meta, "rb") as f:
                held = json.loads(f.read().decode("utf-8"))
            count, text = held["partitions"], held["spec"]
            if isinstance(count, bool) or not isinstance(count, int) or not 1 <= count <= _MOST or \
                    not isinstance(text, str):
                raise ValueError("its partition count or spec")
        except (ValueError, KeyError, TypeError) as exc:
            raise LogError(f"{self.folder!r} holds no log ({_META} cannot be read: {exc})") from None
        self.partitions: int = count
        self.spec: str = text
        if spec is not None:
            differ = spec_difference(self.spec, spec)
            if differ:
                raise ValueError(f"the log at {self.folder!r} was made with another spec: {differ}")
        if partitions is not None and partitions != self.partitions:
            raise ValueError(f"the log at {self.folder!r} has {self.partitions} partitions, not {partitions}")
        self._next: dict[int, int] = {}
        self._hasher = Hasher()
        self._volume: list[str] | None = None
        self._probe: Any = None

    def __reduce__(self) -> tuple[Any, ...]:
        return (BatchLog, (self.folder,))

    def __repr__(self) -> str:
        return f"<zorvik_revevo BatchLog at {self.folder!r}, {self.partitions} partitions>"

    # --- where things are ----------------------------------------------------------------

    def _dir(self, partition: int) -> str:
        return os.path.join(self.folder, f"p{partition:05d}")

    def _path(self, partition: int, position: int) -> str:
        return os.path.join(self._dir(partition), _position_name(position))

    def low(self, partition: int) -> int:
        """The partition's first position not dropped by `compact`."""
        try:
            with open(os.path.join(self._dir(partition), "low"), "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return 1
        if not text.isdigit():
            raise LogError(f"partition {partition}'s low position cannot be read: {text[:20]!r}")
        return int(text)

    def end(self, partition: int) -> int:
        """The partition's last position (0 for none): its first missing
        position from the low one on, found by doubling and halving."""
        lo = max(self.low(partition), self._next.get(partition, 1))
        exists = lambda p: os.path.exists(self._path(partition, p))  # noqa: E731
        if not exists(lo):
            return lo - 1
        step = 1
        while exists(lo + step):
            lo, step = lo + step, step * 2
        hi = lo + step  # lo exists, hi does not
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if exists(mid) else (lo, mid)
        return lo

    def ends(self) -> dict[int, int]:
        """Every partition's last position."""
        return {p: self.end(p) for p in range(self.partitions)}

    # --- appending ---------------------------------------------------------------------------

    def volume(self) -> list[str]:
        if self._volume is None:
            self._volume = list(_intake.read_spec(self.spec, keys=False).volume)
        return self._volume

    def append(self, data: Any, *, symbol_column: str = "symbol", missing: str = "refuse",
               stale: str = "refuse") -> Appended:
        """Reads `data` (what `Stream.step` takes) once, as the log's spec
        reads it, and appends it: refused before anything is written when
        it cannot be read."""
        from zorvik_revevo import live

        _intake.stale_policy(stale)
        return self.append_read(read(data, symbol_column, missing, self.volume()), missing=missing, stale=stale)

    def append_read(self, batch: Batch, *, missing: str = "refuse", stale: str = "refuse",
                    last: tuple[np.ndarray, np.ndarray] | None = None) -> Appended:
        """Appends a batch read already (see `read`); with `last`, where its
        symbols stand (see `check`), refused too when a bar is stale (under
        stale="refuse"), or checked without its stale bars (under "skip")."""
        self._checked(batch, last, stale)
        parts = cut(batch, self.partitions, self._hasher)
        batch_id = os.urandom(16).hex()
        touched = sorted(parts)
        options = {"missing": missing, "stale": stale}
        blobs = {p: encode(Entry(batch_id, touched, options, parts[p])) for p in touched}
        # A lost entry where a part would go refuses the batch before any part is linked.
        first = {p: self._free(p) for p in touched}
        return Appended(batch_id, {p: self._append(p, blobs[p], first[p]) for p in touched})

    def _checked(self, batch: Batch, last: tuple[np.ndarray, np.ndarray] | None = None,
                 stale: str = "refuse") -> None:
        """The batch checked as the engine checks it before a step: a batch
        it would refuse whatever the states (or, with `last`, with its
        symbols standing there) is never logged."""
        from zorvik_revevo import _zorvik_revevo as native

        if self._probe is None:
            self._probe = native._StreamCore(self.spec)
        check(self._probe, batch.tables, last, stale)

    def _free(self, partition: int) -> int:
        """The writer's next position in a partition, where a link may go.
        A writer links a position only once the one before it exists: a free
        position below the partition's low one was dropped by compact() (the
        writer moves past it: an entry there would never be read), and a
        free one whose next exists was lost (refused: an append must not
        fill it with another batch)."""
        if partition not in self._next:
            os.makedirs(self._dir(partition), exist_ok=True)
            self._next[partition] = self.end(partition) + 1
        position = self._next[partition]
        if os.path.exists(self._path(partition, position)):
            return position  # taken: the link fails and the writer tries the next
        low = self.low(partition)  # read after: compact() writes it before it drops entries
        if position < low:
            self._next[partition] = position = max(low, self.end(partition) + 1)
        if os.path.exists(self._path(partition, position + 1)):
            # The next is linked only once this one exists: another writer's
            # since the first look (taken), else lost.
            if os.path.exists(self._path(partition, position)):
                return position
            if position < self.low(partition):  # dropped by a compact() meanwhile
                return self._free(partition)
            raise LogError(f"partition {partition}, position {position} is missing from the log {self.folder!r}")
        return position

    def _append(self, partition: int, blob: bytes, position: int) -> int:
        """Links `blob` at `position` (as `_free` gave it) or, when another
        writer took that one, at the next free one."""
        tmp = _written(os.path.join(self.folder, "tmp"), blob)
        try:
            while True:
                try:
                    os.link(tmp, self._path(partition, position))
                except FileExistsError:
                    self._next[partition] = position + 1
                    position = self._free(partition)
                    continue
                self._next[partition] = position + 1
                return position
        finally:
            os.unlink(tmp)

    # --- reading -------------------------------------------------------------------------------

    def entry(self, partition: int, position: int) -> Entry | None:
        """The entry at a position; None when it is past the partition's end
        (LogError when it is torn, lost or dropped)."""
        where = f"partition {partition}, position {position}"
        path = self._path(partition, position)
        data = _contents(path)
        if data is None:
            self._not_dropped(partition, position, where)
            if not os.path.exists(self._path(partition, position + 1)):
                return None
            # The next is linked only once this one exists: a writer's since
            # the first look, else lost.
            data = _contents(path)
            if data is None:
                self._not_dropped(partition, position, where)
                raise LogError(f"{where} is missing from the log {self.folder!r}")
        return decode(data, f"the entry at {where}")

    def _not_dropped(self, partition: int, position: int, where: str) -> None:
        """LogError when the position is below the partition's low one."""
        low = self.low(partition)
        if position < low:
            raise LogError(f"{where} was dropped by compact() (the partition starts at {low})")

    def entries(self, partition: int, after: int, upto: int | None = None) -> Iterator[tuple[int, Entry]]:
        """The entries after position `after` (to `upto` at most), in order."""
        position = after + 1
        while upto is None or position <= upto:
            got = self.entry(partition, position)
            if got is None:
                if upto is not None:
                    raise LogError(f"partition {partition} ends at {position - 1}, before position {upto}")
                return
            yield position, got
            position += 1

    # --- retention -------------------------------------------------------------------------------

    def compact(self, upto: Mapping[int, int]) -> int:
        """Drops every entry at or below `upto[partition]` (the positions every
        consumer has saved), and the files a writer killed mid-append left in
        tmp/ an hour ago or more; the count of entries dropped."""
        tmp = os.path.join(self.folder, "tmp")
        for name in os.listdir(tmp) if os.path.isdir(tmp) else ():
            try:
                if time.time() - os.stat(os.path.join(tmp, name)).st_mtime > _ORPHANED:
                    os.unlink(os.path.join(tmp, name))
            except FileNotFoundError:
                pass
        for partition, last in upto.items():  # every partition checked before anything is dropped
            if not 0 <= partition < self.partitions:
                raise ValueError(f"partition {partition} is not among the log's {self.partitions}")
            if last > self.end(partition):
                # Past the end, the positions dropped would be the next batches'.
                raise ValueError(f"partition {partition} ends at position {self.end(partition)}, before {last}")
        dropped = 0
        for partition, last in upto.items():
            low = self.low(partition)
            if last < low:
                continue
            os.makedirs(self._dir(partition), exist_ok=True)
            from zorvik_revevo import state

            state._replace_file(os.path.join(self._dir(partition), "low"), str(last + 1).encode("ascii"))
            for position in range(low, last + 1):
                try:
                    os.unlink(self._path(partition, position))
                    dropped += 1
                except FileNotFoundError:
                    pass
        return dropped


# --- a source of entries ---------------------------------------------------------------------
#
# What a shard reads: a `BatchLog`, or a custom source of the entries, an
# object with the log's read members: `partitions` (an int from 1 to 4096,
# fixed), `spec` (the configuration its entries were read under),
# `entries(partition, after, upto=None)` (the (position, entry) pairs after
# position `after`, in order, to `upto` at most) and `ends()` (each
# partition's last position). An entry is an `Entry` as a BatchLog gives it,
# or the bytes of one as a log's entry file holds them. A source may also
# have `compact(upto)`.

_SOURCE_MEMBERS = ("partitions", "spec", "entries", "ends")


def source_lacks(source: Any) -> list[str]:
    """The read members a custom source lacks (none for a source)."""
    return [m for m in _SOURCE_MEMBERS if not hasattr(source, m)]


def checked_partitions(source: Any) -> int:
    count = getattr(source, "partitions", None)
    if isinstance(count, bool) or not isinstance(count, (int, np.integer)) or not 1 <= count <= _MOST:
        raise ValueError(f"a source's partitions must be an int from 1 to {_MOST}, not {count!r}")
    return int(count)


def from_source(source: Any, partition: int, after: int, upto: int | None = None) -> Iterator[tuple[int, Entry]]:
    """The entries a source gives after position `after` (to `upto` at
    most), each checked to be at the position after the last: a position
    given again (at or below the last), past a gap, or not given at all is a
    LogError naming the partition and the position, never passed over."""
    given = iter(source.entries(partition, after, upto))
    last = after
    while upto is None or last < upto:
        got = next(given, None)
        if got is None:
            if upto is not None:
                raise LogError(f"partition {partition} ends at {last}, before position {upto}")
            return
        if not isinstance(got, tuple) or len(got) != 2:
            raise LogError(f"partition {partition}, position {last + 1}: the source gave a "
                           f"{type(got).__name__}, not a (position, entry) pair")
        position, entry = got
        if isinstance(position, bool) or not isinstance(position, (int, np.integer)):
            raise LogError(f"partition {partition}, position {last + 1}: the source gave the position {position!r}")
        position = int(position)
        if position <= last:
            raise LogError(f"partition {partition}, position {position} is at or below the last one read, {last}: "
                           f"a source's positions grow by one")
        if position > last + 1:
            skipped = f"position {last + 1} is" if position == last + 2 else f"positions {last + 1} to {position - 1} are"
            raise LogError(f"partition {partition}, position {position} follows {last}: {skipped} missing from the "
                           f"source")
        where = f"partition {partition}, position {position}"
        if isinstance(entry, (bytes, bytearray, memoryview)):
            entry = decode(bytes(entry), f"the entry at {where}")
        elif not isinstance(entry, Entry):
            raise LogError(f"{where} is no log entry: the source gave a {type(entry).__name__}")
        yield position, entry
        last = position


def _contents(path: str) -> bytes | None:
    """A file's bytes; None when there is no such file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def _written(folder: str, data: bytes) -> str:
    """`data` in a new file of its own in `folder`; its path."""
    os.makedirs(folder, exist_ok=True)
    while True:
        path = os.path.join(folder, os.urandom(8).hex())
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            continue
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        finally:
            os.close(fd)
        return path


def _publish(tmp_folder: str, path: str, data: bytes) -> bool:
    """Links a whole file with `data` to `path` unless it exists; whether it did."""
    tmp = _written(tmp_folder, data)
    try:
        os.link(tmp, path)
        return True
    except OSError as exc:
        if exc.errno != errno.EEXIST:
            raise
        return False
    finally:
        os.unlink(tmp)


# --- a spec's identity -----------------------------------------------------------------------


_WHAT = {"features": "the features", "metric": "the metric", "normalize": "the normalisation", "seed": "the seed"}


def spec_difference(held: Any, given: Any) -> str:
    """What differs between two specs in what a stream's states depend on
    (features, metric, normalisation, seed), as text; "" when nothing does."""
    a, b = json.loads(spec_text(held)), json.loads(spec_text(given))
    out = []
    for key, what in _WHAT.items():
        if a.get(key) != b.get(key):
            out.append(f"{what} ({json.dumps(a.get(key))} there, {json.dumps(b.get(key))} here)")
    return "; ".join(out)
