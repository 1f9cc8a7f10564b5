"""A Revevo's whole state as bytes, and saved to a file without losing the last good one.

The bytes are the snapshot format of docs/state.md: a header (format version, engine version,
payload length, checksum), the caller's position in its own source, the saved layout of every
indicator type held, and the configuration with every symbol's full state. ``pickle``,
``copy.copy`` and ``copy.deepcopy`` of a Revevo go through the same format (without a position).
"""

from __future__ import annotations

import os
import tempfile
from typing import Tuple, Union

from zorvik_revevo._zorvik_revevo import Revevo, _from_snapshot, _snapshot
from zorvik_revevo._zorvik_revevo import _TypesChangedError as TypesChangedError

__all__ = ["to_bytes", "from_bytes", "save", "load", "TypesChangedError"]

PathLike = Union[str, "os.PathLike[str]"]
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
    _write(path, _snapshot(revevo, position))


def _write(path: PathLike, data: bytes) -> None:
    """Writes `data` to `path` atomically (see save)."""
    target = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(target))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    _sync_folder(folder)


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
