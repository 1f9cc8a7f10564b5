"""A market revevo driven by JSON commands."""

from zorvik_revevo._zorvik_revevo import Revevo, __version__

__all__ = ["__version__", "Revevo"]
