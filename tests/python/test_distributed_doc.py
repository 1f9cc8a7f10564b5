"""docs/distributed.md as it stands: its example program runs, and its commands
for several hosts start a scheduler and workers (here on the loopback interface)
that the page's client code reaches and the face computes on."""

import re
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

pytest.importorskip("distributed")
pytest.importorskip("pyarrow")
zd = pytest.importorskip("zorvik_revevo.dask")

from test_protocol_doc import blocks  # noqa: E402

PAGE = Path(__file__).resolve().parents[2] / "docs" / "distributed.md"
BLOCKS = blocks(PAGE.read_text(encoding="utf-8"))
PROGRAMS = [(line, body) for line, info, body in BLOCKS if info == "python"]
[(_, COMMANDS)] = [(line, body) for line, info, body in BLOCKS if info == "sh"]


def run(line, code, **names):
    # Padded so that a traceback names the page's own line numbers.
    scope = {"__name__": "__main__", **names}
    exec(compile("\n" * line + code, "docs/distributed.md", "exec"), scope)
    return scope


def test_example_program_runs(capsys):
    run(*PROGRAMS[0])
    printed = capsys.readouterr().out.splitlines()
    assert printed[:2] == ["4", "['AAA', 'BBB', 'CCC', 'DDD'] [ True  True  True  True]"]


def test_example_reads_the_histories_back_past_ten_files(capsys):
    """Twelve symbols, twelve files: part.10 is read before part.2, and the
    example must still find every row by (symbol, time)."""
    import pandas as pd

    page = run(*PROGRAMS[0], __name__="page")
    four = page["candles"]

    def twelve():  # AAA ... LLL: the order of their folders is the order of the rows
        return pd.concat([four().assign(symbol=lambda f: f["symbol"].map(lambda s: chr(ord(s[0]) + k) * 3))
                          for k in (0, 4, 8)], ignore_index=True)

    page["candles"] = twelve
    page["main"]()
    assert capsys.readouterr().out.splitlines()[0] == "12"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_commands_for_several_hosts_start_a_working_cluster():
    port = str(free_port())
    lines = [ln for ln in COMMANDS.splitlines() if ln.startswith("dask ")]
    assert [ln.split()[1] for ln in lines] == ["scheduler", "worker"]
    here = {"sched.example": "127.0.0.1", "8786": port, ":8787": ":0", "--nworkers 4": "--nworkers 2"}
    dask_cli = str(Path(sys.executable).parent / "dask")
    started = []
    try:
        for ln in lines:
            for page, local in here.items():
                ln = ln.replace(page, local)
            started.append(subprocess.Popen([dask_cli, *ln.split()[1:], "--host", "127.0.0.1"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(0.5)
        [(line, code)] = [(line, code) for line, code in PROGRAMS if "sched.example" in code]
        scope = run(line, code.replace("sched.example:8786", f"127.0.0.1:{port}"))
        client = scope["client"]
        try:
            client.wait_for_workers(2, timeout=60)
            example = run(*PROGRAMS[0], __name__="page")
            import dask.dataframe as dd
            from zorvik_revevo import arrays

            rows = example["candles"]()
            last = zd.last_vectors(example["spec"], dd.from_pandas(rows, npartitions=3, sort=False))
            want = arrays.last_vectors(example["spec"], rows)
            assert last.symbols == want.symbols and (last.values == want.values).all()
            assert len(client.scheduler_info()["workers"]) == 2
        finally:
            client.close()
    finally:
        for p in reversed(started):
            p.terminate()
        for p in started:
            p.wait(timeout=30)
