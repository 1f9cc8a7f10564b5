// The grouping of a long frame's rows by their symbol, read from an Arrow
// string column's buffers in place (zorvik_revevo._intake.group):
//
//   group_text(layout, index, data, validity, offset, length, on_pool=True) ->
//       (codes, symbols, counts, null, order, places)
//   layout "offsets": `index` holds the int64 offsets of a (large) string
//       array, `data` is a list of one uint8 array, its bytes; layout "views":
//       `index` holds the 16-byte views of a string view array (as uint8),
//       `data` its data buffers. `validity` is the array's validity bitmap as
//       uint8, or None; `offset` the array's first element in its buffers.
//   codes: int64 per row, the symbol's place among the symbols in order of
//       first appearance (-1 for a null); symbols: their str; counts: int64
//       rows per symbol; null: the first null row (-1: none); order: the
//       stable reorder that brings each symbol's rows together (int64), or
//       None when they already are (or a row is null); places: the reorder's
//       inverse, each row's place once reordered (or None with order).
//   columns_of(values, out): the histories' values column by column.
//   symbol_views(symbols, counts, on_pool=True): the results' symbol column,
//       each symbol repeated its count of times, as Arrow string views.
//   regroup(places, columns, out, on_pool=True, gather=False): each column's rows
//       written to their places, out[c][places[r]] = columns[c][r]; with
//       gather, each out row read from its place, out[c][r] = columns[c][places[r]].
//   first_back(time, offsets): the first row of a symbol whose time goes back.
//
// The rows are read with the GIL released, in parts on the pool with
// on_pool; a row whose symbol is the row before's costs a compare, as does
// one whose symbol followed the row before's symbol the last time it came
// (rows in time order, the symbols taking turns), any other one hash lookup.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "binding/ndarray.h"
#include "binding/pyapi.h"
#include "binding/table_intake.h"
#include "revevo/pool.h"

namespace {

using zvarr::Array;
using zvarr::DType;
using zvpy::Owned;

// A new int64 numpy array of `n` values, its data in `out`; nullptr with an
// error set.
PyObject* new_i64(std::size_t n, Array& out) {
    Owned numpy(PyImport_ImportModule("numpy"));
    if (numpy.o == nullptr) return nullptr;
    PyObject* a = PyObject_CallMethod(numpy.o, "empty", "ns", static_cast<Py_ssize_t>(n), "int64");
    if (a == nullptr) return nullptr;
    if (!zvarr::read_array(a, DType::I64, 1, true, "group_text", out)) {
        Py_DECREF(a);
        return nullptr;
    }
    return a;
}

// FNV-1a over the bytes: symbols are short.
uint64_t text_hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
}

// The symbols met so far, by text: an open-addressing table of their places.
class Dictionary {
public:
    std::vector<std::string_view> texts;
    std::vector<int64_t> counts;

    int64_t code(std::string_view s) {
        if (2 * (texts.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = text_hash(s) & mask;; at = (at + 1) & mask) {
            const int64_t c = slots_[at];
            if (c < 0) {
                slots_[at] = static_cast<int64_t>(texts.size());
                texts.push_back(s);
                counts.push_back(0);
                return slots_[at];
            }
            if (texts[static_cast<std::size_t>(c)] == s) return c;
        }
    }

private:
    void grow() {
        std::vector<int64_t> bigger(slots_.empty() ? 64 : 2 * slots_.size(), -1);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            std::size_t at = text_hash(texts[c]) & mask;
            while (bigger[at] >= 0) at = (at + 1) & mask;
            bigger[at] = static_cast<int64_t>(c);
        }
        slots_.swap(bigger);
    }

    std::vector<int64_t> slots_;
};

// A string view's 16 bytes.
struct View {
    uint64_t a = 0, b = 0;
    bool operator==(const View&) const = default;
};

// The rows' texts, from either layout.
struct TextColumn {
    const int64_t* offsets = nullptr;  // "offsets": length + 1 of them, from the array's first element
    const uint8_t* views = nullptr;    // "views": 16 bytes per element
    std::vector<const uint8_t*> data;
    std::vector<std::size_t> data_size;
    const uint8_t* validity = nullptr;
    std::size_t offset = 0;

