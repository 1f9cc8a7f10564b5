"""A live stream as a frame user meets it: step takes time_unit= and order=
as the array face does, its results and vectors come back as pandas, polars
or Arrow frames with the times of the input's type and time zone, and a
stale bar's refusal names the times as they were given."""

import datetime as dt
import re

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
pa = pytest.importorskip("pyarrow")
pl = pytest.importorskip("polars")

from test_live_values import assert_same_vectors  # noqa: E402
from zorvik_revevo import arrays  # noqa: E402
from zorvik_revevo.live import Stream  # noqa: E402

SPEC = {"features": [{"kind": "indicator", "name": "Sma", "params": [2]}, {"kind": "price", "field": "close"}]}
T0 = dt.datetime(2024, 3, 1, 9, 30, tzinfo=dt.timezone.utc)


def minutes(first, count=2, symbols="AB"):
    """A polars frame of `count` minutes from minute `first` (UTC datetimes in
    microseconds shown in New York), the symbols taking turns."""
    rows = [{"symbol": s, "time": T0 + dt.timedelta(minutes=m), "close": 100.0 + m + k}
            for m in range(first, first + count) for k, s in enumerate(symbols)]
    frame = pl.DataFrame(rows).with_columns(pl.col("time").dt.convert_time_zone("America/New_York"))
    return frame.with_columns(open=pl.col("close"), high=pl.col("close") + 1, low=pl.col("close") - 1)


def kinds(frame):
    """The frame as each kind a stream reads: polars, pandas, Arrow, numpy columns."""
    return {"polars": frame, "pandas": frame.to_pandas(), "arrow": frame.to_arrow(),
            "numpy": {c: frame[c].to_numpy() for c in frame.columns}}


@pytest.mark.parametrize("kind", ["polars", "pandas", "arrow", "numpy"])
def test_results_and_vectors_as_frames_with_the_inputs_times(kind):
    s = Stream(SPEC)
    s.step(kinds(minutes(0))[kind])
    got = s.step(kinds(minutes(2))[kind])
    last = minutes(2).filter(pl.col("time") == pl.col("time").max())["time"]
    # numpy's datetimes have no time zone: the instants in UTC.
    want_times = last.dt.convert_time_zone("UTC").dt.replace_time_zone(None) if kind == "numpy" else last
    for result in (got, s.vectors()):
        frame = result.to_polars()
        assert frame.columns == ["symbol", "time", "Sma(2)", "price.close", "ready", "warmup", "steps"]
        assert frame["time"].to_list() == want_times.to_list() and frame["time"].dtype == want_times.dtype
        assert frame["Sma(2)"].to_numpy().tobytes() == result.values[:, 0].tobytes()
        table = result.to_arrow()
        assert table.schema.field("time").type == want_times.to_arrow().type
        pandas = result.to_pandas()
        assert pandas.index.name == "symbol" and pandas.index.tolist() == ["A", "B"]
        assert pandas["time"].tolist() == want_times.to_pandas().tolist()
        assert pandas["steps"].tolist() == [4, 4]


def test_integer_times_keep_their_unit_and_a_loaded_stream_shows_milliseconds():
    s = Stream(SPEC)
    got = s.step({"A": {"time": np.array([1_700_000_000, 1_700_000_060]), "open": np.ones(2), "high": np.ones(2),
                        "low": np.ones(2), "close": np.ones(2)}}, time_unit="s")
    assert got.time.tolist() == [1_700_000_060_000]  # the fields stay epoch milliseconds
    assert got.to_polars()["time"].to_list() == [1_700_000_060]
    assert Stream.from_bytes(s.to_bytes()).vectors().to_polars()["time"].to_list() == [1_700_000_060_000]
    # The array face's last vectors have no time column.
    assert arrays.last_vectors(SPEC, minutes(0)).to_polars().columns == ["symbol", "Sma(2)", "price.close", "ready",
                                                                          "warmup"]


@pytest.mark.parametrize("unit,scale", [("s", 1), ("ms", 1000), ("us", 1_000_000), ("ns", 1_000_000_000)])
def test_time_unit_reads_integer_times_as_the_array_face_does(unit, scale):
    seconds = np.arange(1_700_000_000, 1_700_000_000 + 240, 60)
    cols = {"time": seconds * scale, "open": np.arange(4.0), "high": np.arange(4.0) + 1, "low": np.arange(4.0),
            "close": np.arange(4.0)}
    want = Stream(SPEC).step({"A": {**cols, "time": seconds * 1000}})
    assert_same_vectors(Stream(SPEC).step({"A": cols}, time_unit=unit), want)


def test_order_sort_steps_each_symbols_rows_in_time_order():
    frame = minutes(0, 4)
    shuffled = frame[[4, 0, 3, 6, 1, 7, 2, 5]]
    want = Stream(SPEC).step(frame)
    assert_same_vectors(Stream(SPEC).step(shuffled, order="sort"), want)
    with pytest.raises(ValueError, match=r"^A: column 'time', row 1: time .* is not after the symbol's last time "):
        Stream(SPEC).step(shuffled)  # as given: a time that goes back is a stale bar, as before


@pytest.mark.parametrize("setting,value", [("order", "random"), ("time_unit", "m")])
def test_bad_settings_are_refused_with_the_array_faces_texts(setting, value):
    with pytest.raises(ValueError) as face:
        arrays.feature_histories(SPEC, minutes(0), **{setting: value})
    with pytest.raises(ValueError, match="^" + re.escape(str(face.value)) + "$"):
        Stream(SPEC).step(minutes(0), **{setting: value})


@pytest.mark.parametrize("kind,shown", [
    ("polars", "2024-03-01 04:31:00-05:00"),
    ("pandas", "2024-03-01 04:31:00-05:00"),
    ("arrow", "2024-03-01 04:31:00-05:00"),
    ("numpy", "2024-03-01T09:31:00.000000"),
])
def test_a_stale_refusal_names_the_times_as_given(kind, shown):
    s = Stream(SPEC)
    s.step(kinds(minutes(0))[kind])
    with pytest.raises(ValueError) as e:
        s.step(kinds(minutes(1, 1))[kind])
    assert str(e.value) == (f"A: column 'time', row 0: time {shown} is not after the symbol's last time {shown} "
                            "(a bar stepped already? stale=\"skip\" drops such bars)")
