// The array face's native part, the submodule `_zorvik_revevo._arrays`:
// feature histories over columns held in numpy arrays (read in place), and the
// analyses over a matrix of vectors.
// zorvik_revevo/arrays.py shapes the user's data into the calls below; every
// input is checked again here, so a direct call cannot crash either.
//
//   feature_keys(spec_json) -> list[str]
//   spec_facts(spec_json) -> (keys, [key of each feature reading the bar's volume])
//   columns() -> the column catalogue (revevo/columns.h), a tuple of records
//   types() -> (MAX_PERIOD, [record per registered type]), a record being the
//       type's declared facts (zorvik/kit/facts.h, what writes docs/indicators.md):
//       (name, family, computes, reads, close_is_return, alias or None,
//        [(param name, kind, meaning)], [output], first); reads "close",
//       "candle", "bar", "reference", "deriv", "trades", "book", "trades_book",
//       "section" or "step", kind "int", "float", "i32" or "u32"
//   compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool=True, keep_state=0,
//           columns=None, check_order=False) -> None
//       tables: list of (symbols, offsets, {column name: whole ndarray}, rebase),
//       symbol i of a table being rows offsets[i] .. offsets[i + 1] - 1 of its
//       columns; the outputs, for the symbols of all tables in order, are
//       filled in place: rows (total rows, dim) float64 or None, ready
//       (total rows,) bool or None, last (symbols, dim) float64, warmup
//       (symbols,) int64, last_ready (symbols,) bool, columns (dim, total
//       rows) float64 or None (the values column by column; not for a table
//       that skips missing bars). check_order: a time before the one
//       of the symbol's row before it is refused too (not where a table skips). on_pool false: the
//       symbols run in order on the calling thread (the caller is one of many
//       parallel tasks). A refusal of a row carries refused_at: (the
//       symbol's place among the tables' symbols, column, row, the text
//       after "row N: ")
//   history_dict(cls, symbols, keys, values, ready, warmup, bounds) -> dict
//       symbol -> cls(symbol, keys, values part, ready part, warmup): the
//       many-symbol histories as History objects, the arrays views of the
//       whole ones (see below)
//   analyse(kind, matrix, symbols, metric, normalize, seed, k, query, pair=None) -> list
//       (KeyError(query) for a query among no symbols)
//   Names: the type of symbols' names held as one text (binding/table_intake.h),
//       which compute's tables and symbol_views take in place of a list of str
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/pyapi.h"
#include "binding/ndarray.h"
#include "binding/table_intake.h"
#include "revevo/engine.h"
#include "revevo/revevo.h"
#include "revevo/analyses.h"
#include "revevo/columns.h"
#include "revevo/history.h"
#include "revevo/spec_hints.h"
#include "revevo/spec_read.h"
#include "zorvik/factory.h"
#include "zorvik/kit/words.h"
#include "zorvik/period.h"

