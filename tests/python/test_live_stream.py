"""The live stream under fire: a refused call changes nothing, stale bars are
refused, skipped or accepted as asked, several threads share one stream,
pickling goes by reference, split and merge move states without a replay or
a loss, and bad arguments get clear errors."""

import gc
import json
import pickle
import re
import subprocess
import sys
import threading
import time

import pytest

np = pytest.importorskip("numpy")

from test_arrays_order import CHAINED, chained_bars, with_faults  # noqa: E402
from test_live_values import assert_same_vectors  # noqa: E402
from zorvik_revevo import Revevo, arrays  # noqa: E402
from zorvik_revevo.arrays import Refusal, RefusedTypeError, RefusedValueError  # noqa: E402
from zorvik_revevo.live import Stream, merge_snapshots, split_snapshot  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Sma", "params": [2]},
                     {"kind": "indicator", "name": "Ema", "params": [3]},
                     {"kind": "indicator", "name": "CumulativeVolumeDelta"},
                     {"kind": "price", "field": "close"}],
        "symbols": ["A"]}


def bars(times, close=None, trades=True):
    """Bars at `times`, one buy print each; the close (unless given) and the
    print's size follow the time, so a bar is the same whatever call holds it."""
    n = len(times)
    t = np.asarray(times, dtype=np.int64)
    c = 10.0 + t if close is None else np.asarray(close, dtype=np.float64)
    cols = {"time": t, "open": c, "high": c + 1, "low": c - 1, "close": c}
    if trades:
        cols.update({"trades.offsets": np.arange(n + 1), "trades.price": np.full(n, 10.0),
                     "trades.size": 1.0 + t, "trades.side": np.zeros(n, dtype=np.uint8)})
    return cols


def started(position=5):
    """A stream of A, B and C, three bars each (times 1, 2, 3)."""
    s = Stream(SPEC)
    s.step({name: bars([1, 2, 3]) for name in "ABC"}, position=position)
    return s


def with_(cols, **changes):
    return {**cols, **changes}


def refused_as(exc, text):
    return pytest.raises(exc, match="^" + re.escape(text) + "$")


# --- all or nothing -----------------------------------------------------------------------

# Calls whose last symbol (after good ones, a new one among them) is refused.
BAD_LAST = [
    ("NaN close", {"D": bars([4])}, bars([4], [np.nan]), {}, ValueError,
     "C: column 'open', row 0: NaN is not a finite number"),
    ("stale bar", {"D": bars([4])}, bars([3]), {}, ValueError,
     "C: column 'time', row 0: time 3 is not after the symbol's last time 3"
     " (a bar stepped already? stale=\"skip\" drops such bars)"),
    ("stale in the call", {"D": bars([4])}, bars([5, 4]), {}, ValueError,
     "C: column 'time', row 1: time 4 is not after the symbol's last time 5"
     " (a bar stepped already? stale=\"skip\" drops such bars)"),
    ("missing feed", {"D": bars([4])}, bars([4], trades=False), {}, ValueError,
     "C: CumulativeVolumeDelta needs the trades feed, which this build does not supply"),
    ("unknown column", {"D": bars([4])}, with_(bars([4]), clse=np.ones(1)), {}, TypeError,
     "C: unknown column 'clse'"),
    ("text column", {"D": bars([4])}, with_(bars([4]), close=np.array(["x"])), {}, TypeError,
     "C: column 'close' has dtype <U1; float64 is needed"),
    ("short column", {"D": bars([4])}, with_(bars([4, 5]), high=np.ones(1)), {}, ValueError,
     "C: column 'high' has 1 rows where 'time' has 2"),
    ("bad record", {"D": bars([4])}, with_(bars([4]), **{"trades.price": np.zeros(1)}), {}, ValueError,
     "C: column 'trades', row 0: invalid input data: invalid trade: trade price must be finite and positive"),
    ("NaN close, skipping stale", {"D": bars([4])}, bars([4], [np.nan]), {"stale": "skip"}, ValueError,
     "C: column 'open', row 0: NaN is not a finite number"),
    ("stale bar after a missing one", {"D": bars([4])}, bars([5, 6, 2], [np.nan, 1.0, 1.0]), {"missing": "skip"},
     ValueError, "C: column 'time', row 2: time 2 is not after the symbol's last time 6"),
]


@pytest.mark.parametrize("good,bad,kwargs,exc,text", [c[1:] for c in BAD_LAST], ids=[c[0] for c in BAD_LAST])
def test_a_refused_call_changes_no_symbol_nor_the_position(good, bad, kwargs, exc, text):
    s = started()
    before = s.to_bytes()
    data = {"A": bars([4, 5]), **good, "C": bad}
    with pytest.raises(exc) as e:
        s.step(data, position=99, **kwargs)
    assert str(e.value).startswith(text), str(e.value)
    assert s.to_bytes() == before and s.position == 5 and s.symbols == ["A", "B", "C"]


