// The array face's native part, the submodule `_zorvik_revevo._arrays`:
// feature histories over columns held in numpy arrays (read in place), and the
// analyses over a matrix of vectors.
// zorvik_revevo/arrays.py shapes the user's data into the calls below; every
// input is checked again here, so a direct call cannot crash either.
//
//   feature_keys(spec_json) -> list[str]
//   columns() -> the column catalogue (revevo/columns.h), a tuple of records
//   types() -> (MAX_PERIOD, [record per registered type]), a record being the
//       type's declared facts (zorvik/kit/facts.h, what writes docs/indicators.md):
//       (name, family, computes, reads, close_is_return, alias or None,
//        [(param name, kind, meaning)], [output], first); reads "close",
//       "candle", "bar", "reference", "deriv", "trades", "book", "trades_book",
//       "section" or "step", kind "int", "float", "i32" or "u32"
//   compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool=True) -> None
//       tables: list of (symbols, offsets, {column name: whole ndarray}, rebase),
//       symbol i of a table being rows offsets[i] .. offsets[i + 1] - 1 of its
//       columns; the outputs, for the symbols of all tables in order, are
//       filled in place: rows (total rows, dim) float64 or None, ready
//       (total rows,) bool or None, last (symbols, dim) float64, warmup
//       (symbols,) int64, last_ready (symbols,) bool. on_pool false: the
//       symbols run in order on the calling thread (the caller is one of many
//       parallel tasks). A refusal of a row carries refused_at: (the
//       symbol's place among the tables' symbols, column, row, the text
//       after "row N: ")
//   history_dict(cls, symbols, keys, values, ready, warmup, bounds) -> dict
//       symbol -> cls(symbol, keys, values part, ready part, warmup): the
//       many-symbol histories as History objects, the arrays views of the
//       whole ones (see below)
//   analyse(kind, matrix, symbols, metric, normalize, seed, k, query) -> list
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/pyapi.h"
#include "binding/ndarray.h"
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
using zvarr::Array;
using zvarr::DType;

