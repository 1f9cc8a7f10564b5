"""Every program on docs/arrays.md runs as it stands (```python blocks; ```text
blocks are shown, not run), so the page cannot drift from what the face does."""

from pathlib import Path

import pytest

from test_protocol_doc import page_programs, run_program

pytest.importorskip("numpy")

PAGE = Path(__file__).resolve().parents[2] / "docs" / "arrays.md"
PROGRAMS, KINDS = page_programs("arrays.md")


def test_page_blocks_are_programs_or_text():
    assert KINDS <= {"python", "text"} and len(PROGRAMS) >= 5


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code):
    if "import polars" in code:
        pytest.importorskip("polars")
    run_program("arrays.md", line, code)


def catalogue_table():
    """The column catalogue (the native module's) as the page shows it."""
    from zorvik_revevo import _intake

    lines = ["| column | dtype | rows | feed | required | what |", "|---|---|---|---|---|---|"]
    rows = {"step": "one per step", "offsets": "steps + 1", "item": "one per item"}
    for c in _intake.COLUMNS:
        lines.append(f"| `{c.name}` | {c.dtype} | {rows[c.extent]} | {c.feed} | {'yes' if c.required else 'no'} "
                     f"| {c.what} |")
    return "\n".join(lines) + "\n"


def test_page_lists_the_catalogues_columns():
    table = catalogue_table()
    assert table in PAGE.read_text(encoding="utf-8"), "docs/arrays.md's column table is not the catalogue's:\n" + table