def test_a_refused_long_frame_changes_nothing():
    pd = pytest.importorskip("pandas")
    spec = {**SPEC, "features": SPEC["features"][:2]}
    s = Stream(spec)
    s.step({name: bars([1, 2, 3], trades=False) for name in "ABC"}, position=5)
    before = s.to_bytes()
    frame = pd.DataFrame({"symbol": ["A", "D", "C", "A", "C"], "time": [4, 4, 4, 5, 5],
                          "open": 1.0, "high": 2.0, "low": 0.5, "close": [1.0, 1, 1, 1, np.nan]})
    for missing, text in (("refuse", "C: column 'close', row 1: NaN is not a finite number (frame row 4, time 5)"),
                          ("skip", None)):
        if text is None:
            frame.loc[4, ["time", "close"]] = 3, 1.0  # a stale bar in place of the missing one
            text = "C: column 'time', row 1: time 3 is not after the symbol's last time 4"
        with pytest.raises(ValueError) as e:
            s.step(frame, missing=missing, position=99)
        assert str(e.value).startswith(text), str(e.value)
        assert s.to_bytes() == before and s.position == 5 and "D" not in s


def test_a_stepped_call_sets_the_position_and_new_symbols():
    s = started()
    got = s.step({"D": bars([7]), "A": bars([4])}, position=b"offset 12")
    assert got.symbols == ["D", "A"] and got.steps.tolist() == [1, 4] and got.time.tolist() == [7, 4]
    assert s.position == b"offset 12" and s.symbols == ["A", "B", "C", "D"]
    assert s.symbol_position("B") == (3, 3) and "D" in s and "E" not in s and 3 not in s
    s.step({"A": bars([5])})
    assert s.position == b"offset 12"  # a step without a position leaves it


# --- stale bars ---------------------------------------------------------------------------


def stepped(rows_by_symbol, **kwargs):
    s = started()
    got = s.step(rows_by_symbol, **kwargs)
    return s, got


@pytest.mark.parametrize("times,kept", [
    ([2, 3, 4, 5], [4, 5]),          # a replay overlapping the last call
    ([1, 2, 3], []),                 # nothing new: the symbol is not stepped
    ([4, 4, 5], [4, 5]),             # equal times in the call: the later one is stale
    ([6, 4, 5, 7], [6, 7]),          # falling times: stale against the last kept
])
def test_skip_steps_the_new_bars_alone(times, kept):
    s, got = stepped({"A": bars(times), "B": bars([4])}, stale="skip")
    want, _ = stepped({"A": bars(kept), "B": bars([4])} if kept else {"B": bars([4])})
    assert s.to_bytes() == want.to_bytes()
    assert got.symbols == (["A", "B"] if kept else ["B"])


def test_skip_drops_stale_items_of_the_list_feeds_with_their_bars():
    # Two prints a bar, the stale bars' prints large: a CVD off by one would show them.
    cols = with_(bars([2, 3, 4, 5]), **{"trades.offsets": np.arange(0, 9, 2), "trades.price": np.full(8, 10.0),
                                        "trades.size": np.array([100.0, 100, 200, 200, 1, 2, 3, 4]),
                                        "trades.side": np.tile(np.array([0, 1], dtype=np.uint8), 4)})
    s, _ = stepped({"A": cols}, stale="skip")
    want, _ = stepped({"A": with_(cols, **{k: v for k, v in bars([4, 5]).items() if not k.startswith("trades")},
                                  **{"trades.offsets": np.arange(0, 5, 2), "trades.price": np.full(4, 10.0),
                                     "trades.size": np.array([1.0, 2, 3, 4]),
                                     "trades.side": np.tile(np.array([0, 1], dtype=np.uint8), 2)})})
    assert s.to_bytes() == want.to_bytes()


def test_accept_steps_every_bar_whatever_its_time():
    s, got = stepped({"A": bars([3, 2, 2])}, stale="accept")
    assert got.steps.tolist() == [6] and got.time.tolist() == [2]
    # What stale bars of a refused call are checked against is then the last time, 2.
    with refused_as(ValueError, "A: column 'time', row 0: time 2 is not after the symbol's last time 2"
                                " (a bar stepped already? stale=\"skip\" drops such bars)"):
        s.step({"A": bars([2])})


def test_a_missing_bar_is_no_step_for_the_stale_check():
    data = {"A": bars([10, 8], [np.nan, 11.0])}
    refused, _ = stepped(data, missing="skip", stale="refuse")
    skipped, _ = stepped(data, missing="skip", stale="skip")
    assert refused.symbol_position("A") == (8, 4)
    assert skipped.to_bytes() == refused.to_bytes()


@pytest.mark.parametrize("long", [False, True], ids=["mapping", "long table"])
def test_a_symbol_whose_bars_are_all_missing_is_not_stepped(long):
    # Whatever the data's layout: such a symbol is left out of the vectors and
    # holds no state.
    a, b = bars([4, 5]), bars([4, 5], [np.nan, np.nan])
    data = {"A": a, "D": b}
    if long:
        data = {"symbol": np.array(["A", "D", "A", "D"], dtype=object),
                **{c: np.stack([a[c], b[c]], axis=1).reshape(-1) for c in ("time", "open", "high", "low", "close")}}
        data = with_(data, **{"trades.offsets": np.arange(5), "trades.price": np.full(4, 10.0),
                              "trades.size": np.ones(4), "trades.side": np.zeros(4, dtype=np.uint8)})
    s = started()
    got = s.step(data, missing="skip")
    assert got.symbols == ["A"] and got.steps.tolist() == [5] and "D" not in s


