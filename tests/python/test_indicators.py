"""The one-call functions of zorvik_revevo.indicators: each is a one-feature
history, bit for bit; their signatures, the shipped stub and docs/indicators.md
all say the types' declared facts."""

import array
import ast
import inspect
import json
import re
import sys
import threading
from pathlib import Path

import pytest

np = pytest.importorskip("numpy")

from conftest import contract_types  # noqa: E402
from zorvik_revevo import arrays, indicators  # noqa: E402
from zorvik_revevo._zorvik_revevo import _arrays, _StreamCore  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
N = 120
rng = np.random.default_rng(7)
CLOSE = 100 + np.cumsum(rng.normal(0, 1, N))
HIGH = CLOSE + rng.uniform(0.1, 2, N)
LOW = CLOSE - rng.uniform(0.1, 2, N)
OPEN = np.clip(CLOSE + rng.normal(0, 1, N), LOW, HIGH)
VOLUME = rng.uniform(100, 1000, N)
TIME = 1_700_000_000_000 + 60_000 * np.arange(N, dtype=np.int64)
REFERENCE = 50 + np.cumsum(rng.normal(0, 0.5, N))
RETURNS = rng.normal(0.001, 0.02, N)


def lists(width, **items):
    """A list feed of `width` records per step, its item columns made by the callables."""
    offsets = np.arange(0, width * N + 1, width, dtype=np.int64)
    return {"offsets": offsets, **{k: make(width * N) for k, make in items.items()}}


