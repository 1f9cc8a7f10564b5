"""One call per indicator type: arrays in, arrays out.

    from zorvik_revevo import indicators
    rsi = indicators.Rsi(close, 14)
    bands = indicators.BollingerBands(close, period=20, k=2.0)   # bands.upper, bands.middle, ...

Every registered type is a function of this module, made at import from the
types' declared facts (the facts docs/indicators.md is written from): its
parameters by their names, in their order, after the arrays the type reads;
`time` (required by the types that read the bar's time) and `missing` as
keywords. A type with a TA-Lib counterpart (zorvik/talib.h) takes TA-Lib's
defaults; `volume` is optional where the type does not read it; a keyword
the function does not take is refused with the parameter it likely means
(TA-Lib's `timeperiod` names `period`). A call is a one-feature history
(`arrays.feature_history`): the same code and the same values, NaN until the
type's first value. Plain float64 arrays go straight to the native side
(`_onecall`), where what a type and its parameters build is kept from one call
to the next; any other array, a Series (which gives Series back), a side feed
or anything to refuse takes the array face's way, so that both ways give the
same values and the same refusals. `types()` lists the types and
`describe(name)` gives one's facts. See docs/arrays.md.
"""

from __future__ import annotations

import difflib
import inspect
import json
import keyword
from collections import namedtuple
from typing import Any, NamedTuple

# The array face first: without numpy, its ImportError says what to install.
from zorvik_revevo import arrays
from zorvik_revevo import _intake
from zorvik_revevo._zorvik_revevo import _arrays as _native
from zorvik_revevo._zorvik_revevo import _onecall

import numpy as np  # noqa: E402  (after the array face, which needs it too)

MAX_PERIOD: int
MAX_PERIOD, _RECORDS = _native.types()


class Param(NamedTuple):
    """A parameter of a type, in its position."""

    name: str  # as the type's code names it (and the function takes it; "lambda" as "lambda_")
    kind: str  # "int" (a positive integer), "float" (a finite float), "i32" or "u32"
    meaning: str  # what it is and the values it takes
    default: int | float | None = None  # TA-Lib's default where the type has a counterpart; None: required


class TypeInfo(NamedTuple):
    """A registered type's declared facts."""

    name: str
    family: str  # its folder: "averages", "bands", ...
    computes: str  # what its value is
    reads: str  # "close", "candle", "bar", "reference", "step" or the side feed: "deriv", "trades", "book", ...
    close_is_return: bool  # the close is read as the step's simple return, not as a price
    alias: str | None  # a second name it is built by
    params: tuple[Param, ...]
    outputs: tuple[str, ...]  # the outputs a feature selects with "field", the type's value first; () for one value
    first: str  # when its first value comes
    columns: tuple[str, ...]  # the arrays its function takes, in order ("close"; "open" ... "volume"; ...)
    feeds: tuple[str, ...]  # the array face's feeds it reads ("candles", "reference", "trades", ...)
    reads_time: bool = False  # its step reads the bar's time: its function requires `time`
    reads_volume: bool = False  # its step reads the bar's volume: its function requires `volume`
    talib: str | None = None  # the TA-Lib function whose defaults its parameters take


# What each kind of reading takes: the function's leading arrays, the side feeds
# it demands (keyword-only), and the array face's feeds it reads.
_CANDLE = ("open", "high", "low", "close", "volume")
_READING = {
    "close": (("close",), (), ("candles",)),
    "candle": (_CANDLE, (), ("candles",)),
    "bar": (_CANDLE, (), ("candles",)),
    "reference": (("close", "reference"), (), ("candles", "reference")),
    "step": (("close",), (), ("candles",)),  # the reference optional
    "deriv": (("close",), ("derivs",), ("derivs",)),
    "trades": (("close",), ("trades",), ("trades",)),
    "book": (("close",), ("books",), ("books",)),
    "trades_book": (("close",), ("trades", "books"), ("trades", "books")),
    "section": (("close",), ("sections",), ("sections",)),
}


def _argument(name: str) -> str:
    return name + "_" if keyword.iskeyword(name) else name