// A new list of `count` items, item i being make(i) (a new reference, or
// nullptr with an error set); nullptr with an error set.
template <class Make>
PyObject* list_of(std::size_t count, Make make) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(count));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = make(i);
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyList_SetItem(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

PyObject* str_list(const std::vector<std::string>& v) {
    return list_of(v.size(), [&](std::size_t i) { return zvpy::to_str(v[i]); });
}

// --- the configuration -----------------------------------------------------

// The spec as the Revevo constructor reads it, the error text being the one it
// raises; an unknown type's with the names near it, and a field that names no
// output of its type refused (a feature of the JSON face would stay NaN).
std::optional<std::string> read_spec(std::string_view text, revevo::RevevoSpec& spec) {
    auto read = revevo::read_spec_text(text);
    if (!read) return revevo::RevevoError::parse(std::move(read).error()).text();
    if (auto bad = revevo::validate_spec(*read)) {
        std::string said = bad->text();
        for (const revevo::Feature& f : read->features) {
            if (!f.is_price() && said == "unknown indicator: " + f.name + ": unknown indicator type: " + f.name)
                return said + revevo::type_suggestion(f.name);
        }
        return said;
    }
    if (auto bad = revevo::unknown_output(*read)) return bad;
    spec = std::move(read).value();
    return std::nullopt;
}

// The spec argument, parsed and validated; false with ValueError set.
bool spec_argument(PyObject* arg, revevo::RevevoSpec& spec) {
    zvpy::TextArg text;
    if (!text.take(arg, "spec_json")) return false;
    std::optional<std::string> bad;
    const std::string copy(text.view());
    zvarr::without_gil([&] { bad = read_spec(copy, spec); });
    if (bad) {
        zvpy::raise_text(PyExc_ValueError, *bad);
        return false;
    }
    return true;
}

PyObject* feature_keys(PyObject*, PyObject* arg) {
    try {
        revevo::RevevoSpec spec;
        if (!spec_argument(arg, spec)) return nullptr;
        return str_list(revevo::history::feature_keys(spec.features));
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// --- the columns -------------------------------------------------------------

namespace cols = revevo::columns;
constexpr std::size_t kColumnCount = cols::kColumns.size();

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

// An owned tuple of the items of an exact list or tuple (a snapshot no later
// change of the list can reach); nullptr with TypeError set.
PyObject* items_of(PyObject* seq, const char* what) {
    if (PyTuple_CheckExact(seq)) {
        Py_INCREF(seq);
        return seq;
    }
    if (PyList_CheckExact(seq)) return PyList_AsTuple(seq);
    zvpy::raise_text(PyExc_TypeError, std::string(what) + " must be a list or a tuple");
    return nullptr;
}

// The UTF-8 text of an exact str; false with TypeError set. No Python code runs.
bool exact_text(PyObject* obj, const char* what, std::string_view& out) {
    if (!PyUnicode_CheckExact(obj)) {
        zvpy::raise_text(PyExc_TypeError, std::string(what) + " must be str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool fail(PyObject* type, const std::string& text) {
    zvpy::raise_text(type, text);
    return false;
}

std::string where(std::string_view symbol, const char* column) {
    std::string w(symbol);
    w += ": column '";
    w += column;
    w += '\'';
    return w;
}

bool value_error(std::string_view symbol, const char* column, const std::string& what) {
    zvpy::raise_text(PyExc_ValueError, where(symbol, column) + ' ' + what);
    return false;
}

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

    const TableColumns& table_of(std::size_t i) const {
        const auto at = std::upper_bound(starts.begin(), starts.end(), i);
        return tables[static_cast<std::size_t>(at - starts.begin()) - 1];
    }
};

const revevo::history::SeriesColumns& Intake::get(std::size_t symbol, revevo::history::SeriesColumns& s) const {
    return columns(symbol, s, true);
}

// Symbol i's columns, pointing into its table's whole columns, with its
// feeds where `feeds` asks for them. With rebase, its lists' offsets are
// written counted from its first item, to its own part of the table's
// rebased storage: calls for different symbols touch different values (and
// a call without feeds writes none).
const revevo::history::SeriesColumns& Intake::columns(std::size_t symbol, revevo::history::SeriesColumns& s,
                                                      bool feeds) const {
    const TableColumns& t = table_of(symbol);
    const std::size_t i = symbol - t.first_symbol;
    // Every field set anew, the name's storage kept.
    s.symbol.assign(t.names[i]);
    s.time = nullptr;
    s.open = s.high = s.low = s.close = s.volume = s.reference = nullptr;
    s.derivs.reset();
    s.trades.reset();
    s.books.reset();
    s.sections.reset();
    const std::size_t a = t.off[i];
    const std::size_t b = t.off[i + 1];
    s.steps = b - a;
    // Each list's offsets and the first item of its rows.
    revevo::history::ListOffsets list[cols::kLists] = {};
    std::size_t base[cols::kLists] = {};
    for (std::size_t l = 0; feeds && l < cols::kLists; ++l) {
        if (t.list_offsets[l] == nullptr) continue;
        list[l] = {t.list_offsets[l] + a, t.items[l]};
        if (t.rebased[l] == nullptr) continue;
        const int64_t lo = t.list_offsets[l][a], hi = t.list_offsets[l][b];
        // Offsets the checks will refuse are left as they are, to be named
        // (an offset out of [lo, hi] among them: its difference could
        // overflow).
        if (lo < 0 || hi < lo || static_cast<uint64_t>(hi) > t.items[l]) continue;
        int64_t* to = t.rebased[l] + a + i;
        const int64_t* from = t.list_offsets[l];
        std::size_t r = a;
        for (; r <= b && from[r] >= lo && from[r] <= hi; ++r) to[r - a] = from[r] - lo;
        if (r <= b) continue;
        list[l] = {to, static_cast<std::size_t>(hi - lo)};
        base[l] = static_cast<std::size_t>(lo);
    }
    revevo::history::DerivColumns derivs;
    revevo::history::TradeColumns trades{list[0]};
    revevo::history::BookColumns books{{list[1]}, {list[2]}};
    revevo::history::SectionColumns sections{list[3]};
    for (std::size_t k = 0; k < t.shown_count; ++k) {
        const std::size_t c = t.shown[k];
        const cols::Column& d = cols::kColumns[c];
        const std::size_t at = d.extent == cols::Extent::Step ? a
                               : d.extent == cols::Extent::Items ? base[static_cast<std::size_t>(d.list)]
                                                                 : 0;
        const auto* f64 = static_cast<const double*>(t.data[c]) + at;
        const auto* i64 = static_cast<const int64_t*>(t.data[c]) + at;
        const auto* u8 = static_cast<const uint8_t*>(t.data[c]) + at;
        using F = cols::Field;
        switch (d.target) {
            case F::Time: s.time = i64; break;
            case F::Open: s.open = f64; break;
            case F::High: s.high = f64; break;
            case F::Low: s.low = f64; break;
            case F::Close: s.close = f64; break;
            case F::Volume: s.volume = f64; break;
            case F::Reference: s.reference = f64; break;
            case F::DerivFigure: derivs.figures[d.slot] = f64; break;
            case F::DerivTimestamp: derivs.timestamp = i64; break;
            case F::TradePrice: trades.price = f64; break;
            case F::TradeSize: trades.size = f64; break;
            case F::TradeSide: trades.side = u8; break;
            case F::TradeTimestamp: trades.timestamp = i64; break;
            case F::BidPrice: books.bids.price = f64; break;
            case F::BidSize: books.bids.size = f64; break;
            case F::AskPrice: books.asks.price = f64; break;
            case F::AskSize: books.asks.size = f64; break;
            case F::SectionChange: sections.change = f64; break;
            case F::SectionVolume: sections.volume = f64; break;
            case F::SectionNewHigh: sections.new_high = u8; break;
            case F::SectionNewLow: sections.new_low = u8; break;
            case F::SectionTimestamp: sections.timestamp = i64; break;
            case F::TradeOffsets:
            case F::BidOffsets:
            case F::AskOffsets:
            case F::SectionOffsets: break;  // in `list`
        }
    }
    if (!feeds) return s;
    if (t.feed[static_cast<std::size_t>(cols::Feed::Derivs)]) s.derivs = derivs;
    if (t.feed[static_cast<std::size_t>(cols::Feed::Trades)]) s.trades = trades;
    if (t.feed[static_cast<std::size_t>(cols::Feed::Books)]) s.books = books;
    if (t.feed[static_cast<std::size_t>(cols::Feed::Sections)]) s.sections = sections;
    return s;
}

// One table: (symbols, offsets, {column name: whole array}, rebase). Symbol i's
// rows are rows offsets[i] .. offsets[i + 1] - 1 of every step column, its
// lists' offsets the same rows of the offsets columns (one more value). With
// `rebase`, each symbol's list items are counted from its own first item, as
// if its lists were a list array of their own. False with an error set.
bool read_table(PyObject* table, zvarr::Holds& holds, Intake& in) {
    if (!PyTuple_CheckExact(table) || PyTuple_Size(table) != 4)
        return fail(PyExc_TypeError, "each table is a (symbols, offsets, columns, rebase) tuple");
    Owned symbols(items_of(PyTuple_GetItem(table, 0), "a table's symbols"));
    if (symbols.o == nullptr) return false;
    holds.keep(symbols.o);
    const std::size_t n = static_cast<std::size_t>(PyTuple_Size(symbols.o));
    PyObject* columns_arg = PyTuple_GetItem(table, 2);
    PyObject* rebase_arg = PyTuple_GetItem(table, 3);
    if (!PyDict_CheckExact(columns_arg))
        return fail(PyExc_TypeError, "a table's columns must be a dict of numpy arrays");
    if (!PyBool_Check(rebase_arg)) return fail(PyExc_TypeError, "a table's rebase must be a bool");
    const bool rebase = rebase_arg == Py_True;

    Array offsets_array;
    if (!zvarr::read_array(PyTuple_GetItem(table, 1), DType::I64, 1, false, "a table's offsets", offsets_array))
        return false;
    if (static_cast<std::size_t>(offsets_array.shape[0]) != n + 1)
        return fail(PyExc_ValueError, "a table's offsets must hold one value per symbol and one more");
    // Copied: the caller's array may change once the GIL is released.
    const int64_t* raw_offsets = static_cast<const int64_t*>(offsets_array.data);
    TableColumns t;
    std::vector<std::size_t>& off = t.off;
    off.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        if (raw_offsets[i] < (i == 0 ? 0 : raw_offsets[i - 1]) || (i == 0 && raw_offsets[0] != 0))
            return fail(PyExc_ValueError, "a table's offsets must start at 0 and never fall");
        off[i] = static_cast<std::size_t>(raw_offsets[i]);
    }
    std::vector<std::string_view>& names = t.names;
    names.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!exact_text(PyTuple_GetItem(symbols.o, static_cast<Py_ssize_t>(i)), "symbol", names[i])) return false;
    }
    if (n == 0) return true;
    const std::string_view sym = names[0];  // named by the table's refusals of whole columns

    // The columns, read from a copy of the dict: nothing the caller's keys
    // or values do can change what is read here.
    Owned copy(PyDict_Copy(columns_arg));
    if (copy.o == nullptr) return false;
    holds.keep(copy.o);
    PyObject* value_of[kColumnCount] = {};
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(copy.o, &pos, &key, &value)) {
        const cols::Column* d = nullptr;
        if (PyUnicode_CheckExact(key)) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
            if (utf8 == nullptr) PyErr_Clear();
            d = utf8 != nullptr ? cols::find(std::string_view(utf8, static_cast<std::size_t>(size))) : nullptr;
        }
        // Unknown names are refused: a misspelt column must not read as absent.
        if (d == nullptr) {
            holds.keep(key);
            PyObject* shown = PyUnicode_CheckExact(key) ? PyObject_Repr(key) : nullptr;
            Py_ssize_t size = 0;
            const char* utf8 = shown != nullptr ? PyUnicode_AsUTF8AndSize(shown, &size) : nullptr;
            const std::string text = utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(size)) : "(a key that is not a str)";
            Py_XDECREF(shown);
            PyErr_Clear();
            zvpy::raise_text(PyExc_TypeError, std::string(sym) + ": unknown column " + text);
            return false;
        }
        value_of[d - cols::kColumns.data()] = value;
    }
    const void** data = t.data;
    std::size_t length[kColumnCount] = {};
    bool* present = t.present;
    bool* feed = t.feed;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        PyObject* arr = value_of[c];
        if (arr == nullptr || arr == Py_None) continue;
        const cols::Column& d = cols::kColumns[c];
        Array a;
        if (!zvarr::read_array(arr, d.dtype, 1, false, where(sym, d.name), a)) return false;
        data[c] = a.data;
        length[c] = static_cast<std::size_t>(a.shape[0]);
        present[c] = true;
        feed[static_cast<std::size_t>(d.feed)] = true;
    }
    // The step count is the time column's; without it the checks report the
    // missing column before reading any row.
    const cols::Column* time = cols::find("time");
    const bool timed = present[time - cols::kColumns.data()];
    const std::size_t steps = timed ? length[time - cols::kColumns.data()] : 0;
    std::size_t* items = t.items;
    bool counted[cols::kLists] = {};
    const char* items_from[cols::kLists] = {};
    for (std::size_t c = 0; c < kColumnCount && timed; ++c) {
        if (!present[c]) continue;
        const cols::Column& d = cols::kColumns[c];
        const auto l = static_cast<std::size_t>(d.list);
        if (d.extent == cols::Extent::Step && length[c] != steps) {
            return value_error(sym, d.name,
                               "has " + std::to_string(length[c]) + " rows where 'time' has " + std::to_string(steps));
        }
        if (d.extent == cols::Extent::Offsets && length[c] != steps + 1) {
            return value_error(sym, d.name,
                               "has " + std::to_string(length[c]) + " offsets where " + std::to_string(steps + 1) +
                                   " (steps + 1) are needed");
        }
        if (d.extent == cols::Extent::Items) {
            if (!counted[l]) {
                counted[l] = true;
                items[l] = length[c];
                items_from[l] = d.name;
            } else if (length[c] != items[l]) {
                return value_error(sym, d.name,
                                   "has " + std::to_string(length[c]) + " rows where '" + items_from[l] + "' has " +
                                       std::to_string(items[l]));
            }
        }
    }
    if (timed && off[n] != steps)
        return fail(PyExc_ValueError, std::string(sym) + ": the table's offsets end at " +
                                                      std::to_string(off[n]) + " where 'time' has " +
                                                      std::to_string(steps) + " rows");
    // Per list, its offsets column, and with `rebase` the offsets counted
    // from each symbol's first item (steps + symbols values).
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        const cols::Column& d = cols::kColumns[c];
        if (d.extent != cols::Extent::Offsets || !present[c]) continue;
        const auto l = static_cast<std::size_t>(d.list);
        t.list_offsets[l] = static_cast<const int64_t*>(data[c]);
        if (rebase && timed) {
            in.rebased.emplace_back(steps + n);
            t.rebased[l] = in.rebased.back().data();
        }
    }
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (present[c]) t.shown[t.shown_count++] = c;
    }
    t.first_symbol = in.symbols;
    t.first_row = in.rows;
    in.starts.push_back(in.symbols);
    in.symbols += n;
    in.rows += off[n];
    in.tables.push_back(std::move(t));
    return true;
}

