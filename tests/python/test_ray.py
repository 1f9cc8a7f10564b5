"""The live stream sharded on Ray actors (zorvik_revevo.ray), on a local Ray cluster: its vectors
and analyses are one stream's bit for bit, through every input kind, resharding, a reopened
store, and shard processes killed at random points, mid-batch included."""

import os
import random
import signal
import time

import pytest

np = pytest.importorskip("numpy")
ray = pytest.importorskip("ray")
zr = pytest.importorskip("zorvik_revevo.ray")

from zorvik_revevo.live import Stream  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Ema", "params": [4]},
                     {"kind": "indicator", "name": "Rsi", "params": [3]},
                     {"kind": "indicator", "name": "Atr", "params": [3]},
                     {"kind": "indicator", "name": "Kama", "params": [5, 2, 30]}],
        "symbols": ["BTC"], "metric": "euclid", "normalize": "min_max", "seed": 5}
NAMES = ["BTC", "ETH", "SOL", "ADA", "XRP", "DOT", "Zed", "äx", "日本", "b"] + [f"S{i}" for i in range(30)]


@pytest.fixture(scope="module")
def cluster():
    ray.init(num_cpus=4, include_dashboard=False, log_to_driver=False)
    yield
    ray.shutdown()


def batches(count, seed=0, names=NAMES):
    """`count` long batches of bars: in each, a random subset of the symbols, some with two bars,
    every symbol's times growing from batch to batch; rows shuffled across symbols."""
    rng = np.random.default_rng(seed)
    names = np.array(names)
    out = []
    for b in range(count):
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


def as_kind(batch, kind):
    if kind == "numpy":
        return batch
    if kind == "per symbol":
        return {s: {c: v[batch["symbol"] == s] for c, v in batch.items() if c != "symbol"}
                for s in dict.fromkeys(batch["symbol"].tolist())}
    if kind == "pandas":
        return pytest.importorskip("pandas").DataFrame(batch)
    if kind == "arrow":
        return pytest.importorskip("pyarrow").table(batch)
    return pytest.importorskip("polars").DataFrame(batch)


def same(sharded, one, k=3):
    """The sharded stream's vectors (bits) and analyses against one stream's; the checks made."""
    got, want = sharded.vectors(), one.vectors()
    assert got.symbols == want.symbols and got.keys == want.keys
    for field in ("values", "ready", "warmup", "time", "steps"):
        assert getattr(got, field).tobytes() == getattr(want, field).tobytes(), field
    assert sharded.anomalies() == one.anomalies()
    assert [(c.centroid.tobytes(), c.members) for c in sharded.clusters(k)] == \
        [(c.centroid.tobytes(), c.members) for c in one.clusters(k)]
    assert sharded.nearest("ETH", 4) == one.nearest("ETH", 4)
    assert sharded.symbol_position("äx") == one.symbol_position("äx")
    return 5


def test_shard_codes_are_a_fixed_hash_of_the_utf8_name():
    # blake2b(name, digest_size=8), little-endian, modulo the count: fixed values, so that a
    # change of the hash (which would strand every saved shard's symbols) fails here.
    assert zr.shard_codes(["BTC", "ETH", "äx", ""], 7).tolist() == [4, 2, 0, 5]
    assert zr.shard_codes(["BTC", "ETH", "SOL", "äx"], 1000).tolist() == [965, 812, 231, 701]
    codes = zr.shard_codes([f"S{i}" for i in range(3000)], 3)
    assert np.bincount(codes, minlength=3).min() > 900  # spread evenly
    with pytest.raises(ValueError, match="shards must be an int of at least 1, not 0"):
        zr.shard_codes(["A"], 0)
    with pytest.raises(TypeError, match="symbols must be a list of str, not a str"):
        zr.shard_codes("AB", 2)


@pytest.mark.parametrize("kind", ["numpy", "per symbol", "pandas", "arrow", "polars"])
def test_parts_hold_each_shards_rows_in_order(kind):
    # The second batch has the first's symbol column (its grouping is reused), the third another
    # column of the same length (reversed).
    first = batches(1, seed=3)[0]
    reversed_ = {c: v[::-1].copy() for c, v in first.items()}
    router = zr._Router()
    options = {"symbol_column": "symbol", "missing": "refuse"}
    for batch in (first, {**first, "close": first["close"] + 1}, reversed_):
        check_parts(batch, zr._parts(as_kind(batch, kind), options, [], 3, router))


