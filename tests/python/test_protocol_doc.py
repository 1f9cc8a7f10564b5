"""Every example of docs/protocol.md runs against the module, so the page cannot
drift from what the system does.

The page's fenced blocks follow one convention (every block must be one of these):
  ```json spec        a spec: starts a new session, `Revevo(text)`
  ```json request     one command sent to the current session, as written
  ```json reply       the exact reply to the request block just before it
  ```text transcript  lines "> request" and "< reply" (the reply of the line before);
                      a line ">" alone is the empty request
  ```python           a complete program, run as it stands
The table of side-feed types is checked against the feed check of every type."""

import json
import re
from pathlib import Path

import pytest

from conftest import contract_types
from zorvik_revevo import Revevo

PAGE = Path(__file__).resolve().parents[2] / "docs" / "protocol.md"
FENCE = re.compile(r"^```(.*)$")


def blocks(text):
    """(line number, info string, body) of every fenced block, in page order."""
    out, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, info, body = i + 1, m.group(1).strip(), []
        i += 1
        while not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        out.append((start, info, "\n".join(body)))
        i += 1
    return out


def page_programs(name):
    """The ```python blocks of docs/<name> as (line, code), and every block's info string."""
    text = (PAGE.parent / name).read_text(encoding="utf-8")
    found = blocks(text)
    return [(line, body) for line, info, body in found if info == "python"], {info for _, info, _ in found}


def run_program(name, line, code):
    """Runs a page's program, padded so that a traceback names the page's own line numbers."""
    exec(compile("\n" * line + code, "docs/" + name, "exec"), {"__name__": "__doc_example__"})


def examples():
    """The page cut into runnable examples: sessions (a spec and the exchanges
    after it, as (line, request, reply)) and programs."""
    found, session = [], None
    pending = None  # a request block waiting for its reply block
    for line, info, body in blocks(PAGE.read_text(encoding="utf-8")):
        if pending is not None and info != "json reply":
            raise AssertionError(f"protocol.md:{pending[0]}: a request block without its reply block")
        if info == "json spec":
            session = {"line": line, "spec": body, "exchanges": []}
            found.append(("session", session))
        elif info == "json request":
            assert session is not None, f"protocol.md:{line}: a request before any spec"
            pending = (line, body)
        elif info == "json reply":
            assert pending is not None, f"protocol.md:{line}: a reply without a request"
            session["exchanges"].append((pending[0], pending[1], body))
            pending = None
        elif info == "text transcript":
            assert session is not None, f"protocol.md:{line}: a transcript before any spec"
            request = None
            for n, text in enumerate(body.split("\n"), start=line + 1):
                if text == ">" and request is None:  # the empty request text
                    request = (n, "")
                elif text.startswith("> ") and request is None:
                    request = (n, text[2:])
                elif text.startswith("< ") and request is not None:
                    session["exchanges"].append((request[0], request[1], text[2:]))
                    request = None
                else:
                    raise AssertionError(f"protocol.md:{n}: expected alternating '> ' and '< ' lines")
            assert request is None, f"protocol.md:{line}: a transcript ends with a request"
        elif info == "python":
            found.append(("program", {"line": line, "code": body}))
        else:
            raise AssertionError(f"protocol.md:{line}: a block of unknown kind {info!r}")
    assert pending is None, f"protocol.md:{pending[0]}: a request block without its reply block"
    return found


EXAMPLES = examples()


@pytest.mark.parametrize("kind,example", EXAMPLES, ids=[f"{k}@{e['line']}" for k, e in EXAMPLES])
def test_example_runs_as_shown(kind, example):
    if kind == "program":
        # Padded so that a traceback names the page's own line numbers.
        code = "\n" * example["line"] + example["code"]
        exec(compile(code, "docs/protocol.md", "exec"), {"__name__": "__doc_example__"})
        return
    revevo = Revevo(example["spec"])
    for line, request, reply in example["exchanges"]:
        assert revevo.command(request) == reply, f"protocol.md:{line}"


def command_name(request):
    try:
        value = json.loads(request)
    except ValueError:
        return None
    return value.get("cmd") if isinstance(value, dict) else None


def test_page_has_examples_of_every_command():
    sent = {command_name(req) for kind, e in EXAMPLES if kind == "session" for _, req, _ in e["exchanges"]}
    assert sent >= {"set_spec", "build", "reset", "feed", "feed_batch", "vector", "similar", "cluster", "anomaly",
                    "version"}


def test_side_feed_table_names_every_type_that_needs_a_feed():
    table = {}
    for row in PAGE.read_text(encoding="utf-8").splitlines():
        m = re.match(r'^\| "([a-z ]+)" \| (\d+) \| (.+) \|$', row)
        if m:
            names = re.findall(r"`(\w+)`", m.group(3))
            assert len(names) == int(m.group(2)), row
            table[m.group(1)] = set(names)
    assert table, "no side-feed table found"

    found = {}
    bare = json.dumps({"cmd": "feed", "symbol": "A", "candle": [0, 1, 1, 1, 1]})
    missing = re.compile(r'^\{"error":"(\w+) needs the ([a-z ]+) feed, which this build does not supply","ok":false\}$')
    for name, params in contract_types().items():
        spec = {"features": [{"kind": "indicator", "name": name, "params": params}], "symbols": ["A"]}
        m = missing.match(Revevo(json.dumps(spec)).command(bare))
        if m:
            found.setdefault(m.group(2), set()).add(name)
    assert len(contract_types()) == 495
    assert table == found