// The refusal raised; one of a row also carries, as the exception's
// `refused_at`, (symbol's place among the call's symbols, column, row, what
// follows "row N: " in the text).
PyObject* refusal_error(const Refusal& r) {
    PyObject* type = r.kind == Refusal::Kind::Type ? PyExc_TypeError : PyExc_ValueError;
    if (r.row == Refusal::kNone || r.symbol == Refusal::kNone) return zvpy::raise_text(type, r.message);
    Owned text(zvpy::to_str(r.message));
    if (text.o == nullptr) return nullptr;
    Owned exc(PyObject_CallFunctionObjArgs(type, text.o, nullptr));
    if (exc.o == nullptr) return nullptr;
    Owned column(zvpy::to_str(r.column));
    Owned what(column.o != nullptr ? zvpy::to_str(r.what) : nullptr);
    Owned at(what.o != nullptr ? Py_BuildValue("(nOnO)", static_cast<Py_ssize_t>(r.symbol), column.o,
                                               static_cast<Py_ssize_t>(r.row), what.o)
                               : nullptr);
    if (at.o == nullptr || PyObject_SetAttrString(exc.o, "refused_at", at.o) != 0) return nullptr;
    PyErr_SetObject(type, exc.o);
    return nullptr;
}

// An output array of `rows` rows (and `dim` columns when 2-D); false with an
// error set.
bool output(PyObject* obj, DType dtype, int ndim, std::size_t rows, std::size_t dim, const char* name,
            zvarr::Holds& holds, Array& out) {
    holds.keep(obj);
    if (!zvarr::read_array(obj, dtype, ndim, true, std::string("output '") + name + "'", out)) return false;
    if (static_cast<std::size_t>(out.shape[0]) != rows || (ndim == 2 && static_cast<std::size_t>(out.shape[1]) != dim)) {
        zvpy::raise_text(PyExc_ValueError, std::string("output '") + name + "' must have " + std::to_string(rows) +
                                               " rows" + (ndim == 2 ? " of " + std::to_string(dim) + " values" : ""));
        return false;
    }
    return true;
}

// compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool,
// keep_state): None, or with keep_state a Revevo holding every symbol's state
// after its last row (a symbol without rows has none).
PyObject* compute(PyObject*, PyObject* args) {
    PyObject *spec_arg, *tables_arg, *rows_arg, *ready_arg, *last_arg, *warmup_arg, *last_ready_arg;
    int on_pool = 1;
    int keep_state = 0;
    if (!PyArg_ParseTuple(args, "OOOOOOO|pp:compute", &spec_arg, &tables_arg, &rows_arg, &ready_arg, &last_arg,
                          &warmup_arg, &last_ready_arg, &on_pool, &keep_state))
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
            if (!read_table(PyTuple_GetItem(tables.o, t), holds, in)) return nullptr;
        }
        const std::size_t n = in.size();
        std::vector<revevo::history::HistoryOut> outs(n);
        Array rows, ready, last, warmup, last_ready;
        if (rows_arg != Py_None && !output(rows_arg, DType::F64, 2, in.rows, dim, "rows", holds, rows)) return nullptr;
        if (ready_arg != Py_None && !output(ready_arg, DType::U8, 1, in.rows, 0, "ready", holds, ready)) return nullptr;
        if (!output(last_arg, DType::F64, 2, n, dim, "last", holds, last) ||
            !output(warmup_arg, DType::I64, 1, n, 0, "warmup", holds, warmup) ||
            !output(last_ready_arg, DType::U8, 1, n, 0, "last_ready", holds, last_ready))
            return nullptr;
        for (const TableColumns& t : in.tables) {
            for (std::size_t k = 0; k < t.names.size(); ++k) {
                const std::size_t i = t.first_symbol + k;
                revevo::history::HistoryOut& o = outs[i];
                const std::size_t at = t.first_row + t.off[k];
                if (rows.data != nullptr) o.rows = static_cast<double*>(rows.data) + at * dim;
                if (ready.data != nullptr) o.ready = static_cast<uint8_t*>(ready.data) + at;
                o.last = static_cast<double*>(last.data) + i * dim;
                o.keep_state = keep_state != 0;
            }
        }
        std::optional<Refusal> refused;
        zvarr::without_gil([&] {
            refused = revevo::history::compute(spec.features, in, outs,
                                               on_pool ? revevo::Spread::Pool : revevo::Spread::CallingThread);
        });
        if (refused) return refusal_error(*refused);
        auto* w = static_cast<int64_t*>(warmup.data);
        auto* r = static_cast<uint8_t*>(last_ready.data);
        for (std::size_t i = 0; i < n; ++i) {
            w[i] = static_cast<int64_t>(outs[i].warmup);
            r[i] = outs[i].last_ready ? 1 : 0;
        }
        if (!keep_state) Py_RETURN_NONE;
        auto engine = std::make_unique<revevo::Engine>(std::move(spec));
        for (const TableColumns& t : in.tables) {
            for (std::size_t k = 0; k < t.names.size(); ++k) {
                revevo::history::HistoryOut& o = outs[t.first_symbol + k];
                if (o.state && o.state->steps() != 0)
                    engine->states.insert_or_assign(std::string(t.names[k]), std::move(*o.state));
            }
        }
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