# --- many blocks a call -------------------------------------------------------------------


@pytest.mark.parametrize("name,params,field", CHAINED, ids=[c[0] for c in CHAINED])
def test_many_blocks_of_bars_a_call_step_as_a_block_a_call(name, params, field):
    # A lone chained type checks each block's bars in the steps of the block
    # before, in the array face and in a step of many bars a symbol alike:
    # the states (their last bars too), the vectors and the flagged bars are
    # those of the same bars stepped at most a block a call, each checked
    # alone. Bars failing the bar's checks lie about the blocks' edges.
    feature = {"kind": "indicator", "name": name, "params": params, **({"field": field} if field else {})}
    spec = {"features": [feature]}
    cut, n = 1100, 2400
    data = {}
    for k, symbol in enumerate(["A", "B"]):
        # A's faults in the first block of each call: the blocks after it
        # pass their checks, the last made in the steps of the one before.
        if symbol == "A":
            faults = [(0, "high below low"), (511, "negative volume"), (cut, "low above open"),
                      (cut + 511, "high below low")]
        else:
            faults = [(r, "high below low") for r in (512, 1024, cut + 1024, n - 1)]
        data[symbol] = {c: v for c, v in with_faults(chained_bars(n, k, volume=k == 0), faults).items()
                        if v is not None}

    def rows(a, b):
        return {symbol: {c: v[a:b] for c, v in cols.items()} for symbol, cols in data.items()}

    _, whole = arrays.feature_histories(spec, rows(0, cut), with_stream=True)
    got = whole.step(rows(cut, n))
    chunked, flagged = Stream(spec), []
    for a in range(0, n, 100):
        step = chunked.step(rows(a, a + 100))
        flagged += [(r.symbol, a + r.row - cut, r.reason) for r in step.flagged if a + r.row >= cut]
    assert whole.to_bytes() == chunked.to_bytes()
    assert_same_vectors(whole.vectors(), chunked.vectors())
    assert sorted(got.flagged) == sorted(flagged) and len(flagged) == 4


# --- threads ------------------------------------------------------------------------------


def test_threads_on_disjoint_symbols_end_as_a_serial_order():
    names = [[f"T{k}S{j}" for j in range(5)] for k in range(4)]
    shared = Stream(SPEC)
    errors = []

    def run(mine):
        try:
            for t in range(30):
                shared.step({name: bars([t], [10.0 + t * (1 + j)]) for j, name in enumerate(mine)})
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(mine,)) for mine in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    serial = Stream(SPEC)
    for mine in names:
        for t in range(30):
            serial.step({name: bars([t], [10.0 + t * (1 + j)]) for j, name in enumerate(mine)})
    assert_same_vectors(shared.vectors(), serial.vectors())


def test_the_gil_is_released_while_a_long_step_runs():
    # Columns read in place and many features: the call's time is the stepping's.
    rows = 250_000
    c = 100 + np.cumsum(np.random.default_rng(1).normal(0, 0.1, rows))
    cols = {"time": np.arange(rows, dtype=np.int64), "open": c, "high": c + 1, "low": c - 1, "close": c}
    data = {f"S{i}": cols for i in range(8)}
    spec = {"features": [{"kind": "indicator", "name": "Sma", "params": [p]} for p in range(2, 40)]}
    start = time.perf_counter()
    Stream(spec).step(data)
    alone = time.perf_counter() - start
    s = Stream(spec)
    beats = []
    stop, beating = threading.Event(), threading.Event()

    def counter():
        while not stop.is_set():
            beats.append(time.perf_counter())
            beating.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    t = threading.Thread(target=counter)
    try:
        t.start()
        beating.wait()
        start = time.perf_counter()
        s.step(data)
        took = time.perf_counter() - start
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(old)
    during = np.array([b for b in beats if start <= b <= start + took])
    # Held through the stepping, the GIL would stop the counter for about as
    # long as the call takes alone.
    longest = np.diff(np.concatenate([[start], during, [start + took]])).max()
    assert longest < 0.5 * alone, (longest, alone)
    assert len(s) == 8


def test_the_callers_code_runs_before_the_lock_is_taken():
    # A column whose __array__ waits on a thread that uses the stream: read
    # under the lock, the step would wait for ever on that thread.
    s = started()
    asked = []

    class Column:
        def __init__(self, values):
            self.values = values

        def __array__(self, dtype=None, copy=None):
            other = threading.Thread(target=lambda: asked.append(len(s)))
            other.start()
            other.join(timeout=5)
            return np.asarray(self.values, dtype=dtype)

    done = []
    call = threading.Thread(target=lambda: done.append(s.step({"D": with_(bars([1]), close=Column([11.0]))})),
                            daemon=True)
    call.start()
    call.join(timeout=60)  # returns at once unless the call waits for ever
    assert not call.is_alive() and asked == [3] and done[0].symbols == ["D"]


