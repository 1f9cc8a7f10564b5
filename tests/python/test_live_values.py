"""The live stream's values against the JSON face, bit for bit, for every
registered type with every side feed: the same bars stepped as columns (one bar
a call, several a call, a mapping or one long table, a stream handed over by
the array face) and fed as "feed" commands give the same vectors, ready flags,
step counts and last times, and the same "vector" replies."""

import json

import pytest

np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")
pc = pytest.importorskip("pyarrow.compute")

from conftest import contract_types  # noqa: E402
from test_arrays import arrow_table, candle, long_table, market, records, spec_of, za  # noqa: E402
from zorvik_revevo import Revevo  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

N = 40
LATE = 15  # the bar at which the late symbol starts (its first time is the others' 15th)
LIST_PREFIXES = ("trades", "books.bids", "books.asks", "sections")


def symbols():
    """Three symbols of N bars and one that joins at bar LATE, every side feed each."""
    out = {name: market(N, seed) for name, seed in (("A", 11), ("B", 12), ("C", 13))}
    late = market(N - LATE, 14)
    late["time"] = late["time"] + LATE * 60_000
    late["derivs.timestamp"] = late["derivs.timestamp"] + LATE * 60_000
    late["sections.timestamp"] = late["time"]
    out["Late"] = late
    return out


SYMBOLS = symbols()


def rows(cols, a, b, rebase):
    """Bars a .. b - 1 of a symbol's columns: the per-step columns sliced, the
    list offsets sliced (rebased to their own items, or left pointing into the
    whole item columns: offsets need not start at 0)."""
    out = {}
    for name, col in cols.items():
        prefix = name.rsplit(".", 1)[0]
        if name.endswith(".offsets"):
            out[name] = col[a : b + 1] - (col[a] if rebase else 0)
        elif prefix in LIST_PREFIXES and name != "sections.timestamp":
            o = cols[f"{prefix}.offsets"]
            out[name] = col[o[a] : o[b]] if rebase else col
        else:
            out[name] = col[a:b]
    return out


def by_warmup():
    """Every registered type, ordered by its warm-up: grouped in that order,
    the early groups are ready within N bars and the late ones are not."""
    cols = {"A": SYMBOLS["A"]}
    warmup = {}
    for name, params in contract_types().items():
        warmup[name] = int(za.last_vectors(spec_of((name, params)), cols).warmup[0])
    return sorted(contract_types().items(), key=lambda item: (warmup[item[0]], item[0]))


GROUP = 40


@pytest.fixture(scope="module")
def specs():
    """The registered types in a few specs of many features each."""
    ordered = by_warmup()
    return [spec_of(*ordered[i : i + GROUP]) for i in range(0, len(ordered), GROUP)]


def fed(spec):
    """A Revevo fed every symbol's bars as "feed" commands, bar by bar."""
    revevo = Revevo(json.dumps(spec))
    for t in range(N):
        for name, cols in SYMBOLS.items():
            if t < len(cols["time"]):
                reply = revevo.command(json.dumps({"cmd": "feed", "symbol": name, "candle": candle(cols, t),
                                                   "feeds": records(cols, t)}))
                assert reply == '{"ok":true}', (name, t, reply)
    return revevo


def bits(values):
    """A float64 array's NaN positions and the bits of its other values."""
    values = np.ascontiguousarray(values, dtype=np.float64)
    nan = np.isnan(values)
    return nan, np.where(nan, 0, values.view(np.uint64))


def assert_same_vectors(got, want, fields=("ready", "warmup", "time", "steps")):
    assert got.symbols == want.symbols and got.keys == want.keys
    for a, b in zip(bits(got.values), bits(want.values)):
        np.testing.assert_array_equal(a, b)
    for field in fields:
        np.testing.assert_array_equal(getattr(got, field), getattr(want, field), err_msg=field)


def vector_replies(revevo):
    return [revevo.command(json.dumps({"cmd": "vector", "symbol": s})) for s in sorted(SYMBOLS)]


def assert_stream_is_revevo(stream, revevo):
    assert vector_replies(stream.to_revevo()) == vector_replies(revevo)
    assert_same_vectors(stream.vectors(), Stream.from_revevo(revevo).vectors())


def assert_step_returns_the_stepped_rows(stream, result):
    """A step's result is the stepped symbols' rows of the stream's vectors."""
    now = stream.vectors()
    pick = [now.symbols.index(s) for s in result.symbols]
    assert result.keys == now.keys
    for a, b in zip(bits(result.values), bits(now.values[pick])):
        np.testing.assert_array_equal(a, b)
    for field in ("ready", "warmup", "time", "steps"):
        np.testing.assert_array_equal(getattr(result, field), getattr(now, field)[pick], err_msg=field)