def _info(record: tuple) -> TypeInfo:
    name, family, computes, reads, close_is_return, alias, params, outputs, first = record
    columns, _, feeds = _READING[reads]
    function, defaults = _TALIB.get(name, (None, ()))
    if defaults and len(defaults) != len(params):  # pragma: no cover - a mistake in zorvik/talib.h
        raise ImportError(f"{name}: {len(defaults)} TA-Lib defaults for {len(params)} parameters")
    typed = [(float if p[1] == "float" else int)(d[0]) for p, d in zip(params, defaults)] or [None] * len(params)
    return TypeInfo(name, family, computes, reads, close_is_return, alias,
                    tuple(Param(*p, default=d) for p, d in zip(params, typed)), tuple(outputs), first, columns, feeds,
                    name in _READS_TIME, name in _READS_VOLUME, function)


_READS_TIME = frozenset(_onecall.reading_time())
_READS_VOLUME = frozenset(_onecall.reading_volume())
# type: (TA-Lib's function, ((default, TA-Lib's keywords), ...) one per parameter)
_TALIB = {t: (function, defaults) for t, function, defaults in _onecall.talib()}
_INFO = {r[0]: _info(r) for r in _RECORDS}
_ALIASES = {i.alias: i.name for i in _INFO.values() if i.alias}


def types() -> list[str]:
    """The registered types' names, sorted (aliases aside: `describe` gives them)."""
    return list(_INFO)


def _unknown(name: str) -> ValueError:
    """The refusal "build" gives of the name, with the names near it."""
    try:
        _native.feature_keys(f'{{"features":[{{"kind":"indicator","name":{json.dumps(name)}}}],"symbols":["-"]}}')
    except ValueError as exc:
        return exc
    return ValueError(f"unknown indicator type: {name}")  # pragma: no cover - the name is registered


def describe(name: str) -> TypeInfo:
    """The facts of the type of this name (or alias); ValueError for a name no
    type has, with the names near it."""
    if not isinstance(name, str):
        raise TypeError(f"name must be str, not {type(name).__name__}")
    info = _INFO.get(_ALIASES.get(name, name))
    if info is None:
        raise _unknown(name)
    return info


# --- the functions -------------------------------------------------------------

# The readings a function steps through the native one-call entry (plain
# arrays); the side feeds' types step through the array face.
_DIRECT = frozenset(("close", "candle", "bar", "reference", "step"))
# The parameters' types a call's plan is kept for: any other (a numpy integer,
# say) has its configuration read anew at each call.
_PLAIN = (int, float)
# What a parameter may be (and a numpy array of no dimension): its value is
# then read and checked as the configuration's.
_NUMBERS = (int, float, np.generic)
# Plans kept per type, at most this many (the oldest made dropped first): a
# plan holds its state and the storage of a block of steps, some 100 KB.
_PLANS_KEPT = 16


class _Required:
    """The default of a parameter that has none but follows an optional
    `volume`: the call is refused as Python refuses a missing argument."""

    def __repr__(self) -> str:
        return "<required>"


_REQUIRED = _Required()


def _signature(info: TypeInfo) -> inspect.Signature:
    P = inspect.Parameter
    optional_volume = "volume" in info.columns and not info.reads_volume
    items = [P(c, P.POSITIONAL_OR_KEYWORD, **({"default": None} if c == "volume" and optional_volume else {}))
             for c in info.columns]
    for p in info.params:
        default = p.default if p.default is not None else _REQUIRED if optional_volume else P.empty
        items.append(P(_argument(p.name), P.POSITIONAL_OR_KEYWORD, default=default))
    items += [P(f, P.KEYWORD_ONLY) for f in _READING[info.reads][1]]
    if info.reads == "step":
        items.append(P("reference", P.KEYWORD_ONLY, default=None))
    items.append(P("time", P.KEYWORD_ONLY) if info.reads_time else P("time", P.KEYWORD_ONLY, default=None))
    items.append(P("missing", P.KEYWORD_ONLY, default="refuse"))
    return inspect.Signature(items)