def test_concurrent_long_tables_each_step_their_own_symbols():
    # The last long table's grouping is a cache shared by the calls of every
    # thread: each call must still step the symbols of its own table.
    spec = {**SPEC, "features": SPEC["features"][:2]}
    shared = Stream(spec)
    columns = [np.array(names, dtype=object) for names in (["A", "B", "B"], ["C", "D", "D"], ["E", "E", "F"])]
    errors = []

    def run(k):
        try:
            for t in range(200):
                n = 3
                got = shared.step({"symbol": columns[k], "time": np.arange(3 * t, 3 * t + n), "open": np.ones(n),
                                   "high": np.full(n, 2.0), "low": np.full(n, 0.5), "close": np.ones(n)})
                assert got.symbols == list(dict.fromkeys(columns[k].tolist())), got.symbols
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert [shared.symbol_position(x).steps for x in "ABCDEF"] == [200, 400, 200, 400, 400, 200]


def test_a_batch_read_once_steps_as_its_data_and_is_not_read_again():
    from zorvik_revevo import _intake

    reads = []

    class Column:
        def __array__(self, dtype=None, copy=None):
            reads.append(1)
            return np.array([13.0])

    data = {"B": with_(bars([4]), close=Column()), "D": bars([1])}
    s, want = started(), started()
    batch = _intake.read_batch(data, volume=s._volume)
    assert reads == [1] and batch.symbols == ["B", "D"]
    assert_same_vectors(s.step(batch, position=9), want.step({**data, "B": with_(bars([4]), close=[13.0])}, position=9))
    assert reads == [1] and s.position == 9 and s.to_bytes() == want.to_bytes() != started().to_bytes()
    with refused_as(ValueError, "the batch was read with missing='refuse': step it so"):
        s.step(batch, missing="skip")
    volume = Stream({"features": [{"kind": "price", "field": "volume"}]})
    with refused_as(TypeError, "B: column 'volume' is missing: price.volume reads it"):
        volume.step(batch)
    assert len(volume) == 0


@pytest.mark.parametrize("skip", [False, True])
def test_a_batch_cut_into_parts_steps_as_the_whole(skip):
    # Each part (as a shard steps it) holds its symbols' bars and their prints;
    # the parts' streams merged are the stream of the whole batch.
    from test_arrays_inputs import TRADED, interleaved

    from zorvik_revevo import _intake

    data = interleaved()
    if skip:
        data["close"] = np.where(np.arange(len(data["close"])) % 4 == 1, np.nan, data["close"])
    missing = "skip" if skip else "refuse"
    whole = Stream(TRADED)
    whole.step(data, missing=missing)
    batch = _intake.read_batch(data, skip=skip, volume=whole._volume)
    for codes in ([0, 1, 0], [1, 1, 1], [2, 0, 1]):
        parts = batch.parts(np.array(codes), 3)
        assert [p.symbols if p is not None else None for p in parts] == [
            [s for s, c in zip(batch.symbols, codes) if c == k] or None for k in range(3)]
        streams = [Stream(TRADED) for _ in parts]
        for stream, part in zip(streams, parts):
            if part is not None:
                stream.step(part, missing=missing)
        streams[0].merge(*streams[1:])
        assert_same_vectors(streams[0].vectors(), whole.vectors())


def test_any_thread_may_make_use_and_drop_a_stream(in_thread):
    s, error = in_thread(started)
    assert error is None
    s.step({"A": bars([4])})
    got, error = in_thread(lambda: s.step({"B": bars([4])}).steps.tolist())
    assert error is None and got == [4]
    # The Revevo it makes belongs to the thread that asked for it.
    reply, error = in_thread(lambda: s.to_revevo().command('{"cmd":"vector","symbol":"B"}'))
    assert error is None and '"ready":true' in reply
    box = [s.copy()]
    _, error = in_thread(lambda: (box.clear(), gc.collect()))
    assert error is None and not box
    del s
    gc.collect()


def test_crossed_merges_do_not_wait_on_each_other():
    """c.merge(x, a) and a.merge(c) at once, while x is busy with a long step:
    the first holds c and waits for x, the second holds a; then neither may
    wait for the other's stream for ever."""
    program = """
import os, threading, time
import numpy as np
from zorvik_revevo.live import Stream
spec = {"features": [{"kind": "indicator", "name": "Sma", "params": [p]} for p in range(2, 40)]}
cols = {"time": np.arange(3), "open": np.ones(3), "high": np.ones(3), "low": np.ones(3), "close": np.ones(3)}
n = 1_000_000
big = {"time": np.arange(3, n + 3), "open": np.ones(n), "high": np.ones(n), "low": np.ones(n), "close": np.ones(n)}
a, c, x = Stream(spec), Stream(spec), Stream(spec)
a.step({"A": cols}); c.step({"C": cols}); x.step({"X": cols})
calls = [threading.Thread(target=x.step, args=({"X": big},), daemon=True),
         threading.Thread(target=c.merge, args=(x, a), daemon=True),
         threading.Thread(target=a.merge, args=(c,), daemon=True)]
for t in calls:
    t.start()
    time.sleep(0.02)
end = time.monotonic() + 60  # the long step takes a fraction of this, even under sanitizers
for t in calls:
    t.join(max(0.0, end - time.monotonic()))
print("stuck" if any(t.is_alive() for t in calls) else "done", flush=True)
os._exit(0)
"""
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stdout.strip() == "done", (run.stdout, run.stderr[-2000:])


