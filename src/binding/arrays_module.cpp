// The array face's native part, the submodule `_zorvik_revevo._arrays`:
// feature histories over columns held in numpy arrays (read in place), and the
// analyses over a matrix of vectors.
// zorvik_revevo/arrays.py shapes the user's data into the calls below; every
// input is checked again here, so a direct call cannot crash either.
//
//   feature_keys(spec_json) -> list[str]
//   compute(spec_json, series, outputs, last, on_pool=True) -> list[(warmup, last_ready)]
//       series: list of (symbol, {column name: ndarray}); outputs: list of
//       (rows (steps, dim) float64 or None, ready (steps,) bool or None);
//       last: (len(series), dim) float64; on_pool false: the symbols run in
//       order on the calling thread (the caller is one of many parallel tasks)
//   analyse(kind, matrix, symbols, metric, normalize, seed, k, query) -> list
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/pyapi.h"
#include "binding/ndarray.h"
#include "revevo/analyses.h"
#include "revevo/history.h"
#include "revevo/spec_read.h"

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

// The spec as the Revevo constructor reads it; the error text is the one it
// raises.
std::optional<std::string> read_spec(std::string_view text, revevo::RevevoSpec& spec) {
    auto read = revevo::read_spec_text(text);
    if (!read) return revevo::RevevoError::parse(std::move(read).error()).text();
    if (auto bad = revevo::validate_spec(*read)) return bad->text();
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

enum class Extent : uint8_t { Step, Offsets, Items };
enum List : int { kNoList = -1, kTrades = 0, kBids = 1, kAsks = 2, kSections = 3, kLists = 4 };
enum Feed : uint8_t { kBase, kReference, kDerivs, kTradesFeed, kBooks, kSectionsFeed };

struct ColumnDef {
    const char* name;
    DType dtype;
    Extent extent;
    int list;
    Feed feed;
};

// Every column a symbol may bring, by the names the checks report.
constexpr ColumnDef kColumns[] = {
    {"time", DType::I64, Extent::Step, kNoList, kBase},
    {"open", DType::F64, Extent::Step, kNoList, kBase},
    {"high", DType::F64, Extent::Step, kNoList, kBase},
    {"low", DType::F64, Extent::Step, kNoList, kBase},
    {"close", DType::F64, Extent::Step, kNoList, kBase},
    {"volume", DType::F64, Extent::Step, kNoList, kBase},
    {"reference", DType::F64, Extent::Step, kNoList, kReference},
    {"derivs.funding_rate", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.mark_price", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.index_price", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.futures_price", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.open_interest", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.long_size", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.short_size", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.taker_buy_volume", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.taker_sell_volume", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.long_liquidation", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.short_liquidation", DType::F64, Extent::Step, kNoList, kDerivs},
    {"derivs.timestamp", DType::I64, Extent::Step, kNoList, kDerivs},
    {"trades.offsets", DType::I64, Extent::Offsets, kTrades, kTradesFeed},
    {"trades.price", DType::F64, Extent::Items, kTrades, kTradesFeed},
    {"trades.size", DType::F64, Extent::Items, kTrades, kTradesFeed},
    {"trades.side", DType::U8, Extent::Items, kTrades, kTradesFeed},
    {"trades.timestamp", DType::I64, Extent::Items, kTrades, kTradesFeed},
    {"books.bids.offsets", DType::I64, Extent::Offsets, kBids, kBooks},
    {"books.bids.price", DType::F64, Extent::Items, kBids, kBooks},
    {"books.bids.size", DType::F64, Extent::Items, kBids, kBooks},
    {"books.asks.offsets", DType::I64, Extent::Offsets, kAsks, kBooks},
    {"books.asks.price", DType::F64, Extent::Items, kAsks, kBooks},
    {"books.asks.size", DType::F64, Extent::Items, kAsks, kBooks},
    {"sections.offsets", DType::I64, Extent::Offsets, kSections, kSectionsFeed},
    {"sections.change", DType::F64, Extent::Items, kSections, kSectionsFeed},
    {"sections.volume", DType::F64, Extent::Items, kSections, kSectionsFeed},
    {"sections.new_high", DType::U8, Extent::Items, kSections, kSectionsFeed},
    {"sections.new_low", DType::U8, Extent::Items, kSections, kSectionsFeed},
    {"sections.timestamp", DType::I64, Extent::Step, kNoList, kSectionsFeed},
};
constexpr std::size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);

// The index of a column in kColumns (a compile-time constant).
consteval std::size_t col(std::string_view name) {
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (name == kColumns[c].name) return c;
    }
    throw "no such column";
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

