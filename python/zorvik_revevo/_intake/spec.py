"""The spec and the settings of a call, read before any column (a bad spec
or setting is the refusal whatever the data hold). The spec comes as JSON
text, read as the Revevo constructor reads it, or as a dict, whose refusals
name the feature at fault (its index and type) rather than a place in JSON
text the caller never wrote. A dict needs no "symbols": the data name the
symbols."""

from __future__ import annotations

import json
import re
from collections.abc import Mapping
from typing import Any, NamedTuple

from zorvik_revevo._intake.refusals import Refusal, RefusedTypeError, RefusedValueError, did_you_mean, not_one_of, \
    refused
from zorvik_revevo._zorvik_revevo import _arrays as _native

# The keys a feature's record may hold (the reader passes over others, so a
# misspelt "field" would leave the feature on its type's value).
_FEATURE_KEYS = ("kind", "name", "params", "field")
# The keys a spec may hold. The Revevo constructor passes over others, as
# its rules say; the faces refuse them, since a misspelt "metric" would leave
# the stream on the default one without a word.
SPEC_KEYS = ("features", "symbols", "metric", "normalize", "seed", "timeframe")
# The symbols a dict without them is read with; the faces never consult them.
NO_SYMBOLS = ["-"]
_AT = re.compile(r" at line 1 column (\d+)\Z")


def _number(value: Any) -> Any:
    """A numpy scalar as the Python number it holds (json cannot write them)."""
    item = getattr(value, "item", None)
    if type(value).__module__ == "numpy" and callable(item):
        return item()
    raise TypeError(f"{type(value).__name__} is not a JSON value")


def _label(index: int, feature: Any) -> str:
    """'features[1] (Sma)', 'features[0] (price)', or 'features[2]'."""
    if isinstance(feature, Mapping):
        kind, name = feature.get("kind"), feature.get("name")
    elif isinstance(feature, (list, tuple)) and feature:
        kind, name = feature[0], feature[1] if len(feature) > 1 else None
    else:
        kind = name = None
    what = name if kind == "indicator" and isinstance(name, str) else kind if isinstance(kind, str) else None
    return f"features[{index}] ({what})" if what else f"features[{index}]"


def _text(value: Any, where: str) -> str:
    try:
        return json.dumps(value, allow_nan=False, default=_number)
    except ValueError:
        raise ValueError(f"parse: {where}: NaN and the infinities are no JSON numbers") from None
    except TypeError as exc:
        raise TypeError(f"parse: {where}: {exc}") from None


def _place(spans: list[tuple[int, int, str, bool]], at: int) -> str | None:
    """What the reader's place `at` (an index in the text) is about. The reader
    places an error of a value inside it, one of a record up to two characters
    past its end (where it looked for what follows), and one of a list or map of
    the wrong type on the character before it. A feature comes before the key
    that holds it."""
    for first, end, what, feature in spans:
        if first <= at < end or (feature and end <= at <= end + 1):
            return what
    for first, end, what, _ in spans:
        if at == first - 1:
            return what
    return None


def dict_text(spec: Mapping[str, Any]) -> str:
    """The dict's JSON text, every refusal of its reading naming the feature or
    key it is about."""
    spans: list[tuple[int, int, str, bool]] = []  # (first, end, what, is a feature) of a value in the text
    parts = []
    at = 1
    items = dict(spec)
    items.setdefault("symbols", NO_SYMBOLS)
    for key, value in items.items():
        if not isinstance(key, str):
            raise TypeError(f"spec keys must be str, not {type(key).__name__}")
        head = json.dumps(key) + ": "
        start = at + len(head) + (2 if parts else 0)
        if key == "features" and isinstance(value, (list, tuple)):
            texts = []
            pos = start + 1
            for i, feature in enumerate(value):
                where = _label(i, feature)
                if isinstance(feature, Mapping):
                    for k in feature:
                        if k not in _FEATURE_KEYS:
                            raise ValueError(
                                f"parse: {where}: unknown key {k!r}; a feature's keys are " + ", ".join(_FEATURE_KEYS)
                            )
                t = _text(feature, where)
                # A record's errors are placed one character past its end.
                spans.append((pos, pos + len(t), where, True))
                texts.append(t)
                pos += len(t) + 2
            body = "[" + ", ".join(texts) + "]"
        else:
            body = _text(value, key)
        spans.append((start, start + len(body), key, False))
        parts.append(head + body)
        at = start + len(body)
    text = "{" + ", ".join(parts) + "}"
    try:
        _native.feature_keys(text)
    except ValueError as exc:
        message = str(exc)
        found = _AT.search(message)
        if found is None:
            raise
        where = _place(spans, int(found.group(1)) - 1)
        message = message[: found.start()]
        if where is not None and message.startswith("parse: "):
            message = f"parse: {where}: {message[len('parse: '):]}"
        raise ValueError(message) from None
    return text


