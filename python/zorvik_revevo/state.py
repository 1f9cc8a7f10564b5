"""A Revevo's whole state as bytes, and saved to a file without losing the last good one.

The bytes are the snapshot format of docs/state.md: a header (format version, engine version,
payload length, checksum) and the JSON configuration with every symbol's full state. ``pickle``, ``copy.copy``
and ``copy.deepcopy`` of a Revevo go through the same format.
"""

from __future__ import annotations

import os
import tempfile
from typing import Union

from zorvik_revevo._zorvik_revevo import Revevo, _from_snapshot, _snapshot

__all__ = ["to_bytes", "from_bytes", "save", "load"]

PathLike = Union[str, "os.PathLike[str]"]


def to_bytes(revevo: Revevo) -> bytes:
    """The snapshot of `revevo` (from the thread that owns it)."""
    return _snapshot(revevo)


def from_bytes(data: bytes) -> Revevo:
    """A Revevo restored from snapshot bytes; it belongs to the calling thread.

    Bytes that are truncated, corrupted, forged or from another format or engine version raise
    ValueError saying what is wrong."""
    return _from_snapshot(data)


def save(revevo: Revevo, path: PathLike) -> None:
    """Writes the snapshot to `path` atomically.

    The bytes go to a temporary file beside `path`, are flushed to disk and renamed over it (and
    the folder's entry flushed too), so a crash or a kill at any point leaves either the old file
    or the new one, whole."""
    _write(path, _snapshot(revevo))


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


def load(path: PathLike) -> Revevo:
    """The Revevo saved at `path` (ValueError when the file is not a whole snapshot)."""
    with open(path, "rb") as f:
        return _from_snapshot(f.read())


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