// One symbol's dict of columns read into `s`; false with an error set.
bool read_series(PyObject* symbol_obj, PyObject* columns, zvarr::Holds& holds, revevo::history::SeriesColumns& s) {
    zvpy::TextArg name;
    if (!name.take(symbol_obj, "symbol")) return false;
    s.symbol.assign(name.view());
    const std::string_view sym = s.symbol;
    if (!PyDict_Check(columns)) {
        zvpy::raise_text(PyExc_TypeError, s.symbol + ": the columns must be a dict of numpy arrays");
        return false;
    }
    // Unknown names are refused: a misspelt column must not read as absent.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(columns, &pos, &key, &value)) {
        bool known = false;
        if (PyUnicode_Check(key)) {
            for (const ColumnDef& d : kColumns) known = known || PyUnicode_CompareWithASCIIString(key, d.name) == 0;
        }
        if (!known) {
            PyObject* shown = PyObject_Repr(key);
            Py_ssize_t size = 0;
            const char* utf8 = shown != nullptr ? PyUnicode_AsUTF8AndSize(shown, &size) : nullptr;
            const std::string text = utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(size)) : "?";
            Py_XDECREF(shown);
            PyErr_Clear();
            zvpy::raise_text(PyExc_TypeError, s.symbol + ": unknown column " + text);
            return false;
        }
    }
    const void* data[kColumnCount] = {};
    Py_ssize_t length[kColumnCount] = {};
    bool present[kColumnCount] = {};
    bool feed[6] = {};
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        PyObject* arr = PyDict_GetItemString(columns, kColumns[c].name);
        if (arr == nullptr || arr == Py_None) continue;
        holds.keep(arr);
        Array a;
        if (!zvarr::read_array(arr, kColumns[c].dtype, 1, false, where(sym, kColumns[c].name), a)) return false;
        data[c] = a.data;
        length[c] = a.shape[0];
        present[c] = true;
        feed[kColumns[c].feed] = true;
    }
    // The step count is the time column's; without it the checks report the
    // missing column before reading any row.
    const Py_ssize_t steps = present[col("time")] ? length[col("time")] : 0;
    Py_ssize_t items[kLists] = {-1, -1, -1, -1};
    const char* items_from[kLists] = {};
    for (std::size_t c = 0; c < kColumnCount && present[col("time")]; ++c) {
        if (!present[c]) continue;
        const ColumnDef& d = kColumns[c];
        if (d.extent == Extent::Step && length[c] != steps) {
            return value_error(sym, d.name,
                               "has " + std::to_string(length[c]) + " rows where 'time' has " + std::to_string(steps));
        }
        if (d.extent == Extent::Offsets && length[c] != steps + 1) {
            return value_error(sym, d.name,
                               "has " + std::to_string(length[c]) + " offsets where " + std::to_string(steps + 1) +
                                   " (steps + 1) are needed");
        }
        if (d.extent == Extent::Items) {
            if (items[d.list] < 0) {
                items[d.list] = length[c];
                items_from[d.list] = d.name;
            } else if (length[c] != items[d.list]) {
                return value_error(sym, d.name,
                                   "has " + std::to_string(length[c]) + " rows where '" + items_from[d.list] +
                                       "' has " + std::to_string(items[d.list]));
            }
        }
    }
    auto f64 = [&](std::size_t c) { return static_cast<const double*>(data[c]); };
    auto i64 = [&](std::size_t c) { return static_cast<const int64_t*>(data[c]); };
    auto u8 = [&](std::size_t c) { return static_cast<const uint8_t*>(data[c]); };
    auto list = [&](std::size_t offsets_column, int l) {
        return revevo::history::ListOffsets{i64(offsets_column),
                                            items[l] < 0 ? 0 : static_cast<std::size_t>(items[l])};
    };
    s.steps = static_cast<std::size_t>(steps);
    s.time = i64(col("time"));
    s.open = f64(col("open"));
    s.high = f64(col("high"));
    s.low = f64(col("low"));
    s.close = f64(col("close"));
    s.volume = f64(col("volume"));
    s.reference = f64(col("reference"));
    if (feed[kDerivs]) {
        revevo::history::DerivColumns d;
        for (std::size_t k = 0; k < revevo::history::DerivColumns::kFigures; ++k) {
            d.figures[k] = f64(col("derivs.funding_rate") + k);  // the figures in the tick's order
        }
        d.timestamp = i64(col("derivs.timestamp"));
        s.derivs = d;
    }
    if (feed[kTradesFeed]) {
        s.trades = revevo::history::TradeColumns{list(col("trades.offsets"), kTrades), f64(col("trades.price")),
                                                 f64(col("trades.size")), u8(col("trades.side")),
                                                 i64(col("trades.timestamp"))};
    }
    if (feed[kBooks]) {
        s.books = revevo::history::BookColumns{
            {list(col("books.bids.offsets"), kBids), f64(col("books.bids.price")), f64(col("books.bids.size"))},
            {list(col("books.asks.offsets"), kAsks), f64(col("books.asks.price")), f64(col("books.asks.size"))}};
    }
    if (feed[kSectionsFeed]) {
        s.sections = revevo::history::SectionColumns{
            list(col("sections.offsets"), kSections), f64(col("sections.change")), f64(col("sections.volume")),
            u8(col("sections.new_high")),             u8(col("sections.new_low")),  i64(col("sections.timestamp"))};
    }
    return true;
}

PyObject* refusal_error(const Refusal& r) {
    return zvpy::raise_text(r.kind == Refusal::Kind::Type ? PyExc_TypeError : PyExc_ValueError, r.message);
}