def check_parts(batch, parts):
    """Each shard's part is a batch read once: its symbols in order of first appearance, each
    symbol's rows in their order."""
    codes = zr.shard_codes(batch["symbol"].tolist(), 3)
    for k, part in enumerate(parts):
        symbols = list(dict.fromkeys(batch["symbol"][codes == k].tolist()))
        if not symbols:
            assert part is None
            continue
        assert part.symbols == symbols
        got = {s: {c: a[t.offsets[i]:t.offsets[i + 1]] for c, a in t.columns.items()}
               for t in part.tables for i, s in enumerate(t.names)}
        for s in symbols:
            mine = batch["symbol"] == s
            for c, v in batch.items():
                if c != "symbol":
                    assert got[s][c].tolist() == v[mine].tolist(), (k, s, c)


@pytest.mark.parametrize("kind", ["numpy", "per symbol", "pandas", "arrow", "polars"])
def test_sharded_equals_one_stream_through_resharding(cluster, kind):
    one = Stream(SPEC)
    sharded = zr.ShardedStream(SPEC, 3)
    checks = 0
    try:
        for b, batch in enumerate(batches(24, seed=1)):
            want = one.step(batch, position=b)
            got = sharded.step(as_kind(batch, kind), position=b)
            assert sorted(got.symbols) == sorted(want.symbols)
            if b == 8:
                checks += same(sharded, one)
                sharded.reshard(2)
            elif b == 15:
                sharded.reshard(4)
        assert sharded.shards == 4 and len(sharded) == len(one)
        checks += same(sharded, one)
        assert sharded.to_stream().to_bytes() == one.to_bytes()
    finally:
        sharded.close()
    print(f"{kind}: {checks} comparisons with one stream")


def test_batches_in_flight_keep_their_order(cluster):
    one, sharded = Stream(SPEC), zr.ShardedStream(SPEC, 3)
    refs = []
    for b, batch in enumerate(batches(12, seed=2)):
        one.step(batch, position=b)
        refs += sharded.step(batch, position=b, wait=False)
    assert ray.get(refs) == [None] * len(refs)
    same(sharded, one)
    sharded.close()


def test_refusals(cluster, tmp_path):
    log = zr.BatchLog(tmp_path / "log")
    sharded = zr.ShardedStream(SPEC, 2, source=log)
    first, second = batches(2, seed=4)
    sharded.step(first)
    assert sharded.position == 1 == log.last
    # A stale batch: the refusing shard's own error, the stream's text.
    with pytest.raises(ValueError, match=r"column 'time', row 0: time 0 is not after the symbol's last time"):
        sharded.step(first)
    # The refused batch was logged; every shard moved past it, as a replay would.
    assert sharded.position == 2 == sharded.checkpoint()
    # A batch that cannot be cut is refused before it is logged.
    pd = pytest.importorskip("pandas")
    with pytest.raises(TypeError, match="^the frame has no symbol column 'symbol'$"):
        sharded.step(pd.DataFrame({c: v for c, v in second.items() if c != "symbol"}))
    assert log.last == 2
    with pytest.raises(ValueError, match="position 2 is not after the last batch's, 2"):
        sharded.step(second, position=2)
    with pytest.raises(ValueError, match="a sharded stream's position is an int from 0 to 2\\*\\*64 - 1, not -1"):
        sharded.step(second, position=-1)
    sharded.close()
    with pytest.raises(ValueError, match="the sharded stream is closed"):
        sharded.vectors()
    with pytest.raises(ValueError, match="a sharded stream with a source needs each batch's position"):
        zr.ShardedStream(SPEC, 2, source=object.__new__(type("Feed", (), {"read": lambda self, p: []}))).step(second)
    cases = [
        (dict(shards=0), ValueError, "shards must be an int of at least 1, not 0"),
        (dict(source=3), TypeError, "a source has a read(position) method; int has none"),
        (dict(stale="drop"), ValueError, "stale must be 'refuse', 'skip' or 'accept', not 'drop'"),
        (dict(snapshot_every=0), ValueError, "snapshot_every must be an int of at least 1, not 0"),
    ]
    for kwargs, kind, text in cases:
        with pytest.raises(kind) as e:
            zr.ShardedStream(SPEC, **kwargs)
        assert str(e.value) == text
    with pytest.raises(ValueError, match="column 'x': a BatchLog holds one-dimensional columns"):
        log.append({"x": np.zeros((2, 2))})


