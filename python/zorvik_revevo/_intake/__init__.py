"""The intake: what every face shares to read a caller's data, by job.

catalogue  the columns a symbol may bring (the native module's catalogue)
refusals   the refusal classes, and the texts more than one reader makes
spec       the configuration (features, metric, normalisation) and a call's settings
kinds      the kinds of input, and the views they are read through
grouping   rows grouped by symbol, the symbols' names
columns    whole columns read into the form the native call takes
table      a table as the native call takes it
timeorder  each symbol's rows in time order: refused or sorted
batch      the one read: a call's data as a Batch
missing    the missing bars, skipped
compute    the array face's native call
results    what the array face returns
aligned    the results in the caller's own rows: its frame with the feature columns added
"""

from zorvik_revevo._intake.aligned import with_features
from zorvik_revevo._intake.batch import Batch, read_batch
from zorvik_revevo._intake.catalogue import COLUMNS, DERIV_FIGURES, LISTS
from zorvik_revevo._intake.columns import frame_columns, read_columns
from zorvik_revevo._intake.compute import run
from zorvik_revevo._intake.grouping import Grouping, Known, group, names, symbol_list, utf8
from zorvik_revevo._intake.kinds import as_arrow, is_pandas, is_polars, unindexed
from zorvik_revevo._intake.missing import kept_rows, missing_rows, whose
from zorvik_revevo._intake.refusals import (Checked, Refusal, RefusedTypeError, RefusedValueError, UnknownSymbolError,
                                            no_symbol_column, unknown_symbol,
                                            not_str, null_symbol, placed, refused, refused_at, refused_checked, did_you_mean)
from zorvik_revevo._intake.results import History, LastVectors, histories, last_vectors
from zorvik_revevo._intake.spec import NO_SYMBOLS, SPEC_KEYS, errors_policy, known_keys, order_policy, policy, read_spec, \
    spec_text, stale_policy, unit_policy
from zorvik_revevo._intake.table import Table
