"""A Revevo saved and restored: pickle, copy, the state module and the atomic file save."""

import copy
import errno
import fcntl
import gc
import json
import os
import pathlib
import pickle
import random
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from zorvik_revevo import Revevo, state

SPEC = {
    "features": [
        {"kind": "price", "field": "close"},
        {"kind": "indicator", "name": "Ema", "params": [4]},
        {"kind": "indicator", "name": "Rsi", "params": [3]},
        {"kind": "indicator", "name": "BollingerBands", "params": [4, 2], "field": "lower"},
    ],
    "symbols": ["A", "B", "C"],
}


def bars(p, start, n):
    return [[t, p + t % 5, p + t % 5 + 1, p + t % 5 - 1, p + (t * 7) % 5, 10 + t] for t in range(start, start + n)]


def built():
    r = Revevo(json.dumps(SPEC))
    r.command(json.dumps({"cmd": "build", "data": {"A": bars(100, 0, 30), "B": bars(50, 0, 12), "C": bars(9, 0, 2)}}))
    return r


LATER = [json.dumps({"cmd": "feed", "symbol": s, "candle": {"time": 100 + t, "open": 101, "high": 104,
                                                            "low": 99, "close": 100 + t % 4}})
         for t in range(5) for s in "AB"] + [
    '{"cmd":"vector","symbol":"A"}', '{"cmd":"vector","symbol":"C"}', '{"cmd":"similar","symbol":"A","k":2}',
    '{"cmd":"cluster","k":2}', '{"cmd":"anomaly"}', '{"cmd":"reset"}', '{"cmd":"vector","symbol":"A"}']


@pytest.mark.parametrize("restore", [
    lambda r: pickle.loads(pickle.dumps(r)),
    lambda r: pickle.loads(pickle.dumps(r, protocol=2)),
    copy.copy,
    copy.deepcopy,
    lambda r: state.from_bytes(state.to_bytes(r)),
])
def test_restored_revevo_answers_every_later_command_alike(restore):
    a = built()
    b = restore(a)
    assert type(b) is Revevo and b is not a
    assert state.to_bytes(b) == state.to_bytes(a)
    for c in LATER:
        assert b.command(c) == a.command(c), c


def test_copies_are_independent():
    a = built()
    b = copy.deepcopy(a)
    b.command(LATER[0])
    assert state.to_bytes(a) != state.to_bytes(b)
    a.command(LATER[0])
    assert state.to_bytes(a) == state.to_bytes(b)


def test_bad_snapshots_raise_value_error_saying_why():
    good = state.to_bytes(built())
    cases = [(b"", "not a snapshot"), (good[:-3], "truncated"), (good + b"\0", "bytes after the payload"),
             (good[:8] + b"\x07" + good[9:], "format version 7"),
             (good[:-5] + bytes([good[-5] ^ 1]) + good[-4:], "checksum mismatch")]
    for data, says in cases:
        with pytest.raises(ValueError, match="^snapshot: .*" + says):
            state.from_bytes(data)
    with pytest.raises(TypeError):
        state.to_bytes("not a revevo")


@pytest.mark.parametrize("position", [None, 0, 2**64 - 1, 12345, b"", b"log-7\0\xff", bytearray(b"ba"),
                                      b"x" * 2**20])
def test_position_comes_back_with_the_state(tmp_path, position):
    a = built()
    data = state.to_bytes(a, position=position)
    b, at = state.from_bytes(data, with_position=True)
    assert at == (bytes(position) if isinstance(position, bytearray) else position)
    assert type(at) is (type(None) if position is None else int if isinstance(position, int) else bytes)
    assert state.to_bytes(b) == state.to_bytes(a)
    assert type(state.from_bytes(data)) is Revevo
    state.save(a, tmp_path / "s", position=position)
    assert state.load(tmp_path / "s", with_position=True)[1] == at
    # pickle and copies keep no position
    assert state.from_bytes(state.to_bytes(pickle.loads(pickle.dumps(a))), with_position=True)[1] is None


