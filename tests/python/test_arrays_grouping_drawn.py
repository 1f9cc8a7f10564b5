"""A long frame's symbol column grouped natively, checked against a plain
grouping of the same values for columns drawn at random: Arrow's three string
layouts built from their buffers (with junk in null rows' offsets and views,
which are never read), sliced, in chunks (some empty) and as dictionaries of
their own per chunk; and the results of a drawn long table, bit for bit those
of the same rows given as a mapping of symbol to columns."""

import numpy as np
import pytest

import zorvik_revevo.arrays as za
from zorvik_revevo import _intake

pa = pytest.importorskip("pyarrow")
hypothesis = pytest.importorskip("hypothesis")
st = hypothesis.strategies

# Names equal in their first 4, 8 or 12 bytes, either side of a string view's
# 12 inline bytes and of 16 bytes, empty and non-ASCII.
NAMES = ["", "A", "é", "日本", "abcdefgh", "abcdefghX", "abcdefghY", "abcdefghijkl", "abcdefghijkm", "abcdefghijklm",
         "abcdefghijkln", "a-symbol-past-sixteen-bytes", "a-symbol-past-sixteen-bytez"]
DRAWN = hypothesis.settings(max_examples=150, deadline=None, suppress_health_check=list(hypothesis.HealthCheck))


def built(values, kind, junk):
    """The Arrow column of `values` (None: a null row) made from its buffers;
    with `junk`, a null row's view is garbage and an offset between two null
    rows falls or points past the bytes."""
    n = len(values)
    valid = np.array([v is not None for v in values], dtype=bool)
    texts = [v.encode() if v is not None else b"" for v in values]
    bitmap = pa.py_buffer(np.packbits(valid, bitorder="little").tobytes())
    if kind == "string_view":
        views = np.zeros((n, 16), np.uint8)
        data = b""
        for i, t in enumerate(texts):
            views[i, :4] = np.frombuffer(np.int32(len(t)).tobytes(), np.uint8)
            if len(t) <= 12:
                views[i, 4:4 + len(t)] = np.frombuffer(t, np.uint8)
            else:
                views[i, 4:8] = np.frombuffer(t[:4], np.uint8)
                views[i, 12:] = np.frombuffer(np.int32(len(data)).tobytes(), np.uint8)
                data += t
            if junk and not valid[i]:
                views[i] = 0xEE  # a negative size, a buffer that is not there
        return pa.Array.from_buffers(pa.string_view(), n, [bitmap, pa.py_buffer(views.tobytes()), pa.py_buffer(data)])
    offsets = np.zeros(n + 1, np.int64 if kind == "large_string" else np.int32)
    np.cumsum([len(t) for t in texts], out=offsets[1:])
    for i in range(1, n):
        if junk and not valid[i - 1] and not valid[i]:
            offsets[i] = -7 if i % 2 else 10**6
    return pa.Array.from_buffers(getattr(pa, kind)(), n, [bitmap, pa.py_buffer(offsets.tobytes()),
                                                          pa.py_buffer(b"".join(texts))])


@st.composite
def columns(draw):
    names = st.sampled_from(NAMES)
    values = draw(st.lists(st.one_of(names, st.none()) if draw(st.booleans()) else names, max_size=60))
    kind = draw(st.sampled_from(["string", "large_string", "string_view"]))
    how = draw(st.sampled_from(["built", "junk", "sliced", "chunks", "dictionary chunks"]))
    if how in ("built", "junk"):
        return values, built(values, kind, how == "junk")
    if how == "sliced":
        pad = draw(st.integers(0, 9))
        return values, pa.array(["pad"] * pad + values + ["pad"], getattr(pa, kind)()).slice(pad, len(values))
    cuts = sorted(draw(st.lists(st.integers(0, len(values)), max_size=5)))
    pieces = [pa.array(values[a:b], getattr(pa, kind)()) for a, b in zip([0, *cuts], [*cuts, len(values)])]
    if how == "dictionary chunks":
        pieces = [p.dictionary_encode() for p in pieces]
    return values, pa.chunked_array(pieces, pieces[0].type)


@DRAWN
@hypothesis.given(columns(), st.booleans())
def test_a_drawn_column_is_grouped_as_its_values_in_order_of_first_appearance(case, on_pool):
    values, column = case
    first = {}
    codes = np.array([first.setdefault(v, len(first)) if v is not None else -1 for v in values], np.int64)
    g = _intake.group(column, on_pool)
    assert g.symbols == list(first)
    np.testing.assert_array_equal(g.codes, codes)
    np.testing.assert_array_equal(g.counts, np.bincount(codes[codes >= 0], minlength=len(first)))
    nulls = np.flatnonzero(codes < 0)
    assert g.null == (nulls[0] if len(nulls) else -1)
    if len(nulls):
        return
    order = g.order()
    if (np.diff(codes) >= 0).all():
        assert order is None
    else:
        np.testing.assert_array_equal(order, np.argsort(codes, kind="stable"))
        np.testing.assert_array_equal(g.places(order)[order], np.arange(len(codes)))


SPEC = {"features": [{"kind": "indicator", "name": "Ema", "params": [2]},
                     {"kind": "indicator", "name": "Atr", "params": [2]}]}
KEYS = za.feature_keys(SPEC)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


@DRAWN
@hypothesis.given(st.lists(st.sampled_from(NAMES[:8]), min_size=1, max_size=40),
                  st.sampled_from(["string", "large_string", "string_view", "dictionary"]), st.booleans())
def test_a_drawn_long_table_gives_its_symbols_rows_results(symbols, kind, shuffled):
    # The rows of each symbol are its bars in the order drawn (sorted by time
    # when shuffled); the results' rows are the symbols' in order of first
    # appearance, each symbol's rows in time order.
    n = len(symbols)
    rng = np.random.default_rng(n)
    close = 100 + np.cumsum(rng.normal(0, 1, n))
    steps = np.zeros(n, np.int64)
    for s in set(symbols):
        mine = [i for i, v in enumerate(symbols) if v == s]
        steps[mine] = rng.permutation(len(mine)) if shuffled else np.arange(len(mine))
    column = pa.array(symbols, pa.string() if kind == "dictionary" else getattr(pa, kind)())
    table = pa.table({"symbol": column.dictionary_encode() if kind == "dictionary" else column,
                      "time": 60_000 * steps, "open": close, "high": close + 1, "low": close - 1, "close": close})
    order = {"order": "sort"} if shuffled else {}
    mapping = {}
    for s in dict.fromkeys(symbols):
        rows = np.flatnonzero(np.array(symbols, dtype=object) == s)
        rows = rows[np.argsort(steps[rows], kind="stable")]
        mapping[s] = {c: table.column(c).to_numpy()[rows] for c in table.column_names if c != "symbol"}
    want = za.feature_histories(SPEC, mapping)
    got = za.feature_histories(SPEC, table, **order)
    assert got.column("symbol").type == pa.string()
    assert got.column("symbol").to_pylist() == [s for s in want for _ in range(len(want[s].values))]
    np.testing.assert_array_equal(got.column("time").to_numpy(), np.concatenate([mapping[s]["time"] for s in want]))
    for j, key in enumerate(KEYS):
        np.testing.assert_array_equal(bits(got.column(key).to_numpy()),
                                      bits(np.concatenate([want[s].values[:, j] for s in want])))
    last = za.last_vectors(SPEC, table, **order)
    assert last.symbols == list(want)
    np.testing.assert_array_equal(bits(last.values), bits(np.stack([want[s].values[-1] for s in want])))
