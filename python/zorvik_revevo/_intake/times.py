"""Times as the caller gave them. The engine reads every time as int64 epoch
milliseconds; what a caller reads back (a live stream's results as a frame,
a refusal's text) shows them in the type of the caller's own time column:
datetimes of its unit and time zone, dates, or integers of the unit it
counts (time_unit)."""

from __future__ import annotations

from typing import Any, NamedTuple

import numpy as np

from zorvik_revevo._intake.kinds import is_arrow, is_pandas, is_polars

# Integer times of each unit per millisecond (s: one per thousand).
_PER_MS = {"s": (1, 1000), "ms": (1, 1), "us": (1000, 1), "ns": (1_000_000, 1)}
NO_TIME = np.iinfo(np.int64).min  # a symbol without bars


class Times(NamedTuple):
    """The type of a time column as given: `kind` "arrow" (type: an Arrow
    timestamp or date type; polars columns too), "pandas" or "numpy" (type:
    the dtype of datetimes), or "int" (type: the unit the integers count)."""

    kind: str
    type: Any

    def arrow_type(self) -> Any:
        """The Arrow type the times are shown in."""
        import pyarrow as pa

        if self.kind == "arrow":
            return self.type
        if self.kind == "int":
            return pa.int64()
        unit = getattr(self.type, "unit", None) or np.datetime_data(self.type)[0]
        tz = getattr(self.type, "tz", None)
        if unit == "D":
            return pa.date32()
        return pa.timestamp(unit if unit in ("s", "ms", "us", "ns") else "ms", tz=str(tz) if tz is not None else None)

    def arrow(self, ms: np.ndarray) -> Any:
        """Epoch milliseconds (NO_TIME: none) as an Arrow array of the type."""
        import pyarrow as pa

        ms = np.asarray(ms, dtype=np.int64)
        none = ms == NO_TIME
        mask = none if none.any() else None
        if self.kind == "int":
            return pa.array(_counted(ms, self.type), pa.int64(), mask=mask)
        kind = self.arrow_type()
        tz = getattr(kind, "tz", None)
        return pa.array(ms, pa.timestamp("ms", tz=tz), mask=mask).cast(kind, safe=False)

    def scalar(self, ms: int) -> Any:
        """One time as the caller's column shows it (as a refusal prints a
        time read from that column)."""
        if self.kind == "int":
            return int(_counted(np.array([ms], dtype=np.int64), self.type)[0])
        if self.kind == "numpy":
            return np.datetime64(int(ms), "ms").astype(self.type)
        if self.kind == "pandas":
            import pandas as pd

            tz = getattr(self.type, "tz", None)
            stamp = pd.Timestamp(int(ms), unit="ms", tz="UTC" if tz is not None else None)
            return stamp.tz_convert(tz) if tz is not None else stamp
        return self.arrow(np.array([ms], dtype=np.int64))[0].as_py()


def _counted(ms: np.ndarray, unit: str) -> np.ndarray:
    """Epoch milliseconds as integers of `unit` (seconds rounded down: every
    time read from seconds is a whole second)."""
    times, per = _PER_MS[unit]
    return ms * times if per == 1 else ms // per


def times_of(time: Any, unit: str = "ms") -> Times | None:
    """The type of a time column as given (None: none, or one of no time type)."""
    if time is None:
        return None
    if is_polars(time) and hasattr(time, "to_arrow"):
        time = time.to_arrow()
    if is_arrow(time):
        import pyarrow as pa

        kind = time.type
        if pa.types.is_timestamp(kind) or pa.types.is_date(kind):
            return Times("arrow", kind)
        return Times("int", unit) if pa.types.is_integer(kind) else None
    dtype = getattr(time, "dtype", None)
    if dtype is None:
        dtype = np.asarray(time).dtype
    if is_pandas(time) and not isinstance(dtype, np.dtype):
        import pandas as pd

        if isinstance(dtype, pd.DatetimeTZDtype):
            return Times("pandas", dtype)
        kind = getattr(dtype, "pyarrow_dtype", None)
        if kind is not None:
            return times_of(_arrow_empty(kind), unit)
        return Times("int", unit) if pd.api.types.is_integer_dtype(dtype) else None
    if dtype.kind == "M":
        return Times("pandas" if is_pandas(time) else "numpy", dtype)
    return Times("int", unit) if dtype.kind in "iu" else None


def _arrow_empty(kind: Any) -> Any:
    import pyarrow as pa

    return pa.array([], kind)
