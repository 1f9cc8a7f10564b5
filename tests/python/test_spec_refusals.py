"""What the array and Dask faces say of a spec beyond the constructor: a type
name near a registered one, a field that names no output, a dict's refusals by
feature rather than by a place in JSON text, no "symbols" needed; and what
nearest says of a symbol that is there but not ready. The JSON face's texts and
its acceptance stay as they were."""

import json

import pytest

np = pytest.importorskip("numpy")

from zorvik_revevo import Revevo, arrays  # noqa: E402

N = 12
CLOSE = 100 + np.arange(N, dtype=np.float64) % 5
TIME = np.arange(N, dtype=np.int64)


def ind(name, *params, **more):
    return {"kind": "indicator", "name": name, "params": list(params), **more}


def history(spec):
    return arrays.feature_history(spec, TIME, CLOSE, CLOSE + 1, CLOSE - 1, CLOSE)


HINT = "? (type names are case-sensitive)"
# (feature, what "build" says, what the array face adds: None when it refuses it
# as "build" does, or the feature being accepted by both)
TYPE_AND_FIELD = [
    (ind("Rsl", 3), "unknown indicator: Rsl: unknown indicator type: Rsl", "; did you mean Rsi or Rsx" + HINT),
    (ind("RSI", 3), "unknown indicator: RSI: unknown indicator type: RSI", "; did you mean Rsi" + HINT),
    (ind("bollinger", 3, 2), "unknown indicator: bollinger: unknown indicator type: bollinger",
     "; did you mean Bollinger" + HINT),
    (ind("BolingerBands", 3, 2), "unknown indicator: BolingerBands: unknown indicator type: BolingerBands",
     "; did you mean BollingerBands" + HINT),
    (ind("Qwertyuiop", 3), "unknown indicator: Qwertyuiop: unknown indicator type: Qwertyuiop", ""),
    (ind("Rsi" * 10, 3), f"unknown indicator: {'Rsi' * 10}: unknown indicator type: {'Rsi' * 10}", ""),
    (ind("Sma"), "unknown indicator: Sma: invalid parameters for indicator Sma: missing parameter #0", ""),
    (ind("BollingerBands", 3, 2, field="uper"), None,
     'bad spec: feature BollingerBands(3,2).uper: "uper" is not an output of BollingerBands; its outputs are '
     '"upper", "middle", "lower", "stddev"'),
    (ind("Bollinger", 3, 2, field="Upper"), None,
     'bad spec: feature Bollinger(3,2).Upper: "Upper" is not an output of Bollinger; its outputs are '
     '"upper", "middle", "lower", "stddev"'),
    (ind("Rsi", 3, field="value"), None,
     'bad spec: feature Rsi(3).value: "value" is not an output of Rsi, which has none (leave "field" out)'),
    (ind("Bollinger", 3, 2, field="lower"), None, None),
]


@pytest.mark.parametrize("feature,build_says,face_says", TYPE_AND_FIELD)
def test_type_names_and_fields(feature, build_says, face_says):
    spec = {"features": [{"kind": "price", "field": "close"}, feature], "symbols": ["A"]}
    if build_says is None:
        Revevo(json.dumps(spec))  # the JSON face accepts the field as before
        want = face_says
    else:
        with pytest.raises(ValueError) as built:
            Revevo(json.dumps(spec))
        assert str(built.value) == build_says  # byte for byte as before
        want = build_says + face_says
    if want is None:
        assert history(spec).values.shape == (N, 2)
        return
    for call in (lambda: arrays.feature_keys(spec), lambda: arrays.feature_keys(json.dumps(spec)),
                 lambda: history(spec)):
        with pytest.raises(ValueError) as got:
            call()
        assert str(got.value) == want


