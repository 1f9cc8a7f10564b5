"""Every program on docs/arrays.md runs as it stands (```python blocks; ```text
blocks are shown, not run), so the page cannot drift from what the face does."""

from pathlib import Path

import pytest

from test_protocol_doc import blocks

pytest.importorskip("numpy")

PAGE = Path(__file__).resolve().parents[2] / "docs" / "arrays.md"
PROGRAMS = [(line, body) for line, info, body in blocks(PAGE.read_text(encoding="utf-8")) if info == "python"]


def test_page_blocks_are_programs_or_text():
    kinds = {info for _, info, _ in blocks(PAGE.read_text(encoding="utf-8"))}
    assert kinds <= {"python", "text"} and len(PROGRAMS) >= 5


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code):
    # Padded so that a traceback names the page's own line numbers.
    exec(compile("\n" * line + code, "docs/arrays.md", "exec"), {"__name__": "__doc_example__"})