def test_bad_positions_raise_before_anything_is_written(tmp_path):
    a = built()
    cases = [(-1, ValueError, "0 to 2\\*\\*64-1"), (2**64, ValueError, "0 to 2\\*\\*64-1"),
             ("12", TypeError, "not str"), (True, TypeError, "not bool"), (1.5, TypeError, "not float"),
             ([1], TypeError, "not list"), (b"x" * (2**20 + 1), ValueError, "at most 1 MiB")]
    for position, error, says in cases:
        with pytest.raises(error, match="^position: .*" + says):
            state.to_bytes(a, position=position)
        with pytest.raises(error):
            state.save(a, tmp_path / "s", position=position)
    assert list(tmp_path.iterdir()) == []


def _with_version(data, version):
    """The snapshot with its header's engine version text replaced (the text is outside the checksum)."""
    import struct
    n = struct.unpack_from("<Q", data, 16)[0]
    return data[:16] + struct.pack("<Q", len(version)) + version + data[24 + n:]


def test_snapshots_load_across_engine_versions_and_a_corrupt_version_text_is_refused():
    a = built()
    data = state.to_bytes(a, position=7)
    b, at = state.from_bytes(_with_version(data, b"0.0.1-other"), with_position=True)
    assert at == 7 and state.to_bytes(b, position=7) == data
    with pytest.raises(ValueError, match="^snapshot: an engine version text that is not UTF-8"):
        state.from_bytes(_with_version(data, b"0.1\xff\xfe"))
    assert issubclass(state.TypesChangedError, ValueError)
    assert state.TypesChangedError.__module__ == "zorvik_revevo.state"


def _checksum(p):
    """The payload checksum of docs/state.md."""
    m, k1, k2 = 2**64 - 1, 0x9e3779b185ebca87, 0xc2b2ae3d27d4eb4f
    rotl = lambda x, r: ((x << r) | (x >> (64 - r))) & m  # noqa: E731
    h, i = [k1, k2, k1 ^ k2, len(p)], 0
    while i + 32 <= len(p):
        for lane in range(4):
            w = int.from_bytes(p[i + 8 * lane:i + 8 * lane + 8], "little")
            h[lane] = rotl((h[lane] + w * k2) & m, 31) * k1 & m
        i += 32
    acc = (rotl(h[0], 1) + rotl(h[1], 7) + rotl(h[2], 12) + rotl(h[3], 18)) & m
    for b in p[i:]:
        acc = (acc ^ b) * 0x100000001b3 & m
    acc ^= acc >> 33
    acc = acc * k2 & m
    return acc ^ (acc >> 29)


def _resealed(data, edit):
    """The snapshot with its payload edited in place (a bytearray) and its checksum made right."""
    import struct
    n = struct.unpack_from("<Q", data, 16)[0]
    head, payload = data[:24 + n], bytearray(data[24 + n + 16:])
    edit(payload)
    return head + struct.pack("<QQ", len(payload), _checksum(bytes(payload))) + bytes(payload)


def test_a_changed_type_layout_raises_types_changed_error_naming_it():
    def edit(payload):
        for name in (b"Rsi", b"Ema"):  # each one's fingerprint, just after its name in the layout list
            payload[payload.find(name) + len(name)] ^= 1

    forged = _resealed(state.to_bytes(built()), edit)
    with pytest.raises(state.TypesChangedError, match="^snapshot: saved with another layout of types Ema, Rsi ") as e:
        state.from_bytes(forged)
    assert e.value.types == ["Ema", "Rsi"] and isinstance(e.value, ValueError)