IN_USE = ("the stream is in use by this thread: a call made from within one of its calls (a gc callback, "
          "a finalizer) is refused")
# Calls a gc callback makes on the stream whose call it interrupts: through the
# stream's lock, or the native core's alone (`in`, symbol_position). None
# changes the stream when it runs (the bar of the step is stale, and skipped).
REENTRIES = {"len": len, "vectors": Stream.vectors, "step": lambda s: s.step({"A": bars([1])}, stale="skip"),
             "in": lambda s: "B" in s, "symbol_position": lambda s: s.symbol_position("B")}


def _at_each_place(s, interrupt):
    """Runs `interrupt` (made ready by interrupt(s)) 40 times, each with its
    lists made anew and a collection due at its (i % 8)th allocation of one:
    the callbacks run at every place of the call in turn."""
    call, threshold = interrupt(s), gc.get_threshold()
    for i in range(40):
        drained = [[] for _ in range(200)]
        gc.set_threshold(gc.get_count()[0] + i % 8)
        call()
        gc.set_threshold(*threshold)
        del drained


def _stepping(s):
    data = {n: bars([3]) for n in "ABC"}
    return lambda: s.step(data, stale="skip")


def _core_vectors(s):
    n, dim = len(s), len(s.keys)
    into = (np.empty((n, dim)), np.empty(n, np.bool_), np.empty(n, np.int64), np.empty(n, np.int64),
            np.empty(n, np.int64))
    return lambda: s._core.vectors(*into)


def _vectors_among_garbage(s):
    """vectors() again and again while garbage piles up, a collection at every
    other allocation (where a call from a callback waited for itself)."""
    threshold, kept = gc.get_threshold(), []
    gc.set_threshold(1)
    for i in range(300):
        s.vectors()
        kept.append([[] for _ in range(i % 7)])
    gc.set_threshold(*threshold)


# The calls interrupted: a step (its reading, then its Python code under the
# stream's lock); the native call that vectors() makes under the core's;
# vectors().
INTERRUPTED = {"step": lambda s: _at_each_place(s, _stepping),
               "core_vectors": lambda s: _at_each_place(s, _core_vectors), "vectors": _vectors_among_garbage}


@pytest.mark.parametrize("interrupted", sorted(INTERRUPTED))
@pytest.mark.parametrize("call", sorted(REENTRIES))
def test_a_call_from_within_a_call_of_the_same_thread_is_refused_not_waited_for(call, interrupted):
    """A gc callback on the thread using the stream calls it again: RuntimeError
    while the stream is in use (where it waited for itself), the call's result
    otherwise; the stream is unchanged, and another thread's call meanwhile
    waits its turn. Run in a daemon thread, so that a wait fails here."""
    s = started()
    before = s.to_bytes()
    outcomes, other = [], []

    def callback(phase, info):
        if phase != "start" or threading.current_thread() is not worker:
            return
        try:
            REENTRIES[call](s)
            outcomes.append(None)
        except RuntimeError as exc:
            outcomes.append(str(exc))
            if not other:  # the stream is held: another thread's call waits for it
                other.append(threading.Thread(target=lambda: other.append(len(s)), daemon=True))
                other[0].start()
                time.sleep(0.05)

    worker = threading.Thread(target=INTERRUPTED[interrupted], args=(s,), daemon=True)
    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    try:
        worker.start()
        worker.join(5)
        if other:
            other[0].join(5)
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
    assert not worker.is_alive(), "a call from within a call waits for itself"
    assert set(outcomes) <= {None, IN_USE}
    # A step reads its data before it takes the lock, so a collection there
    # may call the stream freely; under the core's lock alone, a collection
    # runs where an allocation is made before Python 3.12, and after it at the
    # next Python code since.
    if interrupted == "core_vectors" and sys.version_info < (3, 12):
        assert IN_USE in outcomes
    if other:
        assert other[1:] == [3]
    assert s.to_bytes() == before


# --- pickling -----------------------------------------------------------------------------


def test_pickle_goes_by_reference_and_keeps_the_states():
    s = started()
    data = pickle.dumps(s)
    assert b"zorvik_revevo.live" in data
    back = pickle.loads(data)
    assert type(back) is Stream and back.to_bytes() == s.to_bytes()
    back.step({"A": bars([4])})
    s.step({"A": bars([4])})
    assert_same_vectors(back.vectors(), s.vectors())


def test_the_position_travels_with_the_state(tmp_path):
    s = started(position=2**64 - 1)
    assert Stream.from_bytes(s.to_bytes()).position == 2**64 - 1
    assert pickle.loads(pickle.dumps(s)).position == 2**64 - 1
    s.save(tmp_path / "stream")
    assert Stream.load(tmp_path / "stream").position == 2**64 - 1


