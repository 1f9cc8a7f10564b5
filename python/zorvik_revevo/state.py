"""A Revevo's whole state as bytes, and saved to a file without losing the last good one.

The bytes are the snapshot format of docs/state.md: a header (format version, engine version,
payload length, checksum), the caller's position in its own source, the saved layout of every
indicator type held, and the configuration with every symbol's full state. ``pickle``,
``copy.copy`` and ``copy.deepcopy`` of a Revevo go through the same format (without a position).
"""

from __future__ import annotations

import errno
import hashlib
import os
import re
import secrets
import stat
from typing import Tuple, Union

try:
    import fcntl
except ImportError:  # pragma: no cover - not a POSIX system: no locks, so no leftovers are removed
    fcntl = None  # type: ignore[assignment]

from zorvik_revevo._zorvik_revevo import Revevo, _from_snapshot, _snapshot
from zorvik_revevo._zorvik_revevo import _TypesChangedError as TypesChangedError

__all__ = ["to_bytes", "from_bytes", "save", "load", "TypesChangedError"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# Where the saver stood in its own source: None, an int from 0 to 2**64-1, or bytes (at most 1 MiB).
Position = Union[None, int, bytes]


def to_bytes(revevo: Revevo, *, position: Position = None) -> bytes:
    """The snapshot of `revevo` (from the thread that owns it), holding `position` with it.

    A position that is not None, an int from 0 to 2**64-1 or bytes of at most 1 MiB raises
    TypeError or ValueError."""
    return _snapshot(revevo, position)


def from_bytes(data: bytes, *, with_position: bool = False) -> Union[Revevo, Tuple[Revevo, Position]]:
    """A Revevo restored from snapshot bytes; it belongs to the calling thread. With
    `with_position=True`, the pair (revevo, position saved with it).

    Bytes that are truncated, corrupted, forged or of an unknown format raise ValueError saying
    what is wrong; a snapshot whose indicator types changed their saved layout since it was
    written raises TypesChangedError (a ValueError) naming them."""
    return _from_snapshot(data, with_position)


def save(revevo: Revevo, path: PathLike, *, position: Position = None) -> None:
    """Writes the snapshot, holding `position`, to `path` atomically.

    The bytes go to a temporary file beside `path`, are flushed to disk and renamed over it (and
    the folder's entry flushed too), so a crash or a kill at any point leaves either the old file
    or the new one, whole, each with the position saved with its state. A bad position raises
    before anything is written."""
    _replace_file(path, _snapshot(revevo, position))


def load(path: PathLike, *, with_position: bool = False) -> Union[Revevo, Tuple[Revevo, Position]]:
    """The Revevo saved at `path`, or with `with_position=True` the pair (revevo, position)
    (ValueError when the file is not a whole snapshot, TypesChangedError as in from_bytes)."""
    with open(path, "rb") as f:
        return _from_snapshot(f.read(), with_position)


def _sync_folder(folder: str) -> None:
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


# --- a file written in place of another ------------------------------------------------------
#
# A save writes ".NAME.<16 hex digits>.tmp" beside the file it replaces (a symbolic link's
# target, when NAME is a link), holds an exclusive flock on it from its creation until it has
# been renamed over NAME, and renames it. A save killed before the rename leaves that file
# behind; the next save to NAME removes such files once it has renamed its own: those named so
# for NAME, regular files, last changed before its own temporary file was made, and locked by
# no one (a lock lives as long as its process, so a running save's file is always locked, but
# for the instant between its creation and its lock). A save whose file was removed in that
# instant finds it gone at the rename (no link left to it) and writes it again. When NAME is too
# long for that name to fit the folder's limit, its place is taken by as much of NAME as fits,
# "~" and 16 hex digits of NAME's hash (see `_stem`).

_TRIES = 3
_TOKEN = re.compile("[0-9a-f]{16}")
_AROUND = len(".") + len(".") + 16 + len(".tmp")  # what a temporary name adds to its stem


def _replace_file(path: PathLike, data: bytes) -> None:
    """Writes `data` to the file at `path` (text or bytes, or a path-like of either) atomically.
    The file keeps the mode of the one it replaces (a new one gets what ``open(path, "wb")``
    gives it); a symbolic link stays a link, and the file it leads to is replaced. A path that
    `open(path, "wb")` refuses is refused with the same error."""
    given = os.fsdecode(path)
    if os.path.basename(given) in ("", ".", ".."):
        _refused_as_open(given)
    real, old = _resolved(given)
    folder, name = os.path.split(real)
    stem = _stem(folder, name)
    for attempt in range(_TRIES):
        fd, tmp = _created(folder, stem, given, old)
        try:
            born = os.fstat(fd).st_mtime_ns
            with open(fd, "wb", closefd=False) as f:
                f.write(data)
            os.fsync(fd)
            try:
                os.replace(tmp, real)
            except FileNotFoundError:
                if os.fstat(fd).st_nlink == 0 and attempt + 1 < _TRIES:
                    continue  # taken for a leftover before it was locked: written again
                raise
        except BaseException:
            _unlink_quietly(tmp)
            raise
        finally:
            os.close(fd)
        break
    _remove_leftovers(folder, stem, tmp, born)
    _sync_folder(folder)


def _refused_as_open(given: str) -> None:
    """Raises what ``open(given, "wb")`` raises for a path that names no file it could write (the
    empty path, one ending in a slash, "." or ".."): the same call, which the system refuses
    (FileNotFoundError, IsADirectoryError, NotADirectoryError) before it creates anything."""
    fd = os.open(given, os.O_WRONLY | os.O_CREAT, 0o666)
    os.close(fd)  # not reached: no file system makes a file of such a path
    raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), given)