    // Row i's view (views alone): rows of equal views hold equal texts.
    View view(std::size_t i) const {
        View v;
        std::memcpy(&v, views + 16 * (offset + i), sizeof v);
        return v;
    }

    bool null(std::size_t i) const {
        if (validity == nullptr) return false;
        const std::size_t bit = offset + i;
        return ((validity[bit >> 3] >> (bit & 7)) & 1) == 0;
    }

    // Row i's text; false for one that points outside its buffers.
    bool text(std::size_t i, std::string_view& out) const {
        if (offsets != nullptr) {
            const int64_t a = offsets[offset + i], b = offsets[offset + i + 1];
            if (a < 0 || b < a || static_cast<uint64_t>(b) > data_size[0]) return false;
            out = std::string_view(reinterpret_cast<const char*>(data[0]) + a, static_cast<std::size_t>(b - a));
            return true;
        }
        const uint8_t* v = views + 16 * (offset + i);
        int32_t size = 0;
        std::memcpy(&size, v, 4);
        if (size < 0) return false;
        if (size <= 12) {
            out = std::string_view(reinterpret_cast<const char*>(v + 4), static_cast<std::size_t>(size));
            return true;
        }
        int32_t buffer = 0, at = 0;
        std::memcpy(&buffer, v + 8, 4);
        std::memcpy(&at, v + 12, 4);
        if (buffer < 0 || static_cast<std::size_t>(buffer) >= data.size() || at < 0 ||
            static_cast<std::size_t>(at) + static_cast<std::size_t>(size) > data_size[static_cast<std::size_t>(buffer)])
            return false;
        out = std::string_view(reinterpret_cast<const char*>(data[static_cast<std::size_t>(buffer)]) + at,
                               static_cast<std::size_t>(size));
        return true;
    }
};

// The fewest rows of a part of the column read on a thread of its own.
constexpr std::size_t kPartRows = std::size_t{1} << 18;

// Rows lo .. hi - 1 of the column, grouped on their own.
struct Part {
    std::size_t lo = 0, hi = 0;
    Dictionary dict;
    int64_t null = -1;  // the first null row
    bool bad = false;   // a text outside its buffers
    bool falls = false;  // a row's code is below the row before's

    // Each row's code in the part's own dictionary (-1: a null). A string
    // view array's row whose 16 bytes are those of the row before, or of the
    // first row of the symbol guessed, holds its text: its bytes are not read.
    void read(const TextColumn& col, int64_t* codes) {
        const bool by_view = col.views != nullptr;
        std::string_view prev;
        View prev_view;
        int64_t prev_code = -1;
        // Per symbol, the symbol of the row after its last row (-1: none
        // yet), and the view of its first row.
        std::vector<int64_t> follows;
        std::vector<View> first_view;
        for (std::size_t i = lo; i < hi; ++i) {
            if (col.null(i)) {
                if (null < 0) null = static_cast<int64_t>(i);
                codes[i] = -1;
                prev_code = -1;
                continue;
            }
            const int64_t guess = prev_code >= 0 ? follows[static_cast<std::size_t>(prev_code)] : -1;
            int64_t c = -1;
            View v;
            if (by_view) {
                v = col.view(i);
                if (prev_code >= 0 && v == prev_view) c = prev_code;
                else if (guess >= 0 && v == first_view[static_cast<std::size_t>(guess)]) c = guess;
            }
            if (c < 0) {
                std::string_view s;
                if (!col.text(i, s)) {
                    bad = true;
                    return;
                }
                if (prev_code >= 0 && s == prev) c = prev_code;
                else if (guess >= 0 && dict.texts[static_cast<std::size_t>(guess)] == s) c = guess;
                else c = dict.code(s);
                if (follows.size() < dict.texts.size()) follows.resize(dict.texts.size(), -1);
                if (by_view && first_view.size() < dict.texts.size()) first_view.push_back(v);
            }
            if (prev_code >= 0 && c != prev_code) follows[static_cast<std::size_t>(prev_code)] = c;
            codes[i] = c;
            ++dict.counts[static_cast<std::size_t>(c)];
            prev = dict.texts[static_cast<std::size_t>(c)];
            prev_view = v;
            prev_code = c;
        }
    }

