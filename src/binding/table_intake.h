// The array face's reading of tables of columns, shared by the native parts
// that step them (the histories of zorvik_revevo.arrays and the live stream
// of zorvik_revevo.live): every table is read and checked here while the GIL
// is held, its columns then stepped in place with the GIL released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/ndarray.h"
#include "binding/pyapi.h"
#include "revevo/columns.h"
#include "revevo/history.h"
#include "revevo/spec.h"

namespace zvintake {

namespace cols = revevo::columns;
inline constexpr std::size_t kColumnCount = cols::kColumns.size();

// The spec as the Revevo constructor reads it, the error text being the one it
// raises (see the definition for the array face's additions).
std::optional<std::string> read_spec(std::string_view text, revevo::RevevoSpec& spec);
// The spec argument, parsed and validated; false with ValueError set.
bool spec_argument(PyObject* arg, revevo::RevevoSpec& spec);

// An owned tuple of the items of an exact list or tuple; nullptr with TypeError set.
PyObject* items_of(PyObject* seq, const char* what);
// The UTF-8 text of an exact str; false with TypeError set.
bool exact_text(PyObject* obj, const char* what, std::string_view& out);
// Sets `type` with `text`; false.
bool fail(PyObject* type, const std::string& text);

// One table's columns: symbol i's rows are rows off[i] .. off[i + 1] - 1 of
// its step columns, its lists' offsets the same rows of the offsets columns.
struct TableColumns {
    std::vector<std::string_view> names;  // the symbols' names (the UTF-8 of str objects the call holds)
    std::vector<std::size_t> off;         // one per symbol and one more
    std::size_t first_symbol = 0;         // its first symbol among the call's
    std::size_t first_row = 0;            // its first row in the outputs
    const void* data[kColumnCount] = {};
    bool present[kColumnCount] = {};
    bool feed[6] = {};
    std::size_t items[cols::kLists] = {};            // per list, the rows of its item columns
    const int64_t* list_offsets[cols::kLists] = {};  // per list, its offsets column
    int64_t* rebased[cols::kLists] = {};  // with rebase: per list, steps + symbols values, counted from each
                                          // symbol's first item
    std::size_t shown[kColumnCount] = {};  // the present columns
    std::size_t shown_count = 0;
    // A table of bars alone (the candles, the volume, the reference: step
    // columns, nothing else) keeps their starts by field, Time to Reference,
    // so that an unmapped symbol's columns are these moved to its first row.
    bool bars_only = false;
    const void* bar_start[static_cast<std::size_t>(cols::Field::Reference) + 1] = {};
    // A table read through a row map, or skipping missing bars (a table of
    // step columns alone): symbol i's rows are the rows rows[off[i]] ..
    // rows[off[i + 1] - 1] of its columns (rows nullptr: off[i] .. off[i + 1] - 1),
    // less, with `skip`, those whose bar is missing (a NaN price or volume,
    // or a null that `gaps`, one flag per row of the columns, marks).
    const int64_t* rows = nullptr;
    bool skip = false;
    const uint8_t* gaps = nullptr;
    std::size_t length = 0;  // rows of its step columns

    bool mapped() const { return rows != nullptr || skip; }
    // The row of the columns at place p of the table, bounded.
    std::size_t row(std::size_t p) const {
        if (rows == nullptr) return p;
        const auto r = static_cast<uint64_t>(rows[p]);
        return r < length ? static_cast<std::size_t>(r) : 0;
    }
    // Symbol k's kept places among its rows as given (0 .. steps - 1) into
    // `out`; false when they are all its rows, and its columns read in place.
    bool kept(std::size_t k, std::vector<std::size_t>& out) const;
};

// What a call reads: its tables' columns, each symbol's SeriesColumns made
// from them where the symbol is stepped, and where each symbol's rows go in
// the outputs. Nothing is held per symbol but its name and its rows.
class Intake final : public revevo::history::SeriesSource {
public:
    std::deque<TableColumns> tables;
    std::vector<std::size_t> starts;           // per table, its first symbol
    std::deque<std::vector<int64_t>> rebased;  // the tables' rebased offsets (never moved)
    std::size_t symbols = 0;
    std::size_t rows = 0;
    // Per symbol of a mapped table, the rows stepped (its kept ones), as the
    // stepping's get() finds them.
    mutable std::vector<std::size_t> stepped;

