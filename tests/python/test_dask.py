"""The Dask face (zorvik_revevo.dask) on a real cluster of worker processes, over
Parquet datasets laid out several ways: the same histories, last vectors and
analyses as one process, bit for bit, after a worker is ended mid-run too; the
array face's refusals, raised on the client."""

import json
import os
import re
import signal
import time
import traceback

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
dd = pytest.importorskip("dask.dataframe")
zd = pytest.importorskip("zorvik_revevo.dask")

from test_arrays import build_request, market, round8, spec_of, vector, za  # noqa: E402
from zorvik_revevo import Revevo  # noqa: E402

SYMBOLS = ["ETH", "BTC", "SOL", "ADA", "XRP", "DOT", "Zed", "äx"]
# Every feed a long frame carries here: candles, the reference, the derivatives
# tick (flat "derivs.*" columns) and trades (a list column).
SPEC = {
    **spec_of(("Rsi", [5]), ("Sma", [3]), ("StdDev", [4]), ("PearsonCorrelation", [3]), ("LongShortRatio", []),
              ("CumulativeVolumeDelta", []), ("Adx", [4], "adx")),
    "metric": "euclid",
    "seed": 11,
}


def long_frame(symbols=SYMBOLS):
    """The symbols' histories (of different lengths) as one long frame, each
    symbol's rows together and in time order; and their columns."""
    frames, data = [], {}
    for i, s in enumerate(symbols):
        c = market(30 + 7 * i, seed=200 + i)
        data[s] = c
        o = c["trades.offsets"]
        trades = [
            [{"price": float(c["trades.price"][r]), "size": float(c["trades.size"][r]),
              "side": int(c["trades.side"][r]), "timestamp": int(c["trades.timestamp"][r])}
             for r in range(o[t], o[t + 1])]
            for t in range(len(c["time"]))
        ]
        flat = {k: v for k, v in c.items() if k in ("time", "open", "high", "low", "close", "volume", "reference")
                or k.startswith("derivs.")}
        frames.append(pd.DataFrame({"symbol": s, **flat, "trades": trades}))
    return pd.concat(frames, ignore_index=True), data


FRAME, DATA = long_frame()


def from_pandas(frame, npartitions):
    """The frame in `npartitions` partitions, its rows in their order, its list
    column as it is (Dask would otherwise turn object columns into strings)."""
    with dask.config.set({"dataframe.convert-string": False}):
        return dd.from_pandas(frame, npartitions=npartitions, sort=False)


def write_files(folder, parts):
    """A Parquet dataset of one file per part (in order): one partition each."""
    folder.mkdir()
    for i, part in enumerate(parts):
        part.to_parquet(folder / f"part.{i:03d}.parquet", index=False)
    return str(folder)


SPLIT_FILES = 6


