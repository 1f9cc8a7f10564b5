"""The README's programs run as they stand."""

import pytest

from test_protocol_doc import PAGE, blocks

README = PAGE.parents[1] / "README.md"
PROGRAMS = [(line, body) for line, info, body in blocks(README.read_text(encoding="utf-8")) if info == "python"]


def test_front_page_is_short_and_has_its_three_examples():
    assert len(README.read_text(encoding="utf-8").splitlines()) <= 130
    assert len(PROGRAMS) == 3


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code, capsys):
    if "numpy" in code:
        pytest.importorskip("numpy")
    exec(compile("\n" * line + code, "README.md", "exec"), {"__name__": "__readme__"})
