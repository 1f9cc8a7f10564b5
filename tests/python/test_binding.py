import gc
import importlib.util
import inspect
import json
import sys

import pytest

import zorvik_revevo
from zorvik_revevo import Revevo, _zorvik_revevo

VERSION_CMD = '{"cmd":"version"}'
HAS_NOTES = sys.version_info >= (3, 11)
PANIC_FIRST_LINE = (
    "assertion `left == right` failed: _zorvik_revevo::PyRevevo is unsendable, but sent to another thread"
)


def test_module_and_class_surface():
    assert _zorvik_revevo.__all__ == ["__version__", "Revevo"]
    assert zorvik_revevo.__all__ == ["__version__", "Revevo"]
    assert _zorvik_revevo.__version__ == zorvik_revevo.__version__ == "0.2.0"
    assert _zorvik_revevo.__doc__ == "The native module (`zorvik_revevo._zorvik_revevo`)."
    assert zorvik_revevo.Revevo is _zorvik_revevo.Revevo
    assert Revevo.__module__ == "builtins"
    assert Revevo.__name__ == Revevo.__qualname__ == "Revevo"
    assert str(inspect.signature(Revevo)) == "(spec_json)"
    assert Revevo.__doc__.startswith("A market revevo driven by JSON commands.\n\n`unsendable`")
    assert Revevo.command.__text_signature__ == "($self, cmd_json)"
    assert Revevo.command.__doc__.startswith("Apply a command JSON and return the response JSON.")
    assert str(inspect.signature(Revevo.version)) == "()"
    assert Revevo.version.__doc__ == "The library version."


def test_version_needs_no_instance_and_matches_the_command(revevo):
    assert Revevo.version() == revevo.version() == "0.2.0"
    assert json.loads(revevo.command(VERSION_CMD)) == {"version": Revevo.version()}


def test_a_second_module_object_reuses_the_class():
    spec = importlib.util.find_spec("zorvik_revevo._zorvik_revevo")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not _zorvik_revevo
    assert again.Revevo is Revevo
    assert again.__all__ == ["__version__", "Revevo"]


def _call(target, revevo, args, kwargs):
    if target == "new":
        return Revevo(*args, **kwargs)
    return revevo.command(*args, **kwargs)


NAMES = {"new": ("Revevo.__new__()", "spec_json"), "command": ("Revevo.command()", "cmd_json")}

# (positional args, keyword args with "P" standing for the parameter, message)
ARGUMENT_ERRORS = [
    ((), {}, "{fn} missing 1 required positional argument: '{p}'"),
    (("a", "b"), {}, "{fn} takes 1 positional arguments but 2 were given"),
    # The positional count is checked before any keyword.
    (("a", "b", "c"), {"spec": 1}, "{fn} takes 1 positional arguments but 3 were given"),
    ((), {"spec": "x"}, "{fn} got an unexpected keyword argument 'spec'"),
    (("a",), {"P": "b"}, "{fn} got multiple values for argument '{p}'"),
    # Keywords are judged in call order, before the missing-argument check.
    ((), {"zz": 1, "P": "x"}, "{fn} got an unexpected keyword argument 'zz'"),
    (("a",), {"P": "b", "zz": 1}, "{fn} got multiple values for argument '{p}'"),
    ((), {"a\udc80": 1}, "{fn} got an unexpected keyword argument 'a\ufffd\ufffd\ufffd'"),
]


@pytest.mark.parametrize("target", ["new", "command"])
@pytest.mark.parametrize("args,kwargs,message", ARGUMENT_ERRORS)
def test_argument_errors(target, revevo, args, kwargs, message):
    fn, param = NAMES[target]
    kwargs = {param if k == "P" else k: v for k, v in kwargs.items()}
    with pytest.raises(TypeError) as info:
        _call(target, revevo, args, kwargs)
    assert str(info.value) == message.format(fn=fn, p=param)
    assert type(info.value) is TypeError


def _notes(exc):
    return getattr(exc, "__notes__", None)


def _expected_notes(param):
    return [f"while processing '{param}'"] if HAS_NOTES else None


@pytest.mark.parametrize("target", ["new", "command"])
@pytest.mark.parametrize(
    "value,message",
    [
        (5, "'int' object is not an instance of 'str'"),
        (None, "'NoneType' object is not an instance of 'str'"),
        (b"{}", "'bytes' object is not an instance of 'str'"),
        ([], "'list' object is not an instance of 'str'"),
        (1.5, "'float' object is not an instance of 'str'"),
        (str, "'type' object is not an instance of 'str'"),
    ],
)
def test_non_str_arguments_raise_with_a_note(target, revevo, value, message):
    _, param = NAMES[target]
    with pytest.raises(TypeError) as info:
        _call(target, revevo, (value,), {})
    assert str(info.value) == message
    assert _notes(info.value) == _expected_notes(param)