def test_cloudpickle_ships_functions_that_name_the_stream():
    cloudpickle = pytest.importorskip("cloudpickle")
    spec = SPEC

    def make(symbol):
        s = Stream(spec)
        s.step({symbol: bars([1, 2])})
        return s

    data = cloudpickle.dumps(make)
    assert b"zorvik_revevo.live" in data
    made = cloudpickle.loads(data)("Q")
    assert type(made) is Stream and made.symbol_position("Q") == (2, 2)
    again = cloudpickle.loads(cloudpickle.dumps(made))
    assert again.to_bytes() == made.to_bytes()


# --- split and merge ----------------------------------------------------------------------


def test_split_and_merge_move_states_without_a_loss():
    s = started()
    whole = s.vectors()
    part = s.split(["C", "A"])
    assert part.symbols == ["A", "C"] and s.symbols == ["B"] and part.position == s.position == 5
    s.merge(part)
    assert len(part) == 0
    assert_same_vectors(s.vectors(), whole)
    # Stepping on after a split and a merge is stepping on without them.
    never = started()
    s.step({name: bars([4, 5]) for name in "ABC"})
    never.step({name: bars([4, 5]) for name in "ABC"})
    assert_same_vectors(s.vectors(), never.vectors())
    # The halves step on by themselves as the whole would.
    half = s.split(["B"])
    half.step({"B": bars([6])})
    never.step({"B": bars([6])})
    s.merge(half)
    assert_same_vectors(s.vectors(), never.vectors())


def test_a_stream_steps_no_state_it_gave_away():
    # A call of the last call's symbols takes the states that call found: a
    # split or a merge in between must take them out of its hands.
    s = started()
    part = s.split(["A"])
    s.step({name: bars([4]) for name in "ABC"})
    assert s.symbol_position("A") == (4, 1) and part.symbol_position("A") == (3, 3)
    other = Stream(SPEC)
    other.step({name: bars([1]) for name in "DE"})
    s.merge(other)
    other.step({name: bars([2]) for name in "DE"})
    assert other.symbol_position("D") == (2, 1) and s.symbol_position("D") == (1, 1)


def test_long_tables_of_the_same_symbols_step_on_and_refuse_as_any():
    # A long table of bars alone is checked over whole columns, and its
    # symbols' states kept from the call before: the refusals stay the same.
    spec = {**SPEC, "features": SPEC["features"][:2]}
    s, never = Stream(spec), Stream(spec)

    def table(t, close=(1.0, 2.0, 3.0)):
        return {"symbol": np.array(["C", "A", "B"], dtype=object), "time": np.full(3, t, dtype=np.int64),
                "open": np.ones(3), "high": np.full(3, 4.0), "low": np.full(3, 0.5), "close": np.array(close)}

    for t in (1, 2, 3):
        s.step(table(t))
        never.step({name: bars([t], close=[c], trades=False) | {"open": np.ones(1), "high": np.full(1, 4.0),
                                                                 "low": np.full(1, 0.5)}
                    for name, c in zip("CAB", (1.0, 2.0, 3.0))})
    assert_same_vectors(s.vectors(), never.vectors())
    before = s.to_bytes()
    for data, text in ((table(3), "C: column 'time', row 0: time 3 is not after the symbol's last time 3"),
                       (table(4, (1.0, 2.0, np.inf)), "B: column 'close', row 0: inf is not a finite number")):
        with pytest.raises(ValueError) as e:
            s.step(data)
        assert str(e.value).startswith(text), str(e.value)
        assert s.to_bytes() == before


@pytest.mark.parametrize("kind", ["numpy", "arrow"])
def test_a_long_table_is_grouped_anew_when_its_symbols_change(kind):
    # A symbol column equal to the last call's takes that call's grouping;
    # any change, in place too, is grouped anew.
    pa = pytest.importorskip("pyarrow")
    spec = {**SPEC, "features": SPEC["features"][:2]}
    s = Stream(spec)
    column = np.array(["A", "B", "B"], dtype=object)

    def step(t):
        n = len(column)
        cols = {"symbol": column if kind == "numpy" else pa.array(column.tolist()), "time": np.arange(t, t + n),
                "open": np.ones(n), "high": np.full(n, 2.0), "low": np.full(n, 0.5), "close": np.ones(n)}
        return s.step(cols if kind == "numpy" else pa.table(cols)).symbols

    assert step(1) == ["A", "B"] and step(10) == ["A", "B"]
    column[:] = ["C", "C", "A"]  # the same array, its symbols changed in place
    assert step(20) == ["C", "A"]
    column = np.array([1, 2, 2], dtype=object)  # names made by str() are not kept...
    assert step(30) == ["1", "2"]
    column = np.array([1.0, 2.0, 2.0], dtype=object)  # ...for symbols equal to them but otherwise named
    assert step(40) == ["1.0", "2.0"]
    assert [s.symbol_position(x) for x in ["A", "B", "C", "1", "2", "1.0", "2.0"]] == [
        (22, 3), (12, 4), (21, 2), (30, 1), (32, 2), (40, 1), (42, 2)]


