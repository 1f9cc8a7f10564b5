"""The live stream sharded on Ray actors (zorvik_revevo.ray), each shard reading its own
partitions of the log, on a local Ray cluster: its vectors and analyses are one stream's bit for
bit, through every input kind, resharding, a reopened store, shard and driver processes killed at
random points, and producer processes appending while the shards step; every `step` returns every
symbol of its batch or raises; an entry that cannot be applied stops its shard, never passed over."""

import json
import multiprocessing
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

np = pytest.importorskip("numpy")
ray = pytest.importorskip("ray")
zr = pytest.importorskip("zorvik_revevo.ray")

from zorvik_revevo import _log  # noqa: E402
from zorvik_revevo.arrays import UnknownSymbolError  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Ema", "params": [4]},
                     {"kind": "indicator", "name": "Rsi", "params": [3]},
                     {"kind": "indicator", "name": "Atr", "params": [3]},
                     {"kind": "indicator", "name": "Kama", "params": [5, 2, 30]}],
        "symbols": ["BTC"], "metric": "euclid", "normalize": "min_max", "seed": 5}
NAMES = ["BTC", "ETH", "SOL", "ADA", "XRP", "DOT", "Zed", "äx", "日本", "b"] + [f"S{i}" for i in range(30)]
SMALL = {"num_cpus": 0.25}  # four shards on one CPU: the cluster of a 2-core machine places them


@pytest.fixture(scope="module")
def cluster():
    # A cluster of its own, even where another runs on the machine.
    ray.init(address="local", num_cpus=2, include_dashboard=False, log_to_driver=False)
    yield ray.get_runtime_context().gcs_address
    ray.shutdown()


def batches(count, seed=0, names=NAMES, start=0):
    """`count` long batches of bars: in each, a random subset of the symbols, some with two bars,
    every symbol's times growing from batch to batch; rows shuffled across symbols."""
    rng = np.random.default_rng(seed)
    names = np.array(names)
    out = []
    for b in range(start, start + count):
        pick = names[rng.random(len(names)) < 0.8]
        twice = pick[rng.random(len(pick)) < 0.2]
        symbol = np.concatenate([pick, twice])
        time_ = np.concatenate([np.full(len(pick), 10 * b), np.full(len(twice), 10 * b + 5)])
        order = np.lexsort((rng.random(len(symbol)), time_))  # shuffled, each symbol's bars in time order
        symbol, time_ = symbol[order], time_[order]
        close = 100 + rng.normal(0, 2, len(symbol))
        out.append({"symbol": symbol, "time": time_, "open": close + rng.normal(0, 0.3, len(symbol)),
                    "high": close + 1, "low": close - 1, "close": close, "volume": rng.uniform(1, 5, len(symbol))})
    return out


KINDS = ["numpy", "per symbol", "pandas", "pandas indexed by symbol", "pandas timed by its index", "arrow",
         "arrow reader", "polars"]


def as_kind(batch, kind):
    if kind == "numpy":
        return batch
    if kind == "per symbol":
        return {s: {c: v[batch["symbol"] == s] for c, v in batch.items() if c != "symbol"}
                for s in dict.fromkeys(batch["symbol"].tolist())}
    if kind.startswith("pandas"):
        pd = pytest.importorskip("pandas")
        frame = pd.DataFrame(batch)
        if kind == "pandas indexed by symbol":
            return frame.set_index("symbol")
        if kind == "pandas timed by its index":
            return frame.set_index(pd.DatetimeIndex(pd.to_datetime(frame.pop("time"), unit="ms"), name="time"))
        return frame
    if kind.startswith("arrow"):
        pa = pytest.importorskip("pyarrow")
        table = pa.table(batch)
        if kind == "arrow reader":
            return pa.RecordBatchReader.from_batches(table.schema, table.to_batches(max_chunksize=9))
        return table
    return pytest.importorskip("polars").DataFrame(batch)