def test_a_stream_steps_up_to_the_most_steps_a_snapshot_holds_and_no_further():
    """A symbol restored 1 step short of 2^53 steps 1 bar, and then no more: its
    every snapshot loads. A refused step changes nothing."""
    np = pytest.importorskip("numpy")
    from zorvik_revevo.live import Stream

    def bars(*times):
        t = np.array(times, dtype=np.int64)
        return {"ZQX": {"time": t, "open": 1.0 + t, "high": 2.0 + t, "low": 0.5 + t, "close": 1.5 + t}}

    s = Stream({"features": SPEC["features"], "symbols": ["ZQX"]})
    s.step(bars(0, 1, 2))

    def edit(payload):  # the step count, just after the name in the symbol's state
        at = payload.rfind(b"ZQX") + 3
        payload[at:at + 8] = (2**53 - 1).to_bytes(8, "little")

    s = Stream.from_bytes(_resealed(s.to_bytes(), edit))
    before = s.to_bytes()
    past = "ZQX: {} after its {} steps would take its step count past 2^53, the most a snapshot holds"
    with pytest.raises(ValueError, match="^" + re.escape(past.format("2 bars", 2**53 - 1)) + "$"):
        s.step(bars(3, 4))
    assert s.to_bytes() == before
    s.step(bars(3))
    assert s.symbol_position("ZQX") == (3, 2**53)
    assert Stream.from_bytes(s.to_bytes()).to_bytes() == s.to_bytes()
    with pytest.raises(ValueError, match="^" + re.escape(past.format("1 bar", 2**53)) + "$"):
        s.step(bars(4))


def test_restored_object_belongs_to_the_restoring_thread():
    data = state.to_bytes(built())
    made, restored, checked = [], threading.Event(), threading.Event()

    def restore_then_drop():
        made.append(state.from_bytes(data))
        restored.set()
        checked.wait()
        made.clear()  # dropped on its own thread

    t = threading.Thread(target=restore_then_drop)
    t.start()
    restored.wait()
    with pytest.raises(BaseException, match="unsendable"):
        made[0].command('{"cmd":"version"}')
    checked.set()
    t.join()
    # and a snapshot is taken only on the owner's thread
    errors = []

    def take():
        try:
            pickle.dumps(built_here)
        except BaseException as e:  # PanicException derives from BaseException
            errors.append(e)
    built_here = built()
    t = threading.Thread(target=take)
    t.start()
    t.join()
    assert errors and "unsendable" in str(errors[0])


def test_save_and_load_a_file(tmp_path):
    a = built()
    path = tmp_path / "live.snap"
    state.save(a, path)
    b = state.load(path)
    for c in LATER:
        assert b.command(c) == a.command(c)
    assert [p.name for p in tmp_path.iterdir()] == ["live.snap"]


def loads_as(path, revevo):
    return state.to_bytes(state.load(path)) == state.to_bytes(revevo)


@pytest.fixture
def umask():
    """Sets the process's umask for one test and gives the old one back."""
    old = os.umask(0o022)
    yield os.umask
    os.umask(old)


def test_save_keeps_the_files_mode_and_gives_a_new_one_what_open_gives(tmp_path, umask):
    a = built()
    for mode in (0o600, 0o640, 0o444, 0o751):
        path = tmp_path / "old.snap"
        path.write_bytes(b"old")
        path.chmod(mode)
        state.save(a, path)
        assert (path.stat().st_mode & 0o7777, loads_as(path, a)) == (mode, True)
    for mask in (0o022, 0o077, 0o027, 0):
        umask(mask)
        with open(tmp_path / f"plain{mask}", "wb"):
            pass
        state.save(a, tmp_path / f"new{mask}.snap")
        got = (tmp_path / f"new{mask}.snap").stat().st_mode & 0o7777
        assert got == (tmp_path / f"plain{mask}").stat().st_mode & 0o7777 == 0o666 & ~mask


def test_save_through_a_link_replaces_its_target_and_keeps_the_link(tmp_path):
    a = built()
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "real.snap"
    target.write_bytes(b"old")
    target.chmod(0o640)
    (tmp_path / "hop").symlink_to("data/real.snap")
    (tmp_path / "live.snap").symlink_to("hop")  # a chain of two links, relative ones
    (tmp_path / "dangling.snap").symlink_to("data/new.snap")
    before = target.stat().st_ino
    state.save(a, tmp_path / "live.snap")
    state.save(a, tmp_path / "dangling.snap")
    assert os.readlink(tmp_path / "live.snap") == "hop" and os.readlink(tmp_path / "hop") == "data/real.snap"
    assert target.stat().st_ino != before  # renamed over, not written into
    assert target.stat().st_mode & 0o777 == 0o640 and loads_as(tmp_path / "live.snap", a)
    assert os.readlink(tmp_path / "dangling.snap") == "data/new.snap" and loads_as(tmp_path / "data/new.snap", a)
    assert sorted(os.listdir(tmp_path / "data")) == ["new.snap", "real.snap"]
    assert sorted(os.listdir(tmp_path)) == ["dangling.snap", "data", "hop", "live.snap"]


class BytesPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("form", [str, os.fsencode, pathlib.Path, lambda p: BytesPath(os.fsencode(p))],
                         ids=["str", "bytes", "Path", "PathLike[bytes]"])
def test_save_and_load_take_every_form_of_path(tmp_path, form):
    a = built()
    for name in ("live.snap", b"snap\xff".decode("utf-8", "surrogateescape")):  # a name that is no UTF-8 too
        path = form(os.path.join(tmp_path, name))
        state.save(a, path)
        state.save(a, path)
        assert state.to_bytes(state.load(path)) == state.to_bytes(a)
    assert sorted(os.listdir(os.fsencode(tmp_path))) == [b"live.snap", b"snap\xff"]


def test_save_errors_keep_their_meaning_and_leave_nothing(tmp_path):
    a = built()
    (tmp_path / "folder").mkdir()
    (tmp_path / "file").write_bytes(b"old")
    (tmp_path / "loop").symlink_to("loop")
    cases = [("missing/live.snap", FileNotFoundError), ("folder", IsADirectoryError),
             ("file/live.snap", NotADirectoryError), ("loop", OSError)]
    for name, kind in cases:
        with pytest.raises(kind) as e:
            state.save(a, tmp_path / name)
        assert e.value.filename == str(tmp_path / name), name
    assert e.value.errno == errno.ELOOP
    assert sorted(os.listdir(tmp_path)) == ["file", "folder", "loop"] and not os.listdir(tmp_path / "folder")
    assert (tmp_path / "file").read_bytes() == b"old"
    with pytest.raises(FileNotFoundError):
        state.load(tmp_path / "missing.snap")


# Paths as open(path, "wb") takes them, under a folder holding "folder" (with
# "inner" in it), "file" and "loop" (a link to itself); "" is the empty path.
LONG = "n" * 255  # the longest name a folder holds
PATHS = ["live.snap", LONG, "é" * 127 + "n", "folder/inner", "n" * 256, "", "new.snap/", "file/", "folder/",
         "folder", "folder/.", "folder/..", "missing/live.snap", "file/live.snap", "loop", "loop/"]


@pytest.mark.parametrize("saver", ["state", "stream"])
@pytest.mark.parametrize("name", PATHS, ids=[p[:12] + f"~{len(p.encode())}" for p in PATHS])
def test_save_takes_and_refuses_a_path_as_open_does_and_leaves_nothing(tmp_path, name, saver):
    """A save to each path succeeds where open(path, "wb") does, else raises
    its error (class, errno, the path as given); what it leaves is what open
    leaves, but for the snapshot in the file open made."""
    a = built()
    if saver == "stream":
        pytest.importorskip("numpy")
        from zorvik_revevo.live import Stream

        a = Stream.from_bytes(state.to_bytes(a))
    save = a.save if saver == "stream" else lambda path: state.save(a, path)
    for side in ("saved", "opened"):
        (tmp_path / side / "folder").mkdir(parents=True)
        (tmp_path / side / "folder" / "inner").write_bytes(b"old")
        (tmp_path / side / "file").write_bytes(b"old")
        (tmp_path / side / "loop").symlink_to("loop")
    outcomes = {}
    for side, call in (("saved", save), ("opened", lambda path: open(path, "wb").close())):
        path = os.path.join(tmp_path, side, name) if name else ""
        try:
            call(path)
            outcomes[side] = None
        except OSError as e:
            outcomes[side] = (type(e), e.errno, e.filename == path)
    assert outcomes["saved"] == outcomes["opened"]
    tree = {side: sorted(str(p.relative_to(tmp_path / side)) for p in (tmp_path / side).rglob("*"))
            for side in ("saved", "opened")}
    assert tree["saved"] == tree["opened"]
    if outcomes["saved"] is None:
        assert loads_as(tmp_path / "saved" / name, built())
    assert (tmp_path / "saved" / "file").read_bytes() == b"old"