def _stem(folder: str, name: str) -> str:
    """What the temporary files for `name` in `folder` are named after: `name` itself, or, when
    that would make them longer than the folder's limit for a name, as much of `name` as fits
    (whole characters), "~" and 16 hex digits of the hash of `name`: the same for every save to
    it, and a name that fits."""
    raw = os.fsencode(name)
    try:
        most = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        most = 255
    if most < 0 or len(raw) + _AROUND <= most:
        return name
    keep = max(0, most - _AROUND - 17)
    while 0 < keep < len(raw) and raw[keep] & 0xC0 == 0x80:  # not within a UTF-8 character
        keep -= 1
    return os.fsdecode(raw[:keep]) + "~" + hashlib.blake2b(raw, digest_size=8).hexdigest()


def _resolved(given: str) -> tuple[str, os.stat_result | None]:
    """The file a save to `given` replaces (where its links lead) and that file's status, or
    None when there is none yet."""
    real = os.path.realpath(given)
    if os.path.islink(real):  # realpath stops at a loop of links
        raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), given)
    try:
        found = os.stat(real)
    except FileNotFoundError:
        return real, None  # a missing folder is refused when the temporary file is made
    except OSError as e:
        e.filename = given  # the error of the path asked for (a name too long, a refused access)
        raise
    if stat.S_ISDIR(found.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), given)
    return real, found


def _created(folder: str, stem: str, given: str, old: os.stat_result | None) -> tuple[int, str]:
    """A new temporary file for the file whose stem (see `_stem`) is `stem` in `folder`, locked,
    with the mode of the file it is to replace. A new file is made with 0o666 for the kernel to
    apply the umask and the folder's default ACL to, as ``open(path, "wb")`` does: nothing reads
    or changes the process's umask."""
    while True:
        tmp = os.path.join(folder, f".{stem}.{secrets.token_hex(8)}.tmp")
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600 if old is not None else 0o666)
        except FileExistsError:
            continue
        except OSError as e:
            e.filename = given  # the error of the path asked for (a missing folder, a refused access)
            raise
        try:
            if not _locked(fd):
                os.close(fd)  # another save is removing it as a leftover: another name
                continue
            if old is not None:
                os.fchmod(fd, stat.S_IMODE(old.st_mode))
        except BaseException:
            os.close(fd)
            _unlink_quietly(tmp)
            raise
        return fd, tmp


def _locked(fd: int) -> bool:
    """Takes the exclusive lock on a new temporary file: false when another process holds it.
    On a file system without locks the file goes unlocked, and no save there removes leftovers."""
    if fcntl is not None:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        except OSError as e:
            if e.errno not in (errno.ENOLCK, errno.EOPNOTSUPP, errno.EINVAL):
                raise
    return True


def _remove_leftovers(folder: str, stem: str, own: str, born: int) -> None:
    """Removes the temporary files for the file whose stem is `stem` that saves killed before
    their rename left in `folder` (see above); anything else stays, and so does whatever cannot
    be checked."""
    if fcntl is None:
        return
    prefix, suffix = f".{stem}.", ".tmp"
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        if not (entry.startswith(prefix) and entry.endswith(suffix)
                and _TOKEN.fullmatch(entry[len(prefix):-len(suffix)])):
            continue
        path = os.path.join(folder, entry)
        if path == own:
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue
        try:
            found = os.fstat(fd)
            if stat.S_ISREG(found.st_mode) and found.st_mtime_ns < born:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)  # BlockingIOError: a running save's
                now = os.stat(path, follow_symlinks=False)
                if (now.st_dev, now.st_ino) == (found.st_dev, found.st_ino):
                    os.unlink(path)
        except OSError:
            pass
        finally:
            os.close(fd)


def _unlink_quietly(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass
