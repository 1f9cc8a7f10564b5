import json
import os
import threading
from pathlib import Path

import pytest

from zorvik_revevo import Revevo

# The local Ray clusters the tests start (tests/python/test_ray.py, docs/live.md) listen on the
# loopback address alone: Ray reads this before its first import.
os.environ.setdefault("RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER", "0")

CONTRACT = Path(__file__).resolve().parents[1] / "contract"


def pytest_configure(config):
    config.addinivalue_line("markers", "xdist_group(name): run the group's tests on one pytest-xdist worker")


def _starts_a_cluster(item):
    """The cluster a test starts or joins: "ray" (the sharded stream, docs/live.md's Ray program),
    "dask" (test_dask.py's cluster of the module), or None."""
    module = item.module.__name__
    if module in ("test_ray", "test_dask"):
        return module[5:]
    params = getattr(item, "callspec", None)
    if params and any("ShardedStream" in str(v) or "import ray" in str(v) for v in params.params.values()):
        return "ray"
    return None


def pytest_collection_modifyitems(config, items):
    # Run in parallel (pytest -n N --dist loadgroup, tests/run_all.sh), the tests of one kind of
    # local cluster go to one worker, one after another: one such cluster at a time on the
    # machine, each module's started once.
    for item in items:
        group = _starts_a_cluster(item)
        if group:
            item.add_marker(pytest.mark.xdist_group(group))


def contract_types():
    """Every registered type with parameters it accepts (tests/contract/*.txt)."""
    types = {}
    for path in sorted(CONTRACT.glob("*.txt")):
        for row in path.read_text(encoding="utf-8").splitlines():
            words = row.split("#")[0].split()
            if words:
                types[words[0]] = [float(w) for w in words[1:] if not w.startswith("!")]
    return types


PRICE_SPEC = json.dumps(
    {
        "features": [{"kind": "price", "field": "close"}, {"kind": "price", "field": "volume"}],
        "symbols": ["A", "B"],
    }
)


@pytest.fixture
def price_spec():
    """A valid spec of price features only (no indicator types involved)."""
    return PRICE_SPEC


@pytest.fixture
def revevo():
    return Revevo(PRICE_SPEC)


@pytest.fixture
def in_thread():
    """Runs fn on a new thread; returns (result, raised BaseException or None)."""

    def run(fn):
        box = {}

        def target():
            try:
                box["result"] = fn()
            except BaseException as exc:  # noqa: BLE001 - panics derive from BaseException
                box["error"] = exc

        t = threading.Thread(target=target)
        t.start()
        t.join()
        return box.get("result"), box.get("error")

    return run


def symbol_values(got, symbol):
    """One symbol's values (steps x features) from any result of
    feature_histories: a dict of History, a pandas or polars frame, a pyarrow Table."""
    import numpy as np

    if isinstance(got, dict):
        return got[symbol].values
    if hasattr(got, "loc"):
        frame = got.loc[symbol]
        return frame.drop(columns=[c for c in ("ready",) if c in frame.columns]).to_numpy()
    if type(got).__module__.startswith("polars"):
        import polars as pl

        names = [c for c in got.columns if c not in ("symbol", "time", "ready")]
        return got.filter(pl.col("symbol") == symbol).select(names).to_numpy()
    import pyarrow.compute as pc

    names = [c for c in got.column_names if c not in ("symbol", "time", "ready")]
    rows = got.filter(pc.equal(got["symbol"], symbol))
    return np.column_stack([rows[n].to_numpy() for n in names]) if names else np.empty((rows.num_rows, 0))