// analyse(kind, matrix, symbols, metric, normalize, seed, k, query)
//   "nearest": [(symbol, distance)], "anomaly": [(symbol, score)],
//   "cluster": [(centroid list, members list)]
PyObject* analyse(PyObject*, PyObject* args) {
    const char *kind, *metric_word, *normalize_word;
    PyObject *matrix_arg, *symbols_arg, *query_arg;
    unsigned long long seed = 0, k = 0;
    if (!PyArg_ParseTuple(args, "sOOssKKO:analyse", &kind, &matrix_arg, &symbols_arg, &metric_word, &normalize_word,
                          &seed, &k, &query_arg))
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
        const std::size_t cols = static_cast<std::size_t>(m.shape[1]);
        std::vector<revevo::SymbolRow> rows(static_cast<std::size_t>(n));
        const double* v = static_cast<const double*>(m.data);
        for (Py_ssize_t i = 0; i < n; ++i) {
            zvpy::TextArg name;
            if (!name.take(PyTuple_GetItem(symbols.o, i), "symbols")) return nullptr;
            rows[i].symbol.assign(name.view());
            rows[i].values.assign(v + static_cast<std::size_t>(i) * cols, v + static_cast<std::size_t>(i + 1) * cols);
            for (std::size_t c = 0; c < cols; ++c) {
                if (!std::isfinite(rows[i].values[c])) {
                    return zvpy::raise_text(PyExc_ValueError, "vectors: " + rows[i].symbol + ", column " +
                                                                  std::to_string(c) + ": " +
                                                                  revevo::history::not_finite(rows[i].values[c]));
                }
            }
        }
        // The rows in byte order of their names, as the commands take them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const revevo::SymbolRow& a, const revevo::SymbolRow& b) { return a.symbol < b.symbol; });
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].symbol == rows[i - 1].symbol)
                return zvpy::raise_text(PyExc_ValueError, "symbols: '" + rows[i].symbol + "' appears twice");
        }
        std::size_t query = 0;
        if (what == "nearest") {
            zvpy::TextArg q;
            if (!q.take(query_arg, "query")) return nullptr;
            auto it = std::lower_bound(rows.begin(), rows.end(), q.view(),
                                       [](const revevo::SymbolRow& r, std::string_view s) { return r.symbol < s; });
            if (it == rows.end() || it->symbol != q.view())
                return zvpy::raise_text(PyExc_ValueError, "unknown symbol: " + std::string(q.view()));
            query = static_cast<std::size_t>(it - rows.begin());
        }
        std::vector<revevo::Neighbor> near;
        std::vector<revevo::AnomalyScore> scores;
        std::vector<revevo::Cluster> clusters;
        zvarr::without_gil([&] {
            const std::vector<revevo::SymbolRow> scaled = revevo::normalize_rows(rows, how);
            if (what == "nearest") {
                near = revevo::nearest_rows(scaled, query, metric, k, false);
            } else if (what == "anomaly") {
                scores = revevo::anomaly_rows(scaled, metric, false);
            } else {
                clusters = revevo::kmeans_rows(scaled, metric, seed, k, false);
            }
        });
        const std::size_t count = what == "nearest" ? near.size() : what == "anomaly" ? scores.size() : clusters.size();
        return list_of(count, [&](std::size_t i) -> PyObject* {
            if (what == "nearest") {
                return Py_BuildValue("(s#d)", near[i].symbol.data(), static_cast<Py_ssize_t>(near[i].symbol.size()),
                                     near[i].distance);
            }
            if (what == "anomaly") {
                return Py_BuildValue("(s#d)", scores[i].symbol.data(),
                                     static_cast<Py_ssize_t>(scores[i].symbol.size()), scores[i].score);
            }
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
    {"columns", columns_table, METH_NOARGS, "columns()\n--\n\nThe columns a symbol may bring, as records."},
    {"types", indicator_types, METH_NOARGS,
     "types()\n--\n\nMAX_PERIOD and every registered type's declared facts, as records."},
    {"compute", compute, METH_VARARGS,
     "compute(spec_json, tables, rows, ready, last, warmup, last_ready, on_pool=True)\n--\n\n"
     "Feature histories of every symbol of the tables (see zorvik_revevo.arrays)."},
    {"history_dict", history_dict, METH_VARARGS,
     "history_dict(cls, symbols, keys, values, ready, warmup, bounds)\n--\n\n"
     "The histories as a dict of symbol -> cls(symbol, keys, values, ready, warmup), the arrays parts of whole ones."},
    {"analyse", analyse, METH_VARARGS,
     "analyse(kind, matrix, symbols, metric, normalize, seed, k, query)\n--\n\n"
     "Nearest neighbours, anomaly scores or k-means clusters of a matrix of vectors."},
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

PyObject* zvpy::arrays_module() { return PyModule_Create(&module_def); }