def test_a_killed_save_to_a_long_name_leaves_a_file_the_next_save_removes(tmp_path):
    path = tmp_path / LONG
    assert subprocess.run([sys.executable, "-c", KILLED_BEFORE_RENAME, str(path)]).returncode == 9
    (left,) = os.listdir(tmp_path)
    assert left.startswith("." + "n" * 200) and len(left) == 255
    time.sleep(0.05)  # a restart comes later than the file clock's tick after the kill
    state.save(built(), path)
    assert os.listdir(tmp_path) == [LONG] and loads_as(path, built())


KILLED_BEFORE_RENAME = r"""
import json, os, sys
from zorvik_revevo import Revevo, state
os.replace = lambda *args: os._exit(9)
state.save(Revevo(json.dumps({"features": [{"kind": "indicator", "name": "Sma", "params": [2]}],
                              "symbols": ["A"]})), sys.argv[1])
"""


def test_the_next_save_removes_what_a_killed_save_left_and_nothing_else(tmp_path):
    a = built()
    path = tmp_path / "live.snap"
    assert subprocess.run([sys.executable, "-c", KILLED_BEFORE_RENAME, str(path)]).returncode == 9
    (left,) = os.listdir(tmp_path)
    assert re.fullmatch(r"\.live\.snap\.[0-9a-f]{16}\.tmp", left)
    time.sleep(0.05)  # a restart comes later than the file clock's tick after the kill
    token = "0123456789abcdef"
    made = [  # name, what, changed how long before the save began (s), removed
        (f".live.snap.{token}.tmp", "file", 3600, True),  # left by a save
        (f".live.snap.{token[::-1]}.tmp", "file", -3600, False),  # changed after the save began
        (f".live.snap.{token[:8]}.tmp", "file", 3600, False),  # not the save's name
        (f".live.snap.{token.upper()}.tmp", "file", 3600, False),
        (f".other.snap.{token}.tmp", "file", 3600, False),  # another file's
        ("live.snap.bak", "file", 3600, False),
        (f".live.snap.{'1' * 16}.tmp", "folder", 3600, False),
        (f".live.snap.{'2' * 16}.tmp", "link", 3600, False),  # to "target", kept too
        ("target", "file", 3600, False),
        (f".live.snap.{'3' * 16}.tmp", "file", 3600, False),  # locked below: a save still running
    ]
    for name, what, age, _ in made:
        if what == "folder":
            (tmp_path / name).mkdir()
        elif what == "link":
            (tmp_path / name).symlink_to("target")
        else:
            (tmp_path / name).write_bytes(b"left")
            os.utime(tmp_path / name, (time.time() - age,) * 2)
    with open(tmp_path / f".live.snap.{'3' * 16}.tmp", "rb") as running:
        fcntl.flock(running, fcntl.LOCK_EX)
        state.save(a, path)
    assert sorted(os.listdir(tmp_path)) == sorted(["live.snap"] + [n for n, _, _, removed in made if not removed])
    assert loads_as(path, a)


