"""The native part of `zorvik_revevo.arrays` (use that module's functions)."""

from typing import Any

def feature_keys(spec_json: str, /) -> list[str]: ...
def columns() -> tuple[tuple[str, str, str, str, str, str, str, bool, str], ...]: ...
def compute(
    spec_json: str,
    tables: list[tuple[list[str], Any, dict[str, Any], bool]] | tuple[tuple[list[str], Any, dict[str, Any], bool], ...],
    rows: Any,
    ready: Any,
    last: Any,
    warmup: Any,
    last_ready: Any,
    on_pool: bool = True,
    /,
) -> None: ...
def analyse(
    kind: str,
    matrix: Any,
    symbols: list[str] | tuple[str, ...],
    metric: str,
    normalize: str,
    seed: int,
    k: int,
    query: str | None,
    /,
) -> list[tuple[Any, Any]]: ...
