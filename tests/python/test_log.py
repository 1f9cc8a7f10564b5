"""The partitioned log of read batches (zorvik_revevo._log), without Ray: what is
logged steps as the caller's data steps, bit for bit, from every input kind; an
entry torn, lost or dropped is an error naming it; several processes append at
once without losing or doubling a batch; nothing that cannot be read is logged."""

import multiprocessing
import os

import pytest

np = pytest.importorskip("numpy")

from zorvik_revevo import _log  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Ema", "params": [3]},
                     {"kind": "indicator", "name": "CumulativeVolumeDelta"},
                     {"kind": "indicator", "name": "Atr", "params": [3]},
                     {"kind": "price", "field": "volume"}],
        "symbols": ["BTC"]}
BARS_SPEC = {**SPEC, "features": [f for f in SPEC["features"] if f.get("name") != "CumulativeVolumeDelta"]}
NAMES = ["BTC", "ETH", "SOL", "äx", "日本", "b"] + [f"S{i}" for i in range(14)]


def long_batch(b, rng, names=NAMES, nan=False):
    """Batch `b`: one or two bars per symbol (times 10b, 10b + 5), rows grouped by symbol,
    0 to 3 trade prints per bar; with `nan`, some closes missing."""
    symbol, time_, prints = [], [], []
    for s in names:
        for k in range(1 + int(rng.random() < 0.3)):
            symbol.append(s)
            time_.append(10 * b + 5 * k)
            prints.append(int(rng.integers(0, 4)))
    n, items = len(symbol), sum(prints)
    close = 100 + rng.normal(0, 2, n)
    if nan:
        close[rng.random(n) < 0.15] = np.nan
    return {"symbol": np.array(symbol), "time": np.array(time_, dtype=np.int64), "open": close + 0.1,
            "high": close + 1, "low": close - 1, "close": close, "volume": rng.uniform(1, 5, n),
            "trades.offsets": np.concatenate([[0], np.cumsum(prints)]).astype(np.int64),
            "trades.price": rng.uniform(90, 110, items), "trades.size": rng.uniform(0.1, 2, items),
            "trades.side": rng.integers(0, 2, items).astype(np.uint8)}


def bars_only(batch):
    return {k: v for k, v in batch.items() if not k.startswith("trades")}


def as_kind(batch, kind):
    """The batch as a caller may give it; the kinds the log once lost are among them."""
    pd = pytest.importorskip("pandas") if kind.startswith("pandas") else None
    if kind == "long numpy":
        return batch
    if kind == "per symbol":
        return {s: {c: v[batch["symbol"] == s] for c, v in bars_only(batch).items() if c != "symbol"}
                for s in dict.fromkeys(batch["symbol"].tolist())}
    if kind == "pandas indexed by symbol":
        return pd.DataFrame(bars_only(batch)).set_index("symbol")
    if kind == "pandas timed by its index":
        frame = pd.DataFrame(bars_only(batch))
        return frame.set_index(pd.DatetimeIndex(pd.to_datetime(frame.pop("time"), unit="ms"), name="time"))
    pa = pytest.importorskip("pyarrow")
    if kind == "arrow reader":
        table = pa.table(bars_only(batch))
        return pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=7))
    return pytest.importorskip("polars").DataFrame(bars_only(batch))


def replayed(log, appended, stream):
    """Steps every entry of an appended batch into `stream`; the symbols stepped."""
    got = []
    for p, pos in appended.positions.items():
        e = log.entry(p, pos)
        assert e.batch == appended.batch and e.parts == sorted(appended.positions)
        got += stream.step(e.read(), **e.options).symbols
    return got


def same_vectors(a, b):
    va, vb = a.vectors(), b.vectors()
    assert va.symbols == vb.symbols
    for f in ("values", "ready", "warmup", "time", "steps"):
        assert getattr(va, f).tobytes() == getattr(vb, f).tobytes(), f


@pytest.mark.parametrize("missing", ["refuse", "skip"])
@pytest.mark.parametrize("kind", ["long numpy", "per symbol", "pandas indexed by symbol", "pandas timed by its index",
                                  "arrow reader", "polars"])
def test_logged_batches_step_as_the_data(tmp_path, kind, missing):
    rng = np.random.default_rng(7)
    spec = SPEC if kind == "long numpy" else BARS_SPEC
    log = _log.BatchLog(tmp_path, spec=spec, partitions=8)
    one, replay = Stream(spec), Stream(spec)
    for b in range(6):
        batch = long_batch(b, rng, nan=missing == "skip")
        if kind != "long numpy":
            batch = bars_only(batch)
        want = one.step(as_kind(batch, kind), missing=missing, stale="refuse")
        appended = log.append(as_kind(batch, kind), missing=missing)
        assert len(appended.positions) > 1  # cut across partitions
        assert sorted(replayed(log, appended, replay)) == sorted(want.symbols)
    same_vectors(one, replay)
    assert one.vectors().steps.sum() > len(NAMES) * 6


def test_cut_keeps_each_symbols_rows_and_prints():
    rng = np.random.default_rng(3)
    batch = long_batch(0, rng)
    read = _log.read(batch, "symbol", "refuse", [])
    parts = _log.cut(read, 5)
    codes = dict(zip(NAMES, _log.Hasher().codes(NAMES, 5).tolist()))
    off = batch["trades.offsets"]
    for p, tables in parts.items():
        (t,) = tables
        assert all(codes[s] == p for s in t.names)
        for i, s in enumerate(t.names):
            rows = np.flatnonzero(batch["symbol"] == s)
            a, b = t.offsets[i], t.offsets[i + 1]
            assert t.columns["close"][a:b].tobytes() == batch["close"][rows].tobytes()
            assert t.order[a:b].tolist() == rows.tolist()
            to = t.columns["trades.offsets"]
            assert t.columns["trades.size"][to[a]:to[b]].tobytes() == \
                batch["trades.size"][off[rows[0]]:off[rows[-1] + 1]].tobytes()
    assert sorted(s for tables in parts.values() for t in tables for s in t.names) == sorted(NAMES)


def test_the_hash_memo_starting_over_in_another_call_loses_no_name(monkeypatch):
    # Another thread's call, past the memo's limit, comes between this call's hashing and its reading.
    hasher = _log.Hasher()
    monkeypatch.setattr(hasher, "_LIMIT", 4)
    real, inner = _log.hashlib.blake2b, []

    def hooked(data, **kwargs):
        if data == b"c" and not inner:
            inner.append(hasher.hashes(["x", "y", "z"]))
        return real(data, **kwargs)
    monkeypatch.setattr(_log.hashlib, "blake2b", hooked)
    want = [int.from_bytes(real(n, digest_size=8).digest(), "little") for n in (b"a", b"b", b"c")]
    assert hasher.hashes(["a", "b", "c"]).tolist() == want and inner


def entry_path(log, p, pos):
    return os.path.join(log.folder, f"p{p:05d}", f"{pos:020d}")


def damage_torn(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 3)


def damage_flipped(path):
    with open(path, "r+b") as f:
        f.seek(-1, 2)
        last = f.read(1)
        f.seek(-1, 2)
        f.write(bytes([last[0] ^ 1]))


@pytest.mark.parametrize("damage, text", [
    (damage_torn, r"the entry at partition \d+, position 2 is torn: \d+ bytes where its head says \d+"),
    (damage_flipped, r"the entry at partition \d+, position 2 is torn: its checksum does not match"),
    (os.unlink, r"partition \d+, position 2 is missing from the log"),
])
def test_a_damaged_entry_is_an_error_naming_it(tmp_path, damage, text):
    rng = np.random.default_rng(1)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    for b in range(3):
        log.append(long_batch(b, rng))
    damage(entry_path(log, 1, 2))
    with pytest.raises(_log.LogError, match=text):
        list(log.entries(1, 0))
    assert len(list(log.entries(0, 0))) == 3  # the other partitions read on
    if damage is os.unlink:
        # A new writer, finding the partition's end by probing, must not fill
        # the gap with its batch (nor log a part of it elsewhere).
        with pytest.raises(_log.LogError, match=text):
            _log.BatchLog(tmp_path).append(long_batch(3, rng))
        assert log.ends() == {p: 3 for p in range(4)}


def forged(entry, change):
    """An entry's bytes with its header changed by `change` and its checksum made to match."""
    import json
    import struct
    import zlib

    body = entry[_log._HEAD.size:]
    (n,) = struct.unpack_from("<I", body, 0)
    head = json.loads(body[4:4 + n])
    arrays = body[4 + n + (-(4 + n) % 8):]
    change(head)
    text = json.dumps(head).encode()
    body = struct.pack("<I", len(text)) + text + bytes(-(4 + len(text)) % 8) + arrays
    return _log._HEAD.pack(_log._MAGIC, len(body), zlib.crc32(body), 0) + body


def retyped(head, table_key, dtype):
    head["arrays"][head["tables"][0][table_key] if table_key != "time" else head["tables"][0]["columns"]["time"]][0] = dtype