def _doc(info: TypeInfo) -> str:
    lines = [info.computes, ""]
    if info.close_is_return:
        lines += ["The close is read as the step's simple return (0.01 for +1 %), not as a price.", ""]
    if info.reads in ("candle", "bar"):
        lines += ["open, high, low, close, volume: the candles (the type reads the volume)." if info.reads_volume else
                  "open, high, low, close, volume: the candles (volume optional, not read: None is 0)."]
    keywords = dict(zip((p.name for p in info.params), _TALIB.get(info.name, (None, ()))[1]))
    for p in info.params:
        default = ""
        if p.default is not None:
            said = keywords[p.name][1].replace(" ", " and ")
            default = f" Default {p.default!r}, " + (f"TA-Lib's {said}." if said else f"fixed in TA-Lib's {info.talib}.")
        lines.append(f"{_argument(p.name)} ({p.kind}): {p.meaning}.{default}" if default else
                     f"{_argument(p.name)} ({p.kind}): {p.meaning}")
    if info.reads_time:
        lines.append("time: the bars' times (epoch milliseconds or datetimes), which the type reads.")
    lines.append('missing: "refuse" a bar with a NaN price or volume, or "skip" it (no step).')
    if info.outputs:
        lines += ["", "Returns the outputs " + ", ".join(info.outputs) + " as arrays, in a named tuple."]
    lines += ["", f"First value: {info.first}; NaN before it. A pandas or polars Series close gives Series."]
    return "\n".join(lines)


def _features(info: TypeInfo, params: list[Any]) -> list[dict[str, Any]]:
    if info.outputs:
        return [{"kind": "indicator", "name": info.name, "params": params, "field": o} for o in info.outputs]
    return [{"kind": "indicator", "name": info.name, "params": params}]


def _numbers(info: TypeInfo, params: list[Any]) -> list[Any]:
    """The parameters, each refused by name unless it is a number (its value
    is checked as the configuration's)."""
    for p, param in zip(params, info.params):
        if not isinstance(p, _NUMBERS) and not (isinstance(p, np.ndarray) and p.ndim == 0):
            raise arrays.RefusedTypeError(
                f"{info.name}() argument '{_argument(param.name)}' must be a number, not {type(p).__name__}")
    return params


def _planned(info: TypeInfo, plans: dict[tuple, Any], key: tuple) -> Any:
    """The plan of the type with the parameters in `key` (each followed by its
    type), made from the configuration's text and kept when every parameter
    is a plain int or float. Other threads keep and drop plans beside this
    one, with no lock: the oldest are dropped from a copy of the keys, each
    passed over when another thread dropped it first."""
    params = _numbers(info, list(key[::2]))
    spec = _intake.read_spec({"features": _features(info, params)})
    plan = _onecall.plan(spec.text, info.name, bool(spec.volume))
    if all(type(p) in _PLAIN for p in params):
        over = len(plans) - _PLANS_KEPT + 1
        if over > 0:
            for old in list(plans)[:over]:
                plans.pop(old, None)
        plans[key] = plan
    return plan


def _series(values: np.ndarray, like: Any, name: Any) -> Any:
    """The values as a Series of the kind of `like` (pandas: its index), or as
    they are when `like` is no Series."""
    if _intake.is_pandas(like) and hasattr(like, "index"):
        import pandas as pd

        return pd.Series(values, index=like.index, name=name)
    if _intake.is_polars(like) and hasattr(like, "dtype"):
        import polars as pl

        return pl.Series(name if name is not None else "", values)
    return values


def _unexpected(info: TypeInfo, names: tuple[str, ...], given: dict[str, Any]) -> None:
    """Refuses the first keyword the function does not take, naming the
    argument it likely means: the parameter TA-Lib's keyword stands for, or a
    name near it."""
    name = next(iter(given))
    near = [_argument(p.name) for p, (_, words) in zip(info.params, _TALIB.get(info.name, (None, ()))[1])
            if name in words.split()] or difflib.get_close_matches(name, names, n=1, cutoff=0.6)
    hint = "; did you mean " + " or ".join(f"'{n}'" for n in near) + "?" if near else ""
    raise arrays.RefusedTypeError(f"{info.name}() got an unexpected keyword argument '{name}'{hint}")


def _missing(info: TypeInfo, given: dict[str, Any]) -> None:
    """Refuses a call that leaves out a parameter with no default after the
    optional volume, as Python refuses a missing argument."""
    names = [f"'{n}'" for n, v in given.items() if v is _REQUIRED]
    said = names[0] if len(names) == 1 else " and ".join(names) if len(names) == 2 else \
        ", ".join(names[:-1]) + ", and " + names[-1]
    plural = "argument" if len(names) == 1 else "arguments"
    raise TypeError(f"{info.name}() missing {len(names)} required positional {plural}: {said}")


