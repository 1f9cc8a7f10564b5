"""The README's programs run as they stand."""

import re

import pytest

from test_protocol_doc import PAGE, blocks

README = PAGE.parents[1] / "README.md"
TEXT = README.read_text(encoding="utf-8")
PROGRAMS = [(line, body) for line, info, body in blocks(TEXT) if info == "python"]
# A printed reply the README shows beside its print: `print(...)   # {"error":...}`.
SHOWN = re.compile(r"^print\(.*\)\s+# (\{.*\})$")


def test_front_page_is_short_and_has_its_three_examples():
    assert len(TEXT.splitlines()) <= 130
    assert len(PROGRAMS) == 3


def test_front_page_leads_with_the_array_face_and_a_live_stream():
    first = PROGRAMS[0][1]
    assert "from zorvik_revevo import arrays" in first and "from zorvik_revevo.live import Stream" in first
    for call in ("stream.step(", "stream.anomalies(", "stream.save(", "Stream.load("):
        assert call in first, call
    assert "Revevo(" in PROGRAMS[-1][1]


def test_front_page_keeps_its_two_commands():
    root = README.parent
    for command in ("bash examples/run.sh", "bash .ci/run"):
        assert re.search(rf"^    {re.escape(command)}$", TEXT, re.M), command
        assert (root / command.split()[1]).is_file(), command


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code, capsys, tmp_path, monkeypatch):
    if "numpy" in code:
        pytest.importorskip("numpy")
    monkeypatch.chdir(tmp_path)  # a program may save a file where it runs
    exec(compile("\n" * line + code, "README.md", "exec"), {"__name__": "__readme__"})
    printed = capsys.readouterr().out.splitlines()
    for shown in (m.group(1) for m in map(SHOWN.match, code.splitlines()) if m):
        assert shown in printed, f"README.md shows {shown}; the program printed {printed}"