def test_snapshots_split_and_merge_as_streams_do():
    s = started()
    taken, rest = split_snapshot(s.to_bytes(), ["B"])
    assert Stream.from_bytes(taken).symbols == ["B"] and Stream.from_bytes(rest).symbols == ["A", "C"]
    merged = Stream.from_bytes(merge_snapshots([rest, taken]))
    assert_same_vectors(merged.vectors(), s.vectors())


def other_spec():
    return {**SPEC, "features": SPEC["features"][:2]}


def two_of_b(s):
    b = s.split(["B"])
    return [s.split(["A"]), b.copy(), b]


@pytest.mark.parametrize("make,others,exc,text", [
    (started, lambda s: [s], ValueError, "an object cannot be merged with itself"),
    (started, lambda s: [s.copy()], ValueError, "symbol A is held by both"),
    (started, lambda s: [Stream(other_spec())], ValueError,
     "the configurations differ (features, metric, normalize, seed or timeframe)"),
    (started, lambda s: [s.split(["B"]), Stream({**SPEC, "metric": "euclid"})], ValueError,
     "the configurations differ (features, metric, normalize, seed or timeframe)"),
    # The first other fits; the two others hold one symbol: nothing moves at all.
    (started, two_of_b, ValueError,
     "symbol B is held by both"),
    (started, lambda s: [s.split(["A"]), 3], TypeError, "a Stream is expected, not int"),
    (started, lambda s: [Revevo('{"features":[{"kind":"price","field":"close"}],"symbols":["A"]}')], TypeError, "a Stream is expected, not Revevo"),
])
def test_refused_merges_move_nothing(make, others, exc, text):
    s = make()
    given = others(s)
    before = [x.to_bytes() if isinstance(x, Stream) else None for x in (s, *given)]
    with refused_as(exc, text):
        s.merge(*given)
    assert [x.to_bytes() if isinstance(x, Stream) else None for x in (s, *given)] == before


@pytest.mark.parametrize("symbols,exc,text", [
    (["A", "Q"], ValueError, "unknown symbol: Q"),
    (["A", "A"], ValueError, "symbol A is named twice"),
    ("A", TypeError, "symbols must be a list of str, not a str"),
    ([b"A"], TypeError, "symbols must be str, not bytes"),
    (None, TypeError, "'NoneType' object is not iterable"),
])
def test_refused_splits_move_nothing(symbols, exc, text):
    s = started()
    before = s.to_bytes()
    with refused_as(exc, text):
        s.split(symbols)
    assert s.to_bytes() == before


# Every call that names a symbol, naming Q, which the stream (A, B and C,
# ready) does not hold.
NAMING_Q = {
    "Stream.symbol_position": lambda s: s.symbol_position("Q"),
    "Stream.nearest": lambda s: s.nearest("Q"),
    "Stream.split": lambda s: s.split(["A", "Q"]),
    "split_snapshot": lambda s: split_snapshot(s.to_bytes(), ["Q"]),
    "arrays.nearest of vectors": lambda s: arrays.nearest(s.vectors(), query="Q"),
    "arrays.nearest of a matrix": lambda s: arrays.nearest(np.eye(3), ["A", "B", "C"], query="Q"),
}


@pytest.mark.parametrize("call", sorted(NAMING_Q))
def test_every_call_naming_an_unknown_symbol_refuses_it_alike(call):
    """UnknownSymbolError: "unknown symbol: Q", a KeyError (as a lookup's
    refusal was) and a ValueError (as every other refusal of the calls is)."""
    s = started()
    before = s.to_bytes()
    with pytest.raises(arrays.UnknownSymbolError) as caught:
        NAMING_Q[call](s)
    e = caught.value
    assert (str(e), e.args, e.symbol, type(e).__module__) == ("unknown symbol: Q", ("unknown symbol: Q",), "Q",
                                                             "zorvik_revevo.arrays")
    assert isinstance(e, KeyError) and isinstance(e, ValueError) and isinstance(e, arrays.Refusal)
    assert pickle.loads(pickle.dumps(e)).symbol == "Q"  # as a shard's refusal travels
    assert s.to_bytes() == before


LONE = "\ud800"  # no UTF-8 holds it


@pytest.mark.parametrize("call", [lambda s: s.symbol_position(LONE), lambda s: s.nearest(LONE),
                                  lambda s: s.split(["A", LONE]), lambda s: split_snapshot(s.to_bytes(), [LONE])],
                         ids=["symbol_position", "nearest", "split", "split_snapshot"])
def test_every_call_naming_a_symbol_no_utf8_holds_refuses_it_alike(call):
    with pytest.raises(arrays.RefusedValueError,
                       match="^" + re.escape("symbol '\\ud800' cannot be written as UTF-8 (surrogates not allowed)")):
        call(started())


# --- bad arguments ------------------------------------------------------------------------

DATA = {"A": bars([4])}


