"""The one-call functions' two ways: plain float64 arrays step natively, any
other input is read by the array face. For every registered type and every
refusal of the columns' catalogue, both ways give the same values bit for bit,
or the same refusal, class and text."""

import inspect
import sys
import threading

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

from conftest import contract_types  # noqa: E402
from zorvik_revevo import indicators  # noqa: E402
from zorvik_revevo._zorvik_revevo import _arrays  # noqa: E402

N = 40
rng = np.random.default_rng(51)
_close = 100 + np.cumsum(rng.normal(0, 1, N))
_high = _close + rng.uniform(0.1, 2, N)
_low = _close - rng.uniform(0.1, 2, N)
COLUMNS = {
    "time": 1_700_000_000_000 + 60_000 * np.arange(N, dtype=np.int64),
    "open": np.clip(_close + rng.normal(0, 1, N), _low, _high),
    "high": _high,
    "low": _low,
    "close": _close,
    "volume": rng.uniform(100, 1000, N),
    "reference": 50 + np.cumsum(rng.normal(0, 0.5, N)),
}
RETURNS = rng.normal(0.001, 0.02, N)


def _lists(width, **items):
    offsets = np.arange(0, width * N + 1, width, dtype=np.int64)
    return {"offsets": offsets, **{k: make(width * N) for k, make in items.items()}}