namespace {

using revevo::history::Refusal;
using namespace zvintake;  // the tables' reading, shared with the live stream
using zvarr::Array;
using zvarr::DType;

using zvpy::list_of;

PyObject* str_list(const std::vector<std::string>& v) {
    return list_of(v.size(), [&](std::size_t i) { return zvpy::to_str(v[i]); });
}

// --- the configuration -----------------------------------------------------

PyObject* feature_keys(PyObject*, PyObject* arg) {
    try {
        revevo::RevevoSpec spec;
        if (!spec_argument(arg, spec)) return nullptr;
        return str_list(revevo::history::feature_keys(spec.features));
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// spec_facts(spec_json) -> (keys, [key of each feature that reads the bar's
// volume: revevo::history::volume_keys]).
PyObject* spec_facts(PyObject*, PyObject* arg) {
    try {
        revevo::RevevoSpec spec;
        if (!spec_argument(arg, spec)) return nullptr;
        zvpy::Owned names(str_list(revevo::history::feature_keys(spec.features)));
        zvpy::Owned readers(names.o != nullptr ? str_list(revevo::history::volume_keys(spec.features)) : nullptr);
        return readers.o != nullptr ? PyTuple_Pack(2, names.o, readers.o) : nullptr;
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// --- the columns -------------------------------------------------------------


// columns() -> tuple of (name, group, field, dtype, extent, feed, codes, required, what)
PyObject* columns_table(PyObject*, PyObject*) {
    PyObject* out = PyTuple_New(static_cast<Py_ssize_t>(kColumnCount));
    if (out == nullptr) return nullptr;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        const cols::Column& d = cols::kColumns[c];
        PyObject* item = Py_BuildValue("(sssssssOs)", d.name, d.group, d.field, cols::dtype_name(d.dtype),
                                       cols::extent_name(d.extent), cols::feed_name(d.feed), cols::codes_name(d.codes),
                                       d.required ? Py_True : Py_False, d.what);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyTuple_SetItem(out, static_cast<Py_ssize_t>(c), item);
    }
    return out;
}

// --- the types ---------------------------------------------------------------

const char* reads_name(zorvik::Reads r) {
    switch (r) {
        case zorvik::Reads::Close: return "close";
        case zorvik::Reads::Candle: return "candle";
        case zorvik::Reads::Bar: return "bar";
        case zorvik::Reads::Reference: return "reference";
        case zorvik::Reads::Deriv: return "deriv";
        case zorvik::Reads::Trades: return "trades";
        case zorvik::Reads::Book: return "book";
        case zorvik::Reads::TradesBook: return "trades_book";
        case zorvik::Reads::Section: return "section";
        case zorvik::Reads::Step: return "step";
    }
    return "";
}

PyObject* type_record(const zorvik::RegisteredType& t) {
    const zorvik::Facts& f = *t.facts;
    PyObject* params = list_of(f.param_count(), [&](std::size_t i) {
        return Py_BuildValue("(sss)", f.params[i].name, zorvik::kind_word(f.params[i].kind), f.params[i].meaning);
    });
    PyObject* outputs =
        list_of(f.output_count(), [&](std::size_t i) { return PyUnicode_FromString(f.outputs[i]); });
    PyObject* alias = f.alias != nullptr ? PyUnicode_FromString(f.alias) : Py_NewRef(Py_None);
    PyObject* item = nullptr;
    if (params != nullptr && outputs != nullptr && alias != nullptr) {
        item = Py_BuildValue("(s#s#ssOOOOs)", t.name.data(), static_cast<Py_ssize_t>(t.name.size()), t.family.data(),
                             static_cast<Py_ssize_t>(t.family.size()), f.computes, reads_name(f.reads),
                             f.close_is_return ? Py_True : Py_False, alias, params, outputs,
                             f.first != nullptr ? f.first : "");
    }
    Py_XDECREF(params);
    Py_XDECREF(outputs);
    Py_XDECREF(alias);
    return item;
}

PyObject* indicator_types(PyObject*, PyObject*) {
    try {
        const auto types = zorvik::registered_types();
        PyObject* records = list_of(types.size(), [&](std::size_t i) { return type_record(types[i]); });
        if (records == nullptr) return nullptr;
        return Py_BuildValue("(KN)", static_cast<unsigned long long>(zorvik::MAX_PERIOD), records);
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

using zvpy::Owned;

// The call's outputs as whole arrays, each symbol's record aimed at its
// parts of them where it is stepped: its rows from its table's first row
// plus its offset on, its last vector, warmup and flag at its place among
// the call's symbols. With keep_state, the symbols' states are kept in
// `states`, by place.
struct WholeOutputs final : revevo::history::OutputSink {
    const Intake& in;
    const std::size_t dim;
    double* rows = nullptr;
    uint8_t* ready = nullptr;
    double* by_key = nullptr;  // (dim, in.rows)
    double* last = nullptr;
    int64_t* warmup = nullptr;
    uint8_t* last_ready = nullptr;
    mutable std::vector<std::unique_ptr<revevo::SymbolState>> states;

    WholeOutputs(const Intake& intake, std::size_t d) : in(intake), dim(d) {}

    std::size_t size() const override { return in.size(); }

    revevo::history::HistoryOut& at(std::size_t i, Scratch& scratch) const override {
        const TableColumns& t = in.table_of(i);
        const std::size_t row = t.first_row + t.off[i - t.first_symbol];
        revevo::history::HistoryOut& o = scratch.out;
        o.rows = rows != nullptr ? rows + row * dim : nullptr;
        o.ready = ready != nullptr ? ready + row : nullptr;
        o.columns = nullptr;
        if (by_key != nullptr) {
            scratch.columns.resize(dim);
            for (std::size_t j = 0; j < dim; ++j) scratch.columns[j] = by_key + j * in.rows + row;
            o.columns = scratch.columns.data();
        }
        o.last = last + i * dim;
        o.keep_state = !states.empty();
        return o;
    }

    void done(std::size_t i, revevo::history::HistoryOut& o) const override {
        warmup[i] = static_cast<int64_t>(o.warmup);
        last_ready[i] = o.last_ready ? 1 : 0;
        if (o.state) states[i] = std::move(o.state);
    }
};

// compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool,
// keep_state, columns, check_order): None, or with keep_state a Revevo (1) or
// a StreamCore (2) holding every symbol's state after its last row (a symbol
// without rows has none). With check_order, a symbol's time before the time
// of its row before is refused as well (not for tables that skip).
PyObject* compute(PyObject*, PyObject* args) {
    PyObject *spec_arg, *tables_arg, *rows_arg, *ready_arg, *last_arg, *warmup_arg, *last_ready_arg;
    PyObject* columns_arg = Py_None;
    int on_pool = 1;
    int keep_state = 0;
    int check_order = 0;
    if (!PyArg_ParseTuple(args, "OOOOOOO|piOp:compute", &spec_arg, &tables_arg, &rows_arg, &ready_arg, &last_arg,
                          &warmup_arg, &last_ready_arg, &on_pool, &keep_state, &columns_arg, &check_order))
        return nullptr;
    try {
        revevo::RevevoSpec spec;
        if (!spec_argument(spec_arg, spec)) return nullptr;
        const std::size_t dim = spec.features.size();
        zvarr::Holds holds;
        // A snapshot of the tables, held with every object read from it: what
        // is read stays alive and unchanged while the GIL is released.
        Owned tables(items_of(tables_arg, "tables"));
        if (tables.o == nullptr) return nullptr;
        holds.keep(tables.o);
        Intake in;
        for (Py_ssize_t t = 0; t < PyTuple_Size(tables.o); ++t) {
            if (!read_table(PyTuple_GetItem(tables.o, t), holds, in, true)) return nullptr;
        }
        const std::size_t n = in.size();
        Array rows, ready, last, warmup, last_ready;
        if (rows_arg != Py_None && !output(rows_arg, DType::F64, 2, in.rows, dim, "rows", holds, rows)) return nullptr;
        if (ready_arg != Py_None && !output(ready_arg, DType::U8, 1, in.rows, 0, "ready", holds, ready)) return nullptr;
        if (!output(last_arg, DType::F64, 2, n, dim, "last", holds, last) ||
            !output(warmup_arg, DType::I64, 1, n, 0, "warmup", holds, warmup) ||
            !output(last_ready_arg, DType::U8, 1, n, 0, "last_ready", holds, last_ready))
            return nullptr;
        // The values column by column: feature j's of every row, in a row of
        // its own. A symbol's skipped rows are filled from its rows, so a
        // table that skips writes rows alone.
        Array by_key;
        if (columns_arg != Py_None) {
            if (!output(columns_arg, DType::F64, 2, dim, in.rows, "columns", holds, by_key)) return nullptr;
            for (const TableColumns& t : in.tables) {
                if (t.skip) return zvpy::raise_text(PyExc_ValueError, "columns: a table that skips writes rows");
            }
        }
        std::size_t next = 0;  // the tables' symbols in order
        for (const TableColumns& t : in.tables) {
            if (t.first_symbol != next) return zvpy::raise_text(PyExc_ValueError, "compute: tables out of order");
            next += t.names.size();
        }
        // A table that skips steps its kept rows alone: the order of all its
        // rows is not what its stepping would compare.
        for (const TableColumns& t : in.tables)
            if (t.skip) check_order = 0;
        WholeOutputs outs(in, dim);
        outs.rows = static_cast<double*>(rows.data);
        outs.ready = static_cast<uint8_t*>(ready.data);
        outs.by_key = static_cast<double*>(by_key.data);
        outs.last = static_cast<double*>(last.data);
        outs.warmup = static_cast<int64_t*>(warmup.data);
        outs.last_ready = static_cast<uint8_t*>(last_ready.data);
        if (keep_state) outs.states.resize(n);
        std::optional<Refusal> refused;
        zvarr::without_gil([&] {
            refused = revevo::history::compute(spec.features, in, outs,
                                               on_pool ? revevo::Spread::Pool : revevo::Spread::CallingThread,
                                               check_order != 0);
        });
        if (refused) {
            name_given_row(in, *refused);
            return refusal_error(*refused);
        }
        zvarr::without_gil([&] { spread_kept(in, outs.rows, outs.ready, dim); });
        if (!keep_state) Py_RETURN_NONE;
        auto engine = std::make_unique<revevo::Engine>(std::move(spec));
        for (const TableColumns& t : in.tables) {
            for (std::size_t k = 0; k < t.names.size(); ++k) {
                std::unique_ptr<revevo::SymbolState>& state = outs.states[t.first_symbol + k];
                if (state && state->steps() != 0)
                    engine->states.insert_or_assign(std::string(t.names[k]), std::move(*state));
            }
        }
        if (keep_state == 2) return zvpy::stream_core_of(std::move(engine));
        return zvpy::revevo_of(std::make_unique<revevo::Revevo>(std::move(engine)));
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// --- the histories as objects -------------------------------------------------

// Item i of a whole array: array[i] (bounds None), or array[bounds[i]:bounds[i + 1]]; a new reference, or
// nullptr with an error set.
PyObject* part_of(PyObject* array, PyObject* bounds, Py_ssize_t i) {
    if (bounds == Py_None) return PySequence_GetItem(array, i);
    Owned slice(PySlice_New(PyList_GetItem(bounds, i), PyList_GetItem(bounds, i + 1), nullptr));
    return slice.o != nullptr ? PyObject_GetItem(array, slice.o) : nullptr;
}

// history_dict(cls, symbols, keys, values, ready, warmup, bounds) -> dict
//   {symbols[i]: cls(symbols[i], keys, part i of values, part i of ready, warmup[i])}, each made as
//   tuple.__new__(cls, ...) makes it (cls a tuple type of five fields); a part being array[i] (bounds
//   None) or array[bounds[i]:bounds[i + 1]] (bounds a list of one int per symbol and one more).
PyObject* history_dict(PyObject*, PyObject* args) {
    PyObject *cls, *symbols, *keys, *values, *ready, *warmup, *bounds;
    if (!PyArg_ParseTuple(args, "O!O!OOOO!O:history_dict", &PyType_Type, &cls, &PyList_Type, &symbols, &keys,
                          &values, &ready, &PyList_Type, &warmup, &bounds))
        return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (!PyType_IsSubtype(type, &PyTuple_Type)) return zvpy::raise_text(PyExc_TypeError, "cls must be a tuple type");
    // Snapshots: nothing a caller does to its lists reaches what is read here.
    Owned names(PyList_AsTuple(symbols));
    Owned warmups(names.o != nullptr ? PyList_AsTuple(warmup) : nullptr);
    Owned ends(warmups.o != nullptr && bounds != Py_None && PyList_CheckExact(bounds) ? PyList_GetSlice(bounds, 0, PyList_Size(bounds))
                                                                                      : nullptr);
    if (warmups.o == nullptr) return nullptr;
    const Py_ssize_t n = PyTuple_Size(names.o);
    if (bounds != Py_None && (ends.o == nullptr || PyList_Size(ends.o) != n + 1))
        return zvpy::raise_text(PyExc_ValueError, "bounds must be None or a list of one int per symbol and one more");
    if (PyTuple_Size(warmups.o) != n) return zvpy::raise_text(PyExc_ValueError, "one warmup per symbol is needed");
    PyObject* by = ends.o != nullptr ? ends.o : Py_None;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    if (alloc == nullptr) return zvpy::raise_text(PyExc_TypeError, "cls cannot be made");
    Owned out(PyDict_New());
    if (out.o == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* symbol = PyTuple_GetItem(names.o, i);
        Owned v(part_of(values, by, i));
        Owned r(v.o != nullptr ? part_of(ready, by, i) : nullptr);
        Owned h(r.o != nullptr ? alloc(type, 5) : nullptr);
        if (h.o == nullptr) return nullptr;
        PyObject* items[5] = {symbol, keys, v.o, r.o, PyTuple_GetItem(warmups.o, i)};
        for (Py_ssize_t j = 0; j < 5; ++j) PyTuple_SetItem(h.o, j, Py_NewRef(items[j]));
        if (PyDict_SetItem(out.o, symbol, h.o) != 0) return nullptr;
    }
    return Py_NewRef(out.o);
}

// --- the analyses ------------------------------------------------------------

// out = values[i] where word == words[i]; else ValueError "{what} must be
// 'a' or 'b', not '{word}'" and false.
template <class E>
bool pick_word(const char* what, const char* word, std::array<const char*, 2> words, std::array<E, 2> values, E& out) {
    for (std::size_t i = 0; i < 2; ++i) {
        if (std::strcmp(word, words[i]) == 0) {
            out = values[i];
            return true;
        }
    }
    zvpy::raise_text(PyExc_ValueError, std::string(what) + " must be '" + words[0] + "' or '" + words[1] + "', not '" +
                                           word + "'");
    return false;
}

// analyse(kind, matrix, symbols, metric, normalize, seed, k, query, pair=None)
//   "nearest": [(symbol, distance)], "anomaly": [(symbol, score)],
//   "cluster": [(centroid list, members list)]; with `pair` (a tuple type
//   of two fields whose instances hold nothing else), each (symbol, number)
//   is made as tuple.__new__(pair, ...) makes it. An anomaly's symbol is the object given for its row when that
//   is a str.
PyObject* analyse(PyObject*, PyObject* args) {
    const char *kind, *metric_word, *normalize_word;
    PyObject *matrix_arg, *symbols_arg, *query_arg, *pair_arg = Py_None;
    unsigned long long seed = 0, k = 0;
    if (!PyArg_ParseTuple(args, "sOOssKKO|O:analyse", &kind, &matrix_arg, &symbols_arg, &metric_word, &normalize_word,
                          &seed, &k, &query_arg, &pair_arg))
        return nullptr;
    try {
        const std::string_view what = kind;
        if (what != "nearest" && what != "anomaly" && what != "cluster")
            return zvpy::raise_text(PyExc_ValueError, "unknown analysis");
        revevo::Metric metric;
        revevo::Normalization how;
        if (!pick_word("metric", metric_word, {"cosine", "euclid"}, {revevo::Metric::Cosine, revevo::Metric::Euclid},
                       metric) ||
            !pick_word("normalize", normalize_word, {"z_score", "min_max"},
                       {revevo::Normalization::ZScore, revevo::Normalization::MinMax}, how))
            return nullptr;
        PyTypeObject* pair = nullptr;  // plain tuples
        allocfunc alloc = nullptr;
        if (pair_arg != Py_None) {
            pair = PyType_Check(pair_arg) ? reinterpret_cast<PyTypeObject*>(pair_arg) : nullptr;
            if (pair == nullptr || !PyType_IsSubtype(pair, &PyTuple_Type))
                return zvpy::raise_text(PyExc_TypeError, "pair must be a tuple type");
            alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(pair, Py_tp_alloc));
            if (alloc == nullptr) return zvpy::raise_text(PyExc_TypeError, "pair cannot be made");
        }
        Array m;
        if (!zvarr::read_array(matrix_arg, DType::F64, 2, false, "vectors", m)) return nullptr;
        zvarr::Holds holds;
        holds.keep(matrix_arg);
        Owned symbols(items_of(symbols_arg, "symbols"));
        if (symbols.o == nullptr) return nullptr;
        const Py_ssize_t n = PyTuple_Size(symbols.o);
        if (m.shape[0] != n) {
            return zvpy::raise_text(PyExc_ValueError, "vectors: " + std::to_string(m.shape[0]) + " rows for " +
                                                          std::to_string(n) + " symbols");
        }
        const std::size_t rows = static_cast<std::size_t>(n), cols = static_cast<std::size_t>(m.shape[1]);
        // The names borrow the text of the strs the tuple holds.
        std::vector<std::string_view> names(rows);
        const double* v = static_cast<const double*>(m.data);
        for (std::size_t i = 0; i < rows; ++i) {
            zvpy::TextArg name;
            if (!name.take(PyTuple_GetItem(symbols.o, static_cast<Py_ssize_t>(i)), "symbols")) return nullptr;
            names[i] = name.view();
            for (std::size_t c = 0; c < cols; ++c) {
                if (!std::isfinite(v[i * cols + c])) {
                    return zvpy::raise_text(PyExc_ValueError, "vectors: " + std::string(names[i]) + ", column " +
                                                                  std::to_string(c) + ": " +
                                                                  revevo::history::not_finite(v[i * cols + c]));
                }
            }
        }
        // The rows in byte order of their names, as the commands take them:
        // sorted[r] is the given row at place r.
        std::vector<std::size_t> sorted(rows);
        for (std::size_t i = 0; i < rows; ++i) sorted[i] = i;
        const auto by_name = [&](std::size_t a, std::size_t b) { return names[a] < names[b]; };
        if (!std::is_sorted(sorted.begin(), sorted.end(), by_name)) std::stable_sort(sorted.begin(), sorted.end(), by_name);
        for (std::size_t r = 1; r < rows; ++r) {
            if (names[sorted[r]] == names[sorted[r - 1]])
                return zvpy::raise_text(PyExc_ValueError, "symbols: '" + std::string(names[sorted[r]]) + "' appears twice");
        }
        std::size_t query = 0;
        if (what == "nearest") {
            zvpy::TextArg q;
            if (!q.take(query_arg, "query")) return nullptr;
            auto it = std::lower_bound(sorted.begin(), sorted.end(), q.view(),
                                       [&](std::size_t r, std::string_view s) { return names[r] < s; });
            if (it == sorted.end() || names[*it] != q.view())  // KeyError(query): the face refuses it
                return zvpy::raise_text(PyExc_KeyError, q.view());
            query = static_cast<std::size_t>(it - sorted.begin());
        }
        std::vector<revevo::Neighbor> near;
        std::vector<double> least;
        std::vector<std::size_t> ranked;
        std::vector<revevo::Cluster> clusters;
        zvarr::without_gil([&] {
            std::vector<double> scaled(rows * cols);
            for (std::size_t r = 0; r < rows; ++r) std::copy_n(v + sorted[r] * cols, cols, scaled.data() + r * cols);
            revevo::normalize_matrix(scaled.data(), rows, cols, how);
            if (what == "anomaly") {
                least = revevo::least_distances(scaled.data(), rows, cols, metric);
                ranked = revevo::anomaly_order(least, {});
                return;
            }
            std::vector<revevo::SymbolRow> scaled_rows(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                scaled_rows[r].symbol.assign(names[sorted[r]]);
                scaled_rows[r].values.assign(scaled.data() + r * cols, scaled.data() + (r + 1) * cols);
            }
            if (what == "nearest") {
                near = revevo::nearest_rows(scaled_rows, query, metric, k, false);
            } else {
                clusters = revevo::kmeans_rows(scaled_rows, metric, seed, k, false);
            }
        });
        // (symbol, number) as a `pair`; the symbol is stolen.
        const auto make_pair = [&](PyObject* symbol, double number) -> PyObject* {
            Owned name(symbol);
            Owned value(name.o != nullptr ? PyFloat_FromDouble(number) : nullptr);
            PyObject* item = value.o == nullptr ? nullptr : pair != nullptr ? alloc(pair, 2) : PyTuple_New(2);
            if (item == nullptr) return nullptr;
            PyTuple_SetItem(item, 0, Py_NewRef(name.o));
            PyTuple_SetItem(item, 1, Py_NewRef(value.o));
            // A str and a float hold no cycle: the collector need not follow
            // the pair (it untracks such tuples itself, at its next pass).
            PyObject_GC_UnTrack(item);
            return item;
        };
        if (what == "anomaly") {
            return list_of(ranked.size(), [&](std::size_t i) -> PyObject* {
                const std::size_t row = sorted[ranked[i]];
                PyObject* given = PyTuple_GetItem(symbols.o, static_cast<Py_ssize_t>(row));
                PyObject* symbol = PyUnicode_CheckExact(given) ? Py_NewRef(given) : zvpy::to_str(names[row]);
                return make_pair(symbol, revevo::anomaly_score(least[ranked[i]], false));
            });
        }
        if (what == "nearest") {
            return list_of(near.size(), [&](std::size_t i) -> PyObject* {
                return make_pair(zvpy::to_str(near[i].symbol), near[i].distance);
            });
        }
        return list_of(clusters.size(), [&](std::size_t i) -> PyObject* {
            const revevo::Cluster& c = clusters[i];
            PyObject* centroid =
                list_of(c.centroid.size(), [&](std::size_t j) { return PyFloat_FromDouble(c.centroid[j]); });
            PyObject* members = centroid != nullptr ? str_list(c.members) : nullptr;
            PyObject* item = members != nullptr ? PyTuple_Pack(2, centroid, members) : nullptr;
            Py_XDECREF(centroid);
            Py_XDECREF(members);
            return item;
        });
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// --- the module --------------------------------------------------------------

PyMethodDef methods[] = {
    {"feature_keys", feature_keys, METH_O, "feature_keys(spec_json)\n--\n\nThe features' keys, in spec order."},
    {"spec_facts", spec_facts, METH_O,
     "spec_facts(spec_json)\n--\n\nThe features' keys, and the keys of those that read the bar's volume."},
    {"columns", columns_table, METH_NOARGS, "columns()\n--\n\nThe columns a symbol may bring, as records."},
    {"types", indicator_types, METH_NOARGS,
     "types()\n--\n\nMAX_PERIOD and every registered type's declared facts, as records."},
    {"compute", compute, METH_VARARGS,
     "compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool=True, keep_state=0, columns=None, "
     "check_order=False)\n--\n\n"
     "Feature histories of every symbol of the tables (see zorvik_revevo.arrays)."},
    {"history_dict", history_dict, METH_VARARGS,
     "history_dict(cls, symbols, keys, values, ready, warmup, bounds)\n--\n\n"
     "The histories as a dict of symbol -> cls(symbol, keys, values, ready, warmup), the arrays parts of whole ones."},
    {"analyse", analyse, METH_VARARGS,
     "analyse(kind, matrix, symbols, metric, normalize, seed, k, query, pair=None)\n--\n\n"
     "Nearest neighbours, anomaly scores or k-means clusters of a matrix of vectors."},
    kGroupTextMethod,
    kColumnsOfMethod,
    kRegroupMethod,
    kFirstBackMethod,
    kSameObjectsMethod,
    kSymbolViewsMethod,
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "zorvik_revevo._zorvik_revevo._arrays",
    "The native part of `zorvik_revevo.arrays`.",
    0,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* zvpy::arrays_module() {
    PyObject* module = PyModule_Create(&module_def);
    PyObject* names = module != nullptr ? zvintake::names_type() : nullptr;
    if (names == nullptr || PyObject_SetAttrString(module, "Names", names) < 0) {
        Py_XDECREF(module);
        return nullptr;
    }
    return module;
}