def policy(missing: Any) -> bool:
    """Whether the missing-bar policy `missing` skips the bars ("skip") or
    refuses them ("refuse")."""
    if isinstance(missing, str) and missing in ("refuse", "skip"):
        return missing == "skip"
    raise not_one_of("missing", missing, ("refuse", "skip"))


def spec_text(spec: Any) -> str:
    if isinstance(spec, str):
        return spec
    if isinstance(spec, Mapping):
        return dict_text(spec)
    raise RefusedTypeError(f"spec must be JSON text or a dict, not {type(spec).__name__}")


def _top(spec: Any) -> Mapping[str, Any] | None:
    """The spec's top-level record: a dict as it is, JSON text read (None for
    text that holds no record: the constructor's reading refuses it)."""
    if isinstance(spec, Mapping):
        return spec
    if isinstance(spec, str):
        try:
            found = json.loads(spec)
        except ValueError:
            return None
        return found if isinstance(found, dict) else None
    return None


def known_keys(spec: Any) -> None:
    """Refuses a spec's top-level key that is none of SPEC_KEYS, naming the
    one it is nearest to: "parse: unknown key 'metrc' (did you mean
    'metric'?); a spec's keys are features, symbols, ...". The faces check
    this before the configuration is read; the Revevo constructor does not."""
    top = _top(spec)
    for key in top if top is not None else ():
        if isinstance(key, str) and key not in SPEC_KEYS:
            raise RefusedValueError(f"parse: unknown key {key!r}{did_you_mean(key, SPEC_KEYS)}; a spec's keys are "
                                    + ", ".join(SPEC_KEYS))




class Spec(NamedTuple):
    text: str
    keys: list[str]
    volume: list[str] = []  # the keys of the features that read the bar's volume


def read_spec(spec: Any, keys: bool = True) -> Spec:
    """The spec's text and its features' keys. A call reads it before any column,
    so that a bad spec is the refusal whatever the data hold. `keys`: an
    unknown top-level key is refused (known_keys)."""
    if keys:
        known_keys(spec)
    try:
        text = spec_text(spec)
        return Spec(text, *_native.spec_facts(text))
    except Refusal:
        raise
    except (TypeError, ValueError) as exc:  # the constructor's refusal, as the face's
        raise refused(exc) from None


def order_policy(order: Any) -> str:
    if isinstance(order, str) and order in ("refuse", "sort"):
        return order
    raise not_one_of("order", order, ("refuse", "sort"))


def unit_policy(unit: Any) -> str:
    if isinstance(unit, str) and unit in ("s", "ms", "us", "ns"):
        return unit
    raise not_one_of("time_unit", unit, ("s", "ms", "us", "ns"))


def errors_policy(errors: Any) -> bool:
    """Whether a live step isolates the symbols it refuses ("isolate") or
    refuses the whole batch for one of them ("refuse")."""
    if isinstance(errors, str) and errors in ("refuse", "isolate"):
        return errors == "isolate"
    raise not_one_of("errors", errors, ("refuse", "isolate"))


def stale_policy(stale: Any) -> str:
    """What a live stream makes of a bar whose time is not after its
    symbol's last one: "refuse", "skip" or "accept"."""
    if isinstance(stale, str) and stale in ("refuse", "skip", "accept"):
        return stale
    raise not_one_of("stale", stale, ("refuse", "skip", "accept"))

