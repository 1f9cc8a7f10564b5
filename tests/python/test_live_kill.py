"""The restart recipe of docs/live.md, killed at random points: every restart goes on from the
saved state and the log offset saved with it, and the end is a run never killed, byte for byte."""

import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from test_protocol_doc import page_programs

pytest.importorskip("numpy")

KILLS = 20


def recipe_source():
    """The page's service program (the one defining serve), as a module of its own."""
    found = [code for _, code in page_programs("live.md")[0] if "def serve(" in code]
    assert len(found) == 1
    return found[0]


def test_killed_service_ends_as_one_never_killed(tmp_path):
    (tmp_path / "recipe.py").write_text(recipe_source(), encoding="utf-8")
    sys.path.insert(0, str(tmp_path))
    try:
        import recipe
    finally:
        sys.path.remove(str(tmp_path))
    log, snap = tmp_path / "bars.log", tmp_path / "live.snap"
    recipe.write_log(str(log), 3000, seed=11)
    uninterrupted = recipe.serve(str(log), str(tmp_path / "once.snap"), batch=16).to_bytes()

    child = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import recipe
        print("serving", flush=True)
        recipe.serve({str(log)!r}, {str(snap)!r}, batch=16)
        print("done", flush=True)
    """)
    rng = random.Random(20261213)
    kills = restarts = 0
    while True:
        proc = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True)
        assert proc.stdout.readline() == "serving\n"
        restarts += 1
        if kills < KILLS:
            time.sleep(rng.uniform(0.0, 0.06))
            proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate(timeout=120)
        if proc.returncode == -signal.SIGKILL:
            kills += 1
            continue
        assert proc.returncode == 0 and out == "done\n"
        break
    assert kills >= KILLS, f"the run ended after {kills} kills: make the log longer"
    from zorvik_revevo.live import Stream

    restored = Stream.load(snap)
    assert restored.position == 3 * 3000
    assert restored.to_bytes() == uninterrupted
    print(f"{kills} kills, {restarts} starts: the end equals a run never killed")
