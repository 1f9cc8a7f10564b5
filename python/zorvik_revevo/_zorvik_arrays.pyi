"""The native part of `zorvik_revevo.arrays` (use that module's functions)."""

from typing import Any

def feature_keys(spec_json: str, /) -> list[str]: ...
def compute(
    spec_json: str,
    series: list[tuple[str, dict[str, Any]]],
    outputs: list[tuple[Any, Any]],
    last: Any,
    on_pool: bool = True,
    /,
) -> list[tuple[int, bool]]: ...
def analyse(
    kind: str,
    matrix: Any,
    symbols: list[str],
    metric: str,
    normalize: str,
    seed: int,
    k: int,
    query: str | None,
    /,
) -> list[tuple[Any, Any]]: ...