@pytest.mark.parametrize("change", [
    lambda h: h["options"].pop("missing"),
    lambda h: h["options"].update(stale="drop"),
    lambda h: h["tables"][0].update(names={"A": 1}),
    lambda h: h["tables"][0].update(columns=[1, 2]),
    lambda h: retyped(h, "offsets", "<f8"),
    lambda h: retyped(h, "time", "<f8"),
    lambda h: h["tables"][0]["columns"].update(nope=0),
], ids=["no missing", "stale drop", "names a dict", "columns a list", "float offsets", "float times", "unknown column"])
def test_a_forged_entry_whose_checksum_matches_is_an_error_naming_it(tmp_path, change):
    """What an entry holds is checked as it is read: stepping it meets no error of its form,
    which a shard would take for the batch's refusal and pass over."""
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=1)
    log.append(long_batch(0, np.random.default_rng(1)))
    with open(entry_path(log, 0, 1), "rb") as f:
        entry = f.read()
    with pytest.raises(_log.LogError, match="^the entry at partition 0, position 1 cannot be read: "):
        _log.decode(forged(entry, change), "the entry at partition 0, position 1")


def test_compact_drops_entries_and_appends_go_on(tmp_path):
    rng = np.random.default_rng(2)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    for b in range(5):
        log.append(long_batch(b, rng))
    orphan = os.path.join(log.folder, "tmp", "left-by-a-killed-writer")
    open(orphan, "wb").close()
    os.utime(orphan, (1, 1))
    for upto in ({0: 3, 1: 6}, {0: 3, 4: 1}):  # past a partition's end, or no partition: nothing dropped
        with pytest.raises(ValueError, match="^partition (1 ends at position 5, before 6|4 is not among the log's 4)$"):
            log.compact(upto)
        assert log.low(0) == 1
    assert log.compact({0: 3, 1: 5}) == 8
    assert not os.path.exists(orphan)
    assert log.low(0) == 4 and log.end(0) == 5 and log.end(1) == 5
    with pytest.raises(_log.LogError, match="partition 0, position 2 was dropped by compact"):
        log.entry(0, 2)
    assert [p for p, _ in log.entries(0, 3)] == [4, 5]
    again = _log.BatchLog(tmp_path)  # a new writer finds each partition's end
    assert again.append(long_batch(5, rng)).positions == {0: 6, 1: 6, 2: 6, 3: 6}
    assert list(log.entries(1, 5))[0][1].batch == list(log.entries(0, 5))[0][1].batch


def test_a_writer_behind_a_compaction_appends_past_it(tmp_path):
    rng = np.random.default_rng(3)
    early = _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    early.append(long_batch(0, rng))  # its next position: 2 in each partition
    log = _log.BatchLog(tmp_path)
    for b in range(1, 4):
        log.append(long_batch(b, rng))
    assert log.compact({p: 4 for p in range(4)}) == 16
    # Position 2 is free again, but below what the consumers read on from.
    assert early.append(long_batch(4, rng)).positions == {p: 5 for p in range(4)}
    assert [p for p, _ in log.entries(0, 4)] == [5]


def test_an_append_never_lists_the_folder(tmp_path, monkeypatch):
    rng = np.random.default_rng(4)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    for b in range(40):
        log.append(long_batch(b, rng))

    def listing(*a):
        raise AssertionError("the folder was listed")
    monkeypatch.setattr(os, "listdir", listing)
    monkeypatch.setattr(os, "scandir", listing)
    assert _log.BatchLog(tmp_path).append(long_batch(40, rng)).positions == {p: 41 for p in range(4)}


def _appender(folder, seed, count, out):
    log = _log.BatchLog(folder)
    rng = np.random.default_rng(seed)
    out.put([(a.batch, a.positions) for a in (log.append(long_batch(b, rng)) for b in range(count))])


def test_several_processes_append_without_loss(tmp_path):
    _log.BatchLog(tmp_path, spec=SPEC, partitions=3)
    ctx = multiprocessing.get_context("spawn")
    out = ctx.Queue()
    procs = [ctx.Process(target=_appender, args=(str(tmp_path), k, 25, out)) for k in range(4)]
    for p in procs:
        p.start()
    got = [x for _ in procs for x in out.get(timeout=120)]
    for p in procs:
        p.join()
    log = _log.BatchLog(tmp_path)
    for p in range(3):
        held = {pos: e.batch for pos, e in log.entries(p, 0)}
        assert sorted(held) == list(range(1, 101))
        assert sorted(held.values()) == sorted(b for b, _ in got)  # every batch once
        assert all(held[pos[p]] == b for b, pos in got)