def _slow(info: TypeInfo, result: Any, values: dict[str, Any]) -> Any:
    """A call the native entry does not take (arrays other than plain float64
    ones, a side feed, a `missing` other than its two) or hands back (anything
    it would refuse): a one-feature history of the array face, whose reading
    refuses what it must: every refusal of the arrays is made here."""
    volume = values.get("volume")
    if info.params and not info.reads_volume and isinstance(volume, _NUMBERS) and not isinstance(volume, bool):
        # A parameter given in the optional volume's place.
        first = _argument(info.params[0].name)
        raise arrays.RefusedTypeError(
            f"{info.name}() argument 'volume' must be an array or None, not {type(volume).__name__}: "
            f"with no volume, give the parameters by name ({first}=...)")
    params = _numbers(info, [values[_argument(p.name)] for p in info.params])
    close = values["close"]
    try:
        steps = len(close)
    except TypeError:  # no column (None, a number): refused as the close is read
        steps = 0
    if info.reads in ("candle", "bar"):
        candles = [values[c] for c in _CANDLE]
    else:
        # The type reads the close alone: the other prices are never looked at.
        unread = np.zeros(steps)
        candles = [unread, unread, unread, close, None]
    time = values["time"]
    if time is None:
        time = np.arange(steps, dtype=np.int64)
    feeds = {k: values[k] for k in ("reference", "derivs", "trades", "books", "sections") if k in values}
    h = arrays.feature_history({"features": _features(info, params)}, time, *candles, **feeds, symbol=info.name,
                               missing=values["missing"])
    if not info.outputs:
        return _series(h.values.reshape(-1), close, getattr(close, "name", None))
    return result(*(_series(np.ascontiguousarray(v), close, o) for v, o in zip(h.values.T, info.outputs)))


def _function(info: TypeInfo) -> Any:
    """The type's function, written out with its own signature: a call binds
    its arguments as any Python function does, finds its plan by the
    parameters and steps the arrays natively, or takes the array face's way."""
    signature = _signature(info)
    result = namedtuple(info.name + "Outputs", info.outputs, module=__name__) if info.outputs else None
    names = list(signature.parameters)
    params = [_argument(p.name) for p in info.params]
    key = "(" + "".join(f"{p}, type({p}), " for p in params) + ")"
    direct = info.reads in _DIRECT
    given = {c: c if c in names else "None" for c in ("time", "open", "high", "low", "close", "volume", "reference")}
    # The def's arguments, each default read from `_defaults`; any other
    # keyword lands in `_keywords`, to be refused by name.
    arguments, defaults, star = [], [], False
    for a in signature.parameters.values():
        if a.kind is a.KEYWORD_ONLY and not star:
            arguments.append("*")
            star = True
        if a.default is a.empty:
            arguments.append(a.name)
        else:
            arguments.append(f"{a.name}=_defaults[{len(defaults)}]")
            defaults.append(a.default)
    required = [p for p, a in zip(params, info.params) if signature.parameters[p].default is _REQUIRED]
    body = [f"def {info.name}({', '.join(arguments)}, **_keywords):",
            "    if _keywords:",
            f"        _unexpected(_info, {tuple(names)!r}, _keywords)"]
    if required:
        body += [f"    if {' or '.join(f'{p} is _REQUIRED' for p in required)}:",
                 "        _missing(_info, {" + ", ".join(f"{p!r}: {p}" for p in required) + "})"]
    if direct:
        body += [
            f"    key = {key}",
            "    try:",
            "        plan = _plans.get(key)",
            "    except TypeError:  # a parameter no key can hold (an array, say): refused as the plan is made",
            "        plan = None",
            "    if plan is None:",
            "        plan = _planned(_info, _plans, key)",
            "    got = _run(plan, " + ", ".join(given.values()) + ", missing)",
            "    if got is not None:",
            "        return " + ("got" if result is None else "_result(got)" if len(info.outputs) == 1 else "_result._make(got)"),
        ]
    body.append("    return _slow(_info, _result, {" + ", ".join(f"{n!r}: {n}" for n in names) + "})")
    space = {"_info": info, "_result": result, "_plans": {}, "_planned": _planned, "_run": _onecall.run,
             "_slow": _slow, "_defaults": defaults, "_REQUIRED": _REQUIRED, "_unexpected": _unexpected,
             "_missing": _missing}
    exec("\n".join(body), space)  # noqa: S102 - the text is made from the registered types' facts alone
    indicator = space[info.name]
    indicator.__signature__ = signature  # the arguments it takes, without the catch of any other keyword
    indicator.__qualname__ = info.name
    indicator.__module__ = __name__
    indicator.__doc__ = _doc(info)
    return indicator, result


