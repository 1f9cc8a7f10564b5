"""The one-call functions against TA-Lib, a second oracle written apart from
this package: every row of docs/indicators.md's TA-Lib table holds on a random
walk, the agreements to their tolerance and the differences as described."""

import re
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")
talib = pytest.importorskip("talib")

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


def table():
    page = (ROOT / "docs" / "indicators.md").read_text(encoding="utf-8")
    section = page.split("\n## Against TA-Lib\n", 1)[1]
    rows = re.findall(r"^\| `(\w+)` \| `(\w+)` \| `([^`]+)` \| `([^`]+)` \| (.+) \|$", section, re.M)
    assert len(rows) > 50
    return rows


def call(text, module):
    name, _, rest = text.partition("(")
    return np.asarray(eval("f(" + rest, {"f": getattr(module, name), **SERIES}), dtype=np.float64)  # noqa: S307


ROWS = table()


@pytest.mark.parametrize("type_,function,ours,theirs,verdict", ROWS, ids=[row[2] for row in ROWS])
def test_the_table_row_holds(type_, function, ours, theirs, verdict):
    a, b = call(ours, indicators), call(theirs, talib)
    both = ~np.isnan(a) & ~np.isnan(b)
    gap = np.where(both, np.abs(a - b) / np.maximum(1.0, np.abs(b)), 0.0)
    if verdict.startswith("agrees to "):
        assert np.array_equal(np.isnan(a), np.isnan(b)), "the first values come at different bars"
        assert gap.max() <= float(verdict.split()[2])
    elif verdict.startswith("differs at first, then agrees to "):
        tolerance = float(verdict.split()[6].rstrip(":"))
        assert both[-100:].all() and gap[-100:].max() <= tolerance
        assert gap.max() > tolerance or not np.array_equal(np.isnan(a), np.isnan(b))
    elif verdict.startswith("differs by a constant"):
        d = (a - b)[both]
        assert d.size > N / 2 and np.ptp(d) <= 1e-9 * np.abs(d).max() and d[0] != 0
    else:
        assert verdict.startswith("differs by definition")
        assert gap[-100:].max() > 1e-6


def test_every_row_names_a_registered_type_and_its_function():
    for type_, function, ours, theirs, _ in ROWS:
        assert indicators.describe(type_).name in (type_, indicators.describe(ours.split("(")[0]).name)
        assert ours.startswith(type_ + "(") and theirs.startswith(function + "(")
