"""The analyses over some of the symbols: those a caller names (symbols=) or
those with a bar since a time (fresh_since=), on a live stream and on the
array face's LastVectors; each the analysis of a matrix of those rows alone."""

import datetime

import numpy as np
import pytest

from zorvik_revevo import arrays
from zorvik_revevo.live import Stream

SPEC = {"features": [{"kind": "indicator", "name": "Ema", "params": [2]},
                     {"kind": "indicator", "name": "Rsi", "params": [2]}], "symbols": ["A"], "metric": "euclid"}
T0 = 1_767_225_600_000  # 2026-01-01T00:00Z
MINUTE = 60_000
FRESH, STALE = ["A", "B", "C", "D"], ["E", "F", "G"]


@pytest.fixture(scope="module")
def stream():
    """Seven symbols stepped for 6 minutes; A to D for 3 more (E to G stop at T0 + 5 minutes), and H with one bar
    at the end (not ready)."""
    s = Stream(SPEC)
    rng = np.random.default_rng(11)
    for t in range(9):
        names = FRESH + STALE if t < 6 else FRESH
        close = 100 + rng.normal(0, 3, len(names))
        s.step({"symbol": names, "time": [T0 + t * MINUTE] * len(names), "open": close, "high": close + 1,
                "low": close - 1, "close": close})
    s.step({"symbol": ["H"], "time": [T0 + 8 * MINUTE], "open": [1.0], "high": [1.0], "low": [1.0], "close": [1.0]})
    return s


def alone(vectors, names):
    """The matrix of the named symbols' rows and their names, as the analyses of a matrix take them."""
    rows = [vectors.symbols.index(n) for n in names]
    return vectors.values[rows], list(names)


SINCE = T0 + 7 * MINUTE


@pytest.mark.parametrize("choice, compared", [
    ({"symbols": ["B", "F", "A", "G", "E"]}, ["A", "B", "E", "F", "G"]),
    ({"symbols": ["B", "H", "A", "G", "B"]}, ["A", "B", "G"]),  # H is not ready: left out, as by default
    ({"fresh_since": SINCE}, FRESH),
    ({"fresh_since": T0 + 5 * MINUTE}, FRESH + STALE),  # at the time: fresh
    ({"fresh_since": T0 + 5 * MINUTE + 1}, FRESH),
    ({"symbols": ["A", "C", "E", "F"], "fresh_since": SINCE}, ["A", "C"]),
])
def test_the_chosen_symbols_are_compared_as_a_matrix_of_them_alone(stream, choice, compared):
    vectors = stream.vectors()
    m, names = alone(vectors, compared)
    assert stream.anomalies(**choice) == arrays.anomalies(m, names, metric="euclid")
    assert arrays.anomalies(vectors, metric="euclid", **choice) == stream.anomalies(**choice)
    assert stream.nearest(compared[0], 2, **choice) == arrays.nearest(m, names, query=compared[0], k=2,
                                                                       metric="euclid")
    got, want = stream.clusters(2, **choice), arrays.clusters(m, names, k=2, metric="euclid")
    assert [(c.centroid.tobytes(), c.members) for c in got] == [(c.centroid.tobytes(), c.members) for c in want]


@pytest.mark.parametrize("since, ms", [
    (SINCE, SINCE),
    (np.int64(SINCE), SINCE),
    (datetime.datetime(2026, 1, 1, 0, 7), SINCE),  # without a time zone: UTC
    (datetime.datetime(2026, 1, 1, 9, 7, tzinfo=datetime.timezone(datetime.timedelta(hours=9))), SINCE),
    (datetime.datetime(2026, 1, 1, 0, 6, 59, 999_999), SINCE - 1),  # finer units dropped, towards the past
    (np.datetime64("2026-01-01T00:07:00.000999999"), SINCE),
    (datetime.datetime(1969, 12, 31, 23, 59, 59, 999_500), -1),
    (2**80, 2**63 - 1),  # past int64: no bar is that late
])
def test_fresh_since_takes_the_times_the_faces_take(stream, since, ms):
    from zorvik_revevo._analyses import since_ms

    assert since_ms(since) == ms
    assert stream.anomalies(fresh_since=since) == stream.anomalies(fresh_since=ms)