    // The part's codes as the codes `to` gives them, noting a fall.
    void recode(const std::vector<int64_t>& to, int64_t* codes) {
        int64_t last = -1;
        for (std::size_t i = lo; i < hi; ++i) {
            if (codes[i] < 0) {
                last = -1;
                continue;
            }
            const int64_t c = to[static_cast<std::size_t>(codes[i])];
            codes[i] = c;
            falls |= c < last;
            last = c;
        }
    }
};

// body(i) for i in [0, count): on the pool when there are several.
template <class Body>
void spread(std::size_t count, Body&& body) {
    if (count == 1) body(0);
    else revevo::parallel_for_each_index(count, body);
}

PyObject* group_text(PyObject*, PyObject* args) {
    const char* layout;
    PyObject *index_arg, *data_arg, *validity_arg;
    Py_ssize_t offset = 0, length = 0;
    int on_pool = 1;
    if (!PyArg_ParseTuple(args, "sOOOnn|p:group_text", &layout, &index_arg, &data_arg, &validity_arg, &offset, &length,
                          &on_pool))
        return nullptr;
    try {
        const std::string_view how = layout;
        if ((how != "offsets" && how != "views") || offset < 0 || length < 0)
            return zvpy::raise_text(PyExc_ValueError, "group_text: a bad layout, offset or length");
        zvarr::Holds holds;
        TextColumn col;
        col.offset = static_cast<std::size_t>(offset);
        const std::size_t n = static_cast<std::size_t>(length);
        Array index;
        holds.keep(index_arg);
        if (how == "offsets") {
            if (!zvarr::read_array(index_arg, DType::I64, 1, false, "group_text: offsets", index)) return nullptr;
            if (static_cast<std::size_t>(index.shape[0]) < col.offset + n + 1)
                return zvpy::raise_text(PyExc_ValueError, "group_text: too few offsets");
            col.offsets = static_cast<const int64_t*>(index.data);
        } else {
            if (!zvarr::read_array(index_arg, DType::U8, 1, false, "group_text: views", index)) return nullptr;
            if (static_cast<std::size_t>(index.shape[0]) < 16 * (col.offset + n))
                return zvpy::raise_text(PyExc_ValueError, "group_text: too few views");
            col.views = static_cast<const uint8_t*>(index.data);
        }
        Owned buffers(zvintake::items_of(data_arg, "group_text: data"));
        if (buffers.o == nullptr) return nullptr;
        holds.keep(buffers.o);
        for (Py_ssize_t b = 0; b < PyTuple_Size(buffers.o); ++b) {
            Array a;
            if (!zvarr::read_array(PyTuple_GetItem(buffers.o, b), DType::U8, 1, false, "group_text: data", a))
                return nullptr;
            col.data.push_back(static_cast<const uint8_t*>(a.data));
            col.data_size.push_back(static_cast<std::size_t>(a.shape[0]));
        }
        if (how == "offsets" && col.data.size() != 1)
            return zvpy::raise_text(PyExc_ValueError, "group_text: one data buffer is needed");
        if (validity_arg != Py_None) {
            Array v;
            holds.keep(validity_arg);
            if (!zvarr::read_array(validity_arg, DType::U8, 1, false, "group_text: validity", v)) return nullptr;
            if (static_cast<std::size_t>(v.shape[0]) * 8 < col.offset + n)
                return zvpy::raise_text(PyExc_ValueError, "group_text: too short a validity bitmap");
            col.validity = static_cast<const uint8_t*>(v.data);
        }
        Array codes_out;
        Owned codes(new_i64(n, codes_out));
        if (codes.o == nullptr) return nullptr;
        auto* codes_at = static_cast<int64_t*>(codes_out.data);
        // The rows in parts, each read on a thread of its own into a
        // dictionary of its own; the parts' symbols then join in the parts'
        // order, which keeps the order of first appearance.
        const std::size_t threads = on_pool ? revevo::pool_threads() : 1;
        const std::size_t parts = std::max<std::size_t>(1, std::min(threads, n / kPartRows));
        std::vector<Part> part(parts);
        for (std::size_t p = 0; p < parts; ++p) {
            part[p].lo = n * p / parts;
            part[p].hi = n * (p + 1) / parts;
        }
        Dictionary dict;
        std::vector<std::vector<int64_t>> to_code(parts);  // per part, its symbols' codes
        int64_t null = -1;
        bool bad = false;
        bool grouped = true;
        zvarr::without_gil([&] {
            spread(parts, [&](std::size_t p) { part[p].read(col, codes_at); });
            for (std::size_t p = 0; p < parts; ++p) {
                const Part& q = part[p];
                bad |= q.bad;
                if (null < 0) null = q.null;
                for (std::size_t c = 0; c < q.dict.texts.size(); ++c) {
                    const auto at = static_cast<std::size_t>(dict.code(q.dict.texts[c]));
                    dict.counts[at] += q.dict.counts[c];
                    to_code[p].push_back(static_cast<int64_t>(at));
                }
            }
            if (bad) return;
            // Each row's code among all, and whether the codes ever fall
            // (within a part, or from a part's last row to the next one's first).
            spread(parts, [&](std::size_t p) { part[p].recode(to_code[p], codes_at); });
            for (std::size_t p = 0; p < parts; ++p) {
                grouped &= !part[p].falls;
                if (p > 0 && part[p].lo < part[p].hi && part[p - 1].lo < part[p - 1].hi &&
                    codes_at[part[p].lo] < codes_at[part[p].lo - 1])
                    grouped = false;
            }
        });
        if (bad) return zvpy::raise_text(PyExc_ValueError, "group_text: a text outside its buffers");
        const std::size_t k = dict.texts.size();
        Array counts_out;
        Owned counts(new_i64(k, counts_out));
        if (counts.o == nullptr) return nullptr;
        if (k != 0) std::memcpy(counts_out.data, dict.counts.data(), k * sizeof(int64_t));
        Owned symbols(PyList_New(static_cast<Py_ssize_t>(k)));
        if (symbols.o == nullptr) return nullptr;
        for (std::size_t c = 0; c < k; ++c) {
            PyObject* s =
                PyUnicode_DecodeUTF8(dict.texts[c].data(), static_cast<Py_ssize_t>(dict.texts[c].size()), nullptr);
            if (s == nullptr) return nullptr;
            PyList_SetItem(symbols.o, static_cast<Py_ssize_t>(c), s);
        }
        const bool sort = !grouped && null < 0;
        Array order_out, places_out;
        Owned order(sort ? new_i64(n, order_out) : Py_NewRef(Py_None));
        if (order.o == nullptr) return nullptr;
        Owned places(sort ? new_i64(n, places_out) : Py_NewRef(Py_None));
        if (places.o == nullptr) return nullptr;
        if (sort) {
            // A counting sort of the rows by their codes, stable: each part
            // writes its rows of a symbol after those of the parts before it
            // (one part for all when the parts' counts would outweigh the rows).
            auto* to = static_cast<int64_t*>(order_out.data);
            auto* place = static_cast<int64_t*>(places_out.data);
            const std::size_t sorters = parts * k <= n ? parts : 1;
            std::vector<std::vector<int64_t>> next(sorters, std::vector<int64_t>(k));
            zvarr::without_gil([&] {
                // Per part, its rows of each symbol, then where they start.
                if (sorters == 1) std::copy(dict.counts.begin(), dict.counts.end(), next[0].begin());
                for (std::size_t p = 0; sorters > 1 && p < parts; ++p) {
                    for (std::size_t c = 0; c < to_code[p].size(); ++c)
                        next[p][static_cast<std::size_t>(to_code[p][c])] = part[p].dict.counts[c];
                }
                int64_t at = 0;
                for (std::size_t c = 0; c < k; ++c) {
                    for (std::size_t p = 0; p < sorters; ++p) {
                        const int64_t rows = next[p][c];
                        next[p][c] = at;
                        at += rows;
                    }
                }
                spread(sorters, [&](std::size_t p) {
                    std::vector<int64_t>& from = next[p];
                    const std::size_t lo = sorters > 1 ? part[p].lo : 0, hi = sorters > 1 ? part[p].hi : n;
                    for (std::size_t i = lo; i < hi; ++i) {
                        const int64_t q = from[static_cast<std::size_t>(codes_at[i])]++;
                        to[q] = static_cast<int64_t>(i);
                        place[i] = q;
                    }
                });
            });
        }
        return Py_BuildValue("(OOOLOO)", codes.o, symbols.o, counts.o, static_cast<long long>(null), order.o,
                             places.o);
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// columns_of(values, out): out[j, r] = values[r, j] for float64 C arrays
// (rows, dim) and (dim, rows), on the pool with the GIL released: the
// histories as one array per feature, which a column-wise frame holds as
// they are.
PyObject* columns_of(PyObject*, PyObject* args) {
    PyObject *values_arg, *out_arg;
    if (!PyArg_ParseTuple(args, "OO:columns_of", &values_arg, &out_arg)) return nullptr;
    try {
        zvarr::Holds holds;
        holds.keep(values_arg);
        holds.keep(out_arg);
        Array values, out;
        if (!zvarr::read_array(values_arg, DType::F64, 2, false, "columns_of: values", values) ||
            !zvarr::read_array(out_arg, DType::F64, 2, true, "columns_of: out", out))
            return nullptr;
        if (out.shape[0] != values.shape[1] || out.shape[1] != values.shape[0])
            return zvpy::raise_text(PyExc_ValueError, "columns_of: out must be (dim, rows) for values (rows, dim)");
        const auto rows = static_cast<std::size_t>(values.shape[0]);
        const auto dim = static_cast<std::size_t>(values.shape[1]);
        const auto* from = static_cast<const double*>(values.data);
        auto* to = static_cast<double*>(out.data);
        constexpr std::size_t kTile = 1024;  // rows of a task: its values stay in cache while written out
        zvarr::without_gil([&] {
            revevo::parallel_for_each_index((rows + kTile - 1) / kTile, [&](std::size_t b) {
                const std::size_t lo = b * kTile, hi = std::min(rows, lo + kTile);
                for (std::size_t j = 0; j < dim; ++j) {
                    double* column = to + j * rows;
                    for (std::size_t r = lo; r < hi; ++r) column[r] = from[r * dim + j];
                }
            });
        });
        Py_RETURN_NONE;
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// Rows lo .. hi - 1 of a column written to their places.
template <class T>
void scatter(const void* from, void* to, const int64_t* places, std::size_t lo, std::size_t hi, std::size_t n) {
    const auto* in = static_cast<const T*>(from);
    auto* out = static_cast<T*>(to);
    for (std::size_t r = lo; r < hi; ++r) {
        const auto q = static_cast<uint64_t>(places[r]);
        if (q < n) out[q] = in[r];
    }
}

// Rows lo .. hi - 1 of an out column read from their places.
template <class T>
void gather(const void* from, void* to, const int64_t* places, std::size_t lo, std::size_t hi, std::size_t n) {
    const auto* in = static_cast<const T*>(from);
    auto* out = static_cast<T*>(to);
    for (std::size_t r = lo; r < hi; ++r) {
        const auto q = static_cast<uint64_t>(places[r]);
        if (q < n) out[r] = in[q];
    }
}

// regroup(places, columns, out, on_pool=True): out[c][places[r]] = columns[c][r] for every
// row r, on the pool with the GIL released: a long frame's columns with each
// symbol's rows brought together, each column read once in order and its
// rows written to as many places as there are symbols (where a gather of a
// symbol's rows at a time would read each row from a cache line of its own).
// With gather, the other way: out[c][r] = columns[c][places[r]], each out
// column written once in order and its rows read from as many places as
// there are symbols (the results of grouped rows back in a frame's order).
// The columns are int64 (float64 viewed so) or uint8 arrays of one row per
// place, the out arrays of their types and lengths; places outside the rows
// are passed over.
PyObject* regroup(PyObject*, PyObject* args) {
    PyObject *places_arg, *columns_arg, *out_arg;
    int on_pool = 1, gathering = 0;
    if (!PyArg_ParseTuple(args, "OOO|pp:regroup", &places_arg, &columns_arg, &out_arg, &on_pool, &gathering))
        return nullptr;
    try {
        zvarr::Holds holds;
        holds.keep(places_arg);
        Array places;
        if (!zvarr::read_array(places_arg, DType::I64, 1, false, "regroup: places", places)) return nullptr;
        const auto n = static_cast<std::size_t>(places.shape[0]);
        Owned ins(zvintake::items_of(columns_arg, "regroup: columns"));
        if (ins.o == nullptr) return nullptr;
        holds.keep(ins.o);
        Owned outs(zvintake::items_of(out_arg, "regroup: out"));
        if (outs.o == nullptr) return nullptr;
        holds.keep(outs.o);
        if (PyTuple_Size(ins.o) != PyTuple_Size(outs.o))
            return zvpy::raise_text(PyExc_ValueError, "regroup: one out per column is needed");
        struct Pair {
            const void* from;
            void* to;
            bool wide;  // 8 bytes a row, else 1
        };
        std::vector<Pair> pairs;
        for (Py_ssize_t c = 0; c < PyTuple_Size(ins.o); ++c) {
            Array in, out;
            PyObject* a = PyTuple_GetItem(ins.o, c);
            PyObject* b = PyTuple_GetItem(outs.o, c);
            bool wide = true;
            if (!zvarr::read_array(a, DType::I64, 1, false, "regroup: column", in)) {
                PyErr_Clear();
                wide = false;
                if (!zvarr::read_array(a, DType::U8, 1, false, "regroup: column", in)) return nullptr;
            }
            if (!zvarr::read_array(b, wide ? DType::I64 : DType::U8, 1, true, "regroup: out", out)) return nullptr;
            if (static_cast<std::size_t>(in.shape[0]) != n || static_cast<std::size_t>(out.shape[0]) != n)
                return zvpy::raise_text(PyExc_ValueError, "regroup: every column and out must hold one row per place");
            pairs.push_back({in.data, out.data, wide});
        }
        const auto* at = static_cast<const int64_t*>(places.data);
        constexpr std::size_t kChunk = std::size_t{1} << 16;  // rows of a task: their places stay in cache
        const auto chunk = [&](std::size_t b) {
            const std::size_t lo = b * kChunk, hi = std::min(n, lo + kChunk);
            if (gathering) {
                // In blocks whose places and every column's rows they read stay in cache.
                constexpr std::size_t kBlock = std::size_t{1} << 11;
                for (std::size_t from = lo; from < hi; from += kBlock) {
                    const std::size_t to = std::min(hi, from + kBlock);
                    for (const Pair& p : pairs) {
                        if (p.wide) gather<int64_t>(p.from, p.to, at, from, to, n);
                        else gather<uint8_t>(p.from, p.to, at, from, to, n);
                    }
                }
                return;
            }
            for (const Pair& p : pairs) {
                if (p.wide) scatter<int64_t>(p.from, p.to, at, lo, hi, n);
                else scatter<uint8_t>(p.from, p.to, at, lo, hi, n);
            }
        };
        const std::size_t chunks = (n + kChunk - 1) / kChunk;
        zvarr::without_gil([&] {
            if (on_pool) {
                revevo::parallel_for_each_index(chunks, chunk);
            } else {
                for (std::size_t b = 0; b < chunks; ++b) chunk(b);
            }
        });
        Py_RETURN_NONE;
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// first_back(time, offsets) -> int: the first row whose time is before the
// time of the row before it of the same symbol (a symbol's rows lie between
// offsets[i] and offsets[i + 1]), or -1 when every symbol's times go forward.
// One read of the column with the GIL released, where numpy would make a
// mask of the whole column and read it again; on the pool for a long column,
// in parts that each report their own first such row.
PyObject* first_back(PyObject*, PyObject* args) {
    PyObject *time_arg, *offsets_arg;
    if (!PyArg_ParseTuple(args, "OO:first_back", &time_arg, &offsets_arg)) return nullptr;
    try {
        zvarr::Holds holds;
        holds.keep(time_arg);
        holds.keep(offsets_arg);
        Array time, offsets;
        if (!zvarr::read_array(time_arg, DType::I64, 1, false, "first_back: time", time)) return nullptr;
        if (!zvarr::read_array(offsets_arg, DType::I64, 1, false, "first_back: offsets", offsets)) return nullptr;
        const auto n = static_cast<std::size_t>(time.shape[0]);
        const auto* t = static_cast<const int64_t*>(time.data);
        const auto* o = static_cast<const int64_t*>(offsets.data);
        const auto bounds = static_cast<std::size_t>(offsets.shape[0]);
        // A symbol's first row follows no row of its own: it is passed over.
        const auto scan = [&](std::size_t lo, std::size_t hi) -> int64_t {
            std::size_t r = std::max<std::size_t>(lo, 1);
            while (r < hi) {
                const auto next = static_cast<std::size_t>(
                    std::upper_bound(o, o + bounds, static_cast<int64_t>(r)) - o);  // the first offset after r
                if (next > 0 && o[next - 1] == static_cast<int64_t>(r)) {
                    ++r;
                    continue;
                }
                const std::size_t stop = next < bounds ? std::min(hi, static_cast<std::size_t>(o[next])) : hi;
                if (const int64_t k = zvarr::first_drop(t, r, stop); k >= 0) return k;
                r = stop;
            }
            return -1;
        };
        constexpr std::size_t kPart = std::size_t{1} << 18;
        const std::size_t parts = (n + kPart - 1) / kPart;
        std::vector<int64_t> firsts(parts > 1 ? parts : 0, -1);
        int64_t found = -1;
        zvarr::without_gil([&] {
            if (parts <= 1) {
                found = scan(0, n);
                return;
            }
            revevo::parallel_for_each_index(parts, [&](std::size_t b) {
                firsts[b] = scan(b * kPart, std::min(n, (b + 1) * kPart));
            });
            for (int64_t f : firsts)
                if (f >= 0) {
                    found = f;
                    break;
                }
        });
        return PyLong_FromLongLong(found);
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// symbol_views(symbols, counts, on_pool=True) -> (views, data): the Arrow
// string view column of symbol i repeated counts[i] times, in order: views,
// uint8, 16 bytes a row (a text of up to 12 bytes inline, a longer one its
// first 4 bytes and its place in data, buffer 0), and data, bytes, the
// longer texts once each. Written on the pool with the GIL released.
PyObject* symbol_views(PyObject*, PyObject* args) {
    PyObject *symbols_arg, *counts_arg;
    int on_pool = 1;
    if (!PyArg_ParseTuple(args, "OO|p:symbol_views", &symbols_arg, &counts_arg, &on_pool)) return nullptr;
    try {
        zvarr::Holds holds;
        Owned names(zvintake::items_of(symbols_arg, "symbol_views: symbols"));
        if (names.o == nullptr) return nullptr;
        holds.keep(names.o);
        holds.keep(counts_arg);
        Array counts;
        if (!zvarr::read_array(counts_arg, DType::I64, 1, false, "symbol_views: counts", counts)) return nullptr;
        const auto k = static_cast<std::size_t>(PyTuple_Size(names.o));
        if (static_cast<std::size_t>(counts.shape[0]) != k)
            return zvpy::raise_text(PyExc_ValueError, "symbol_views: one count per symbol is needed");
        // Each symbol's view, and where its rows start.
        std::vector<std::array<uint8_t, 16>> view(k);
        std::vector<std::size_t> start(k + 1, 0);
        std::string data;
        const auto* count = static_cast<const int64_t*>(counts.data);
        for (std::size_t c = 0; c < k; ++c) {
            std::string_view text;
            if (!zvintake::exact_text(PyTuple_GetItem(names.o, static_cast<Py_ssize_t>(c)), "symbol", text))
                return nullptr;
            if (count[c] < 0 || text.size() > static_cast<std::size_t>(INT32_MAX) ||
                data.size() + text.size() > static_cast<std::size_t>(INT32_MAX))
                return zvpy::raise_text(PyExc_ValueError, "symbol_views: a bad count or too long a symbol");
            start[c + 1] = start[c] + static_cast<std::size_t>(count[c]);
            std::array<uint8_t, 16>& v = view[c];
            v.fill(0);
            const auto size = static_cast<int32_t>(text.size());
            std::memcpy(v.data(), &size, 4);
            if (text.size() <= 12) {
                std::memcpy(v.data() + 4, text.data(), text.size());
                continue;
            }
            const int32_t buffer = 0, at = static_cast<int32_t>(data.size());
            std::memcpy(v.data() + 4, text.data(), 4);
            std::memcpy(v.data() + 8, &buffer, 4);
            std::memcpy(v.data() + 12, &at, 4);
            data += text;
        }
        const std::size_t n = start[k];
        Owned numpy(PyImport_ImportModule("numpy"));
        if (numpy.o == nullptr) return nullptr;
        Owned views(PyObject_CallMethod(numpy.o, "empty", "ns", static_cast<Py_ssize_t>(16 * n), "uint8"));
        Array out;
        if (views.o == nullptr || !zvarr::read_array(views.o, DType::U8, 1, true, "symbol_views", out)) return nullptr;
        auto* to = static_cast<uint8_t*>(out.data);
        constexpr std::size_t kChunk = std::size_t{1} << 16;  // rows of a task
        const std::size_t chunks = (n + kChunk - 1) / kChunk;
        const auto fill = [&](std::size_t b) {
            const std::size_t lo = b * kChunk, hi = std::min(n, lo + kChunk);
            auto c = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), lo) - start.begin()) - 1;
            for (std::size_t r = lo; r < hi; ++c) {
                const std::size_t end = std::min(hi, start[c + 1]);
                for (; r < end; ++r) std::memcpy(to + 16 * r, view[c].data(), 16);
            }
        };
        zvarr::without_gil([&] {
            if (on_pool) {
                spread(chunks, fill);
            } else {
                for (std::size_t b = 0; b < chunks; ++b) fill(b);
            }
        });
        Owned bytes(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
        if (bytes.o == nullptr) return nullptr;
        return PyTuple_Pack(2, views.o, bytes.o);
    } catch (...) {
        return zvpy::raise_current_exception();
    }
}

// same_objects(a, b) -> bool: whether two one-dimensional numpy arrays of
// objects hold the very same objects in the same places, their references
// compared and the objects not read (a live feed's symbol column brings the
// same str objects at every bar). `a` holds references to its objects, so
// none of them can share an address with another object of `b`.
PyObject* same_objects(PyObject*, PyObject* args) {
    PyObject *a_arg, *b_arg;
    if (!PyArg_ParseTuple(args, "OO:same_objects", &a_arg, &b_arg)) return nullptr;
    Array a, b;
    if (!zvarr::read_objects(a_arg, "same_objects: a", a) || !zvarr::read_objects(b_arg, "same_objects: b", b))
        return nullptr;
    const bool same = a.shape[0] == b.shape[0] &&
                      (a.shape[0] == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.shape[0]) *
                                                                          sizeof(PyObject*)) == 0);
    return PyBool_FromLong(same ? 1 : 0);
}

}  // namespace

PyMethodDef zvintake::kSameObjectsMethod = {
    "same_objects", same_objects, METH_VARARGS,
    "same_objects(a, b)\n--\n\nWhether two 1-D object arrays hold the very same objects in the same places."};

PyMethodDef zvintake::kSymbolViewsMethod = {
    "symbol_views", symbol_views, METH_VARARGS,
    "symbol_views(symbols, counts, on_pool=True)\n--\n\n"
    "The Arrow string view column of each symbol repeated its count of times: (views, data)."};

PyMethodDef zvintake::kFirstBackMethod = {
    "first_back", first_back, METH_VARARGS,
    "first_back(time, offsets)\n--\n\nThe first row whose time is before the row before it of its symbol, or -1."};

PyMethodDef zvintake::kRegroupMethod = {
    "regroup", regroup, METH_VARARGS,
    "regroup(places, columns, out, on_pool=True, gather=False)\n--\n\nEach column's rows written to their places: "
    "out[c][places[r]] = columns[c][r]; with gather, out[c][r] = columns[c][places[r]]."};

PyMethodDef zvintake::kColumnsOfMethod = {
    "columns_of", columns_of, METH_VARARGS,
    "columns_of(values, out)\n--\n\nThe (rows, dim) values written column by column into out (dim, rows)."};

PyMethodDef zvintake::kGroupTextMethod = {
    "group_text", group_text, METH_VARARGS,
    "group_text(layout, index, data, validity, offset, length, on_pool=True)\n--\n\n"
    "A string column's rows grouped by their text, read from its Arrow buffers."};