def test_a_batch_is_read_and_refused_as_one_stream_does_whatever_the_shard_count(cluster):
    pd, pl = pytest.importorskip("pandas"), pytest.importorskip("polars")
    batch = batches(1, seed=6)[0]
    nulls = pl.DataFrame(batch).with_columns(pl.when(pl.col("symbol") == "ETH").then(None).otherwise(pl.col("close"))
                                              .alias("close"))
    refused = [
        42,
        pd.DataFrame({c: v for c, v in batch.items() if c != "symbol"}),
        {c: v for c, v in batch.items() if c != "high"},  # read by Atr
        nulls,
        nulls.lazy(),
        {**batch, "close": np.where(batch["symbol"] == "SOL", np.inf, batch["close"])},  # refused by the step
    ]
    streams = [zr.ShardedStream(SPEC, n) for n in (1, 2)]
    try:
        for data in refused:
            with pytest.raises((TypeError, ValueError)) as one:
                Stream(SPEC).step(data)
            for sharded in streams:
                with pytest.raises((TypeError, ValueError)) as got:
                    sharded.step(data)
                assert (type(got.value), str(got.value)) == (type(one.value), str(one.value))
        lazy = pl.DataFrame(batches(2, seed=7)[1]).lazy()  # after the rows the refusal left stepped
        one = Stream(SPEC)
        want = one.step(lazy)
        for sharded in streams:
            assert sorted(sharded.step(lazy).symbols) == sorted(want.symbols)
    finally:
        for sharded in streams:
            sharded.close()


def test_store_reopens_resharded_and_replays_the_log(cluster, tmp_path):
    log, store = zr.BatchLog(tmp_path / "log"), tmp_path / "store"
    one = Stream(SPEC)
    data = batches(20, seed=5)
    sharded = zr.ShardedStream(SPEC, 3, source=log, store=store, snapshot_every=4)
    for batch in data[:10]:
        one.step(batch)
        sharded.step(batch)
    sharded.close()
    for batch in data[10:14]:  # logged while no shard ran
        one.step(batch)
        log.append(batch)
    # Reopened with another count: the stored three shards load, replay 11..14, then move to two.
    sharded = zr.ShardedStream(SPEC, 2, source=log, store=store, snapshot_every=4)
    assert sharded.shards == 2 and sharded.position == 14
    assert sorted(os.listdir(store)) == ["e1-shard0.snap", "e1-shard1.snap", "layout.json"]
    for batch in data[14:]:
        one.step(batch)
        sharded.step(batch)
    same(sharded, one)
    sharded.save(tmp_path / "whole.snap")
    one.position = 20
    assert Stream.load(tmp_path / "whole.snap").to_bytes() == one.to_bytes()
    sharded.close()


KILLS = 12


def test_shards_killed_at_random_points_end_as_one_stream(cluster, tmp_path):
    """SIGKILLs shard processes at random moments (batches in flight or not); Ray restarts them,
    each replays the log from its last snapshot, and the end is one stream's, bit for bit."""
    names = [f"K{i}" for i in range(3000)] + NAMES
    data = batches(60, seed=9, names=names)
    log = zr.BatchLog(tmp_path / "log")
    sharded = zr.ShardedStream(SPEC, 3, source=log, store=tmp_path / "store", snapshot_every=3)
    one = Stream(SPEC)
    rng = random.Random(20261213)
    kills = in_flight = checks = 0
    pids = sharded.pids()
    b = 0
    while b < len(data):
        refs = []
        for batch in data[b:b + rng.randint(1, 3)]:
            one.step(batch)
            refs += sharded.step(batch, wait=False)
            b += 1
        if kills < KILLS and rng.random() < 0.6:
            time.sleep(rng.uniform(0.0, 0.01))  # (a shard steps a batch read already: in a few ms)
            busy = len(ray.wait(refs, num_returns=len(refs), timeout=0)[0]) < len(refs)
            os.kill(rng.choice(pids), signal.SIGKILL)
            kills += 1
            in_flight += busy
        ray.get(refs)
        pids = sharded.pids()
        if b % 20 == 0:
            checks += same(sharded, one)
    checks += same(sharded, one)
    one.position = sharded.position
    assert sharded.to_stream().to_bytes() == one.to_bytes()
    checks += 1
    sharded.close()
    print(f"{kills} kills ({in_flight} with batches in flight), {checks} comparisons with one stream: all equal")
    assert kills >= 10 and in_flight >= 3