@pytest.mark.parametrize("who", ["reader", "writer"])
def test_an_entry_linked_between_two_looks_is_not_taken_for_a_lost_one(tmp_path, monkeypatch, who):
    # Another writer links positions 1 and 2 after this one looked at 1 and before it looks at 2.
    rng = np.random.default_rng(9)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=1)
    first = log.append(long_batch(0, rng))
    log.append(long_batch(1, rng))
    behind = _log.BatchLog(tmp_path)
    behind._next[0] = 1
    looked = []

    def absent_at_first_look(real, none):
        def look(path):
            if path == entry_path(log, 0, 1) and not looked:
                looked.append(path)
                return none
            return real(path)
        return look
    if who == "reader":
        monkeypatch.setattr(_log, "_contents", absent_at_first_look(_log._contents, None))
        assert behind.entry(0, 1).batch == first.batch
    else:
        monkeypatch.setattr(os.path, "exists", absent_at_first_look(os.path.exists, False))
        assert behind.append(long_batch(2, rng)).positions == {0: 3}
    assert looked


class Faulty:
    """A custom source: a log's entries (as bytes), with `fault` done at position 3."""

    def __init__(self, log, fault=None):
        self.log, self.fault = log, fault
        self.partitions, self.spec = log.partitions, log.spec

    def ends(self):
        return self.log.ends()

    def entries(self, partition, after, upto=None):
        for position, _ in self.log.entries(partition, after, upto):
            data = open(entry_path(self.log, partition, position), "rb").read()
            if position != 3 or self.fault is None:
                yield position, data
            elif self.fault == "again":
                yield 2, data
            elif self.fault == "gap":
                yield 4, data
            elif self.fault == "pair":
                yield position, data, 0
            elif self.fault == "position":
                yield "3", data
            elif self.fault == "entry":
                yield position, {"close": [1.0]}
            elif self.fault == "torn":
                yield position, data[:-1]
            elif self.fault == "ends":
                return


@pytest.mark.parametrize("fault, text", [
    ("again", "partition 0, position 2 is at or below the last one read, 2: a source's positions grow by one"),
    ("gap", "partition 0, position 4 follows 2: position 3 is missing from the source"),
    ("pair", "partition 0, position 3: the source gave a tuple, not a (position, entry) pair"),
    ("position", "partition 0, position 3: the source gave the position '3'"),
    ("entry", "partition 0, position 3 is no log entry: the source gave a dict"),
    ("torn", "the entry at partition 0, position 3 is torn: "),
    ("ends", "partition 0 ends at 2, before position 4"),
])
def test_a_custom_source_s_positions_are_checked(tmp_path, fault, text):
    rng = np.random.default_rng(4)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=1)
    for b in range(5):
        log.append(long_batch(b, rng))
    assert [n for n, _ in _log.from_source(Faulty(log), 0, 1, 4)] == [2, 3, 4]
    with pytest.raises(_log.LogError) as e:
        list(_log.from_source(Faulty(log, fault), 0, 1, 4))
    assert str(e.value).startswith(text)


def test_what_cannot_be_read_is_never_logged(tmp_path):
    rng = np.random.default_rng(5)
    log = _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    log.append(long_batch(0, rng))
    good = long_batch(1, rng)
    bad = [
        ({k: v for k, v in good.items() if k != "symbol"}, TypeError),
        ({k: v for k, v in good.items() if k != "volume"}, TypeError),  # a feature reads the volume
        ({**good, "close": good["close"][:-1]}, ValueError),
        ({**good, "trades.price": good["trades.price"][:-1]}, ValueError),
        ({**good, "time": good["time"].astype(float) + 0.5}, TypeError),
    ]
    for data, kind in bad:
        one = Stream(SPEC)
        with pytest.raises(kind) as stream_refused:
            one.step(data)
        with pytest.raises(kind) as log_refused:
            log.append(data)
        assert str(log_refused.value) == str(stream_refused.value)
    assert log.ends() == {p: 1 for p in range(4)}
    with pytest.raises(ValueError, match="stale must be 'refuse', 'skip' or 'accept', not 'drop'"):
        log.append(good, stale="drop")


def standing(stream, names):
    """Where each symbol stands in `stream`: the last times and whether each has one."""
    at = [stream.symbol_position(s).time if s in stream else None for s in names]
    return (np.array([t or 0 for t in at], dtype=np.int64), np.array([t is not None for t in at], dtype=np.uint8))


