#include "binding/table_intake.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "revevo/error.h"
#include "revevo/pool.h"
#include "revevo/spec_hints.h"
#include "revevo/spec_read.h"

namespace zvintake {

using revevo::history::Refusal;
using zvarr::Array;
using zvarr::DType;
using zvpy::Owned;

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

namespace {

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

}  // namespace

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
    if (t.bars_only && !t.mapped()) {
        // Bars alone, read in place: the same columns as below, found at once
        // (a live feed's every call).
        const std::size_t a = t.off[i];
        s.steps = t.off[i + 1] - a;
        using F = cols::Field;
        const auto f64 = [&](F f) {
            const void* at = t.bar_start[static_cast<std::size_t>(f)];
            return at != nullptr ? static_cast<const double*>(at) + a : nullptr;
        };
        const void* time = t.bar_start[static_cast<std::size_t>(F::Time)];
        s.time = time != nullptr ? static_cast<const int64_t*>(time) + a : nullptr;
        s.open = f64(F::Open);
        s.high = f64(F::High);
        s.low = f64(F::Low);
        s.close = f64(F::Close);
        s.volume = f64(F::Volume);
        s.reference = f64(F::Reference);
        s.derivs.reset();
        s.trades.reset();
        s.books.reset();
        s.sections.reset();
        return s;
    }
    s.time = nullptr;
    s.open = s.high = s.low = s.close = s.volume = s.reference = nullptr;
    s.derivs.reset();
    s.trades.reset();
    s.books.reset();
    s.sections.reset();
    const std::size_t a = t.off[i];
    const std::size_t b = t.off[i + 1];
    s.steps = b - a;
    // A mapped table's symbol whose rows are not its columns' own: its kept
    // rows gathered, column by column, into the scratch's storage.
    revevo::history::SeriesColumns::Gathered& g = s.gathered;
    const bool gather = t.mapped() && t.kept(i, g.rows);
    if (gather) s.steps = g.rows.size();
    if (feeds && t.mapped()) stepped[symbol] = s.steps;
    std::size_t f64_count = 0, i64_count = 0;
    for (std::size_t k = 0; gather && k < t.shown_count; ++k) {
        const cols::Column& d = cols::kColumns[t.shown[k]];
        (d.dtype == cols::DType::F64 ? f64_count : i64_count) += 1;
    }
    if (gather) {
        // One more value: a column of no kept row still points somewhere (a
        // null pointer is an absent column).
        g.f64.resize(f64_count * s.steps + 1);
        g.i64.resize(i64_count * s.steps + 1);
    }
    std::size_t f64_at = 0, i64_at = 0;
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
        if (gather && d.dtype == cols::DType::F64) {
            double* to = g.f64.data() + (f64_at++) * s.steps;
            for (std::size_t r = 0; r < s.steps; ++r) to[r] = static_cast<const double*>(t.data[c])[t.row(a + g.rows[r])];
            f64 = to;
        } else if (gather) {
            int64_t* to = g.i64.data() + (i64_at++) * s.steps;
            for (std::size_t r = 0; r < s.steps; ++r) to[r] = static_cast<const int64_t*>(t.data[c])[t.row(a + g.rows[r])];
            i64 = to;
        }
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

// A mapped table's rows, skip and gaps (items 4 to 6 of its tuple), for a
// table of `length` rows; false with an error set. The map is checked here,
// and read bounded anew (TableColumns::row), since the caller's array may be
// written while the GIL is released.
bool read_map(PyObject* table, zvarr::Holds& holds, std::string_view sym, bool timed, std::size_t length,
              TableColumns& t) {
    PyObject* rows_arg = PyTuple_GetItem(table, 4);
    PyObject* skip_arg = PyTuple_GetItem(table, 5);
    PyObject* gaps_arg = PyTuple_GetItem(table, 6);
    if (!PyBool_Check(skip_arg)) return fail(PyExc_TypeError, "a table's skip must be a bool");
    t.skip = skip_arg == Py_True;
    t.length = length;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (t.present[c] && cols::kColumns[c].extent != cols::Extent::Step)
            return fail(PyExc_ValueError, std::string(sym) + ": a table of list feeds cannot be mapped");
    }
    const std::size_t positions = t.off.back();
    if (rows_arg != Py_None) {
        // Without times, no row is read: the checks name the missing column.
        if (!timed) return fail(PyExc_TypeError, std::string(sym) + ": column 'time' is missing");
        Array a;
        holds.keep(rows_arg);
        if (!zvarr::read_array(rows_arg, DType::I64, 1, false, "a table's rows", a)) return false;
        if (static_cast<std::size_t>(a.shape[0]) != positions)
            return fail(PyExc_ValueError, "a table's rows must hold one row per place of its offsets");
        t.rows = static_cast<const int64_t*>(a.data);
        for (std::size_t p = 0; p < positions; ++p) {
            if (t.rows[p] < 0 || static_cast<uint64_t>(t.rows[p]) >= length)
                return fail(PyExc_ValueError, "a table's rows must lie within its columns");
        }
    }
    if (gaps_arg != Py_None) {
        Array a;
        holds.keep(gaps_arg);
        if (!zvarr::read_array(gaps_arg, DType::U8, 1, false, "a table's gaps", a)) return false;
        if (static_cast<std::size_t>(a.shape[0]) != length)
            return fail(PyExc_ValueError, "a table's gaps must hold one flag per row of its columns");
        t.gaps = static_cast<const uint8_t*>(a.data);
    }
    return true;
}