@pytest.mark.parametrize("call,exc,text", [
    (lambda s: s.step(None), RefusedTypeError, "data must be a mapping of symbol to columns, or one pandas or polars "
                                        "DataFrame / Arrow table with a symbol column"),
    (lambda s: s.step([DATA]), RefusedTypeError, "data must be a mapping of symbol to columns, or one pandas or polars "
                                          "DataFrame / Arrow table with a symbol column"),
    (lambda s: s.step({"A": 3}), RefusedTypeError, None),
    (lambda s: s.step({1: bars([4]), "1": bars([4])}), RefusedValueError, "two symbols of the data have the same name"),
    (lambda s: s.step({"\ud800": bars([4])}), RefusedValueError,
     "symbol '\\ud800' cannot be written as UTF-8 (surrogates not allowed)"),
    (lambda s: s.step(DATA, missing="drop"), RefusedValueError, "missing must be 'refuse' or 'skip', not 'drop'"),
    (lambda s: s.step(DATA, stale=None), RefusedValueError, "stale must be 'refuse', 'skip' or 'accept', not None"),
    (lambda s: s.step(DATA, position=-1), RefusedValueError, "a position must be an int from 0 to 2**64 - 1"),
    (lambda s: s.step(DATA, position=2**64), RefusedValueError, "a position must be an int from 0 to 2**64 - 1"),
    (lambda s: s.step(DATA, position=1.0), RefusedTypeError, "a position is None, an int or bytes, not float"),
    (lambda s: s.step(DATA, position=True), RefusedTypeError, "a position is None, an int or bytes, not bool"),
    (lambda s: setattr(s, "position", "x"), RefusedTypeError, "a position is None, an int or bytes, not str"),
    (lambda s: s.symbol_position(3), TypeError, "symbol must be str, not int"),
    (lambda s: s.symbol_position("Q"), KeyError, "unknown symbol: Q"),
    (lambda s: Stream(None), RefusedTypeError, "spec must be JSON text or a dict, not NoneType"),
    (lambda s: Stream({}), RefusedValueError, "parse: missing field `features`"),
    (lambda s: Stream.from_bytes(b"xx"), ValueError, "snapshot: not a snapshot (no header)"),
    (lambda s: Stream.from_bytes(None), TypeError, "cannot convert 'NoneType' object to bytes"),
    (lambda s: Stream.from_revevo(s), RefusedTypeError, "a Revevo is expected"),
])
def test_bad_arguments_are_refused_clearly_and_change_nothing(call, exc, text):
    # The stream's refusals are the array face's classes (the loading of
    # snapshots keeps its own errors).
    s = started()
    before = s.to_bytes()
    with pytest.raises(exc) as e:
        call(s)
    assert type(e.value) is exc or not issubclass(exc, Refusal)
    if text is not None:
        assert str(e.value) == text
    assert s.to_bytes() == before and s.position == 5


def test_empty_data_steps_nothing():
    s = started()
    before = s.to_bytes()
    for data in ({}, {"Z": bars([])}):
        got = s.step(data, position=6)
        assert got.symbols == [] and got.values.shape == (0, 4)
    assert "Z" not in s and s.position == 6
    s.position = 5
    assert s.to_bytes() == before


def test_long_frames_refuse_null_symbols_and_bad_symbol_columns():
    pd = pytest.importorskip("pandas")
    s = started()
    before = s.to_bytes()
    frame = pd.DataFrame({"symbol": ["A", None], "time": [4, 4], "open": 1.0, "high": 2.0, "low": 0.5, "close": 1.0})
    with refused_as(ValueError, "column 'symbol', row 1: a null symbol"):
        s.step(frame)
    with refused_as(TypeError, "the frame has no symbol column 'ticker'"):
        s.step(frame, symbol_column="ticker")
    assert s.to_bytes() == before


def test_a_symbol_column_name_that_is_no_str_is_refused_as_a_type_error():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"symbol": ["A"], "time": [4], "open": 1.0, "high": 2.0, "low": 0.5, "close": 1.0})
    with pytest.raises(TypeError):
        started().step(frame, symbol_column=3)


def test_a_name_that_is_no_utf8_text_is_not_held():
    assert "\ud800" not in started()


@pytest.mark.parametrize("made", ["spec", "revevo", "bytes"])
def test_an_absent_volume_is_refused_only_where_a_feature_reads_it(made):
    cols = {"time": np.arange(3), "open": np.ones(3), "high": np.ones(3), "low": np.ones(3), "close": np.ones(3)}
    spec = {"features": [{"kind": "indicator", "name": "Obv", "params": []},
                         {"kind": "indicator", "name": "Sma", "params": [2]}], "symbols": ["A"]}
    # However a stream is made, the features that read the volume are its spec's.
    reads = {"spec": lambda: Stream(spec), "revevo": lambda: Stream.from_revevo(Revevo(json.dumps(spec))),
             "bytes": lambda: Stream.from_bytes(Stream(spec).to_bytes())}[made]()
    with pytest.raises(TypeError, match="^A: column 'volume' is missing: Obv\\(\\) reads it$"):
        reads.step({"A": cols})
    assert len(reads) == 0
    ignores = Stream({"features": [{"kind": "indicator", "name": "Ema", "params": [2]}], "symbols": ["A"]})
    assert ignores.step({"A": cols}).steps.tolist() == [3]
