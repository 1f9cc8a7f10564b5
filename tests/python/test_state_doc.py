"""Every program on docs/state.md runs as it stands, so the page cannot drift from
what the snapshot format does."""

import pytest

from test_protocol_doc import page_programs, run_program

PROGRAMS, KINDS = page_programs("state.md")


def test_page_has_programs_only():
    assert KINDS == {"python"} and len(PROGRAMS) >= 4


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code):
    if "numpy" in code:
        pytest.importorskip("numpy")
    run_program("state.md", line, code)