# (the dict's features, or the whole dict, and the refusal, which names no place in JSON text)
DICT_REFUSALS = [
    ([ind("Rsi", 3), {"kind": "indicator", "params": [3]}], "parse: features[1] (indicator): missing field `name`"),
    ([{"kind": "indicator", "params": [3]}, ind("Rsi", 3)], "parse: features[0] (indicator): missing field `name`"),
    ([ind("Rsi", 3), {"name": "Sma", "params": [3]}], "parse: features[1]: missing field `kind`"),
    ([ind("Rsi", 3), {"kind": "indicatr", "name": "Sma"}],
     "parse: features[1] (indicatr): unknown variant `indicatr`, expected `indicator` or `price`"),
    ([{"kind": "price", "field": "clos"}],
     "parse: features[0] (price): unknown variant `clos`, expected one of `open`, `high`, `low`, `close`, `volume`"),
    ([ind("Rsi", 3), ind("Sma", "3")], "parse: features[1] (Sma): invalid type: string \"3\", expected f64"),
    ([ind("Rsi", 3), ind("Sma", float("nan"))], "parse: features[1] (Sma): NaN and the infinities are no JSON numbers"),
    ([ind("Rsi", 3), ind("Sma", 3, feild="x")],
     "parse: features[1] (Sma): unknown key 'feild'; a feature's keys are kind, name, params, field"),
    ([ind("Rsi", 3), 5], "parse: features[1]: invalid type: integer `5`, expected internally tagged enum Feature"),
    ({"features": [ind("Rsi", 3)], "seed": -1}, "parse: seed: invalid value: integer `-1`, expected u64"),
    ({"features": {}}, "parse: features: invalid type: map, expected a sequence"),
    ({"feature": [ind("Rsi", 3)]}, "parse: unknown key 'feature' (did you mean 'features'?); a spec's keys are "
                                   "features, symbols, metric, normalize, seed, timeframe"),
    ({"symbols": ["S"]}, "parse: missing field `features`"),
    ({"features": [ind("Rsi", 3)], "symbols": []}, "bad spec: symbols must not be empty"),
]


@pytest.mark.parametrize("spec,text", DICT_REFUSALS)
def test_a_dict_specs_refusal_names_the_feature(spec, text):
    spec = spec if isinstance(spec, dict) else {"features": spec}
    with pytest.raises(ValueError) as got:
        arrays.feature_keys(spec)
    assert str(got.value) == text


def test_a_dict_needs_no_symbols_and_numpy_numbers_serve_as_params():
    spec = {"features": [ind("Sma", np.int64(3)), ind("BollingerBands", 3, np.float32(2), field="lower")]}
    with_symbols = {**spec, "symbols": ["whatever"]}
    assert history(spec).values.tobytes() == history(with_symbols).values.tobytes()
    with pytest.raises(TypeError, match=r"^parse: features\[0\] \(Sma\): object is not a JSON value$"):
        arrays.feature_keys({"features": [ind("Sma", object())]})
    # Text is read as the constructor reads it, "symbols" and all.
    with pytest.raises(ValueError, match=r"^parse: missing field `symbols` at line 1 column \d+$"):
        arrays.feature_keys(json.dumps({"features": [ind("Sma", 3)]}))


def test_nearest_says_a_present_symbol_is_not_ready():
    spec = {"features": [ind("Sma", 5)]}
    data = {s: {"time": TIME[:n], "open": CLOSE[:n], "high": CLOSE[:n], "low": CLOSE[:n], "close": CLOSE[:n] * k}
            for s, n, k in (("A", N, 1), ("B", N, 2), ("C", N, 3), ("LATE", 3, 1))}
    last = arrays.last_vectors(spec, data)
    assert last.ready.tolist() == [True, True, True, False]
    with pytest.raises(ValueError, match=r"^symbol not ready: LATE \(its vector holds a feature without a finite"):
        arrays.nearest(last, query="LATE")
    with pytest.raises(ValueError, match="^unknown symbol: NOPE$"):
        arrays.nearest(last, query="NOPE")
    assert [n.symbol for n in arrays.nearest(last, query="A", metric="euclid")] == ["B", "C"]


def test_the_dask_face_refuses_as_the_array_face():
    dd = pytest.importorskip("dask.dataframe")
    pd = pytest.importorskip("pandas")
    zd = pytest.importorskip("zorvik_revevo.dask")
    frame = dd.from_pandas(pd.DataFrame({"symbol": "A", "time": TIME, "open": CLOSE, "high": CLOSE, "low": CLOSE,
                                         "close": CLOSE}), npartitions=1)
    for feature, build_says, face_says in [row for row in TYPE_AND_FIELD if row[0]["name"] in ("Rsl", "BollingerBands")]:
        with pytest.raises(ValueError) as got:
            zd.feature_histories({"features": [feature]}, frame)
        assert str(got.value) == (build_says or "") + face_says
    with pytest.raises(ValueError, match=r"^parse: features\[0\] \(indicator\): missing field `name`$"):
        zd.last_vectors({"features": [{"kind": "indicator"}]}, frame)
