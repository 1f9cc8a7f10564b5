"""A live stream's bar that is still forming: step_forming steps it on a copy
of the symbol's state, the next forming or final bar replaces it, and its
values are those of the same bar stepped as final, bit for bit, for every
registered type with every side feed."""

import pickle
import re

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("pyarrow")

from test_arrays import market  # noqa: E402
from test_live_stream import SPEC, bars, started  # noqa: E402
from test_live_values import LATE, N, SYMBOLS, assert_same_vectors, rows, specs  # noqa: E402,F401
from test_missing_bars import with_nans  # noqa: E402
from zorvik_revevo.arrays import UnknownSymbolError  # noqa: E402
from zorvik_revevo.live import Report, Stream  # noqa: E402


def other_bars():
    """Other bars at the symbols' times (other prices, volumes and side feeds):
    the forming bars that a final one replaces."""
    out = {}
    for k, (name, cols) in enumerate(SYMBOLS.items()):
        alt = market(len(cols["time"]), 100 + k)
        shift = int(cols["time"][0] - alt["time"][0])
        for column in ("time", "derivs.timestamp", "sections.timestamp"):
            alt[column] = alt[column] + shift
        out[name] = alt
    return out


OTHER = other_bars()


def bar_of(source, t):
    """Bar t of every symbol that has one (Late's first is the others' LATE-th)."""
    out = {}
    for name, cols in source.items():
        k = t - (LATE if name == "Late" else 0)
        if 0 <= k < len(cols["time"]):
            out[name] = rows(cols, k, k + 1, True)
    return out


def test_every_type_forming_bar_gives_the_final_bars_values_bit_for_bit(specs):
    """Bar by bar, from the first (through every warm-up) to the last: other
    bars of the same time stepped as forming, a missing one dropped, then the
    final bar as forming, whose values are those of the final bar stepped;
    then the final bar itself. The stream ends as one that never saw a
    forming bar, saved bytes and all, and saves none on the way. Late's
    forming bars before its first step are of a symbol not held yet."""
    holed = {name: with_nans(cols, list(range(len(cols["time"])))) for name, cols in OTHER.items()}
    for spec in specs:
        final, forming = Stream(spec), Stream(spec)
        for t in range(N):
            bar = bar_of(SYMBOLS, t)
            if t % 3 != 2:
                other = forming.step_forming(bar_of(OTHER, t))
                assert other.symbols == list(bar) and other.forming.all()
            if t % 4 == 1:  # a missing bar is dropped: the forming bar stays
                assert forming.step_forming(bar_of(holed, t), missing="skip").symbols == []
            saved = final.to_bytes()
            if t % 3 == 0:
                got = forming.step_forming(bar)
                want = final.step(bar)
                assert_same_vectors(got, want)
                assert_same_vectors(forming.vectors(), final.vectors())
                assert forming.vectors().forming.tolist() == [True] * len(bar)
            else:
                want = final.step(bar)
            assert forming.to_bytes() == saved  # a forming bar is never saved
            assert_same_vectors(forming.step(bar), want)
            assert forming.forming == {}
        assert forming.to_bytes() == final.to_bytes()
        assert_same_vectors(forming.vectors(), final.vectors())


def test_a_bar_of_a_later_time_replaces_the_forming_one():
    """A forming bar of a later time (forming or final) drops the earlier one,
    never final: the values are those of the later bar alone."""
    s, alone = started(), started()
    s.step_forming({"A": bars([4], [50.0])})
    got = s.step_forming({"A": bars([5])})
    assert_same_vectors(got, started().step({"A": bars([5])}))
    s.step_forming({"A": bars([6], [70.0])})
    assert_same_vectors(s.step({"A": bars([7])}), alone.step({"A": bars([7])}))
    assert s.to_bytes() == alone.to_bytes() and s.forming == {}


def test_a_step_ends_only_the_stepped_symbols_forming_bars():
    s = started()
    s.step_forming({"A": bars([4], [50.0]), "B": bars([4], [60.0])})
    s.step({"B": bars([4])})
    assert s.forming == {"A": 4}
    shown = s.vectors()
    assert shown.forming.tolist() == [True, False, False]
    assert shown.values[0, 3] == 50.0 and shown.values[1, 3] == 14.0


def refused(s, data, exc, text, **kwargs):
    with pytest.raises(exc, match="^" + re.escape(text)):
        s.step_forming(data, **kwargs)


FORMING_REFUSALS = [
    ("stale bar", bars([3]), {}, ValueError,
     "C: column 'time', row 0: time 3 is not after the symbol's last time 3"
     " (a bar stepped already? stale=\"skip\" drops such bars)"),
    ("two rows", bars([4, 5]), {}, ValueError, "C: column 'time', row 1: a forming bar is one row per symbol, not 2"),
    ("NaN close", bars([4], [np.nan]), {}, ValueError, "C: column 'open', row 0: NaN is not a finite number"),
    ("missing feed", bars([4], trades=False), {}, ValueError,
     "C: CumulativeVolumeDelta needs the trades feed, which this build does not supply"),
    ("unknown column", {**bars([4]), "clse": np.ones(1)}, {}, TypeError, "C: unknown column 'clse'"),
    ("bad stale policy", bars([4]), {"stale": "drop"}, ValueError,
     "stale must be 'refuse', 'skip' or 'accept', not 'drop'"),
]


@pytest.mark.parametrize("bad,kwargs,exc,text", [c[1:] for c in FORMING_REFUSALS],
                         ids=[c[0] for c in FORMING_REFUSALS])
