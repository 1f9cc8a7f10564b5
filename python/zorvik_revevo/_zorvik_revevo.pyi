"""The native module (`zorvik_revevo._zorvik_revevo`)."""

from types import ModuleType
from typing import final

__all__ = ["__version__", "Revevo"]

__version__: str

# The array face's native part, private: zorvik_revevo.arrays calls its
# feature_keys, compute and analyse (their signatures are in their docstrings).
_arrays: ModuleType

# The snapshot format's native part, private: zorvik_revevo.state and
# Revevo.__reduce__ use them (docs/state.md).
def _snapshot(revevo: Revevo, position: None | int | bytes = None, /) -> bytes: ...
def _from_snapshot(data: bytes, with_position: bool = False, /) -> Revevo | tuple[Revevo, None | int | bytes]: ...

# zorvik_revevo.state.TypesChangedError: a ValueError whose `types` lists the changed type names.
_TypesChangedError: type[ValueError]

@final
class Revevo:
    """A market revevo driven by JSON commands.

    The object belongs to the thread that created it: `command` called from
    another thread raises `PanicException`.
    """

    def __new__(cls, spec_json: str) -> Revevo:
        """Builds a revevo from a JSON spec; a bad spec raises ValueError."""

    def __reduce__(self) -> tuple[object, tuple[bytes]]: ...
    def __copy__(self) -> Revevo: ...
    def __deepcopy__(self, memo: object) -> Revevo: ...
    def command(self, cmd_json: str) -> str:
        """Apply a command JSON and return the response JSON. Domain errors (a bad
        spec, an unknown symbol) come back in-band as `{"ok":false,"error":...}`."""

    @staticmethod
    def version() -> str:
        """The library version."""