def one_bar_a_call(spec):
    stream = Stream(spec)
    for t in range(N):
        for name, cols in SYMBOLS.items():
            if t < len(cols["time"]):
                assert_step_returns_the_stepped_rows(stream, stream.step({name: rows(cols, t, t + 1, True)}))
    return stream


CHUNKS = (1, 3, 7, 2, 5, 11, 4, 8)  # bars a call, in turn


def chunked(spec, stream=None, start=0):
    """Several bars of every symbol a call, as a mapping, the chunk sizes varying."""
    stream = stream if stream is not None else Stream(spec)
    a, k = start, 0
    while a < N:
        b = min(N, a + CHUNKS[k % len(CHUNKS)])
        data = {}
        for name, cols in SYMBOLS.items():
            n = len(cols["time"])
            if a < n:
                data[name] = rows(cols, a, min(b, n), False)
        assert_step_returns_the_stepped_rows(stream, stream.step(data))
        a, k = b, k + 1
    return stream


def long_rows():
    """Every symbol's bars as one long Arrow table, in time order (symbols interleaved)."""
    return long_table({name: arrow_table(cols, pa) for name, cols in SYMBOLS.items()}, pa, pc)


def as_long_table(spec, table):
    """The long table stepped in slices of varying length."""
    stream = Stream(spec)
    a, k = 0, 0
    while a < table.num_rows:
        size = 3 * CHUNKS[k % len(CHUNKS)]
        assert_step_returns_the_stepped_rows(stream, stream.step(table.slice(a, size)))
        a, k = a + size, k + 1
    return stream


def test_every_type_steps_as_feed_bit_for_bit(specs):
    table = long_rows()
    ready = 0
    for spec in specs:
        revevo = fed(spec)
        want = Stream.from_revevo(revevo).vectors()
        assert want.steps.tolist() == [N, N, N, N - LATE]
        ready += int(want.ready.sum())
        for stream in (one_bar_a_call(spec), chunked(spec), as_long_table(spec, table)):
            assert_stream_is_revevo(stream, revevo)
    assert ready > 0  # the early groups warm up: the ready flags are compared where they are set


def test_a_stream_from_the_array_face_steps_on_as_one_stepped_from_the_start(specs):
    cut = 17
    for spec in (specs[0], specs[len(specs) // 2], specs[-1]):
        head = {name: rows(cols, 0, cut, True) for name, cols in SYMBOLS.items()}
        last, stream = za.last_vectors(spec, head, with_stream=True)
        assert isinstance(stream, Stream)
        assert_same_vectors(last, stream.vectors(), ("ready", "warmup"))  # the array face's carry no times
        from_start = chunked(spec)
        chunked(spec, stream, cut)
        assert_same_vectors(stream.vectors(), from_start.vectors())
        assert vector_replies(stream.to_revevo()) == vector_replies(from_start.to_revevo())


def test_replays_overlapping_what_was_stepped_step_each_bar_once(specs):
    """A long table replayed in overlapping slices with stale="skip" (as a
    service restarted from an older position would) is stepped as once."""
    table = long_rows()
    n = table.num_rows
    for spec in specs[:3]:
        once = as_long_table(spec, table)
        replayed = Stream(spec)
        for a, b in ((0, 30), (10, 70), (70, 71), (69, 71), (50, n), (0, n)):
            replayed.step(table.slice(a, b - a), stale="skip", position=b)
        assert replayed.position == n
        assert_same_vectors(replayed.vectors(), once.vectors())


def test_missing_bars_skipped_are_bars_never_fed(specs):
    """Under missing="skip" a bar with a NaN price or volume is no step: the
    stream is a Revevo fed every other bar."""
    from test_missing_bars import with_nans

    gone = {"A": [0, 5, 6, 21], "B": [], "C": [39], "Late": [3, 4, 5, 6, 7]}
    holed = {name: with_nans(cols, gone[name]) for name, cols in SYMBOLS.items()}
    for spec in specs[:2]:
        revevo = Revevo(json.dumps(spec))
        for name, cols in SYMBOLS.items():
            for t in range(len(cols["time"])):
                if t not in gone[name]:
                    assert revevo.command(json.dumps({"cmd": "feed", "symbol": name, "candle": candle(cols, t),
                                                      "feeds": records(cols, t)})) == '{"ok":true}'
        stream = Stream(spec)
        a, k = 0, 0
        while a < N:
            b = min(N, a + CHUNKS[k % len(CHUNKS)])
            stream.step({name: rows(cols, a, min(b, len(cols["time"])), k % 2 == 0)
                         for name, cols in holed.items() if a < len(cols["time"])}, missing="skip")
            a, k = b, k + 1
        assert_stream_is_revevo(stream, revevo)