// One table: (symbols, offsets, {column name: whole array}, rebase). Symbol i's
// rows are rows offsets[i] .. offsets[i + 1] - 1 of every step column, its
// lists' offsets the same rows of the offsets columns (one more value). With
// `rebase`, each symbol's list items are counted from its own first item, as
// if its lists were a list array of their own. False with an error set.
bool read_table(PyObject* table, zvarr::Holds& holds, Intake& in, bool mapped) {
    const Py_ssize_t size = PyTuple_CheckExact(table) ? PyTuple_Size(table) : 0;
    if (size != 4 && !(mapped && size == 7))
        return fail(PyExc_TypeError, mapped ? "each table is a (symbols, offsets, columns, rebase[, rows, skip, gaps]) tuple"
                                            : "each table is a (symbols, offsets, columns, rebase) tuple");
    TableColumns t;
    std::vector<std::string_view>& names = t.names;
    PyObject* given = PyTuple_GetItem(table, 0);
    const bool held = held_names(given, names);
    Owned symbols(held ? Py_NewRef(given) : items_of(given, "a table's symbols"));
    if (symbols.o == nullptr) return false;
    holds.keep(symbols.o);
    const std::size_t n = held ? names.size() : static_cast<std::size_t>(PyTuple_Size(symbols.o));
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
    std::vector<std::size_t>& off = t.off;
    off.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        if (raw_offsets[i] < (i == 0 ? 0 : raw_offsets[i - 1]) || (i == 0 && raw_offsets[0] != 0))
            return fail(PyExc_ValueError, "a table's offsets must start at 0 and never fall");
        off[i] = static_cast<std::size_t>(raw_offsets[i]);
    }
    names.resize(n);
    for (std::size_t i = 0; i < n && !held; ++i) {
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
    if (size == 7 && !read_map(table, holds, sym, timed, steps, t)) return false;
    if (timed && t.rows == nullptr && off[n] != steps)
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
    t.bars_only = true;
    for (std::size_t k = 0; k < t.shown_count; ++k) {
        const cols::Column& d = cols::kColumns[t.shown[k]];
        if (d.extent != cols::Extent::Step || d.target > cols::Field::Reference) t.bars_only = false;
        else t.bar_start[static_cast<std::size_t>(d.target)] = t.data[t.shown[k]];
    }
    if (t.mapped()) {
        in.stepped.resize(in.symbols + n);
        for (std::size_t i = 0; i < n; ++i) in.stepped[in.symbols + i] = off[i + 1] - off[i];
    }
    t.first_symbol = in.symbols;
    t.first_row = in.rows;
    in.starts.push_back(in.symbols);
    in.symbols += n;
    in.rows += off[n];
    in.tables.push_back(std::move(t));
    return true;
}