def _publish() -> list[str]:
    names = []
    space = globals()
    for info in _INFO.values():
        fn, result = _function(info)
        space[info.name] = fn
        names.append(info.name)
        if result is not None:
            space[result.__name__] = result
        if info.alias:
            space[info.alias] = fn
            names.append(info.alias)
    return names


__all__ = ["MAX_PERIOD", "Param", "TypeInfo", "describe", "types", *_publish()]


def __getattr__(name: str) -> Any:
    if name.startswith("__"):
        raise AttributeError(name)
    said = str(_unknown(name))
    hint = said.partition(f"unknown indicator type: {name}")[2]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}{hint}")


# --- the stub --------------------------------------------------------------------

_PARAM_TYPES = {"int": "int", "float": "float", "i32": "int", "u32": "int"}


def _stub() -> str:
    """indicators.pyi, the module as an editor sees it: written from the same
    facts (python -m zorvik_revevo.indicators > python/zorvik_revevo/indicators.pyi)."""
    out = [
        '"""One call per indicator type (generated by `python -m zorvik_revevo.indicators`; do not edit)."""',
        "",
        "from typing import Any, Literal, NamedTuple, overload",
        "",
        "import numpy as np",
        "from numpy.typing import ArrayLike, NDArray",
        "",
        "MAX_PERIOD: int",
        "",
        "class Param(NamedTuple):",
        "    name: str",
        "    kind: str",
        "    meaning: str",
        "    default: int | float | None = None",
        "",
        "class TypeInfo(NamedTuple):",
        *(f"    {f}: {t}" for f, t in (("name", "str"), ("family", "str"), ("computes", "str"), ("reads", "str"),
                                       ("close_is_return", "bool"), ("alias", "str | None"),
                                       ("params", "tuple[Param, ...]"), ("outputs", "tuple[str, ...]"),
                                       ("first", "str"), ("columns", "tuple[str, ...]"),
                                       ("feeds", "tuple[str, ...]"))),
        "    reads_time: bool = False",
        "    reads_volume: bool = False",
        "    talib: str | None = None",
        "",
        "def types() -> list[str]: ...",
        "def describe(name: str) -> TypeInfo: ...",
        "",
        "__all__ = [",
        *(f'    "{name}",' for name in __all__),
        "]",
    ]
    for info in _INFO.values():
        out.append("")
        returns = "NDArray[np.float64]"
        if info.outputs:
            returns = info.name + "Outputs"
            out.append(f"class {returns}(NamedTuple):")
            out += [f"    {o}: NDArray[np.float64]" for o in info.outputs]
            out.append("")
        signature = _signature(info).parameters
        # Parameters that follow the optional volume with no default of their
        # own: one overload without the volume (the parameters by name), then
        # the whole call by position.
        split = any(a.default is _REQUIRED for a in signature.values())

        def arguments(volume: bool, keyword: bool) -> list[str]:
            args = []
            for c in info.columns:
                if c == "volume" and not volume:
                    continue
                optional = c == "volume" and not info.reads_volume
                args.append(f"{c}: ArrayLike" + (" | None" if optional else "") +
                            (" = None" if optional and not split else ""))
            args += ["*"] if keyword else []
            for p in info.params:
                default = signature[_argument(p.name)].default
                given = "" if default in (inspect.Parameter.empty, _REQUIRED) else f" = {default!r}"
                args.append(f"{_argument(p.name)}: {_PARAM_TYPES[p.kind]}{given}")
            args += [] if keyword else ["*"]
            args += [f"{f}: Any" for f in _READING[info.reads][1]]
            if info.reads == "step":
                args.append("reference: ArrayLike | None = None")
            args.append("time: ArrayLike" if info.reads_time else "time: ArrayLike | None = None")
            args.append('missing: Literal["refuse", "skip"] = "refuse"')
            return args

        doc = _doc(info).replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
        if split:
            out += ["@overload", f"def {info.name}({', '.join(arguments(False, True))}) -> {returns}: ...", "@overload"]
        out.append(f"def {info.name}({', '.join(arguments(True, False))}) -> {returns}:")
        out.append('    """' + doc.replace("\n", "\n    ").replace("\n    \n", "\n\n") + '"""')
        if info.alias:
            out.append(f"{info.alias} = {info.name}")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    print(_stub(), end="")