@pytest.mark.parametrize("target", ["new", "command"])
def test_lone_surrogate_raises_the_utf8_encoding_error(target, revevo):
    _, param = NAMES[target]
    with pytest.raises(UnicodeEncodeError) as info:
        _call(target, revevo, ('{"cmd":"\udc80"}',), {})
    assert "surrogates not allowed" in str(info.value)
    assert _notes(info.value) == _expected_notes(param)


def test_str_subclass_is_accepted(price_spec):
    class Text(str):
        pass

    r = Revevo(Text(price_spec))
    assert json.loads(r.command(Text(VERSION_CMD))) == {"version": "0.2.0"}
    assert json.loads(r.command(cmd_json=VERSION_CMD)) == {"version": "0.2.0"}
    assert isinstance(Revevo(spec_json=price_spec), Revevo)


@pytest.mark.parametrize(
    "spec,message",
    [
        ("", "parse: EOF while parsing a value at line 1 column 0"),
        ('{"features":[],"symbols":[]}', "bad spec: features must not be empty"),
    ],
)
def test_invalid_spec_raises_value_error(spec, message):
    with pytest.raises(ValueError) as info:
        Revevo(spec)
    assert info.value.args == (message,)


def test_domain_errors_come_back_in_band(revevo):
    assert revevo.command("") == '{"error":"parse: EOF while parsing a value at line 1 column 0","ok":false}'
    # The whole text reaches the parser: an embedded NUL is trailing garbage, not an end.
    assert revevo.command(VERSION_CMD + "\x00") == (
        '{"error":"parse: trailing characters at line 1 column 18","ok":false}'
    )


def test_text_crosses_the_boundary_as_utf8(revevo):
    candle = {"time": 1, "open": 1.0, "high": 2.0, "low": 0.5, "close": 1.5, "volume": 3.0}
    feed = json.dumps({"cmd": "feed", "symbol": "Zürich €", "candle": candle}, ensure_ascii=False)
    assert revevo.command(feed) == '{"ok":true}'
    reply = revevo.command('{"cmd":"vector","symbol":"Zürich €"}')
    assert reply.startswith('{"symbol":"Zürich €","dim":2,')
    assert json.loads(revevo.command('{"cmd":"vector","symbol":"Genève"}')) == {
        "error": "unknown symbol: Genève",
        "ok": False,
    }


def test_borrow_is_released_after_a_failed_call(revevo):
    for bad in (5, "\udc80"):
        with pytest.raises((TypeError, UnicodeEncodeError)):
            revevo.command(bad)
        assert json.loads(revevo.command(VERSION_CMD)) == {"version": "0.2.0"}


def test_foreign_thread_command_panics_and_version_works(revevo, in_thread):
    _, err = in_thread(lambda: revevo.command(VERSION_CMD))
    assert not isinstance(err, Exception)
    assert isinstance(err, BaseException)
    panic = type(err)
    assert f"{panic.__module__}.{panic.__qualname__}" == "pyo3_runtime.PanicException"
    first, left, right = str(err).split("\n")
    assert first == PANIC_FIRST_LINE
    assert left.startswith("  left: ThreadId(") and right.startswith(" right: ThreadId(")
    assert left[len("  left: ") :] != right[len(" right: ") :]

    # Every call panics, with the same exception type; argument errors come first.
    _, err2 = in_thread(lambda: revevo.command(VERSION_CMD))
    assert type(err2) is panic
    _, err3 = in_thread(lambda: revevo.command())
    assert type(err3) is TypeError
    assert in_thread(lambda: revevo.version()) == ("0.2.0", None)
    # The owner is unaffected.
    assert json.loads(revevo.command(VERSION_CMD)) == {"version": "0.2.0"}


def test_release_on_a_foreign_thread_is_reported(price_spec, in_thread, monkeypatch):
    # Objects of earlier tests that still await collection (held in cycles)
    # and belong to other threads would be reported here too.
    gc.collect()
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)

    created, err = in_thread(lambda: Revevo(price_spec))
    assert err is None
    # Thread identities are never reused, even when the OS reuses thread ids.
    _, err = in_thread(lambda: created.command(VERSION_CMD))
    assert type(err).__name__ == "PanicException"
    _, err = in_thread(lambda: created.command(VERSION_CMD))
    assert type(err).__name__ == "PanicException"

    del created
    gc.collect()
    assert len(reports) == 1
    assert reports[0].exc_type is RuntimeError
    assert str(reports[0].exc_value) == (
        "_zorvik_revevo::PyRevevo is unsendable, but is being dropped on another thread"
    )
    assert reports[0].object is None

    # Released on its own thread: nothing to report.
    Revevo(price_spec)
    gc.collect()
    assert len(reports) == 1