bool TableColumns::kept(std::size_t k, std::vector<std::size_t>& out) const {
    const std::size_t a = off[k], b = off[k + 1];
    out.clear();
    std::size_t p = 0;
    const double* bars[5] = {};
    std::size_t bar_count = 0;
    for (std::size_t c = 0; skip && c < kColumnCount; ++c) {
        const cols::Column& d = cols::kColumns[c];
        if (present[c] && d.feed == cols::Feed::Candles && d.dtype == cols::DType::F64 && bar_count < 5)
            bars[bar_count++] = static_cast<const double*>(data[c]);
    }
    const auto missing = [&](std::size_t at) {
        const std::size_t r = row(a + at);
        bool gone = gaps != nullptr && gaps[r] != 0;
        for (std::size_t j = 0; j < bar_count; ++j) gone |= std::isnan(bars[j][r]);
        return gone;
    };
    if (skip) {
        // The rows up to the first missing bar need no list of their own.
        while (p < b - a && !missing(p)) ++p;
        if (p == b - a && rows == nullptr) return false;
    } else if (rows == nullptr) {
        return false;
    }
    out.resize(p);
    for (std::size_t r = 0; r < p; ++r) out[r] = r;
    for (; p < b - a; ++p) {
        if (!skip || !missing(p)) out.push_back(p);
    }
    return true;
}

void spread_kept(const Intake& in, double* rows, uint8_t* ready_rows, std::size_t dim) {
    std::vector<std::size_t> dropping;
    for (const TableColumns& t : in.tables) {
        for (std::size_t k = 0; t.skip && rows != nullptr && k < t.names.size(); ++k) {
            const std::size_t i = t.first_symbol + k;
            if (in.stepped[i] < t.off[k + 1] - t.off[k]) dropping.push_back(i);
        }
    }
    revevo::parallel_for_each_index(dropping.size(), [&](std::size_t j) {
        const std::size_t i = dropping[j];
        const TableColumns& t = in.table_of(i);
        const std::size_t k = i - t.first_symbol;
        std::vector<std::size_t> kept;
        t.kept(k, kept);
        const std::size_t at = t.first_row + t.off[k];
        double* v = rows + at * dim;
        uint8_t* ready = ready_rows != nullptr ? ready_rows + at : nullptr;
        // From the last row back: a row's source, the last kept row at or
        // before it, is never a row written already.
        std::size_t left = kept.size();
        for (std::size_t r = t.off[k + 1] - t.off[k]; r-- > 0;) {
            while (left > 0 && kept[left - 1] > r) --left;
            if (left == 0) {
                std::fill(v + r * dim, v + (r + 1) * dim, std::numeric_limits<double>::quiet_NaN());
                if (ready != nullptr) ready[r] = 0;
            } else if (left - 1 != r) {
                std::copy(v + (left - 1) * dim, v + left * dim, v + r * dim);
                if (ready != nullptr) ready[r] = ready[left - 1];
            }
        }
    });
}

void name_given_row(const Intake& in, Refusal& r) {
    if (r.symbol == Refusal::kNone || r.row == Refusal::kNone || r.symbol >= in.size()) return;
    const TableColumns& t = in.table_of(r.symbol);
    std::vector<std::size_t> kept;
    if (!t.mapped() || !t.kept(r.symbol - t.first_symbol, kept) || r.row >= kept.size()) return;
    r.row = kept[r.row];
    r.message = std::string(in.name(r.symbol)) + ": column '" + r.column + "', row " + std::to_string(r.row) + ": " + r.what;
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

}  // namespace zvintake