FEEDS = {
    "derivs": {f: rng.uniform(1, 2, N) for f in indicators.arrays.DERIV_FIGURES},
    "trades": _lists(3, price=lambda n: 100 + rng.normal(0, 1, n), size=lambda n: rng.uniform(0.1, 5, n),
                     side=lambda n: rng.integers(0, 2, n).astype(np.uint8)),
    "books": {side: _lists(2, price=lambda n, s=s: 100 + s * np.tile([0.1, 0.3], n // 2),
                           size=lambda n: rng.uniform(1, 9, n)) for side, s in (("bids", -1), ("asks", 1))},
    "sections": _lists(4, change=lambda n: rng.normal(0, 1, n), volume=lambda n: rng.uniform(1, 10, n),
                       new_high=lambda n: rng.integers(0, 2, n).astype(np.uint8)),
}

TYPES = indicators.types()
PARAMS = contract_types()
VOLUME_READERS = frozenset(_arrays.volume_readers())


def _big_endian(a):
    return a.astype(a.dtype.newbyteorder(">"))


# What makes the array face read the columns, as a caller may pass them: every
# numpy array among the arguments converted.
SLOW_FORMS = {"list": list, "big-endian": _big_endian, "pandas": pd.Series}


def call(name, cols, params=None, missing="refuse", form=None, keep=None):
    """The type's function over the columns by name (`form` converting each
    one-dimensional numpy array but the column `keep`): the values as float64
    arrays' bytes, or the refusal's class and text."""
    info = indicators.describe(name)
    fn = getattr(indicators, name)
    keywords = inspect.signature(fn).parameters
    cols = dict(cols)
    if info.close_is_return and cols["close"] is COLUMNS["close"]:
        cols["close"] = RETURNS
    if form is not None:
        cols = {k: form(v) if isinstance(v, np.ndarray) and v.ndim == 1 and k != keep else v
                for k, v in cols.items()}
    args = [cols[c] for c in info.columns] + list(PARAMS[name] if params is None else params)
    kwargs = {f: FEEDS[f] for f in FEEDS if f in keywords}
    if "reference" in keywords and "reference" not in info.columns:
        kwargs["reference"] = cols["reference"]
    try:
        got = fn(*args, time=cols["time"], missing=missing, **kwargs)
    except Exception as exc:  # noqa: BLE001 - the refusal is what is compared
        return type(exc), str(exc)
    return tuple(np.asarray(v, dtype=np.float64).tobytes() for v in (got if info.outputs else [got]))


def both_ways(name, cols, keep=None, **options):
    """The outcome of the plain arrays' way and of the array face's (the form
    taken in turn by the type's place in the list; the column `keep`, the one
    at fault, as it is)."""
    form = list(SLOW_FORMS.values())[TYPES.index(name) % len(SLOW_FORMS)]
    return call(name, cols, **options), call(name, cols, form=form, keep=keep, **options)


def refused(outcome):
    return isinstance(outcome[0], type)


@pytest.fixture
def no_slow_way(monkeypatch):
    """Fails a call of a type stepped natively that takes the array face's way."""
    def forbid(name):
        fn = getattr(indicators, name)
        if indicators.describe(name).reads in indicators._DIRECT:
            def slow(*_):
                raise AssertionError(f"{name}: the plain arrays took the array face's way")
            monkeypatch.setitem(fn.__globals__, "_slow", slow)
    return forbid


def test_every_type_is_listed_by_the_native_module_with_parameters_to_call_it():
    assert TYPES == sorted(PARAMS) and len(TYPES) > 400


@pytest.mark.parametrize("missing", ["refuse", "skip"])
def test_both_ways_give_every_type_s_values_bit_for_bit(missing, no_slow_way):
    """Plain arrays step natively (the array face's way is not taken) and give
    the array face's values, with every row a bar and with bars skipped (a NaN
    close, a NaN high, a NaN volume: the first, a middle and the last row)."""
    cols = dict(COLUMNS)
    if missing == "skip":
        for column, row in (("close", 0), ("high", 17), ("volume", N - 1)):
            cols[column] = cols[column].copy()
            cols[column][row] = np.nan
    for name in TYPES:
        values, slow = both_ways(name, cols, missing=missing)
        assert not refused(slow), (name, slow)
        assert values == slow, name
        if indicators.describe(name).reads in indicators._DIRECT:  # no steps (and so no side feed)
            fast, slow = both_ways(name, {k: v[:0] for k, v in cols.items()}, keep="time", missing=missing)
            assert fast == slow and not refused(slow), name
        no_slow_way(name)
        assert call(name, cols, missing=missing) == values, name


def _with(column, row, value):
    def change(cols):
        a = cols[column].copy()
        a[row] = value
        return {**cols, column: a}
    return change


def _swapped(cols):
    t = cols["time"].copy()
    t[[5, 6]] = t[[6, 5]]
    return {**cols, "time": t}


EVERY, NOBODY = "every type", "no type"

# (what is wrong, the columns made so, the call's options, which types must refuse it:
# EVERY, a predicate of the type's facts, NOBODY, or None: those reading it).
# A column of a wrong kind is kept as it is on the array face's way, the others converted.
MALFORMED = [
    ("no volume", lambda c: {**c, "volume": None}, {}, lambda i: i.name in VOLUME_READERS),
    ("times go backwards", _swapped, {}, EVERY),
    ("times go backwards, bars skipped", lambda c: _with("close", 3, np.nan)(_swapped(c)), {"missing": "skip"}, EVERY),
    ("NaN close", _with("close", 7, np.nan), {}, EVERY),
    ("inf close, bars skipped", lambda c: _with("close", 9, np.inf)(_with("close", 2, np.nan)(c)),
     {"missing": "skip"}, EVERY),
    ("-inf open", _with("open", 11, -np.inf), {}, None),
    ("NaN high", _with("high", 0, np.nan), {}, None),
    ("inf low", _with("low", N - 1, np.inf), {}, None),
    ("NaN volume", _with("volume", 12, np.nan), {}, None),
    ("inf reference", _with("reference", 4, np.inf), {}, lambda i: i.reads == "reference"),
    ("short close", lambda c: {**c, "close": c["close"][:-1]}, {}, EVERY),
    ("short high", lambda c: {**c, "high": c["high"][1:]}, {}, lambda i: "high" in i.columns),
    ("short time", lambda c: {**c, "time": c["time"][:-2]}, {}, EVERY),
    ("float time", lambda c: {**c, "time": c["time"].astype(np.float64)}, {"keep": "time"}, EVERY),
    ("text close", lambda c: {**c, "close": c["close"].astype(str)}, {"keep": "close"}, EVERY),
    ("int close", lambda c: {**c, "close": c["close"].astype(np.int64)}, {"keep": "close"}, NOBODY),
    ("2-D close", lambda c: {**c, "close": c["close"].reshape(2, -1)}, {"keep": "close"}, EVERY),
    ("no close", lambda c: {**c, "close": None}, {}, EVERY),
    ("a number for the close", lambda c: {**c, "close": 2.0}, {}, EVERY),
    ("missing other than its two", lambda c: c, {"missing": "drop"}, EVERY),
    ("a None parameter", lambda c: c, {"params": lambda p: [None] + p[1:]}, EVERY),
    ("an array for a parameter", lambda c: c, {"params": lambda p: [COLUMNS["close"]] + p[1:]}, EVERY),
    ("a text parameter", lambda c: c, {"params": lambda p: ["14"] + p[1:]}, EVERY),
    ("a parameter out of range", lambda c: c, {"params": lambda p: [0] + p[1:]}, None),
]


@pytest.mark.parametrize("what,make,options,refusing", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_both_ways_refuse_alike(what, make, options, refusing):
    """Every type, each malformed input: the plain arrays' way and the array
    face's give the same refusal (class and text), or the same values where the
    type does not read what is wrong; the types that must refuse it do."""
    cols = make(dict(COLUMNS))
    refusals = 0
    for name in TYPES:
        info = indicators.describe(name)
        given = dict(options)
        if "params" in given:
            if not info.params:
                continue
            given["params"] = given["params"](list(PARAMS[name]))
        fast, slow = both_ways(name, cols, **given)
        assert fast == slow, (name, fast if refused(fast) else "values", slow if refused(slow) else "values")
        if refusing is EVERY or (callable(refusing) and refusing(info)):
            assert refused(fast), name
        if refused(fast):
            refusals += 1
            assert refusing is not NOBODY and issubclass(fast[0], indicators.arrays.Refusal), (name, fast)
    assert refusals or refusing is NOBODY, "no type refused it"