@pytest.mark.parametrize("missing, symbols, times, nan", [
    ("refuse", "AABBC", [20, 30, 20, 5, 1], []),  # B stale
    ("skip", "AABBC", [20, 30, 20, 5, 1], [2]),  # B's first bar missing: its second, stale, named as given
    ("refuse", "ABCC", [20, 20, 4, 4], []),  # C, new, its times not growing
    ("refuse", "ABBC", [5, 20, 25, 7], [2]),  # A stale before B's NaN close: A named, as one stream names it
    ("refuse", "CBBA", [7, 20, 25, 5], [2]),  # B's NaN close before A's stale bar
])
def test_a_stale_bar_is_refused_before_it_is_logged_where_the_states_stand(tmp_path, missing, symbols, times, nan):
    log = _log.BatchLog(tmp_path, spec=BARS_SPEC, partitions=4)
    one = Stream(BARS_SPEC)

    def bars(names, at, nan=()):
        close = np.linspace(100, 101, len(names))
        close[list(nan)] = np.nan
        return {"symbol": np.array(list(names)), "time": np.array(at, dtype=np.int64), "open": close,
                "high": close + 1, "low": close - 1, "close": close, "volume": np.ones(len(names))}
    one.step(bars("AB", [10, 10]))
    data = bars(symbols, times, nan)
    with pytest.raises(ValueError) as want:
        one.step(data, missing=missing)
    batch = _log.read(data, "symbol", missing, log.volume())
    with pytest.raises(ValueError) as got:
        log.append_read(batch, missing=missing, last=standing(one, batch.symbols))
    assert str(got.value) == str(want.value) and type(got.value) is type(want.value)
    assert log.ends() == {p: 0 for p in range(4)}
    if missing == "skip":  # with no state at hand, nothing is stale
        assert sum(log.append_read(batch, missing=missing).positions.values()) > 0


BAR_COLUMNS = ("open", "high", "low", "close", "volume")


@pytest.mark.parametrize("missing, times, nan", [
    ("refuse", [5, 20], [0]),  # the NaN in the stale bar, dropped: logged
    ("refuse", [5, 20], [1]),  # in the kept one: refused
    ("skip", [20, 5, 30], [0]),  # a missing bar, then a stale one: both dropped
])
def test_under_stale_skip_a_stale_bar_is_passed_over_as_the_step_drops_it(tmp_path, missing, times, nan):
    log = _log.BatchLog(tmp_path, spec=BARS_SPEC, partitions=2)
    one = Stream(BARS_SPEC)
    close = np.linspace(100, 101, len(times))
    close[nan] = np.nan
    data = {"symbol": np.array(["A"] * len(times)), "time": np.array(times, dtype=np.int64), "open": close,
            "high": close + 1, "low": close - 1, "close": close, "volume": np.ones(len(times))}
    one.step({"symbol": np.array(["A"]), "time": np.array([10]), **{k: np.ones(1) for k in BAR_COLUMNS}})
    batch = _log.read(data, "symbol", missing, log.volume())
    last = standing(one, batch.symbols)
    try:
        want = one.step(data, missing=missing, stale="skip").steps.tolist()
    except ValueError as e:
        with pytest.raises(ValueError) as got:
            log.append_read(batch, missing=missing, stale="skip", last=last)
        assert str(got.value) == str(e)
    else:
        assert want == [2] and log.append_read(batch, missing=missing, stale="skip", last=last).positions


@pytest.mark.parametrize("held", [b"", b"[]", b"{}", b'{"format": 1, "partitions": 0, "spec": "{}"}',
                                  b'{"format": 1, "partitions": 2, "spec": 1}', b"\xff"])
def test_a_folder_whose_log_json_cannot_be_read_holds_no_log(tmp_path, held):
    (tmp_path / "log.json").write_bytes(held)
    with pytest.raises(_log.LogError, match=r"holds no log \(log.json cannot be read: "):
        _log.BatchLog(tmp_path)


def test_a_log_is_bound_to_its_spec_and_count(tmp_path):
    _log.BatchLog(tmp_path, spec=SPEC, partitions=4)
    other = {**SPEC, "metric": "cosine", "features": SPEC["features"][:2]}
    with pytest.raises(ValueError, match=r"made with another spec: the features \(.*\); the metric \(null there, "
                                         r"\"cosine\" here\)"):
        _log.BatchLog(tmp_path, spec=other)
    with pytest.raises(ValueError, match="has 4 partitions, not 8"):
        _log.BatchLog(tmp_path, partitions=8)
    with pytest.raises(ValueError, match="^partitions must be an int from 1 to 4096, not 4097$"):
        _log.BatchLog(tmp_path / "new", spec=SPEC, partitions=4097)
    with pytest.raises(_log.LogError, match="holds no log"):
        _log.BatchLog(tmp_path / "nothing")
    assert _log.BatchLog(tmp_path, spec={**SPEC, "symbols": ["A"]}).partitions == 4  # the symbol list is no state