    std::size_t size() const override { return symbols; }
    std::size_t steps(std::size_t i) const override {
        const TableColumns& t = table_of(i);
        const std::size_t k = i - t.first_symbol;
        return t.off[k + 1] - t.off[k];
    }
    const revevo::history::SeriesColumns& get(std::size_t i, revevo::history::SeriesColumns& s) const override;
    const revevo::history::SeriesColumns& prices(std::size_t i, revevo::history::SeriesColumns& s) const override {
        return columns(i, s, false);
    }

    const revevo::history::SeriesColumns& columns(std::size_t i, revevo::history::SeriesColumns& s, bool feeds) const;
    std::string_view name(std::size_t i) const override {
        const TableColumns& t = table_of(i);
        return t.names[i - t.first_symbol];
    }

    const TableColumns& table_of(std::size_t i) const {
        if (starts.size() == 1) return tables.front();  // the usual call: one table
        const auto at = std::upper_bound(starts.begin(), starts.end(), i);
        return tables[static_cast<std::size_t>(at - starts.begin()) - 1];
    }
};

// One table (symbols, offsets, {column name: whole array}, rebase) read into
// `in`, every object read kept in `holds`; false with an error set. With
// `mapped`, a table may also be (..., rebase, rows, skip, gaps): see
// TableColumns (rows and gaps numpy arrays or None, skip a bool).
bool read_table(PyObject* table, zvarr::Holds& holds, Intake& in, bool mapped = false);

// After a call's stepping: each row of a symbol of a mapped table that its
// skipping dropped shows the values and flag of the symbol's last kept row
// before it (NaN and false before its first), the kept rows' values having
// been written first, in order. And a refusal of a kept row renamed as the
// row given. `rows` (rows of `dim` values) and `ready` are the call's whole
// outputs, symbol i's rows from its table's first row plus its offset on;
// nothing is spread without `rows`.
void spread_kept(const Intake& in, double* rows, uint8_t* ready, std::size_t dim);
void name_given_row(const Intake& in, revevo::history::Refusal& r);

// The refusal raised (a refusal of a row carries `refused_at`); nullptr.
PyObject* refusal_error(const revevo::history::Refusal& r);

// An output array of `rows` rows (and `dim` columns when 2-D); false with an
// error set.
bool output(PyObject* obj, zvarr::DType dtype, int ndim, std::size_t rows, std::size_t dim, const char* name,
            zvarr::Holds& holds, zvarr::Array& out);

// The symbols' names held as one text, a sequence of str made one at a time
// as asked for (what group_text gives in place of a list of str when asked:
// a result whose symbol column is the frame's own needs no str a symbol).
// Equal to any sequence of the same str, unhashable, pickled as a list.
// names_type(): the type (made once; a borrowed reference, nullptr with an
// error set). held_names: the names' views, alive as long as `obj`, when
// `obj` is one (false otherwise, with no error set).
PyObject* names_type();
bool held_names(PyObject* obj, std::vector<std::string_view>& out);

// The grouping of a string column's rows by symbol (src/binding/symbol_groups.cpp),
// a method of the array face's native module.
extern PyMethodDef kGroupTextMethod;
extern PyMethodDef kColumnsOfMethod;
extern PyMethodDef kRegroupMethod;
extern PyMethodDef kFirstBackMethod;
extern PyMethodDef kSameObjectsMethod;
extern PyMethodDef kSymbolViewsMethod;

}  // namespace zvintake
