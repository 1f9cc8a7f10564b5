"""The one-call functions against TA-Lib, a second oracle written apart from
this package: every row of docs/indicators.md's TA-Lib table holds on a random
walk, the agreements to their tolerance and the differences as described, at
$1, $100 and $10,000; the defaults the table lists are TA-Lib's."""

import inspect
import re
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")
talib = pytest.importorskip("talib")

from talib import abstract  # noqa: E402
from zorvik_revevo import indicators  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
N = 600
rng = np.random.default_rng(46)
c = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, N)))
o = c * np.exp(rng.normal(0, 0.003, N))
h = np.maximum(o, c) * np.exp(np.abs(rng.normal(0, 0.004, N)))
l = np.minimum(o, c) * np.exp(-np.abs(rng.normal(0, 0.004, N)))  # noqa: E741
v = rng.uniform(1e3, 1e4, N)
r = 100 * np.exp(np.cumsum(rng.normal(0, 0.01, N)))
SERIES = {"o": o, "h": h, "l": l, "c": c, "v": v, "r": r}
SCALES = (1, 100, 10_000)  # the prices' level in dollars: the series above is at $100


def table():
    page = (ROOT / "docs" / "indicators.md").read_text(encoding="utf-8")
    section = page.split("\n## Against TA-Lib\n", 1)[1]
    rows = re.findall(r"^\| `(\w+)` \| `(\w+)` \| `([^`]+)` \| `([^`]+)` \| (.+?) \| (.+) \|$", section, re.M)
    assert len(rows) > 50
    return rows


def call(text, module, scale=100):
    """The call of the row's text over the series, its prices at `scale` dollars."""
    series = {k: x if k == "v" else x * (scale / 100) for k, x in SERIES.items()}
    name, _, rest = text.partition("(")
    return np.asarray(eval("f(" + rest, {"f": getattr(module, name), **series}), dtype=np.float64)  # noqa: S307


ROWS = table()
# A row whose verdict holds from $100 up is not checked at $1 (the Hilbert
# phase's threshold: test_the_hilbert_phase_parts_from_talib_on_prices_near_a_dollar).
CASES = [(scale, *row) for scale in SCALES for row in ROWS if scale >= 100 or "from $100 up" not in row[5]]


@pytest.mark.parametrize("scale,type_,function,ours,theirs,defaults,verdict", CASES,
                         ids=[f"{case[3]}-${case[0]}" for case in CASES])
def test_the_table_row_holds(scale, type_, function, ours, theirs, defaults, verdict):
    a, b = call(ours, indicators, scale), call(theirs, talib, scale)
    both = ~np.isnan(a) & ~np.isnan(b)
    gap = np.where(both, np.abs(a - b) / np.maximum(1.0, np.abs(b)), 0.0)
    # A tolerance is measured at $100; above it, rounding in price units grows with the price.
    grows = max(1.0, scale / 100)
    if verdict.startswith("agrees to "):
        assert np.array_equal(np.isnan(a), np.isnan(b)), "the first values come at different bars"
        assert gap.max() <= float(verdict.split()[2]) * grows
    elif verdict.startswith("differs at first, then agrees to "):
        tolerance = float(verdict.split()[6].rstrip(":")) * grows
        assert both[-100:].all() and gap[-100:].max() <= tolerance
        assert gap.max() > tolerance or not np.array_equal(np.isnan(a), np.isnan(b))
    elif verdict.startswith("differs by a constant"):
        d = (a - b)[both]
        assert d.size > N / 2 and np.ptp(d) <= 1e-9 * np.abs(d).max() and d[0] != 0
    else:
        assert verdict.startswith("differs by definition")
        assert gap[-100:].max() > 1e-6


def test_every_row_names_a_registered_type_and_its_function():
    for type_, function, ours, theirs, _, _ in ROWS:
        assert indicators.describe(type_).name in (type_, indicators.describe(ours.split("(")[0]).name)
        assert ours.startswith(type_ + "(") and theirs.startswith(function + "(")


@pytest.mark.parametrize("name", sorted({row[0] for row in ROWS if indicators.describe(row[0]).talib}))
def test_the_defaults_are_talib_s_own(name):
    """Each default the table lists is the one TA-Lib's function gives the
    keyword beside it; TA-Lib takes no keyword for a value it fixes."""
    info = indicators.describe(name)
    theirs = abstract.Function(info.talib).info["parameters"]
    fn = getattr(indicators, name)
    for p, (default, words) in zip(info.params, indicators._TALIB[info.name][1]):
        assert inspect.signature(fn).parameters[indicators._argument(p.name)].default == p.default
        assert all(theirs[w] == p.default for w in words.split()), (p.name, words, theirs)
    given = {w for _, words in indicators._TALIB[info.name][1] for w in words.split()}
    assert given <= set(theirs)


# A calm coin: 0.2 % per bar, the scale of minute bars.
calm = np.exp(np.cumsum(np.random.default_rng(0).normal(0, 0.002, N)))


@pytest.mark.parametrize("ours,theirs", [
    (indicators.HtDcPhase, talib.HT_DCPHASE),
    (indicators.SineWave, lambda x: talib.HT_SINE(x)[0]),
    (indicators.HtTrendMode, talib.HT_TRENDMODE),
])
def test_the_hilbert_phase_parts_from_talib_on_prices_near_a_dollar(ours, theirs):
    """Near $1 the phase's absolute threshold keeps bars apart long after the
    warm-up; the same series at $100 agrees over its last 100 bars."""
    def gap(x):
        a, b = ours(x), theirs(x)
        return np.abs(a - b)[-100:] / np.maximum(1.0, np.abs(b[-100:]))
    assert gap(calm).max() > 1e-3
    assert gap(100 * calm).max() <= 1e-9