def layouts(tmp):
    """name -> (lazy frame, the same rows in one pandas frame)."""
    interleaved = FRAME.sort_values("time", kind="stable").reset_index(drop=True)
    bounds = np.linspace(0, len(interleaved), SPLIT_FILES + 1).astype(int)
    chunks = [interleaved.iloc[a:b] for a, b in zip(bounds, bounds[1:])]
    split = dd.read_parquet(write_files(tmp / "split", chunks))
    # Rows of the first and the fourth file's times left out: two partitions
    # without a row, the others trimmed.
    first, fourth = chunks[0]["time"], chunks[3]["time"]

    def keep(f):
        return (f["time"] > first.max()) & ((f["time"] < fourth.min()) | (f["time"] > fourth.max()))

    gaps = split[keep(split)]
    # The same rows in one file of several row groups, the symbols an Arrow
    # dictionary column.
    table = pa.Table.from_pandas(interleaved, preserve_index=False)
    table = table.set_column(0, "symbol", table.column("symbol").dictionary_encode())
    (tmp / "coded").mkdir()
    pq.write_table(table, tmp / "coded" / "part.parquet", row_group_size=len(table) // 5 + 1)
    coded = dd.read_parquet(tmp / "coded", split_row_groups=True, dtype_backend="pyarrow")
    return {
        "a symbol per file": (dd.read_parquet(write_files(tmp / "per-symbol", [FRAME[FRAME.symbol == s]
                                                                                 for s in SYMBOLS])), FRAME),
        "symbols split over files": (split, interleaved),
        "split, with empty partitions": (gaps, interleaved[keep(interleaved)].reset_index(drop=True)),
        "one file": (dd.read_parquet(write_files(tmp / "one", [FRAME])), FRAME),
        # Read with Arrow dtypes, the times come back as int64[pyarrow].
        "dictionary-coded symbols over row groups": (coded, interleaved.astype({"time": "int64[pyarrow]"})),
    }


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def datasets(tmp_path_factory):
    return layouts(tmp_path_factory.mktemp("datasets"))


def assert_same_frames(got, want):
    """Equal index and columns, and every value the same bits (NaN included)."""
    assert got.index.equals(want.index) and got.index.names == want.index.names
    assert list(got.columns) == list(want.columns)
    for c in want.columns:
        g, w = got[c].to_numpy(), want[c].to_numpy()
        assert g.dtype == w.dtype, c
        assert np.array_equal(g.view(np.int64) if g.dtype == np.float64 else g,
                              w.view(np.int64) if w.dtype == np.float64 else w), c


def assert_same_last(got, want):
    assert got.symbols == want.symbols and got.keys == want.keys
    assert np.array_equal(got.values.view(np.int64), want.values.view(np.int64))
    assert np.array_equal(got.ready, want.ready) and np.array_equal(got.warmup, want.warmup)


@pytest.mark.parametrize("layout", ["a symbol per file", "symbols split over files", "split, with empty partitions",
                                    "one file", "dictionary-coded symbols over row groups"])
def test_histories_and_last_vectors_are_one_process_bit_for_bit(client, datasets, layout):
    ddf, rows = datasets[layout]
    sizes = ddf.map_partitions(len).compute().tolist()
    if layout.startswith("split, with empty"):
        assert sizes.count(0) >= 2, sizes
    frame = zd.feature_histories(SPEC, ddf, with_ready=True)
    want = za.feature_histories(SPEC, rows, with_ready=True)
    assert_same_frames(frame.compute(), want)
    # No divisions are claimed for the (symbol, time) index: a lookup by symbol
    # reads every partition.
    assert_same_frames(frame.loc["BTC"].compute(), want.loc[["BTC"]])
    assert_same_last(zd.last_vectors(SPEC, ddf), za.last_vectors(SPEC, rows))
    # Without the cluster, on this thread alone: the same again.
    with dask.config.set(scheduler="sync"):
        assert_same_frames(zd.feature_histories(SPEC, ddf, with_ready=True).compute(), want)
    # Laid out anew into another number of partitions: the same again. No more
    # partitions than symbols are made, however many are asked for.
    for n in (1, 3, 2**62):
        again = zd.feature_histories(SPEC, ddf, npartitions=n)
        assert again.npartitions <= min(n, len(SYMBOLS))
        assert_same_frames(again.compute(), za.feature_histories(SPEC, rows))


def test_analyses_equal_the_commands_of_one_revevo(client, datasets):
    revevo = Revevo(json.dumps(SPEC))
    request = {"cmd": "build", "data": {s: json.loads(build_request(s, c))["data"][s] for s, c in DATA.items()}}
    assert revevo.command(json.dumps(request)) == '{"ok":true}'
    last = zd.last_vectors(SPEC, datasets["symbols split over files"][0])
    assert sorted(last.symbols) == sorted(SYMBOLS)
    for s in SYMBOLS:
        assert [round8(x) for x in last.values[last.symbols.index(s)]] == vector(revevo, s)["values"]
    for s in ("BTC", "äx"):
        want = json.loads(revevo.command(json.dumps({"cmd": "similar", "symbol": s, "k": 4})))["neighbors"]
        got = zd.nearest(last, query=s, k=4, metric="euclid")
        assert [{"symbol": n.symbol, "distance": round8(n.distance)} for n in got] == want
    want = json.loads(revevo.command('{"cmd":"anomaly"}'))["anomalies"]
    assert [{"symbol": a.symbol, "score": round8(a.score)} for a in zd.anomalies(last, metric="euclid")] == want
    want = json.loads(revevo.command('{"cmd":"cluster","k":3}'))["clusters"]
    got = zd.clusters(last, k=3, metric="euclid", seed=11)
    assert [{"centroid": [round8(x) for x in c.centroid], "members": c.members} for c in got] == want


def test_histories_written_to_parquet_from_the_workers(client, datasets, tmp_path):
    ddf, rows = datasets["symbols split over files"]
    out = tmp_path / "histories"
    # A schema given as a mapping changes the types of the columns it names.
    zd.to_parquet(SPEC, ddf, str(out), with_ready=True, schema={"symbol": pa.large_string()})
    assert len(list(out.glob("*.parquet"))) > 1  # a file per partition, each written by a worker
    kinds = pq.read_schema(next(out.glob("*.parquet")))
    assert (kinds.field("symbol").type, kinds.field("time").type) == (pa.large_string(), pa.int64())
    back = pd.read_parquet(out).set_index(["symbol", "time"])
    back.index = back.index.set_levels(back.index.levels[0].astype(object), level=0)
    assert_same_frames(back, za.feature_histories(SPEC, rows, with_ready=True))


def files_under(folder):
    """Every file under `folder` with its bytes (None: no folder there)."""
    if not folder.is_dir():
        return None
    return {str(f.relative_to(folder)): f.read_bytes() for f in folder.rglob("*") if f.is_file()}


def test_a_write_into_a_folder_that_holds_files_replaces_them_only_when_asked(client, tmp_path):
    out = tmp_path / "histories"
    zd.to_parquet(SPEC, from_pandas(FRAME, 5), str(out))
    earlier = files_under(out)
    two = FRAME[FRAME["symbol"].isin(["BTC", "SOL"])]
    held = f"^{re.escape(str(out))} already holds files: pass overwrite=True to replace them$"
    with pytest.raises(FileExistsError, match=held):
        zd.to_parquet(SPEC, from_pandas(two, 2), str(out))
    assert files_under(out) == earlier
    # A refused write leaves the folder as it was: its files, and nothing of the
    # refused dataset's, overwrite or not; a folder of its own making is removed.
    bad = from_pandas(with_changes(FRAME, [("Zed", "close", 4, np.nan)]), 5)
    (tmp_path / "empty").mkdir()
    for folder, overwrite, before in [(out, True, earlier), (tmp_path / "empty", False, {}),
                                      (tmp_path / "new" / "deep", False, None)]:
        with pytest.raises(ValueError, match=r"^Zed: column 'close', row 4: NaN is not a finite number \(time \d+\)$"):
            zd.to_parquet(SPEC, bad, str(folder), overwrite=overwrite)
        assert files_under(folder) == before, folder
    assert sorted(os.listdir(tmp_path)) == ["empty", "histories"]
    # An overwrite leaves the new dataset alone, and nothing beside it.
    zd.to_parquet(SPEC, from_pandas(two, 2), str(out), overwrite=True)
    assert sorted(pd.read_parquet(out)["symbol"].unique()) == ["BTC", "SOL"]
    assert sorted(os.listdir(tmp_path)) == ["empty", "histories"]
    zd.to_parquet(SPEC, from_pandas(two, 2), str(tmp_path / "empty"))  # an empty folder holds no files
    assert len(pd.read_parquet(tmp_path / "empty")) == len(two)
    (tmp_path / "a-file").write_bytes(b"kept")
    for overwrite in (False, True):
        with pytest.raises(FileExistsError, match=f"^{re.escape(str(tmp_path / 'a-file'))} is a file, not a folder"):
            zd.to_parquet(SPEC, from_pandas(two, 2), str(tmp_path / "a-file"), overwrite=overwrite)
    assert (tmp_path / "a-file").read_bytes() == b"kept"


def test_a_write_is_staged_and_swapped_through_fsspec(monkeypatch):
    """The staging and the swap use fsspec's calls alone: the same on a file
    system with no renames (fsspec's in-memory one, on this process's scheduler).
    A move that fails puts the earlier dataset back."""
    import fsspec

    fs = fsspec.filesystem("memory")
    move = fs.mv

    def no_room(source, target, **kw):
        if ".writing-" in source:
            raise OSError("no room left")
        return move(source, target, **kw)

    two = FRAME[FRAME["symbol"].isin(["BTC", "SOL"])]
    try:
        with dask.config.set(scheduler="sync"):
            zd.to_parquet(SPEC, from_pandas(FRAME, 3), "memory://zv/histories")
            old = fs.find("/zv")
            with pytest.raises(FileExistsError):
                zd.to_parquet(SPEC, from_pandas(two, 1), "memory://zv/histories")
            with pytest.raises(ValueError):
                zd.to_parquet(SPEC, from_pandas(with_changes(two, [("BTC", "close", 1, np.nan)]), 1),
                              "memory://zv/histories", overwrite=True)
            assert fs.find("/zv") == old
            with monkeypatch.context() as m:
                m.setattr(fs, "mv", no_room)
                with pytest.raises(OSError, match="^no room left$"):
                    zd.to_parquet(SPEC, from_pandas(two, 1), "memory://zv/histories", overwrite=True)
            assert fs.find("/zv") == old
            zd.to_parquet(SPEC, from_pandas(two, 1), "memory://zv/histories", overwrite=True)
        assert fs.find("/zv") == ["/zv/histories/part.0.parquet"]
        with fs.open("/zv/histories/part.0.parquet") as f:
            assert sorted(pd.read_parquet(f)["symbol"].unique()) == ["BTC", "SOL"]
    finally:
        fs.rm("/zv", recursive=True)


def test_each_symbol_steps_in_time_order(client):
    shuffled = FRAME.sample(frac=1, random_state=3).reset_index(drop=True)
    ddf = from_pandas(shuffled, 4)
    first_seen = list(pd.unique(shuffled["symbol"]))
    # Times that go backwards are refused by both faces alike, naming the symbol's row.
    with pytest.raises(za.RefusedValueError) as one_process:
        za.last_vectors(SPEC, shuffled)
    with pytest.raises(za.RefusedValueError) as on_workers:
        zd.last_vectors(SPEC, ddf)
    assert re.fullmatch(r"\w+: column 'time', row \d+: time \d+ is before the row before it \(\d+\)(?: \(frame row "
                        r"\d+\))?; pass order='sort' to step each symbol's rows in time order", str(one_process.value))
    assert str(on_workers.value).split(";")[0] == re.sub(r" \(frame row \d+\)", "", str(one_process.value).split(";")[0])
    with pytest.raises(za.RefusedValueError, match="is before the row before it"):
        zd.feature_histories(SPEC, ddf).compute()
    # order="sort" sorts each symbol's rows by time, stably, in both faces.
    got = zd.feature_histories(SPEC, ddf, order="sort").compute()
    want = za.feature_histories(SPEC, FRAME).loc[first_seen]  # symbols in order of first appearance
    assert_same_frames(got, want)
    assert_same_frames(za.feature_histories(SPEC, shuffled, order="sort"), want)
    # Times with a time zone are ordered as the instants they are, and come
    # back as given.
    def tokyo(f):
        return f.assign(time=pd.to_datetime(f["time"], unit="ms", utc=True).dt.tz_convert("Asia/Tokyo"))

    assert_same_frames(zd.feature_histories(SPEC, from_pandas(tokyo(shuffled), 4), order="sort").compute(),
                       za.feature_histories(SPEC, tokyo(FRAME)).loc[first_seen])
    for npartitions in (1, 3):
        assert_same_last(zd.last_vectors(SPEC, from_pandas(shuffled, npartitions), order="sort"),
                         za.last_vectors(SPEC, shuffled, order="sort"))


def with_changes(frame, changes):
    bad = frame.copy()
    for symbol, column, row, value in changes:
        at = bad.index[bad["symbol"] == symbol][row]
        if isinstance(value, float) and bad[column].dtype.kind == "i":
            bad[column] = bad[column].astype(np.float64)
        bad.loc[at, column] = value
    return bad


# (symbol, column, row within the symbol, value). last_vectors names the one a
# single process names: the first symbol in order, a column refused in reading
# winning over a later check.
REFUSALS = [
    [("SOL", "close", 9, np.nan)],
    [("ADA", "high", 3, np.inf), ("ETH", "low", 20, np.nan)],
    [("XRP", "close", 5, np.nan), ("Zed", "time", 2, -1.5)],
]


def face_refusal(frame):
    """The array face's refusal of a long frame, as the Dask face words it: a
    missing bar named by its time, not by a row of the frame."""
    with pytest.raises((TypeError, ValueError)) as caught:
        za.last_vectors(SPEC, frame)
    return caught.type, re.sub(r" \(frame row \d+, (time [^)]*)\)$", r" (\1)", str(caught.value))


@pytest.mark.parametrize("changes", REFUSALS)
def test_refusals_are_the_array_faces_raised_on_the_client(client, tmp_path, changes):
    bad = with_changes(FRAME, changes).sort_values("time", kind="stable")
    ddf = from_pandas(bad, 5)  # every symbol split over partitions
    kind, text = face_refusal(bad)
    with pytest.raises(kind) as got:
        zd.last_vectors(SPEC, ddf)
    assert str(got.value) == text
    worker_side = {"_boxed", "_survey_and_last", "_last_part", "_history_part"}
    assert not worker_side & {f.name for f in traceback.extract_tb(got.tb)}, "the worker's frames reached the client"
    # A history, written or computed, is refused by the first bad symbol of
    # whichever partition fails first: the face's text for that symbol alone.
    for call in (lambda: zd.to_parquet(SPEC, ddf, str(tmp_path / "out" / "histories")),
                 lambda: zd.feature_histories(SPEC, ddf).compute()):
        with pytest.raises((TypeError, ValueError)) as got:
            call()
        named = next(s for s in SYMBOLS if str(got.value).startswith(f"{s}: "))
        assert (got.type, str(got.value)) == face_refusal(bad[bad["symbol"] == named])
    assert not (tmp_path / "out").exists(), "a refused write left its folder"


def test_input_refused_before_any_work(client, tmp_path):
    ddf = from_pandas(FRAME, 2)
    with pytest.raises(ValueError) as want:
        Revevo(json.dumps({"features": [], "symbols": ["A"]}))
    with pytest.raises(ValueError) as got:
        zd.feature_histories({"features": [], "symbols": ["A"]}, ddf)
    assert str(got.value) == str(want.value)
    with pytest.raises(TypeError, match="data must be a dask DataFrame, not DataFrame"):
        zd.last_vectors(SPEC, FRAME)
    with pytest.raises(TypeError, match="the frame has no symbol column 'ticker'"):
        zd.last_vectors(SPEC, ddf, symbol_column="ticker")
    with pytest.raises(TypeError, match=r"^the frame has no symbol column 'symbol' \(names are case-sensitive: "
                                        r"did you mean 'Symbol'\?\)$"):
        zd.last_vectors(SPEC, ddf.rename(columns={"symbol": "Symbol"}))
    with dask.config.set({"dataframe.convert-string": True}):
        stringified = dd.from_pandas(FRAME, npartitions=2)
    with pytest.raises(TypeError, match=r"^column 'trades' must hold lists of records, not strings \(Dask turns"):
        zd.feature_histories(SPEC, stringified)
    # 1 and "1": both would be named "1".
    same = FRAME[FRAME["symbol"].isin(["ETH", "BTC"])].astype({"symbol": object})
    same["symbol"] = same["symbol"].map({"ETH": 1, "BTC": "1"})
    with pytest.raises(ValueError, match="^two symbols of the data have the same name$"):
        zd.feature_histories(SPEC, from_pandas(same, 2))
    nulls = FRAME.copy()
    nulls.loc[50, "symbol"] = None
    with pytest.raises(ValueError, match=r"^column 'symbol', row 50: a null symbol$"):
        zd.feature_histories(SPEC, from_pandas(nulls, 3))
    with pytest.raises(ValueError, match="npartitions must be a positive integer"):
        zd.last_vectors(SPEC, ddf, npartitions=0)
    # A write asked for later would write nothing, and no refusal could undo it.
    with pytest.raises(TypeError, match="^to_parquet writes when called: compute must be True$"):
        zd.to_parquet(SPEC, ddf, str(tmp_path / "out"), compute=False)
    with pytest.raises(TypeError, match="^to_parquet writes a whole dataset: append is not supported$"):
        zd.to_parquet(SPEC, ddf, str(tmp_path / "out"), append=True)
    with pytest.raises(ValueError, match="^to_parquet needs a folder inside the file system's root or a bucket"):
        zd.to_parquet(SPEC, ddf, "/", overwrite=True)
    assert not (tmp_path / "out").exists()
    empty = ddf[ddf["close"] < 0]
    assert len(zd.feature_histories(SPEC, empty).compute()) == 0
    last = zd.last_vectors(SPEC, empty)
    assert last.symbols == [] and last.values.shape == (0, len(last.keys))


def test_a_worker_ended_mid_run_costs_time_not_results(tmp_path):
    """A worker process is killed while the histories are being computed: the
    tasks it held run again elsewhere and the results are the same bits."""
    files = write_files(tmp_path / "data", [FRAME[FRAME.symbol == s] for s in SYMBOLS] * 1)
    want = za.feature_histories(SPEC, FRAME)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as c:
        # Each partition waits for the go: open while the face reads the
        # dataset's layout, shut for the histories' run until the worker has
        # ended, so the run is still going then whatever the machine's speed.
        go = distributed.Event("go", client=c)
        go.set()

        def held(p):
            distributed.Event("go").wait(timeout=300)
            return p

        raw = dd.read_parquet(files)
        histories = zd.feature_histories(SPEC, raw.map_partitions(held, meta=raw._meta))
        go.clear()
        future = c.compute(histories)
        pids = c.run(os.getpid)
        first = sorted(pids)[0]
        deadline = time.monotonic() + 120
        while not c.processing().get(first) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert c.processing().get(first) and not future.done()
        os.kill(pids[first], signal.SIGKILL)
        go.set()
        got = future.result(timeout=120)
        assert not future.cancelled()
    assert_same_frames(got, want)


def test_a_task_refuses_a_symbol_it_does_not_hold_whole():
    """Should a partition hold part of a symbol the survey found whole, its task
    fails rather than compute a history of part of the rows."""
    part = FRAME[FRAME["symbol"] == "ETH"].iloc[:10]
    with pytest.raises(RuntimeError, match="^ETH: 10 of its 30 rows lie in this partition"):
        zd._ordered(part, "symbol", False, {"ETH": 30})
    assert zd._ordered(part, "symbol", False, {"ETH": 10}) is part


def test_times_and_indexes_as_given_through_dask_and_parquet(client, tmp_path):
    new_york = "datetime64[us, America/New_York]"
    aware = FRAME.assign(time=pd.to_datetime(FRAME["time"], unit="ms", utc=True).astype(new_york))
    want = za.feature_histories(SPEC, aware)
    assert str(want.index.get_level_values("time").dtype) == new_york
    ddf = from_pandas(aware, 3)
    assert_same_frames(zd.feature_histories(SPEC, ddf).compute(), want)
    # Written in the time's own type, and read back by (symbol, time).
    zd.to_parquet(SPEC, ddf, str(tmp_path / "histories"))
    back = pq.read_table(tmp_path / "histories")
    assert back.schema.field("time").type == pa.timestamp("us", tz="America/New_York")
    back = back.to_pandas().set_index(["symbol", "time"])
    assert_same_frames(back.loc[want.index], want)
    # A frame indexed by its symbols or by its times.
    for indexed in (ddf.set_index("symbol"), ddf.set_index("time")):
        got = zd.feature_histories(SPEC, indexed).compute()
        assert_same_frames(got.loc[SYMBOLS], want.loc[SYMBOLS])
        assert_same_last(zd.last_vectors(SPEC, indexed), za.last_vectors(SPEC, indexed.compute()))


def test_missing_bars_under_either_policy_are_one_process(client, tmp_path):
    """Skipped bars are skipped as in one process, the symbols split over
    partitions (one symbol without any bar); refused, the first is named by
    its time."""
    eth = int((FRAME["symbol"] == "ETH").sum())
    changes = [("BTC", "close", 0, np.nan), ("SOL", "volume", 5, np.nan), ("SOL", "open", 6, np.nan),
               ("Zed", "high", 48, np.nan), *[("ETH", "low", r, np.nan) for r in range(eth)]]
    rows = with_changes(FRAME, changes).sort_values("time", kind="stable")
    ddf = from_pandas(rows, 5)
    want = za.feature_histories(SPEC, rows, with_ready=True, missing="skip")
    assert_same_frames(zd.feature_histories(SPEC, ddf, with_ready=True, missing="skip").compute(), want)
    last = za.last_vectors(SPEC, rows, missing="skip")
    assert_same_last(zd.last_vectors(SPEC, ddf, missing="skip"), last)
    assert not last.ready[last.symbols.index("ETH")]
    zd.to_parquet(SPEC, ddf, str(tmp_path / "skipped"), with_ready=True, missing="skip")
    written = pd.read_parquet(tmp_path / "skipped").set_index(["symbol", "time"]).loc[want.index]
    assert_same_frames(written, want)
    kind, text = face_refusal(rows)
    assert text.startswith("ETH: column 'low', row 0: NaN is not a finite number (time ")
    for call in (lambda: zd.last_vectors(SPEC, ddf),
                 lambda: zd.feature_histories(SPEC, ddf[ddf.symbol == "ETH"]).compute()):
        with pytest.raises(kind) as got:
            call()
        assert str(got.value) == text
    with pytest.raises(ValueError, match="^missing must be 'refuse' or 'skip', not None$"):
        zd.to_parquet(SPEC, ddf, str(tmp_path / "never"), missing=None)
    assert not (tmp_path / "never").exists()