def test_fresh_since_takes_a_pandas_timestamp(stream):
    pd = pytest.importorskip("pandas")
    since = pd.Timestamp("2026-01-01 01:07", tz="Europe/Paris")
    assert stream.anomalies(fresh_since=since) == stream.anomalies(fresh_since=SINCE)


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.anomalies(symbols=["A", "Q"]), arrays.UnknownSymbolError, "unknown symbol: Q"),
    (lambda s: s.clusters(2, symbols="A"), arrays.RefusedTypeError, "symbols must be a list of str, not a str"),
    (lambda s: s.anomalies(symbols=["A", 1]), arrays.RefusedTypeError, "symbols must be str, not int"),
    (lambda s: s.anomalies(fresh_since="2026-01-01"), arrays.RefusedTypeError,
     "fresh_since must be a datetime, a numpy datetime64 or epoch milliseconds (int), not str"),
    (lambda s: s.anomalies(fresh_since=1.5e12), arrays.RefusedTypeError,
     "fresh_since must be a datetime, a numpy datetime64 or epoch milliseconds (int), not float"),
    (lambda s: s.anomalies(fresh_since=True), arrays.RefusedTypeError,
     "fresh_since must be a datetime, a numpy datetime64 or epoch milliseconds (int), not bool"),
    (lambda s: s.anomalies(fresh_since=np.datetime64("NaT")), arrays.RefusedValueError,
     "fresh_since must be a time, not NaT"),
    (lambda s: s.nearest("E", symbols=["A", "B"]), arrays.RefusedValueError,
     "symbol not among those compared: E (symbols= does not name it)"),
    (lambda s: s.nearest("E", fresh_since=SINCE), arrays.RefusedValueError,
     f"symbol not fresh: E (its last bar, at {T0 + 5 * MINUTE}, is before fresh_since, {SINCE})"),
    (lambda s: s.nearest("E", fresh_since=datetime.datetime(2026, 1, 1, 0, 7)), arrays.RefusedValueError,
     "symbol not fresh: E (its last bar, at 2026-01-01T00:05:00.000 UTC, is before fresh_since, "
     "2026-01-01T00:07:00.000 UTC)"),
    (lambda s: s.nearest("Q", symbols=["A", "B"]), arrays.UnknownSymbolError, "unknown symbol: Q"),
    (lambda s: s.nearest("H", symbols=["A", "H"], fresh_since=SINCE), arrays.RefusedValueError,
     "symbol not ready: H (its vector holds a feature without a finite value, as during its warm-up of "
     "LastVectors.warmup steps; only ready symbols are compared)"),
    (lambda s: arrays.anomalies(s.vectors().values, s.vectors().symbols, fresh_since=SINCE), arrays.RefusedValueError,
     "fresh_since needs the symbols' last times: pass a LastVectors that holds them (a live stream's vectors()), not "
     "a matrix"),
    (lambda s: arrays.anomalies(s.vectors()._replace(time=None), fresh_since=SINCE), arrays.RefusedValueError,
     "fresh_since needs the symbols' last times, which these vectors do not hold (a live stream's vectors() holds "
     "them)"),
])
def test_refusals(stream, call, error, text):
    with pytest.raises(error) as got:
        call(stream)
    assert str(got.value) == text


def test_a_stream_without_a_bar_since_compares_none(stream):
    assert stream.anomalies(fresh_since=T0 + 60 * MINUTE) == []
    with pytest.raises(arrays.RefusedValueError, match="^symbol not fresh: A "):
        stream.nearest("A", fresh_since=datetime.datetime(2027, 1, 1))