PyObject* compute(PyObject*, PyObject* args) {
    PyObject *spec_arg, *series_arg, *outputs_arg, *last_arg;
    int on_pool = 1;
    if (!PyArg_ParseTuple(args, "OO!O!O|p:compute", &spec_arg, &PyList_Type, &series_arg, &PyList_Type, &outputs_arg,
                          &last_arg, &on_pool))
        return nullptr;
    try {
        revevo::RevevoSpec spec;
        if (!spec_argument(spec_arg, spec)) return nullptr;
        const std::size_t dim = spec.features.size();
        zvarr::Holds holds;
        // The lists themselves are held: their items stay alive while the
        // GIL is released, whatever other threads do to the lists.
        holds.keep(series_arg);
        holds.keep(outputs_arg);
        const Py_ssize_t n = PyList_Size(series_arg);
        if (PyList_Size(outputs_arg) != n)
            return zvpy::raise_text(PyExc_ValueError, "one output per symbol is needed");
        std::vector<revevo::history::SeriesColumns> series(static_cast<std::size_t>(n));
        std::vector<revevo::history::HistoryOut> outs(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GetItem(series_arg, i);
            if (!PyTuple_Check(item) || PyTuple_Size(item) != 2)
                return zvpy::raise_text(PyExc_TypeError, "each series is a (symbol, columns) tuple");
            holds.keep(item);
            if (!read_series(PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1), holds, series[i])) return nullptr;
        }
        holds.keep(last_arg);
        Array last;
        if (!zvarr::read_array(last_arg, DType::F64, 2, true, "output 'last'", last)) return nullptr;
        if (last.shape[0] != n || static_cast<std::size_t>(last.shape[1]) != dim)
            return zvpy::raise_text(PyExc_ValueError,
                                    "output 'last' must have one row per symbol and one column per feature");
        for (Py_ssize_t i = 0; i < n; ++i) {
            const auto& s = series[i];
            auto& out = outs[i];
            out.last = static_cast<double*>(last.data) + static_cast<std::size_t>(i) * dim;
            PyObject* pair = PyList_GetItem(outputs_arg, i);
            if (!PyTuple_Check(pair) || PyTuple_Size(pair) != 2)
                return zvpy::raise_text(PyExc_TypeError, "each output is a (rows, ready) tuple");
            holds.keep(pair);
            PyObject* rows = PyTuple_GetItem(pair, 0);
            PyObject* ready = PyTuple_GetItem(pair, 1);
            if (rows != Py_None) {
                Array a;
                if (!zvarr::read_array(rows, DType::F64, 2, true, s.symbol + ": output 'rows'", a)) return nullptr;
                if (static_cast<std::size_t>(a.shape[0]) != s.steps || static_cast<std::size_t>(a.shape[1]) != dim)
                    return zvpy::raise_text(PyExc_ValueError, s.symbol + ": output 'rows' must be steps × features");
                out.rows = static_cast<double*>(a.data);
            }
            if (ready != Py_None) {
                Array a;
                if (!zvarr::read_array(ready, DType::U8, 1, true, s.symbol + ": output 'ready'", a)) return nullptr;
                if (static_cast<std::size_t>(a.shape[0]) != s.steps)
                    return zvpy::raise_text(PyExc_ValueError, s.symbol + ": output 'ready' must have one row per step");
                out.ready = static_cast<uint8_t*>(a.data);
            }
        }
        std::optional<Refusal> refused;
        zvarr::without_gil([&] {
            refused = revevo::history::compute(spec.features, series, outs,
                                               on_pool ? revevo::Spread::Pool : revevo::Spread::CallingThread);
        });
        if (refused) return refusal_error(*refused);
        return list_of(outs.size(), [&](std::size_t i) {
            return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(outs[i].warmup),
                                 outs[i].last_ready ? Py_True : Py_False);
        });
    } catch (...) {
        return zvpy::raise_current_exception();
    }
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
    if (!PyArg_ParseTuple(args, "sOO!ssKKO:analyse", &kind, &matrix_arg, &PyList_Type, &symbols_arg, &metric_word,
                          &normalize_word, &seed, &k, &query_arg))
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
        const Py_ssize_t n = PyList_Size(symbols_arg);
        if (m.shape[0] != n) {
            return zvpy::raise_text(PyExc_ValueError, "vectors: " + std::to_string(m.shape[0]) + " rows for " +
                                                          std::to_string(n) + " symbols");
        }
        const std::size_t cols = static_cast<std::size_t>(m.shape[1]);
        std::vector<revevo::SymbolRow> rows(static_cast<std::size_t>(n));
        const double* v = static_cast<const double*>(m.data);
        for (Py_ssize_t i = 0; i < n; ++i) {
            zvpy::TextArg name;
            if (!name.take(PyList_GetItem(symbols_arg, i), "symbols")) return nullptr;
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
    {"compute", compute, METH_VARARGS,
     "compute(spec_json, series, outputs, last, on_pool=True)\n--\n\nFeature histories of every series (see zorvik_revevo.arrays)."},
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