FEEDS = {
    "derivs": {f: rng.uniform(1, 2, N) for f in arrays.DERIV_FIGURES},
    "trades": lists(3, price=lambda n: 100 + rng.normal(0, 1, n), size=lambda n: rng.uniform(0.1, 5, n),
                    side=lambda n: rng.integers(0, 2, n).astype(np.uint8)),
    "books": {side: lists(2, price=lambda n, s=s: 100 + s * np.tile([0.1, 0.3], n // 2), size=lambda n: rng.uniform(1, 9, n))
              for side, s in (("bids", -1), ("asks", 1))},
    "sections": lists(4, change=lambda n: rng.normal(0, 1, n), volume=lambda n: rng.uniform(1, 10, n),
                      new_high=lambda n: rng.integers(0, 2, n).astype(np.uint8)),
}


def one_call(info, params):
    """The function's value(s) and the history of the same type from the whole
    candles (the function of a type that reads the close alone gets the close alone)."""
    close = RETURNS if info.close_is_return else CLOSE
    candles = (OPEN, HIGH, LOW, close, VOLUME)
    args = list(candles) if info.columns[0] == "open" else [close]
    kwargs = {f: FEEDS[f] for f in ("derivs", "trades", "books", "sections") if f in inspect.signature(
        getattr(indicators, info.name)).parameters}
    feeds = dict(kwargs)
    if info.reads == "reference":
        args.append(REFERENCE)
        feeds["reference"] = REFERENCE
    elif info.reads == "step":
        kwargs["reference"] = feeds["reference"] = REFERENCE
    got = getattr(indicators, info.name)(*args, *params, time=TIME, **kwargs)
    fields = info.outputs or [None]
    spec = {"features": [{"kind": "indicator", "name": info.name, "params": params, **({"field": f} if f else {})}
                         for f in fields]}
    h = arrays.feature_history(spec, TIME, *candles, **feeds)
    return got, h.values


@pytest.mark.parametrize("name,params", sorted(contract_types().items()))
def test_every_type_is_its_one_feature_history(name, params):
    info = indicators.describe(name)
    got, values = one_call(info, params)
    columns = list(got) if info.outputs else [got]
    assert len(columns) == values.shape[1]
    for k, column in enumerate(columns):
        assert column.dtype == np.float64 and column.shape == (N,) and column.flags.c_contiguous
        assert column.tobytes() == np.ascontiguousarray(values[:, k]).tobytes()  # bit for bit, NaN too


@pytest.mark.parametrize("name", ["ParkinsonVolatility", "GarmanKlassVolatility", "RogersSatchellVolatility"])
def test_the_nan_of_a_log_below_zero_is_the_processor_s_own(name):
    """A bar whose low is below zero takes the log of a negative ratio: its NaN has the bits of
    the processor's own 0/0, whichever C library the module was linked against (the wheel's
    binds the oldest versions of log, whose NaN differs)."""
    ones = np.ones(2)
    got = getattr(indicators, name)(ones, 2 * ones, np.array([0.5, -0.5]), ones, ones, 1, 1)
    with np.errstate(invalid="ignore"):
        own = np.divide(np.zeros(1), np.zeros(1))
    assert got[1:].tobytes() == own.tobytes()


# (call, the history's spec features, arrays of the history): positional and keyword
# parameters, a default time, an alias, outputs as a named tuple's fields.
CALLS = [
    (lambda: indicators.Rsi(CLOSE, 14), [("Rsi", [14], None)], (CLOSE,) * 4),
    (lambda: indicators.Rsi(close=CLOSE, period=14), [("Rsi", [14], None)], (CLOSE,) * 4),
    (lambda: indicators.Macd(CLOSE, 12, 26, signal=9).histogram, [("MacdIndicator", [12, 26, 9], "histogram")],
     (CLOSE,) * 4),
    (lambda: indicators.Atr(OPEN, HIGH, LOW, CLOSE, None, np.int64(5)), [("Atr", [5], None)], (OPEN, HIGH, LOW, CLOSE)),
    (lambda: indicators.EwmaVolatility(RETURNS, lambda_=0.94), [("EwmaVolatility", [0.94], None)], (RETURNS,) * 4),
]


@pytest.mark.parametrize("call,features,candles", CALLS)
def test_calls_by_position_keyword_and_alias(call, features, candles):
    spec = {"features": [{"kind": "indicator", "name": n, "params": p, **({"field": f} if f else {})}
                         for n, p, f in features]}
    want = arrays.feature_history(spec, np.arange(N, dtype=np.int64), *candles).values[:, 0]
    got = call()
    assert got.tobytes() == want.tobytes()
    assert np.isnan(got[0])  # NaN until the first value


def test_refusals_name_the_fault():
    with pytest.raises(TypeError, match=r"^Cmo\(\) missing 1 required positional argument: 'period'$"):
        indicators.Cmo(CLOSE)
    with pytest.raises(ValueError, match="parameter #0 must be a positive integer, got 0"):
        indicators.Rsi(CLOSE, 0)
    with pytest.raises(ValueError, match=r"Rsi: column 'close', row 3: NaN is not a finite number"):
        indicators.Rsi(np.where(np.arange(N) == 3, np.nan, CLOSE), 14)
    with pytest.raises(TypeError, match=r"^CumulativeVolumeDelta\(\) missing 1 required keyword-only argument: 'trades'$"):
        indicators.CumulativeVolumeDelta(CLOSE)
    with pytest.raises(AttributeError, match=r"has no attribute 'RSI'.*did you mean Rsi\?"):
        indicators.RSI  # noqa: B018



# Arguments out of place or absent, refused by name whichever way the call takes.
@pytest.mark.parametrize("call,error,text", [
    (lambda: indicators.Sma(2, CLOSE), arrays.RefusedTypeError,
     r"Sma\(\) argument 'period' must be a number, not ndarray"),
    (lambda: indicators.Sma(None, 2), arrays.RefusedTypeError, r"Sma: column 'close' is missing"),
    (lambda: indicators.Sma(list(CLOSE), None), arrays.RefusedTypeError,
     r"Sma\(\) argument 'period' must be a number, not NoneType"),
    (lambda: indicators.Sma(CLOSE, 2.5), arrays.RefusedValueError,
     r"unknown indicator: Sma: invalid parameters for indicator Sma: parameter #0 must be a positive integer, got 2.5"),
    (lambda: indicators.Obv(OPEN, HIGH, LOW, CLOSE, None), arrays.RefusedTypeError,
     r"Obv: column 'volume' is missing: Obv\(\) reads it"),
    (lambda: indicators.Rsi(CLOSE, 14, time=TIME[::-1].copy()), arrays.RefusedValueError,
     r"Rsi: column 'time', row 1: time 1700007080000 is before the row before it \(1700007140000\); "
     r"pass order='sort' to step each symbol's rows in time order"),
    # A keyword the function does not take: TA-Lib's names the parameter it stands for, a typo the name near it.
    (lambda: indicators.Rsi(CLOSE, timeperiod=14), arrays.RefusedTypeError,
     r"Rsi\(\) got an unexpected keyword argument 'timeperiod'; did you mean 'period'\?"),
    (lambda: indicators.Roc(CLOSE, timeperiod=10), arrays.RefusedTypeError,
     r"Roc\(\) got an unexpected keyword argument 'timeperiod'; did you mean 'lookback'\?"),
    (lambda: indicators.Macd(CLOSE, slowperiod=26), arrays.RefusedTypeError,
     r"MacdIndicator\(\) got an unexpected keyword argument 'slowperiod'; did you mean 'slow'\?"),
    (lambda: indicators.Psar(OPEN, HIGH, LOW, CLOSE, acceleration=0.02), arrays.RefusedTypeError,
     r"Psar\(\) got an unexpected keyword argument 'acceleration'; did you mean 'af_start' or 'af_step'\?"),
    (lambda: indicators.BollingerBands(CLOSE, nbdevdn=2.0), arrays.RefusedTypeError,
     r"BollingerBands\(\) got an unexpected keyword argument 'nbdevdn'; did you mean 'k'\?"),
    (lambda: indicators.Keltner(OPEN, HIGH, LOW, CLOSE, timeperiod=20), arrays.RefusedTypeError,
     r"Keltner\(\) got an unexpected keyword argument 'timeperiod'; did you mean 'ema_period'\?"),
    (lambda: indicators.Sma(CLOSE, 3, tmie=TIME), arrays.RefusedTypeError,
     r"Sma\(\) got an unexpected keyword argument 'tmie'; did you mean 'time'\?"),
    (lambda: indicators.Ppo(CLOSE, matype=1), arrays.RefusedTypeError,
     r"Ppo\(\) got an unexpected keyword argument 'matype'"),
    # No volume: the parameters after it are still required, and go by name.
    (lambda: indicators.Keltner(OPEN, HIGH, LOW, CLOSE), TypeError,
     r"Keltner\(\) missing 3 required positional arguments: 'ema_period', 'atr_period', and 'multiplier'"),
    (lambda: indicators.Keltner(OPEN, HIGH, LOW, CLOSE, ema_period=20, multiplier=2.0), TypeError,
     r"Keltner\(\) missing 1 required positional argument: 'atr_period'"),
    (lambda: indicators.Atr(OPEN, HIGH, LOW, CLOSE, 14), arrays.RefusedTypeError,
     r"Atr\(\) argument 'volume' must be an array or None, not int: with no volume, give the parameters by name "
     r"\(period=\.\.\.\)"),
    (lambda: indicators.Obv(OPEN, HIGH, LOW, CLOSE), TypeError,
     r"Obv\(\) missing 1 required positional argument: 'volume'"),
])
def test_misplaced_and_absent_arguments_are_refused_by_name(call, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        call()


def test_every_type_refuses_a_parameter_that_is_no_number_by_its_name():
    """Whichever way a type's call takes (a side feed's too), a parameter that
    is no number is named, before any array is read."""
    for name in indicators.types():
        info = indicators.describe(name)
        if info.params:
            args = [None] * len(info.columns) + [[14]] + PARAMS[name][1:]
            kwargs = {f: None for f in ("derivs", "trades", "books", "sections") if f in info.feeds}
            with pytest.raises(arrays.RefusedTypeError) as e:
                getattr(indicators, name)(*args, time=None, **kwargs)
            first = indicators._argument(info.params[0].name)
            assert str(e.value) == f"{name}() argument '{first}' must be a number, not list"


def test_describe_lists_every_type_from_the_facts_of_the_docs_page():
    page = (ROOT / "docs" / "indicators.md").read_text(encoding="utf-8").splitlines()
    names = indicators.types()
    assert names == sorted(names) and len(names) == len(contract_types())
    for name in names:
        t = indicators.describe(name)
        head = f"| `{name}`" + (f" (also `{t.alias}`)" if t.alias else "") + " | " + t.computes.replace("|", "\\|") + " | "
        params = "; ".join(f"#{i} `{p.name}` ({p.kind}): {p.meaning.replace('|', chr(92) + '|')}"
                           for i, p in enumerate(t.params)) or "none"
        outputs = ", ".join(f'"{o}"' + (" (value)" if i == 0 else "") for i, o in enumerate(t.outputs)) or "-"
        tail = f" | {params} | {outputs} | {t.first} |"
        assert any(row.startswith(head) and row.endswith(tail) for row in page), name
        if t.alias:
            assert indicators.describe(t.alias) is t
    with pytest.raises(ValueError, match=r"^unknown indicator: rsi: unknown indicator type: rsi; did you mean Rsi\?"):
        indicators.describe("rsi")


def test_shipped_stub_is_the_generated_one_and_matches_the_signatures():
    shipped = (ROOT / "python" / "zorvik_revevo" / "indicators.pyi").read_text(encoding="utf-8")
    assert shipped == indicators._stub(), "regenerate: python -m zorvik_revevo.indicators > python/zorvik_revevo/indicators.pyi"
    stub = {node.name: node for node in ast.parse(shipped).body if isinstance(node, ast.FunctionDef)}
    for name in indicators.types():
        a = stub[name].args
        runtime = inspect.signature(getattr(indicators, name)).parameters
        assert [x.arg for x in a.args + a.kwonlyargs] == list(runtime), name


def test_the_time_is_required_exactly_by_the_types_whose_values_depend_on_it():
    """A bar's time read or not is a declared fact: every type that declares it
    requires `time`, and every other gives the same values whatever the times."""
    days = TIME[0] + 86_400_000 * np.arange(N, dtype=np.int64)  # a bar a day in place of a bar a minute
    for name, params in sorted(contract_types().items()):
        info = indicators.describe(name)
        fn = getattr(indicators, name)
        if "time" not in inspect.signature(fn).parameters or info.feeds != ("candles",):
            continue
        close = RETURNS if info.close_is_return else CLOSE
        args = [OPEN, HIGH, LOW, close, VOLUME] if info.columns[0] == "open" else [close]
        args += [REFERENCE] if info.reads == "reference" else []
        minutes, daily = (fn(*args, *params, time=t) for t in (TIME, days))
        same = all(a.tobytes() == b.tobytes() for a, b in zip(*((x,) if not info.outputs else x for x in (minutes, daily))))
        assert same != info.reads_time, name
        if info.reads_time:
            assert inspect.signature(fn).parameters["time"].default is inspect.Parameter.empty
            with pytest.raises(TypeError, match=rf"^{name}\(\) missing 1 required keyword-only argument: 'time'$"):
                fn(*args, *params)
    assert sum(indicators.describe(n).reads_time for n in indicators.types()) == 8


# Arguments the native entry does not read in place: each takes the array face's way,
# with the same values.
def talib_defaults():
    """type: {parameter: default, as written} as docs/indicators.md's TA-Lib table lists them."""
    page = (ROOT / "docs" / "indicators.md").read_text(encoding="utf-8").split("\n## Against TA-Lib\n", 1)[1]
    rows = re.findall(r"^\| `(\w+)` \| `\w+` \| `[^`]+` \| `[^`]+` \| (.+?) \| .+ \|$", page, re.M)
    assert len(rows) > 50
    return {indicators.describe(name).name: dict(re.findall(r"`(\w+)=([\d.]+)`", cell)) for name, cell in rows}


def test_the_types_of_the_talib_table_take_its_defaults_and_every_other_parameter_is_required():
    listed = {name: given for name, given in talib_defaults().items() if given}
    assert set(listed) == set(indicators._TALIB) and len(listed) > 60
    for name in indicators.types():
        info = indicators.describe(name)
        defaults = {p.name: inspect.signature(getattr(indicators, name)).parameters[indicators._argument(p.name)].default
                    for p in info.params}
        if name in listed:
            assert {p: repr(d) for p, d in defaults.items()} == listed[name], name
            assert [p.default for p in info.params] == list(defaults.values()) and info.talib, name
        else:
            assert all(d in (inspect.Parameter.empty, indicators._REQUIRED) for d in defaults.values()), name
            assert all(p.default is None for p in info.params) and info.talib is None, name


def test_a_call_without_parameters_is_the_call_with_talib_s_defaults():
    for name in indicators.types():
        info = indicators.describe(name)
        if info.talib is None:
            continue
        args = {"close": CLOSE, "open": OPEN, "high": HIGH, "low": LOW, "volume": VOLUME, "reference": REFERENCE}
        fn = getattr(indicators, name)
        arrays_ = [args[c] for c in info.columns]
        got, want = fn(*arrays_), fn(*arrays_, *(p.default for p in info.params))
        assert all(a.tobytes() == b.tobytes() for a, b in zip(*((x,) if not info.outputs else x for x in (got, want))))


def test_volume_is_optional_exactly_where_the_type_does_not_read_it():
    """A type that does not read the volume gives the same values without it;
    one that reads it (as the engine's facts say) requires it."""
    readers = 0
    for name in TYPES:
        info = indicators.describe(name)
        assert info.reads_volume == (name in VOLUME_READERS), name
        if "volume" not in info.columns:
            continue
        fn = getattr(indicators, name)
        named = {indicators._argument(p.name): v for p, v in zip(info.params, PARAMS[name])}
        kwargs = {"time": TIME} if info.reads_time else {}
        if info.reads_volume:
            readers += 1
            with pytest.raises(TypeError, match=rf"^{name}\(\) missing 1 required positional argument: 'volume'$"):
                fn(OPEN, HIGH, LOW, CLOSE, **named, **kwargs)
            continue
        got, want = fn(OPEN, HIGH, LOW, CLOSE, **named, **kwargs), fn(OPEN, HIGH, LOW, CLOSE, None, *PARAMS[name], **kwargs)
        assert all(a.tobytes() == b.tobytes() for a, b in zip(*((x,) if not info.outputs else x for x in (got, want))))
    assert readers > 20


# A calm coin near $1: 0.2 % per bar, the scale of minute bars.
CALM = np.exp(np.cumsum(np.random.default_rng(0).normal(0, 0.002, 600)))


@pytest.mark.parametrize("name,output,unit,changes", [
    ("HtDcPhase", None, 1, True),
    ("SineWave", None, 1, True),
    ("HtTrendMode", None, 1, True),
    ("HilbertDominantCycle", None, 1, False),
    ("HtPhasor", "quadrature", 100, False),
    ("Mama", "fama", 100, False),
])
def test_only_the_hilbert_phase_changes_with_the_price_s_unit(name, output, unit, changes):
    """The phase's |imag| > 0.001 is in the price's unit: the same series in
    cents gives other values; the Hilbert types without it only scale."""
    dollars, cents = (getattr(indicators, name)(x) for x in (CALM, 100 * CALM))
    if output:
        dollars, cents = getattr(dollars, output), getattr(cents, output)
    apart = ~np.isclose(cents, unit * dollars, rtol=1e-9, atol=1e-9 * unit, equal_nan=True)
    assert apart.any() == changes


@pytest.mark.parametrize("convert", [list, lambda a: array.array("d", a), lambda a: np.repeat(a, 2)[::2],
                                     lambda a: a.astype(">f8"), lambda a: np.ma.masked_array(a)])
def test_any_array_like_gives_the_values_of_plain_arrays(convert):
    for call in (lambda f: indicators.Rsi(f(CLOSE), 14),
                 lambda f: indicators.Atr(f(OPEN), f(HIGH), f(LOW), f(CLOSE), None, 5),
                 lambda f: indicators.SessionVwap(OPEN, HIGH, LOW, CLOSE, f(VOLUME), 0, time=list(TIME))):
        assert call(convert).tobytes() == call(lambda a: a).tobytes()
    for empty in (np.array([]), []):  # no steps: no values, whichever way
        assert indicators.BollingerBands(empty, 3, 2.0).upper.shape == indicators.Sma(empty, 3).shape == (0,)
    with pytest.raises(ValueError, match=r"^Atr: column 'high' has 119 rows where 'time' has 120$"):
        indicators.Atr(OPEN, HIGH[1:], LOW, CLOSE, None, 5)


def test_a_series_in_gives_a_series_out():
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    index = pd.date_range("2024-01-02 09:30", periods=N, freq="min", tz="America/New_York")
    close = pd.Series(CLOSE, index=index, name="close")
    rsi = indicators.Rsi(close, 14)
    assert isinstance(rsi, pd.Series) and rsi.index.equals(index) and rsi.name == "close"
    assert rsi.to_numpy().tobytes() == indicators.Rsi(CLOSE, 14).tobytes()
    bands = indicators.BollingerBands(close, 20, 2.0)
    assert [b.name for b in bands] == ["upper", "middle", "lower", "stddev"] and all(b.index.equals(index) for b in bands)
    assert bands.lower.to_numpy().tobytes() == indicators.BollingerBands(CLOSE, 20, 2.0).lower.tobytes()
    got = indicators.Atr(*(pl.Series(n, a) for n, a in (("o", OPEN), ("h", HIGH), ("l", LOW), ("c", CLOSE))), None, 5)
    assert isinstance(got, pl.Series) and got.name == "c"
    assert got.to_numpy().tobytes() == indicators.Atr(OPEN, HIGH, LOW, CLOSE, None, 5).tobytes()


def gapped(a, rows):
    a = a.copy()
    a[rows] = np.nan
    return a


@pytest.mark.parametrize("rows", [[0], [3, 4, 90], [N - 1], list(range(N))])
def test_skipped_bars_are_the_array_face_s(rows):
    """missing="skip" in one call is the one-feature history's, bit for bit, for a type
    reading the close and one reading the bar (the first row, a run, the last, all)."""
    def history(name, params, candles, fields=()):
        spec = {"features": [{"kind": "indicator", "name": name, "params": params, **({"field": f} if f else {})}
                             for f in fields or [None]]}
        return arrays.feature_history(spec, TIME, *candles, missing="skip").values

    close = gapped(CLOSE, rows)
    zeros = np.zeros(N)
    got = indicators.Rsi(close, 14, missing="skip")
    assert got.tobytes() == history("Rsi", [14], (zeros, zeros, zeros, close))[:, 0].tobytes()
    assert indicators.Rsi(list(close), 14, missing="skip").tobytes() == got.tobytes()  # the array face's way
    low = gapped(LOW, rows[::-1][:1])
    got = indicators.Stochastic(OPEN, HIGH, low, close, VOLUME, 5, 3, missing="skip")
    want = history("Stochastic", [5, 3], (OPEN, HIGH, low, close, VOLUME), indicators.describe("Stochastic").outputs)
    assert np.stack(got).T.tobytes() == want.tobytes()


def test_refusals_of_a_skipping_call_name_the_row_as_given():
    close = gapped(CLOSE, [2, 3])
    close[7] = np.inf  # kept step 5, row 7
    with pytest.raises(ValueError, match=r"^Sma: column 'close', row 7: inf is not a finite number$") as e:
        indicators.Sma(close, 3, missing="skip")
    assert e.value.refused_at == (0, "close", 7, "inf is not a finite number")
    with pytest.raises(ValueError, match=r"^Sma: column 'close', row 2: NaN is not a finite number$"):
        indicators.Sma(close, 3)
    with pytest.raises(ValueError, match=r"^missing must be 'refuse' or 'skip', not 'drop'$"):
        indicators.Sma(CLOSE, 3, missing="drop")


def test_a_plan_is_kept_only_for_what_its_text_would_say():
    """The configuration read once per parameters is the one read anew each call:
    a bool is refused after the int it equals was planned, a numpy integer (or
    an array of no dimension) is taken,
    and more parameter sets than are kept still give their own values."""
    assert indicators.Sma(CLOSE, 1).tobytes() == CLOSE.tobytes()
    with pytest.raises(ValueError, match=r"^parse: features\[0\] \(Sma\): invalid type: boolean `true`, expected f64$"):
        indicators.Sma(CLOSE, True)
    for one in (np.int64(1), np.array(1)):
        assert indicators.Sma(CLOSE, one).tobytes() == CLOSE.tobytes()
    steps = np.arange(1.0, 3 * indicators._PLANS_KEPT)
    for period in range(1, 2 * indicators._PLANS_KEPT + 2):
        assert indicators.Sma(steps, period)[period - 1] == (period + 1) / 2


def test_a_kept_plan_steps_each_call_afresh_on_any_thread():
    """A plan's state and storage outlive its calls: a refused call, a shorter
    series and calls from several threads at once (long series, run without
    the GIL) each give the values of a first call."""
    long_close = 100 + np.cumsum(np.random.default_rng(3).normal(0, 1, 50_000))
    want = indicators.BollingerBands(long_close, 20, 2.0)
    with pytest.raises(ValueError, match="row 7: NaN"):
        indicators.BollingerBands(gapped(long_close, [7]), 20, 2.0)
    short = indicators.BollingerBands(long_close[:30], 20, 2.0)
    assert all(a.tobytes() == b[:30].tobytes() for a, b in zip(short, want))
    got = []

    def work():
        for _ in range(3):
            got.append(indicators.BollingerBands(long_close, 20, 2.0))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 12
    assert all(a.tobytes() == b.tobytes() for g in got for a, b in zip(g, want))


def test_a_long_series_times_are_checked_as_a_short_one_s():
    """From some length on, the times' order is checked beside the stepping:
    a time going back at the first or the last row is still refused, as the
    array face refuses it, and times in order give the array face's values."""
    n = 1 << 17
    close = 100 + np.cumsum(np.random.default_rng(5).normal(0, 1, n))
    time = np.arange(n, dtype=np.int64)
    swapped = close.astype(">f8")  # the array face's way: not in the native byte order
    assert indicators.Rsi(close, 14, time=time).tobytes() == indicators.Rsi(swapped, 14, time=time).tobytes()
    for row in (1, n - 1):
        back = time.copy()
        back[row] = back[row - 1] - 1
        with pytest.raises(arrays.RefusedValueError, match=rf"^Rsi: column 'time', row {row}: time") as fast:
            indicators.Rsi(close, 14, time=back)
        with pytest.raises(arrays.RefusedValueError) as slow:
            indicators.Rsi(swapped, 14, time=back)
        assert str(fast.value) == str(slow.value)


def test_the_native_entry_refuses_what_it_cannot_read():
    """A direct call of the private entry cannot crash: what is not its plan is
    refused, and what is not a plain array, or anything it would refuse, is
    handed back (None) for the array face to read and refuse."""
    from zorvik_revevo._zorvik_revevo import _onecall

    def plan(name, reads_volume):
        text = indicators._intake.spec_text({"features": [{"kind": "indicator", "name": name, "params": [2]}]})
        return _onecall.plan(text, name, reads_volume)

    sma, obv = plan("Sma", False), plan("Obv", True)
    close = np.arange(5.0)
    for args, error in [((), TypeError), ((None,) * 9, ValueError), ((object(),) + (None,) * 8, ValueError)]:
        with pytest.raises(error):
            _onecall.run(*args)
    backwards = np.array([0, 1, 3, 2, 4], dtype=np.int64)
    for p, given in [(sma, (None, None, None, None, None)), (sma, (close.astype(np.float32), None, None, None, None)),
                     (sma, (close.reshape(5, 1), None, None, None, None)), (sma, (close, close, None, None, None)),
                     (sma, (np.where(close == 2, np.nan, close), None, None, None, None)),
                     (sma, (close, backwards, None, None, None)), (obv, (close, None, close, None, None))]:
        close_, time, open_, volume, reference = given
        assert _onecall.run(p, time, open_, open_, open_, close_, volume, reference, "refuse") is None
    assert _onecall.run(sma, None, None, None, None, close, None, None, "drop") is None
    assert _onecall.run(sma, None, None, None, None, close, None, None, "skip").tolist()[1:] == [0.5, 1.5, 2.5, 3.5]
    assert _onecall.run(obv, backwards[[0, 1, 2, 2, 4]], close, close, close, close, close, None, "refuse") is not None


def test_threads_keeping_and_dropping_plans_at_once_each_get_their_values():
    """Eight threads calling one type with more parameter sets than are kept,
    switching as often as the interpreter lets them: the plans are kept and
    dropped beside each other, no call fails, each gives its own values and
    the plans kept stay about as many as the limit."""
    periods = range(1, 2 * indicators._PLANS_KEPT + 1)
    want = {p: indicators.Sma(list(CLOSE), p).tobytes() for p in periods}
    failed = []

    def work(k):
        try:
            for i in range(1500):
                p = periods[(i * 7 + k) % len(periods)]
                assert indicators.Sma(CLOSE, p).tobytes() == want[p], p
        except BaseException as exc:  # noqa: BLE001 - reported by the test's thread
            failed.append(exc)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert failed == []
    assert len(indicators.Sma.__globals__["_plans"]) <= indicators._PLANS_KEPT + len(threads)


# --- the two ways ------------------------------------------------------------------
#
# Plain float64 arrays step natively, any other input is read by the array
# face. For every registered type and every refusal of the columns' catalogue,
# both ways give the same values bit for bit, or the same refusal, class and text.

try:
    import pandas as pd
except ImportError:  # pragma: no cover - the array face's own forms suffice
    pd = None

COLUMNS = {"time": TIME, "open": OPEN, "high": HIGH, "low": LOW, "close": CLOSE, "volume": VOLUME,
           "reference": REFERENCE}
TYPES = indicators.types()
PARAMS = contract_types()
# The types whose features read the bar's volume, as the engine's facts say.
VOLUME_READERS = frozenset(
    name for name in TYPES
    if _StreamCore(json.dumps({"features": [{"kind": "indicator", "name": name, "params": PARAMS.get(name, [])}],
                           "symbols": ["A"]}))
    .volume_keys())


def _big_endian(a):
    return a.astype(a.dtype.newbyteorder(">"))


# What makes the array face read the columns, as a caller may pass them: every
# numpy array among the arguments converted; each type takes one in turn.
_FORMS = [list, _big_endian] + ([pd.Series] if pd is not None else [])
SLOW_FORM = {name: _FORMS[i % len(_FORMS)] for i, name in enumerate(TYPES)}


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
    """The outcome of the plain arrays' way and of the array face's (the
    column `keep`, the one at fault, as it is)."""
    return call(name, cols, **options), call(name, cols, form=SLOW_FORM[name], keep=keep, **options)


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
    ("NaN close, no volume, times go backwards", lambda c: {**_with("close", 7, np.nan)(_swapped(c)), "volume": None},
     {}, EVERY),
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
    ("masked close", lambda c: {**c, "close": np.ma.masked_array(c["close"], np.arange(N) == 8)}, {"keep": "close"},
     EVERY),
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
            assert refusing is not NOBODY and issubclass(fast[0], arrays.Refusal), (name, fast)
    assert refusals or refusing is NOBODY, "no type refused it"