def same(sharded, one, k=3):
    """The sharded stream's vectors (bits) and analyses against one stream's."""
    got, want = sharded.vectors(), one.vectors()
    assert got.symbols == want.symbols and got.keys == want.keys
    for field in ("values", "ready", "warmup", "time", "steps"):
        assert getattr(got, field).tobytes() == getattr(want, field).tobytes(), field
    assert sharded.anomalies() == one.anomalies()
    assert [(c.centroid.tobytes(), c.members) for c in sharded.clusters(k)] == \
        [(c.centroid.tobytes(), c.members) for c in one.clusters(k)]
    ready = [s for s, r in zip(want.symbols, want.ready) if r]
    if ready:
        query = "ETH" if "ETH" in ready else ready[len(ready) // 2]
        assert sharded.nearest(query, 4) == one.nearest(query, 4)
        some, since = ready[::2], int(np.median(want.time[want.ready]))
        assert sharded.anomalies(symbols=some) == one.anomalies(symbols=some)
        assert sharded.nearest(some[0], 3, symbols=some) == one.nearest(some[0], 3, symbols=some)
        assert sharded.anomalies(fresh_since=since) == one.anomalies(fresh_since=since)
    for name in want.symbols[:: max(1, len(want.symbols) // 7)]:
        assert sharded.symbol_position(name) == one.symbol_position(name)


def stepped_alike(got, want):
    """A step's answer: every symbol of its batch, with one stream's vectors."""
    order = np.argsort(np.array(got.symbols, dtype=object).astype(str))
    worder = np.argsort(np.array(want.symbols, dtype=object).astype(str))
    assert [got.symbols[i] for i in order] == [want.symbols[i] for i in worder]
    assert got.values[order].tobytes() == want.values[worder].tobytes()


def test_shard_codes_are_a_fixed_hash_of_the_utf8_name():
    # blake2b(name, digest_size=8), little-endian, modulo the count: fixed values, so that a
    # change of the hash (which would strand every logged partition's symbols) fails here.
    assert zr.shard_codes(["BTC", "ETH", "äx", ""], 7).tolist() == [4, 2, 0, 5]
    assert zr.shard_codes(["BTC", "ETH", "SOL", "äx"], 1000).tolist() == [965, 812, 231, 701]
    codes = zr.shard_codes([f"S{i}" for i in range(3000)], 3)
    assert np.bincount(codes, minlength=3).min() > 900  # spread evenly
    with pytest.raises(ValueError, match="shards must be an int of at least 1, not 0"):
        zr.shard_codes(["A"], 0)
    with pytest.raises(TypeError, match="symbols must be a list of str, not a str"):
        zr.shard_codes("AB", 2)


def test_sharded_equals_one_stream_through_every_kind_and_resharding(cluster):
    one = Stream(SPEC)
    with zr.ShardedStream(SPEC, 3, actor_options=SMALL, partitions=16) as sharded:
        for b, batch in enumerate(batches(24, seed=1)):
            stepped_alike(sharded.step(as_kind(batch, KINDS[b % len(KINDS)])), one.step(batch))
            if b == 8:
                same(sharded, one)
                sharded.reshard(2)
            elif b == 15:
                sharded.reshard(4)
        assert sharded.shards == 4 and len(sharded) == len(one)
        same(sharded, one)
        whole = sharded.to_stream()
        one.position = whole.position
        assert whole.to_bytes() == one.to_bytes()
        refs = []  # several batches in flight keep their order on every shard
        for batch in batches(6, seed=2, start=30):
            one.step(batch)
            refs += sharded.step(batch, wait=False)
        assert all(isinstance(r, list) for r in ray.get(refs))
        same(sharded, one)


@pytest.mark.parametrize("kind", ["pandas indexed by symbol", "pandas timed by its index", "arrow reader"])
def test_a_restarted_shard_replays_what_the_live_path_read(cluster, tmp_path, kind):
    # Once logged without the frame's index, or as an empty reader; and after a restart a step
    # answered for the other shards alone.
    one = Stream(SPEC)
    sharded = zr.ShardedStream(SPEC, 2, store=tmp_path / "store", actor_options=SMALL, snapshot_every=1000)
    for b, batch in enumerate(batches(10, seed=3)):
        refs = sharded.step(as_kind(batch, kind), wait=False)
        want = one.step(batch)
        if b in (4, 7):
            os.kill(sharded.pids()[b % 2], signal.SIGKILL)  # nothing saved since the start: all replayed
        stepped_alike(zr._joined([r for got in ray.get(refs) for r in got], one.keys), want)
    stepped_alike(sharded.step(as_kind(batches(1, seed=4, start=10)[0], kind)), one.step(batches(1, seed=4,
                                                                                                 start=10)[0]))
    same(sharded, one)
    sharded.close()


def damage_missing(path):
    os.unlink(path)


def damage_torn(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


@pytest.mark.parametrize("damage, text", [
    (damage_missing, r"LogError: partition (\d+), position 3 is missing from the log"),
    (damage_torn, r"LogError: the entry at partition (\d+), position 3 is torn"),
])
def test_an_entry_that_cannot_be_applied_stops_its_shard_there(cluster, tmp_path, damage, text):
    log = zr.BatchLog(tmp_path / "log", spec=SPEC, partitions=4)
    sharded = zr.ShardedStream(SPEC, 2, log=log, store=tmp_path / "store", actor_options=SMALL, snapshot_every=1)
    data = batches(6, seed=6)
    for batch in data[:2]:
        sharded.step(batch)
    for batch in data[2:]:  # a producer's appends, not yet applied
        log.append(batch)
    damage(os.path.join(log.folder, "p00001", f"{3:020d}"))
    with pytest.raises(zr.ShardStopped, match=r"shard 1 stopped at partition 1, position 3: " + text):
        sharded.consume()
    for call in (sharded.vectors, sharded.offsets, lambda: sharded.step(data[0])):
        with pytest.raises(zr.ShardStopped, match="shard 1 stopped at partition 1, position 3"):
            call()
    sharded.close()
    # Reopened (the other shard's snapshot saved as it went): the same stop, never moved past.
    again = zr.ShardedStream(SPEC, 2, store=tmp_path / "store", actor_options=SMALL)
    with pytest.raises(zr.ShardStopped, match="shard 1 stopped at partition 1, position 3"):
        again.consume()
    again.close()
    saved = Stream.load(tmp_path / "store" / "e0-shard1.snap")
    assert zr._offsets_of(saved.position)[1] == 2


def test_refusals(cluster, tmp_path):
    pd = pytest.importorskip("pandas")
    sharded = zr.ShardedStream(SPEC, 2, store=tmp_path / "store", actor_options=SMALL, partitions=8)
    first, second = batches(2, seed=4)
    sharded.step(first)
    ends = sharded.log.ends()
    # A symbol no shard holds: refused as one stream refuses it.
    for call in (lambda: sharded.symbol_position("Q"), lambda: sharded.nearest("Q")):
        with pytest.raises(UnknownSymbolError) as e:
            call()
        assert type(e.value) is UnknownSymbolError and str(e.value) == "unknown symbol: Q"
    # A stale batch: refused before it is logged, naming the symbol one stream names, whatever
    # its partition.
    alone = Stream(SPEC)
    alone.step(first)
    with pytest.raises(ValueError, match=r"column 'time', row 0: time 0 is not after the symbol's last time") as e:
        alone.step(first)
    with pytest.raises(ValueError) as refused:
        sharded.step(first)
    assert str(refused.value) == str(e.value)
    assert sharded.offsets() == sharded.log.ends() == ends
    # A batch that cannot be read is refused before it is logged.
    with pytest.raises(TypeError, match="^the frame has no symbol column 'symbol'$"):
        sharded.step(pd.DataFrame({c: v for c, v in second.items() if c != "symbol"}))
    bad = {**second, "time": second["time"] + 0.5}
    with pytest.raises(TypeError) as stream_refused:
        Stream(SPEC).step(bad)
    with pytest.raises(TypeError) as refused:
        sharded.step(bad)
    assert str(refused.value) == str(stream_refused.value)
    pa = pytest.importorskip("pyarrow")
    table = pa.table(second)

    def broken():  # an error that is no refusal, met while the batch is read
        yield table.to_batches(max_chunksize=10)[0]
        raise RuntimeError("the feed went away")
    with pytest.raises(Exception):  # (the intake names it its own way)
        sharded.step(pa.RecordBatchReader.from_batches(table.schema, broken()))
    assert sharded.log.ends() == sharded.offsets()
    one = Stream(SPEC)  # nothing of the refused batches was stepped
    one.step(first)
    stepped_alike(sharded.step(second), one.step(second))
    same(sharded, one)
    sharded.close()
    with pytest.raises(ValueError, match="the sharded stream is closed"):
        sharded.vectors()
    cases = [
        (dict(shards=0), ValueError, "shards must be an int of at least 1, not 0"),
        (dict(stale="drop"), ValueError, "stale must be 'refuse', 'skip' or 'accept', not 'drop'"),
        (dict(snapshot_every=0), ValueError, "snapshot_every must be an int of at least 1, not 0"),
        (dict(shards=5, partitions=4), ValueError, "5 shards are more than the log's 4 partitions"),
        (dict(snapshot_seconds="1"), ValueError, "snapshot_seconds must be a number of seconds (0 or more) or None, "
                                                 "not '1'"),
        (dict(start_timeout=-1), ValueError, "start_timeout must be a number of seconds above 0, not -1"),
        (dict(initial="state"), TypeError, "initial must be a Stream or its snapshot bytes, not str"),
    ]
    for kwargs, kind, text in cases:
        with pytest.raises(kind) as e:
            zr.ShardedStream(SPEC, **kwargs)
        assert str(e.value) == text


def eight(t, stale=(), nan=()):
    """One bar of each of eight symbols at time `t` (0 for the `stale` ones), a NaN close for `nan`."""
    time_ = np.full(8, t, dtype=np.int64)
    time_[list(stale)] = 0
    close = np.linspace(100, 107, 8)
    close[list(nan)] = np.nan
    return {"symbol": np.array([f"S{i}" for i in range(8)]), "time": time_, "open": close, "high": close + 1,
            "low": close - 1, "close": close, "volume": np.ones(8)}


@pytest.mark.parametrize("stale, nan", [((3,), ()), ((6, 1), ()), ((5,), (2,)), ((2,), (5,))])
def test_a_stale_bar_steps_no_symbol_of_its_batch(cluster, stale, nan):
    # One stale bar among eight symbols over two shards: refused before it is logged, nothing
    # stepped, the text one stream's (with a NaN close as well, the fault one stream names first).
    one = Stream(SPEC)
    with zr.ShardedStream(SPEC, 2, actor_options=SMALL, partitions=8) as sharded:
        one.step(eight(10))
        sharded.step(eight(10))
        ends = sharded.log.ends()
        assert len({p for p, n in ends.items() if n}) > 2  # the batch spans partitions of both shards
        with pytest.raises(ValueError) as want:
            one.step(eight(20, stale, nan))
        with pytest.raises(ValueError) as got:
            sharded.step(eight(20, stale, nan))
        assert str(got.value) == str(want.value) and type(got.value) is type(want.value)
        assert sharded.log.ends() == sharded.offsets() == ends
        same(sharded, one)
        # Checked against the batches in flight before it, not only those answered.
        refs = sharded.step(eight(20), wait=False)
        with pytest.raises(ValueError, match="^S0: column 'time', row 0: time 20 is not after the symbol's last "
                                             "time 20"):
            sharded.step(eight(20))
        ray.get(refs)
        # And against another producer's batch that no call of this one met.
        zr.BatchLog(sharded.log.folder).append(eight(30))
        ends = sharded.log.ends()
        with pytest.raises(ValueError, match="^S0: column 'time', row 0: time 25 is not after the symbol's last "
                                             "time 30"):
            sharded.step(eight(25))
        assert sharded.log.ends() == ends
        # A producer's batch is appended with no state at hand: its stale bar is refused with its
        # own partition's part alone, when the shards meet it, and the other parts stand.
        appended = sharded.log.append(eight(40, stale))
        with pytest.raises(ValueError, match=r"^S\d: column 'time', row 0: time 0 is not after"):
            sharded.reach(appended)
        codes = zr.shard_codes([f"S{i}" for i in range(8)], 8).tolist()
        refused = {codes[i] for i in stale}
        assert sharded.vectors().steps.tolist() == [3 if c in refused else 4 for c in codes]


def test_under_stale_skip_a_batch_steps_as_one_stream_steps_it(cluster):
    # A stale bar is dropped, whatever it holds; a bad value in a kept one refuses the batch.
    one = Stream(SPEC)
    with zr.ShardedStream(SPEC, 2, stale="skip", actor_options=SMALL, partitions=8) as sharded:
        for batch in (eight(10), eight(20, stale=(3, 6), nan=(3,)), eight(20), eight(30, nan=(5,)), eight(40)):
            try:
                want = one.step(batch, stale="skip")
            except ValueError as e:
                with pytest.raises(ValueError) as got:
                    sharded.step(batch)
                assert str(got.value) == str(e)
            else:
                stepped_alike(sharded.step(batch), want)
        same(sharded, one)
        assert sharded.vectors().steps.tolist() == [3] * 8  # S3 and S6 stepped at 20 the second time


class Mirrored:
    """A custom source: the bytes of a log's entry files, passing over `skip` (partition, position)."""

    def __init__(self, folder, skip=None):
        self.folder, self.skip = str(folder), skip
        log = zr.BatchLog(folder)
        self.partitions, self.spec = log.partitions, log.spec

    def ends(self):
        return zr.BatchLog(self.folder).ends()

    def entries(self, partition, after, upto=None):
        for position, _ in zr.BatchLog(self.folder).entries(partition, after, upto):
            if (partition, position) != self.skip:
                with open(os.path.join(self.folder, f"p{partition:05d}", f"{position:020d}"), "rb") as f:
                    yield position, f.read()


def test_shards_read_a_custom_source_and_check_its_positions(cluster, tmp_path):
    ray.cloudpickle.register_pickle_by_value(sys.modules[__name__])  # the shards unpickle Mirrored
    log = zr.BatchLog(tmp_path / "log", spec=SPEC, partitions=4)
    data, one = batches(8, seed=8), Stream(SPEC)
    sharded = zr.ShardedStream(SPEC, 2, log=Mirrored(log.folder), store=tmp_path / "store", actor_options=SMALL,
                               snapshot_every=1)
    for b, batch in enumerate(data[:5]):
        appended = log.append(batch)
        if b == 2:  # restarted from the store, the source unpickled there
            os.kill(sharded.pids()[0], signal.SIGKILL)
        stepped_alike(sharded.reach(appended), one.step(batch))
    same(sharded, one)
    with pytest.raises(TypeError, match="^step appends to a BatchLog, and this sharded stream reads a custom source"):
        sharded.step(data[0])
    with pytest.raises(TypeError, match=r"^the source \(Mirrored\) has no compact\(\)$"):
        sharded.compact()
    sharded.close()
    with pytest.raises(ValueError, match=r"^the store at .* reads a custom source, not '.*log'$"):
        zr.ShardedStream(SPEC, 2, log=log, store=tmp_path / "store", actor_options=SMALL)
    with pytest.raises(TypeError, match="or a source of the log's entries with partitions, spec, entries"):
        zr.ShardedStream(SPEC, 2, log=object(), actor_options=SMALL)
    damaged = Mirrored(log.folder)
    damaged.spec = "{"
    with pytest.raises(ValueError, match="^the custom source's spec cannot be read: Expecting property name"):
        zr.ShardedStream(SPEC, 2, log=damaged, actor_options=SMALL)
    # Reopened with a source that passes over a position: the shard stops there, its offset unmoved.
    gap = log.end(1) + 1
    again = zr.ShardedStream(SPEC, 2, log=Mirrored(log.folder, skip=(1, gap)), store=tmp_path / "store",
                             actor_options=SMALL)
    for batch in data[5:]:
        log.append(batch)
    with pytest.raises(zr.ShardStopped, match=rf"^shard 1 stopped at partition 1, position {gap}: LogError: partition "
                                              rf"1, position {gap + 1} follows {gap - 1}: position {gap} is missing"):
        again.consume()
    again.close()
    assert zr._offsets_of(Stream.load(tmp_path / "store" / "e0-shard1.snap").position)[1] == gap - 1


def test_reaching_a_batch_the_shards_went_past_leaves_the_stream_going(cluster, tmp_path):
    """A producer's batch that `consume()` applied with a later one: its answer is gone, which
    `reach` says, and no shard stopped: the sharded stream goes on."""
    sharded = zr.ShardedStream(SPEC, 2, store=tmp_path / "store", actor_options=SMALL)
    log = zr.BatchLog(tmp_path / "store" / "log")
    data = batches(3)
    passed = log.append(data[0])
    log.append(data[1])
    sharded.consume()
    with pytest.raises(zr.ShardStopped, match="no longer holds the result of partition"):
        sharded.reach(passed)
    one = Stream(SPEC)
    for batch in data[:2]:
        one.step(batch)
    stepped_alike(sharded.step(data[2]), one.step(data[2]))
    same(sharded, one)
    sharded.close()


def test_a_store_is_bound_to_its_spec(cluster, tmp_path):
    zr.ShardedStream(SPEC, 1, store=tmp_path / "store", actor_options=SMALL).close()
    other = {**SPEC, "metric": "cosine", "seed": 6}
    with pytest.raises(ValueError, match=r"^the store at .* was written with another spec: the metric \(\"euclid\" "
                                         r"there, \"cosine\" here\); the seed \(5 there, 6 here\)$"):
        zr.ShardedStream(other, 1, store=tmp_path / "store", actor_options=SMALL)
    with pytest.raises(ValueError, match="was made with another spec: the features"):
        zr.ShardedStream({**SPEC, "features": SPEC["features"][:1]}, 1, log=tmp_path / "store" / "log",
                         store=tmp_path / "other", actor_options=SMALL)


def test_one_driver_opens_a_store_at_a_time(cluster, tmp_path):
    first = zr.ShardedStream(SPEC, 1, store=tmp_path / "store", actor_options=SMALL)
    with pytest.raises(RuntimeError, match=rf"^the store at .* is open in another driver \(process {os.getpid()}\): "
                                           r"close it there first"):
        zr.ShardedStream(SPEC, 2, store=tmp_path / "store", actor_options=SMALL)
    assert first.shards == 1 and first.consume() == {p: 0 for p in range(64)}  # the refused open changed nothing
    first.close()
    zr.ShardedStream(SPEC, 1, store=tmp_path / "store", actor_options=SMALL).close()


def good_store(**change):
    return json.dumps({"format": 1, "spec": _log.spec_text(SPEC), "partitions": 2, "log": "log", "epoch": 0,
                       "owners": [[0, 1]], **change}).encode()


@pytest.mark.parametrize("held", [b"", b"\xff", b"[]", b'{"format": 1}', good_store(spec="{"),
                                  good_store(epoch="0"), good_store(owners=[[0]]), good_store(partitions=True)])
def test_a_damaged_store_json_is_an_error_naming_it(tmp_path, held):
    (tmp_path / "store").mkdir()
    (tmp_path / "store" / "store.json").write_bytes(held)
    with pytest.raises(ValueError, match=r"^the store at .* cannot be read: its store.json is damaged \("):
        zr.ShardedStream(SPEC, 1, store=tmp_path / "store")


def test_more_shards_than_the_cluster_places_is_an_error(cluster):
    with pytest.raises(RuntimeError, match=r"^3 of 3 shards were not placed within 1.5 s: each asks for 64 CPU"):
        zr.ShardedStream(SPEC, 3, actor_options={"num_cpus": 64}, start_timeout=1.5)


def test_starts_from_a_stream_and_reopens_with_another_count(cluster, tmp_path):
    data = batches(20, seed=5)
    history = Stream(SPEC)
    for batch in data[:8]:
        history.step(batch)
    one = history.copy()
    store = tmp_path / "store"
    sharded = zr.ShardedStream(SPEC, 3, store=store, initial=history, actor_options=SMALL, snapshot_every=4)
    for batch in data[8:12]:
        one.step(batch)
        sharded.step(batch)
    sharded.close()
    log = zr.BatchLog(store / "log")
    for batch in data[12:16]:  # logged while no shard ran
        one.step(batch)
        log.append(batch)
    sharded = zr.ShardedStream(SPEC, 2, store=store, actor_options=SMALL)
    assert sharded.shards == 2
    assert sorted(os.listdir(store)) == ["driver.lock", "e1-shard0.snap", "e1-shard1.snap", "log", "store.json"]
    sharded.consume()
    for k, pid in enumerate(sharded.pids()):  # a shard of a resharded store restarts from the store
        os.kill(pid, signal.SIGKILL)
        stepped_alike(sharded.step(data[16 + k]), one.step(data[16 + k]))
    for batch in data[18:]:
        stepped_alike(sharded.step(batch), one.step(batch))
    same(sharded, one)
    assert sharded.compact() > 0
    sharded.save(tmp_path / "whole.snap")
    whole = Stream.load(tmp_path / "whole.snap")
    one.position = whole.position
    assert whole.to_bytes() == one.to_bytes()
    sharded.close()


KILLS = 30


def test_shards_killed_at_random_points_end_as_one_stream(cluster, tmp_path):
    """SIGKILLs shard processes at random moments: batches in flight or not, while snapshots are
    written (one after every entry), right after a reshard and while one runs; Ray restarts
    them, each goes on from its snapshot, every step answers every symbol of its batch, and the
    end is one stream's, bit for bit."""
    names = [f"K{i}" for i in range(2000)] + NAMES
    data = batches(70, seed=9, names=names)
    sharded = zr.ShardedStream(SPEC, 3, store=tmp_path / "store", actor_options=SMALL, snapshot_every=1,
                               partitions=16)
    one = Stream(SPEC)
    rng = random.Random(20261213)
    kills = in_flight = resharding = 0
    b = 0
    while b < len(data):
        pending = []
        for batch in data[b:b + rng.randint(1, 3)]:
            pending.append((sharded.step(batch, wait=False), one.step(batch)))
            b += 1
        if kills < KILLS:
            time.sleep(rng.uniform(0.0, 0.03))
            refs = [r for got, _ in pending for r in got]
            busy = len(ray.wait(refs, num_returns=len(refs), timeout=0)[0]) < len(refs)
            os.kill(rng.choice(sharded.pids()), signal.SIGKILL)
            kills += 1
            in_flight += busy
        for refs, want in pending:
            stepped_alike(zr._joined([r for got in ray.get(refs) for r in got], one.keys), want)
        if b in (20, 21, 22) or b in (45, 46, 47):
            during = []  # a shard killed while the states are gathered (Ray retries the call)

            def kill(pid=rng.choice(sharded.pids())):
                try:
                    os.kill(pid, signal.SIGKILL)
                    during.append(pid)
                except ProcessLookupError:  # stopped by the reshard already
                    pass
            threading.Timer(rng.uniform(0.0, 0.02), kill).start()
            sharded.reshard(2 if b < 40 else 4)
            os.kill(rng.choice(sharded.pids()), signal.SIGKILL)  # right after a reshard
            time.sleep(0.05)
            kills += 1 + len(during)
            resharding += len(during)
    same(sharded, one)
    whole = sharded.to_stream()
    one.position = whole.position
    assert whole.to_bytes() == one.to_bytes()
    sharded.close()
    print(f"{kills} kills ({in_flight} with batches in flight, {resharding} while resharding): the end is one "
          f"stream's")
    assert kills >= 30 and in_flight >= 3


def _producer(folder, names, seed, count):
    log = zr.BatchLog(folder)
    for batch in batches(count, seed=seed, names=names):
        log.append(batch)


def test_producer_processes_append_while_shards_step(cluster, tmp_path):
    """Two producer processes, each with symbols of its own, append while the shards consume and
    are killed: the end is one stream fed each producer's batches."""
    log = zr.BatchLog(tmp_path / "log", spec=SPEC, partitions=16)
    sharded = zr.ShardedStream(SPEC, 3, log=log, store=tmp_path / "store", actor_options=SMALL, snapshot_every=2)
    own = [[f"A{i}" for i in range(300)], [f"B{i}" for i in range(300)]]
    ctx = multiprocessing.get_context("spawn")
    procs = [ctx.Process(target=_producer, args=(log.folder, own[k], 30 + k, 40)) for k in range(2)]
    for p in procs:
        p.start()
    kills = 0
    while any(p.is_alive() for p in procs):
        sharded.consume()
        if kills < 4:
            os.kill(random.choice(sharded.pids()), signal.SIGKILL)
            kills += 1
        time.sleep(0.05)
    for p in procs:
        p.join()
        assert p.exitcode == 0
    sharded.consume()
    one = Stream(SPEC)
    for k in range(2):
        for batch in batches(40, seed=30 + k, names=own[k]):
            one.step(batch)
    got, want = sharded.vectors(), one.vectors()
    assert got.symbols == want.symbols and got.values.tobytes() == want.values.tobytes()
    assert got.steps.tobytes() == want.steps.tobytes()
    sharded.close()


DRIVER = """
import sys, time, ray
sys.path.insert(0, {tests!r})
from test_ray import SPEC, batches
import zorvik_revevo.ray as zr
ray.init(address={address!r}, log_to_driver=False)
sharded = zr.ShardedStream(SPEC, 2, store={store!r}, actor_options={{"num_cpus": 0.25}}, snapshot_every=3,
                           partitions=16)
for b, batch in enumerate(batches(60, seed=11, names={names!r})):
    sharded.step(batch)
    print(b, flush=True)
"""


def test_the_driver_killed_a_service_reopens_and_goes_on(cluster, tmp_path):
    """The recipe of docs/live.md: after the driver's death, open the same store again (the
    shards load their snapshots and read the log on), consume, and go on stepping."""
    names = [f"D{i}" for i in range(400)]
    data = batches(60, seed=11, names=names)
    store = tmp_path / "store"
    code = DRIVER.format(tests=os.path.dirname(__file__), address=cluster, store=str(store), names=names)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    driver = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=env)
    stop = random.Random(5).randint(8, 20)
    for line in driver.stdout:
        if int(line) >= stop:
            break
    driver.send_signal(signal.SIGKILL)
    driver.wait()
    sharded = zr.ShardedStream(SPEC, 2, store=store, actor_options=SMALL)
    sharded.consume()
    # The batches the log holds whole, and the partitions of the one it holds in part.
    ends = sharded.log.ends()
    logged = min(ends.values())
    one = Stream(SPEC)
    for batch in data[:logged]:
        one.step(batch)
    if max(ends.values()) > logged:
        part = data[logged]
        held = [p for p, n in ends.items() if n > logged]
        rows = np.isin(zr.shard_codes(part["symbol"].tolist(), 16), held)
        one.step({c: v[rows] for c, v in part.items()})
        logged += 1
    assert logged >= stop
    for batch in data[logged:]:
        stepped_alike(sharded.step(batch), one.step(batch))
    same(sharded, one)
    sharded.close()