def test_saves_to_one_file_from_many_threads_leave_it_whole_and_alone(tmp_path):
    path = tmp_path / "live.snap"
    errors = []

    def saver(i):
        try:
            r = built()
            r.command(LATER[i])
            for _ in range(25):
                state.save(r, path)
        except BaseException as e:
            errors.append(e)

    gc.collect()  # earlier tests' cycles holding a Revevo are dropped here, on the thread that owns it
    threads = [threading.Thread(target=saver, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and os.listdir(tmp_path) == ["live.snap"]
    state.load(path)


def test_a_save_whose_file_was_taken_for_a_leftover_writes_it_again(tmp_path, monkeypatch):
    a = built()
    path = tmp_path / "live.snap"
    real, calls = os.replace, []

    def taken_once(src, dst):
        calls.append(src)
        if len(calls) == 1:
            os.unlink(src)  # as another save does in the instant before the lock
        return real(src, dst)

    monkeypatch.setattr(os, "replace", taken_once)
    state.save(a, path)
    assert len(calls) == 2 and calls[0] != calls[1] and loads_as(path, a)
    assert os.listdir(tmp_path) == ["live.snap"]


WRITER = r"""
import json, sys
from zorvik_revevo import Revevo, state
r = Revevo(json.dumps({"features": [{"kind": "indicator", "name": "Sma", "params": [50]}],
                       "symbols": ["S%d" % i for i in range(200)]}))
r.command(json.dumps({"cmd": "build", "data": {"S%d" % i: [[t, 1, 2, 0, 1.5, 1] for t in range(60)]
                                               for i in range(200)}}))
t = 1000
print("ready", flush=True)
while True:
    t += 1
    r.command(json.dumps({"cmd": "feed", "symbol": "S0", "candle": {"time": t, "open": 1, "high": 2,
                                                                     "low": 0, "close": 1.5}}))
    state.save(r, sys.argv[1])
"""


def test_a_writer_killed_at_any_point_leaves_a_whole_file(tmp_path):
    path = tmp_path / "live.snap"
    rnd = random.Random(7)
    env = dict(os.environ)
    for _ in range(12):
        p = subprocess.Popen([sys.executable, "-c", WRITER, str(path)], stdout=subprocess.PIPE, env=env)
        assert p.stdout.readline().strip() == b"ready"
        time.sleep(rnd.uniform(0.0, 0.25))
        p.send_signal(signal.SIGKILL)
        p.wait()
        if path.exists():
            r = state.load(path)  # whole, or this raises
            assert "error" not in json.loads(r.command('{"cmd":"vector","symbol":"S0"}'))
    assert path.exists()
    time.sleep(0.05)  # a restart comes later than the file clock's tick after the kill
    state.save(built(), path)  # and whatever the kills left is gone
    assert os.listdir(tmp_path) == ["live.snap"]


def test_arrays_hand_over_the_state_after_the_last_row():
    np = pytest.importorskip("numpy")
    from zorvik_revevo import arrays

    spec = dict(SPEC, features=SPEC["features"] + [{"kind": "indicator", "name": "Psar", "params": [0.02, 0.02, 0.2]}])
    rows = {"A": bars(100, 0, 40), "B": bars(50, 0, 9), "C": bars(9, 0, 1)}
    data = {s: {k: np.array([r[i] for r in b], dtype=np.int64 if i == 0 else np.float64)
                for i, k in enumerate(["time", "open", "high", "low", "close", "volume"])} for s, b in rows.items()}
    streamed = Revevo(json.dumps(spec))
    streamed.command(json.dumps({"cmd": "build", "data": rows}))
    _, live = arrays.last_vectors(spec, data, with_revevo=True)
    _, live_histories = arrays.feature_histories(spec, data, with_revevo=True)
    assert state.to_bytes(live) == state.to_bytes(streamed) == state.to_bytes(live_histories)
    h, one = arrays.feature_history(spec, *(data["A"][k] for k in ["time", "open", "high", "low", "close"]),
                                    data["A"]["volume"], symbol="A", with_revevo=True)
    assert len(h.values) == 40
    assert one.command('{"cmd":"vector","symbol":"A"}') == streamed.command('{"cmd":"vector","symbol":"A"}')
    for c in LATER:
        assert live.command(c) == streamed.command(c), c
    # a symbol without rows has no state
    empty = {"D": {k: v[:0] for k, v in data["A"].items()}}
    _, none = arrays.last_vectors(spec, empty, with_revevo=True)
    assert "unknown symbol" in none.command('{"cmd":"vector","symbol":"D"}')