def test_a_refused_forming_call_changes_no_forming_bar(bad, kwargs, exc, text):
    """All or nothing: the symbols' earlier forming bars stay as they were, a
    new symbol's is not made, and the stream is untouched."""
    s = started()
    s.step_forming({"A": bars([4], [40.0]), "C": bars([4], [41.0])})
    before, shown = s.to_bytes(), s.vectors()
    refused(s, {"A": bars([4], [50.0]), "D": bars([4]), "C": bad}, exc, text, **kwargs)
    assert s.to_bytes() == before and s.forming == {"A": 4, "C": 4} and "D" not in s
    assert_same_vectors(s.vectors(), shown)


@pytest.mark.parametrize("stale,stepped,forming", [("skip", ["B"], {"A": 4, "B": 4}),
                                                   ("accept", ["A", "B"], {"A": 2, "B": 4})])
def test_stale_forming_bars_under_skip_and_accept(stale, stepped, forming):
    """A stale bar skipped leaves the symbol's forming bar; accepted, it is
    the new forming bar, stepped as a step would accept it."""
    s, final = started(), started()
    s.step_forming({"A": bars([4], [40.0])})
    data = {"A": bars([2]), "B": bars([4])}
    got = s.step_forming(data, stale=stale)
    assert_same_vectors(got, final.step({name: data[name] for name in stepped}, stale="accept"))
    assert s.forming == forming and s.position == 5 and s.symbol_position("A") == (3, 3)


def test_a_forming_call_reads_its_data_and_reports_as_a_step():
    """time_unit, order and the universe as a step takes them; the bars that
    break the bar rules reported; the frames with their forming flags."""
    s = Stream({**SPEC, "symbols": ["A", "B", "C"]}, universe=True)
    s.step({name: bars([1, 2, 3]) for name in "ABC"})
    got = s.step_forming({"A": bars([1]), "B": {**bars([9]), "high": np.array([1.0])}}, time_unit="s")
    assert got.time.tolist() == [1000, 9000] and got.flagged == [Report("B", 0, "high must be >= low")]
    assert got.to_polars()["forming"].to_list() == [True, True]
    assert s.vectors().to_polars()["forming"].to_list() == [True, True, False]
    with pytest.raises(UnknownSymbolError, match="^unknown symbol: D, not among the configured symbols"):
        s.step_forming({"D": bars([4])})
    with pytest.raises(ValueError, match="^A: column 'time', row 1: a forming bar is one row per symbol, not 2"):
        s.step_forming({"A": bars([5, 4])}, order="sort")
    assert s.step_forming({"C": bars([5]), "A": bars([4])}, order="sort").symbols == ["C", "A"]
    assert s.forming == {"A": 4, "B": 9000, "C": 5}


def test_a_symbol_whose_only_bar_is_forming_is_shown_but_not_held():
    s = started()
    got = s.step_forming({"D": bars([9])})
    assert got.symbols == ["D"] and got.steps.tolist() == [1] and got.time.tolist() == [9]
    assert "D" not in s and len(s) == 3 and s.symbols == ["A", "B", "C"] and s.forming == {"D": 9}
    with pytest.raises(UnknownSymbolError):
        s.symbol_position("D")
    shown = s.vectors()
    assert shown.symbols == ["A", "B", "C", "D"] and shown.forming.tolist() == [False, False, False, True]
    held = s.vectors(forming=False)
    assert held.symbols == ["A", "B", "C"] and not held.forming.any()
    s.step({"D": bars([9], [1.0])})
    assert s.forming == {} and s.vectors().values[3, 3] == 1.0


def test_a_forming_bar_moves_nothing_and_is_not_saved(tmp_path):
    s = started()
    before = s.to_bytes()
    got = s.step_forming({"A": bars([4])})
    assert got.steps.tolist() == [4] and got.time.tolist() == [4]  # the values' own
    assert s.position == 5 and s.symbol_position("A") == (3, 3)
    assert s.to_bytes() == before and pickle.loads(pickle.dumps(s)).forming == {}
    s.save(tmp_path / "s")
    assert Stream.load(tmp_path / "s").to_bytes() == before
    assert_same_vectors(Stream.from_revevo(s.to_revevo()).vectors(), s.vectors(forming=False))


def test_copies_splits_and_merges_of_forming_bars():
    """A copy keeps them, a split moves those of the symbols it moves, a merge
    ends them all (each was stepped from its own stream's state)."""
    s = started()
    s.step_forming({"A": bars([4], [40.0]), "B": bars([4], [41.0]), "D": bars([4], [42.0])})
    copy = s.copy()
    assert_same_vectors(copy.vectors(), s.vectors())
    copy.step({"A": bars([4])})
    assert s.forming == {"A": 4, "B": 4, "D": 4} and copy.forming == {"B": 4, "D": 4}
    part = s.split(["B"])
    assert part.forming == {"B": 4} and s.forming == {"A": 4, "D": 4}
    assert part.vectors().values[0, 3] == 41.0
    s.merge(part)
    assert s.forming == {} and part.forming == {}
    assert s.to_bytes() == started().to_bytes()


def test_analyses_compare_the_forming_values():
    """Analyses read the vectors shown: with a forming bar, as if it were final."""
    s, final = started(), started()
    s.step_forming({"A": bars([4], [1000.0])})
    final.step({"A": bars([4], [1000.0])})
    assert s.anomalies() == final.anomalies() and s.anomalies()[0][0] == "A"
    assert s.nearest("B") == final.nearest("B")
    assert [c.members for c in s.clusters(2)] == [c.members for c in final.clusters(2)]
