"""Every program on docs/live.md runs as it stands (one that imports ray is skipped where ray is
not installed)."""

import re

import pytest

from test_protocol_doc import page_programs, run_program

pytest.importorskip("numpy")

PROGRAMS, KINDS = page_programs("live.md")


def test_page_has_programs_only():
    assert KINDS == {"python"} and len(PROGRAMS) >= 5


@pytest.mark.parametrize("line,code", PROGRAMS, ids=[f"program@{line}" for line, _ in PROGRAMS])
def test_program_runs_as_shown(line, code):
    if re.search(r"^import ray$", code, re.M):
        pytest.importorskip("ray")
    run_program("live.md", line, code)
