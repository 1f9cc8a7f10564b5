// The grouping of a long frame's rows by their symbol, read from an Arrow
// string column's buffers in place (zorvik_revevo._intake.group):
//
//   group_text(layout, index, data, validity, offset, length, on_pool=True, held=False) ->
//       (codes, symbols, counts, null, order, places)
//   layout "offsets": `index` holds the int64 offsets of a (large) string
//       array, `data` is a list of one uint8 array, its bytes; layout "views":
//       `index` holds the 16-byte views of a string view array (as uint8),
//       `data` its data buffers. `validity` is the array's validity bitmap as
//       uint8, or None; `offset` the array's first element in its buffers.
//   codes: int64 per row, the symbol's place among the symbols in order of
//       first appearance (-1 for a null); symbols: their str (with held, a
//       Names of ASCII names, table_intake.h); counts: int64
//       rows per symbol; null: the first null row (-1: none); order: the
//       stable reorder that brings each symbol's rows together (int64), or
//       None when they already are (or a row is null); places: the reorder's
//       inverse, each row's place once reordered (None with order, and for
//       symbols so many that regroup gathers through the order: see gathers).
//   columns_of(values, out): the histories' values column by column.
//   symbol_views(symbols, counts, on_pool=True): the results' symbol column,
//       each symbol repeated its count of times, as Arrow string views.
//   regroup(places, columns, out, on_pool=True, order=None, groups=0, gather=False): each
//       column's rows written to their places, out[c][places[r]] = columns[c][r]
//       (gathered through `order`, the inverse, for many symbols of a few rows,
//       when places may be None);
//       with gather, each out row read from its place, out[c][r] = columns[c][places[r]].
//   first_back(time, offsets): the first row of a symbol whose time goes back.
//
// The rows are read with the GIL released, in parts on the pool with
// on_pool; a row whose symbol is that of the row as many rows before it as
// the last symbol found apart (1 for rows grouped by symbol, the number of
// symbols for rows in time order, the symbols taking turns) costs a compare
// of the two rows, any other one a compare with the symbol guessed, or a
// hash lookup.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "binding/ndarray.h"
#include "binding/pyapi.h"
#include "binding/table_intake.h"
#include "revevo/pool.h"
#include "revevo/steps.h"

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

// A word of up to 8 bytes of a text, read whole.
inline uint64_t word(const char* p, std::size_t n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

// A text's hash: symbols are short, so a text of up to 16 bytes is read as
// two (overlapping) words, a longer one 16 bytes at a time, and the words
// mixed by multiplies.
uint64_t text_hash(std::string_view s) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    const char* p = s.data();
    const std::size_t n = s.size();
    uint64_t a = 0, b = 0, h = n * k1;
    if (n > 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            h ^= (word(p + i, 8) * k2) ^ (word(p + i + 8, 8) * k1);
            h = (h << 27 | h >> 37) * k1;
        }
        a = word(p + n - 16, 8);
        b = word(p + n - 8, 8);
    } else if (n >= 8) {
        a = word(p, 8);
        b = word(p + n - 8, 8);
    } else if (n >= 4) {
        a = word(p, 4);
        b = word(p + n - 4, 4);
    } else if (n > 0) {
        a = word(p, n);
    }
    h ^= a * k2;
    h = (h << 31 | h >> 33) * k1;
    h ^= b * k1;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return h;
}

// Whether two texts are the same: a short one compared as words.
inline bool same_text(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char *p = a.data(), *q = b.data();
    if (n >= 8 && n <= 16) return word(p, 8) == word(q, 8) && word(p + n - 8, 8) == word(q + n - 8, 8);
    if (n >= 4 && n < 8) return word(p, 4) == word(q, 4) && word(p + n - 4, 4) == word(q + n - 4, 4);
    if (n < 4) return n == 0 || word(p, n) == word(q, n);
    return std::memcmp(p, q, n) == 0;
}

// The symbols met so far, by text: an open-addressing table of their places,
// each slot the place + 1 (0: empty) below kPlaceBits, and above them the top
// bits of the text's hash, so that a probe meeting another text seldom reads
// its bytes. Each text's hash is kept, so that growing reads no text.
class Dictionary {
public:
    static constexpr unsigned kPlaceBits = 40;
    static constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;

    std::vector<std::string_view> texts;
    std::vector<uint64_t> hashes;
    std::vector<int64_t> counts;

    int64_t code(std::string_view s) { return code(s, text_hash(s)); }

    // The text's place, its hash given; a new text takes the next place.
    int64_t code(std::string_view s, uint64_t h) {
        if (2 * (texts.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        const uint64_t tag = h & ~kPlaceMask;
        for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots_[at];
            if (slot == 0) {
                slots_[at] = tag | (texts.size() + 1);
                texts.push_back(s);
                hashes.push_back(h);
                counts.push_back(0);
                return static_cast<int64_t>(texts.size() - 1);
            }
            if ((slot & ~kPlaceMask) == tag) {
                const std::size_t c = static_cast<std::size_t>(slot & kPlaceMask) - 1;
                if (same_text(texts[c], s)) return static_cast<int64_t>(c);
            }
        }
    }

    // The text's place, its hash given; -1 when it is not held. Only reads:
    // several threads may look up at once.
    int64_t find(std::string_view s, uint64_t h) const {
        if (slots_.empty()) return -1;
        const std::size_t mask = slots_.size() - 1;
        const uint64_t tag = h & ~kPlaceMask;
        for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return -1;
            if ((slot & ~kPlaceMask) == tag) {
                const std::size_t c = static_cast<std::size_t>(slot & kPlaceMask) - 1;
                if (same_text(texts[c], s)) return static_cast<int64_t>(c);
            }
        }
    }

    std::size_t size() const { return texts.size(); }

    // Room for `k` texts made at once, so that a read meeting that many
    // grows nothing (a table grown step by step moves every text met at each
    // growth, and its lists copy theirs).
    void reserve(std::size_t k) {
        texts.reserve(k);
        hashes.reserve(k);
        counts.reserve(k);
        std::size_t slots = std::max<std::size_t>(64, slots_.size());
        while (slots < 2 * (k + 1)) slots *= 2;
        if (slots > slots_.size() && texts.empty()) slots_.assign(slots, 0);
    }

    // Asks for the slot a text of hash h is first looked for in.
    void prefetch(uint64_t h) const {
        if (!slots_.empty()) __builtin_prefetch(slots_.data() + (static_cast<std::size_t>(h) & (slots_.size() - 1)));
    }

private:
    // A table past a few thousand slots grows fourfold: each growth moves
    // every text met so far, and a column of many symbols meets them all
    // at once (the first turn of rows in time order).
    void grow() {
        constexpr std::size_t kFourfold = std::size_t{1} << 12;
        std::vector<uint64_t> bigger(slots_.empty() ? 64 : (slots_.size() >= kFourfold ? 4 : 2) * slots_.size(), 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            std::size_t at = static_cast<std::size_t>(hashes[c]) & mask;
            while (bigger[at] != 0) at = (at + 1) & mask;
            bigger[at] = (hashes[c] & ~kPlaceMask) | (c + 1);
        }
        slots_.swap(bigger);
    }

    std::vector<uint64_t> slots_;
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

// Whether regroup gathers the rows of `groups` symbols through the order
// rather than writing them to their places: symbols of at most four times
// as many rows each as there are symbols, whose rows written in turn would
// find each place's cache line gone before its next row came.
inline bool gathers(std::size_t rows, std::size_t groups) { return groups != 0 && rows / groups <= 4 * groups; }

// The fewest rows of a part of the column read on a thread of its own, and
// of a range of its codes scanned for a fall.
constexpr std::size_t kPartRows = std::size_t{1} << 18;
constexpr std::size_t kFallRows = std::size_t{1} << 16;

// Rows lo .. hi - 1 of the column, grouped on their own.
struct Part {
    std::size_t lo = 0, hi = 0;
    Dictionary dict;
    int64_t null = -1;  // the first null row
    bool bad = false;   // a text outside its buffers
    bool falls = false;  // a row's code is below the row before's

    // Each row's code in the part's own dictionary (-1: a null). A row is
    // first taken for the symbol of the row `gap` rows before it, which
    // costs a compare of the two rows (their 16 bytes, for a string view
    // array, when they are equal), both read in order: `gap` is 1 for rows
    // grouped by symbol, and the number of symbols for rows in time order
    // whose symbols take turns. Where that fails, the row is taken for the
    // symbol that followed the row before's symbol the last time such a row
    // was looked up, and then looked up by its hash; `gap` then becomes the
    // distance to the symbol's last row looked up.
    void read(const TextColumn& col, int64_t* codes) {
        const bool views = col.views != nullptr, nulls = col.validity != nullptr;
        if (!views && !nulls && lo < hi) {
            // Every row's text is read: its offsets are checked here at once
            // (they start at 0 or more, never fall, and end within the
            // bytes), so that the compare of two rows checks none.
            const int64_t* o = col.offsets + col.offset;
            bool rising = o[lo] >= 0 && static_cast<uint64_t>(o[hi]) <= col.data_size[0];
            for (std::size_t i = lo; i < hi; ++i) rising &= o[i + 1] >= o[i];
            if (!rising) {
                bad = true;
                return;
            }
        }
        if (views) {
            if (nulls) read_rows<true, true>(col, codes);
            else read_rows<true, false>(col, codes);
        } else {
            if (nulls) read_rows<false, true>(col, codes);
            else read_rows<false, false>(col, codes);
        }
    }

    // read() for one layout, with or without a validity bitmap: the loop
    // of rows found by their compare holds no test of the other cases.
    template <bool kViews, bool kNulls>
    void read_rows(const TextColumn& col, int64_t* codes) {
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t gap = 1;
        int64_t prev_code = -1;
        // Per symbol, the symbol that came after it at its last lookup (-1:
        // none yet), and its last row looked up; each grows by one with each
        // new symbol.
        std::vector<int64_t> follows;
        std::vector<std::size_t> looked_up;
        follows.reserve(dict.texts.capacity());
        looked_up.reserve(dict.texts.capacity());
        int64_t first_null = -1;
        int64_t* count = dict.counts.data();
        // Rows looked up one after another (the first turn of many symbols in
        // time order) each wait on a slot far from the last: once a few come
        // in a row, the slot of the row kAhead rows on is asked for ahead.
        constexpr std::size_t kAhead = 8, kStreak = 4;
        std::size_t streak = 0;
        for (std::size_t i = lo; i < hi; ++i) {
            if constexpr (!kNulls) {
                // The rows from here on that hold the text of the row `gap`
                // before them, in one loop.
                if (i - lo >= gap) {
                    const std::size_t end = same_run<kViews>(col, i, gap, codes, count);
                    if (end != i) {
                        streak = 0;
                        prev_code = codes[end - 1];
                        i = end;
                        if (i == hi) break;
                    }
                }
            }
            if (kNulls && col.null(i)) {
                if (first_null < 0) first_null = static_cast<int64_t>(i);
                codes[i] = -1;
                prev_code = -1;
                continue;
            }
            int64_t c = -1;
            std::string_view s;
            bool read_s = false;
            if (i - lo >= gap && (!kNulls || codes[i - gap] >= 0)) {
                const std::size_t j = i - gap;
                if (kViews && col.view(i) == col.view(j)) {
                    c = codes[j];
                } else {
                    std::string_view t;
                    if (!col.text(i, s) || !col.text(j, t)) {
                        bad = true;
                        return;
                    }
                    read_s = true;
                    if (same_text(s, t)) c = codes[j];
                }
            }
            if (c >= 0) {
                streak = 0;
                codes[i] = c;
                ++count[static_cast<std::size_t>(c)];
                prev_code = c;
                continue;
            }
            if (streak >= kStreak && i + kAhead < hi && !(kNulls && col.null(i + kAhead))) {
                std::string_view next;
                if (col.text(i + kAhead, next)) dict.prefetch(text_hash(next));
            }
            if (!read_s && !col.text(i, s)) {
                bad = true;
                return;
            }
            const int64_t guess = prev_code >= 0 ? follows[static_cast<std::size_t>(prev_code)] : -1;
            if (guess >= 0 && same_text(dict.texts[static_cast<std::size_t>(guess)], s)) {
                c = guess;
            } else {
                c = dict.code(s);
                if (follows.size() < dict.size()) {
                    follows.push_back(-1);
                    looked_up.push_back(kNone);
                    count = dict.counts.data();
                }
            }
            if (prev_code >= 0) follows[static_cast<std::size_t>(prev_code)] = c;
            std::size_t& seen = looked_up[static_cast<std::size_t>(c)];
            if (seen != kNone) gap = i - seen;
            seen = i;
            ++streak;
            codes[i] = c;
            ++count[static_cast<std::size_t>(c)];
            prev_code = c;
        }
        null = first_null;
    }

    // From row i on (i >= lo + gap), the rows that hold the text of the
    // row `gap` before them take its code; the first row that does not.
    // Without nulls alone, their offsets checked.
    template <bool kViews>
    std::size_t same_run(const TextColumn& col, std::size_t i, std::size_t gap, int64_t* codes,
                         int64_t* count) const {
        if constexpr (kViews) {
            for (; i < hi && col.view(i) == col.view(i - gap); ++i) {
                const int64_t c = codes[i - gap];
                codes[i] = c;
                ++count[static_cast<std::size_t>(c)];
            }
        } else {
            const int64_t* o = col.offsets + col.offset;
            const char* bytes = reinterpret_cast<const char*>(col.data[0]);
            for (; i < hi; ++i) {
                const std::size_t j = i - gap;
                const int64_t a = o[i], b = o[j];
                const auto size = static_cast<std::size_t>(o[i + 1] - a);
                if (!same_text(std::string_view(bytes + a, size),
                               std::string_view(bytes + b, static_cast<std::size_t>(o[j + 1] - b))))
                    break;
                const int64_t c = codes[j];
                codes[i] = c;
                ++count[static_cast<std::size_t>(c)];
            }
        }
        return i;
    }

    // The part's codes as the codes `to` gives them, noting a fall.
    void recode(const std::vector<int64_t>& to, int64_t* codes) {
        int64_t last = -1;
        bool fell = false;
        const std::size_t end = hi;
        const int64_t* code_of = to.data();
        for (std::size_t i = lo; i < end; ++i) {
            const int64_t own = codes[i];
            if (own < 0) {
                last = -1;
                continue;
            }
            const int64_t c = code_of[own];
            codes[i] = c;
            fell |= c < last;
            last = c;
        }
        falls = fell;
    }
};

// body(i) for i in [0, count): on the pool when there are several.
template <class Body>
void spread(std::size_t count, Body&& body) {
    if (count == 1) body(0);
    else revevo::parallel_for_each_index(count, body);
}

// Whether a row's code is below the code of the row before it (neither
// null), the rows read in `ranges` ranges: the codes of a column read as
// one part, which are already its codes among all.
bool codes_fall(const int64_t* codes, std::size_t n, std::size_t ranges) {
    std::vector<uint8_t> fell(ranges, 0);
    spread(ranges, [&](std::size_t r) {
        bool f = false;
        for (std::size_t i = std::max<std::size_t>(1, n * r / ranges), end = n * (r + 1) / ranges; i < end; ++i)
            f |= codes[i] >= 0 && codes[i] < codes[i - 1];
        fell[r] = f ? 1 : 0;
    });
    return std::find(fell.begin(), fell.end(), 1) != fell.end();
}

// Whether the first rows of a column hold many symbols (rows in time order
// of many symbols): more than one in kManyShare of kProbeRows rows.
constexpr std::size_t kProbeRows = std::size_t{1} << 14;
constexpr std::size_t kManyShare = 8;

bool many_symbols(const TextColumn& col, std::size_t n) {
    Dictionary seen;
    const std::size_t rows = std::min(n, kProbeRows);
    const std::size_t many = rows / kManyShare + 1;
    seen.reserve(many);
    for (std::size_t i = 0; i < rows; ++i) {
        std::string_view s;
        if (col.null(i) || !col.text(i, s)) continue;  // (the read refuses a bad text)
        seen.code(s);
        if (seen.size() >= many) return true;
    }
    return false;
}

// About how many symbols the column holds, and whether they are so many
// that a part of the rows would spend more on looking up every one of them
// than its share of the compares saves: more than one in kOnePartShare of
// the rows. Their number is estimated from the repeats among kSampleRows
// rows picked across the column (of s rows picked among k symbols, about
// s * s / (2 * k) repeat a symbol picked before); with no repeat, they are
// taken for as many as the rows.
constexpr std::size_t kSampleRows = std::size_t{1} << 12;
constexpr std::size_t kOnePartShare = 16;

struct Estimate {
    std::size_t symbols = 0;  // about how many (at most n)
    bool too_many = false;    // more than one in kOnePartShare of the rows
};

Estimate estimate_symbols(const TextColumn& col, std::size_t n) {
    Dictionary seen;
    seen.reserve(kSampleRows);
    uint64_t picked = 0;
    uint64_t x = 0;
    for (std::size_t j = 0; j < kSampleRows; ++j) {
        // The rows picked by a splitmix sequence: no stride of the column's
        // own (the symbols taking turns) lines up with them.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const std::size_t i = static_cast<std::size_t>(z % n);
        std::string_view s;
        if (col.null(i) || !col.text(i, s)) continue;  // (the read refuses a bad text)
        seen.code(s);
        ++picked;
    }
    const uint64_t repeats = picked - seen.size();
    Estimate out;
    out.too_many = repeats == 0 || picked * picked * kOnePartShare > 2 * repeats * static_cast<uint64_t>(n);
    out.symbols = repeats == 0 ? n : static_cast<std::size_t>(std::min<uint64_t>(n, picked * picked / (2 * repeats)));
    return out;
}

// The fewest symbols of the later parts whose lookups in the first part's
// dictionary are spread over the pool, and the most a task looks up.
constexpr std::size_t kJoinApart = std::size_t{1} << 14;
constexpr std::size_t kJoinTask = std::size_t{1} << 13;

// The parts' dictionaries joined into `dict`, in the parts' order (so in
// order of first appearance): to_code[p][c] is the place among all of part
// p's symbol c. The first part's dictionary becomes the join's; every later
// part's symbols are looked up in it, which only reads it (with many
// symbols, each part of rows in time order meets nearly all of them, and
// the lookups are spread over the pool), and one it does not hold in the
// later parts before its own (rows grouped by symbol bring nearly every
// symbol of a later part there); those then take their places in the
// parts' order. (Only the lists of `dict` are read afterwards: its table
// does not hold those added.)
void join(std::vector<Part>& part, Dictionary& dict, std::vector<std::vector<int64_t>>& to_code) {
    const std::size_t parts = part.size();
    dict = std::move(part[0].dict);
    to_code[0].resize(dict.size());
    for (std::size_t c = 0; c < dict.size(); ++c) to_code[0][c] = static_cast<int64_t>(c);
    if (parts == 1) return;
    part[0].dict.counts = dict.counts;  // the part's own, which the sort reads
    // The later parts' symbols in tasks of at most kJoinTask: (part, first, end).
    struct Task {
        std::size_t p, lo, hi;
    };
    std::vector<Task> tasks;
    std::size_t later = 0;
    for (std::size_t p = 1; p < parts; ++p) {
        const std::size_t k = part[p].dict.size();
        to_code[p].resize(k);
        later += k;
        for (std::size_t lo = 0; lo < k; lo += kJoinTask) tasks.push_back({p, lo, std::min(k, lo + kJoinTask)});
    }
    // Each later symbol's place in the first part's dictionary; for one it
    // does not hold, the first later part before its own that holds it,
    // written -2 - (place * parts + part) (-1: none).
    const auto look_up = [&](std::size_t t) {
        const std::size_t p = tasks[t].p;
        const Dictionary& d = part[p].dict;
        int64_t* to = to_code[p].data();
        for (std::size_t c = tasks[t].lo; c < tasks[t].hi; ++c) {
            to[c] = dict.find(d.texts[c], d.hashes[c]);
            for (std::size_t q = 1; q < p && to[c] < 0; ++q) {
                const int64_t at = part[q].dict.find(d.texts[c], d.hashes[c]);
                if (at >= 0) to[c] = -2 - (at * static_cast<int64_t>(parts) + static_cast<int64_t>(q));
            }
        }
    };
    if (later >= kJoinApart) {
        spread(tasks.size(), look_up);
    } else {
        for (std::size_t t = 0; t < tasks.size(); ++t) look_up(t);
    }
    // In the parts' order, a symbol first met in a later part takes the next
    // place, and the same symbol in a part after it that place.
    for (std::size_t p = 1; p < parts; ++p) {
        const Dictionary& d = part[p].dict;
        int64_t* to = to_code[p].data();
        for (std::size_t c = 0; c < d.size(); ++c) {
            if (to[c] == -1) {
                to[c] = static_cast<int64_t>(dict.texts.size());
                dict.texts.push_back(d.texts[c]);
                dict.hashes.push_back(d.hashes[c]);
                dict.counts.push_back(0);
            } else if (to[c] < -1) {
                const int64_t earlier = -2 - to[c];
                const auto q = static_cast<std::size_t>(earlier % static_cast<int64_t>(parts));
                to[c] = to_code[q][static_cast<std::size_t>(earlier / static_cast<int64_t>(parts))];
            }
            dict.counts[static_cast<std::size_t>(to[c])] += d.counts[c];
        }
    }
}

// The most symbols whose rows are sorted in one pass: each row written to
// the next place of its symbol, the places of as many symbols at once
// staying in cache.
constexpr std::size_t kDirectSymbols = std::size_t{1} << 12;
// Two passes sort the rows of more symbols, through buckets of
// 2^kBucketBits symbols at most (so as many buckets).
constexpr unsigned kBucketBits = 10;
// A row and its code's place in its bucket, packed in one value (rows are
// fewer than 2^kRowBits, the length's bound).
constexpr unsigned kRowBits = 40;

// Whether the rows of k symbols are sorted through buckets.
inline bool in_buckets(std::size_t k) {
    const auto bits = static_cast<unsigned>(std::bit_width(k - 1));
    return k > kDirectSymbols && bits <= kBucketBits + (64 - kRowBits - 1);
}

// Per range of rows, its rows of each key (next[range][key]) turned into
// where they start once sorted: the keys in order, a key's rows of each
// range after those of the ranges before it.
void range_starts(std::vector<std::vector<int64_t>>& next, std::size_t keys) {
    int64_t at = 0;
    for (std::size_t c = 0; c < keys; ++c) {
        for (std::vector<int64_t>& range : next) {
            const int64_t rows = range[c];
            range[c] = at;
            at += rows;
        }
    }
}

// A stable sort of rows 0 .. n - 1 by their codes (code c's rows
// counts[c]) into `to`, each row's place into `place` unless nullptr, in two
// passes that each write to few places at a time: each row first goes to
// its bucket's part of `to` (the bucket of the code's top bits, in `ranges`
// ranges of rows, each after the ranges before it), packed with its code's
// low bits; then each bucket, a part of `to` small enough to stay in cache,
// is sorted on its own by those bits. (A pass writing every row to the next
// place of its symbol would, for many symbols, write each row to a cache
// line of its own, gone before that symbol's next row came.)
void sort_in_buckets(const int64_t* codes, std::size_t n, const std::vector<int64_t>& counts, std::size_t ranges,
                     int64_t* to, int64_t* place) {
    const std::size_t k = counts.size();
    const auto bits = static_cast<unsigned>(std::bit_width(k - 1));
    const unsigned shift = bits > kBucketBits ? bits - kBucketBits : 0;
    const std::size_t buckets = ((k - 1) >> shift) + 1;
    constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;
    const uint64_t low_mask = (uint64_t{1} << shift) - 1;
    // Where each bucket's rows start, then per range, its rows of each
    // bucket, then where they start.
    std::vector<int64_t> start(buckets + 1, 0);
    for (std::size_t c = 0; c < k; ++c) start[(c >> shift) + 1] += counts[c];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    const auto range_lo = [&](std::size_t p) { return n * p / ranges; };
    std::vector<std::vector<int64_t>> next(ranges, std::vector<int64_t>(buckets, 0));
    spread(ranges, [&](std::size_t p) {
        int64_t* count = next[p].data();
        for (std::size_t i = range_lo(p), end = range_lo(p + 1); i < end; ++i)
            ++count[static_cast<uint64_t>(codes[i]) >> shift];
    });
    range_starts(next, buckets);
    spread(ranges, [&](std::size_t p) {
        int64_t* from = next[p].data();
        for (std::size_t i = range_lo(p), end = range_lo(p + 1); i < end; ++i) {
            const auto c = static_cast<uint64_t>(codes[i]);
            to[from[c >> shift]++] = static_cast<int64_t>(((c & low_mask) << kRowBits) | i);
        }
    });
    // The buckets in tasks of about kBucketTask rows.
    constexpr std::size_t kBucketTask = std::size_t{1} << 15;
    std::vector<std::size_t> task_start{0};
    for (std::size_t b = 0; b < buckets; ++b) {
        if (static_cast<std::size_t>(start[b + 1] - start[task_start.back()]) >= kBucketTask)
            task_start.push_back(b + 1);
    }
    if (task_start.back() != buckets) task_start.push_back(buckets);
    spread(task_start.size() - 1, [&](std::size_t t) {
        std::vector<uint64_t> rows;
        std::vector<int64_t> at(std::size_t{1} << shift);
        for (std::size_t b = task_start[t]; b < task_start[t + 1]; ++b) {
            const auto lo = static_cast<std::size_t>(start[b]), hi = static_cast<std::size_t>(start[b + 1]);
            rows.assign(reinterpret_cast<const uint64_t*>(to) + lo, reinterpret_cast<const uint64_t*>(to) + hi);
            const std::size_t first = b << shift, codes_here = std::min(k, first + at.size()) - first;
            int64_t q = start[b];
            for (std::size_t j = 0; j < codes_here; ++j) {
                at[j] = q;
                q += counts[first + j];
            }
            for (const uint64_t v : rows) {
                const int64_t where = at[v >> kRowBits]++;
                const auto row = static_cast<int64_t>(v & kRowMask);
                to[where] = row;
                if (place != nullptr) place[row] = where;
            }
        }
    });
}

// The fewest symbols whose sort runs beside the making of their str.
constexpr std::size_t kSortAside = std::size_t{1} << 12;
// The fewest rows of a column read as one part whose symbols, when its
// first rows hold many, are estimated by a sample.
constexpr std::size_t kEstimateRows = std::size_t{1} << 16;

// A piece of work run on a thread of its own while the calling thread goes
// on with the GIL; finish() waits for it with the GIL released and rethrows
// what it threw. A thread that cannot be started runs the work at finish().
// Left unfinished (an error raised meanwhile), it is waited for as it goes.
class Aside {
public:
    Aside() = default;
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    ~Aside() {
        if (thread_.joinable()) zvarr::without_gil([&] { thread_.join(); });
    }

    void start(std::function<void()> work) {
        work_ = std::move(work);
        started_ = true;
        try {
            thread_ = std::thread([this] {
                try {
                    work_();
                } catch (...) {
                    failed_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the work runs at finish().
        }
    }

    bool started() const { return started_; }

    void finish() {
        if (thread_.joinable()) {
            zvarr::without_gil([&] { thread_.join(); });
        } else {
            zvarr::without_gil(work_);
        }
        if (failed_) std::rethrow_exception(failed_);
    }

private:
    std::function<void()> work_;
    std::thread thread_;
    std::exception_ptr failed_;
    bool started_ = false;
};

// --- the symbols' names as one text -----------------------------------------

// The names, text after text, and where each starts (one more: the end).
struct NamesData {
    std::string text;
    std::vector<std::size_t> start;
    std::size_t size() const { return start.size() - 1; }
    std::string_view at(std::size_t i) const { return {text.data() + start[i], start[i + 1] - start[i]}; }
};

struct NamesObject {
    PyObject_HEAD
    NamesData* data;
};

NamesData& names_of(PyObject* self) { return *reinterpret_cast<NamesObject*>(self)->data; }

// A new names object holding `data`; nullptr with an error set.
PyObject* names_object(NamesData&& data) {
    PyObject* type = zvintake::names_type();
    if (type == nullptr) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* self = alloc != nullptr ? alloc(reinterpret_cast<PyTypeObject*>(type), 0) : nullptr;
    if (self == nullptr) return nullptr;
    reinterpret_cast<NamesObject*>(self)->data = new (std::nothrow) NamesData(std::move(data));
    if (reinterpret_cast<NamesObject*>(self)->data == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

void names_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<NamesObject*>(self)->data;
    reinterpret_cast<NamesObject*>(self)->data = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (free_fn != nullptr) free_fn(self);
    Py_DECREF(type);
}

Py_ssize_t names_length(PyObject* self) { return static_cast<Py_ssize_t>(names_of(self).size()); }

PyObject* names_item(PyObject* self, Py_ssize_t i) {
    const NamesData& d = names_of(self);
    if (i < 0 || static_cast<std::size_t>(i) >= d.size()) return zvpy::raise_text(PyExc_IndexError, "index out of range");
    return zvpy::to_str(d.at(static_cast<std::size_t>(i)));
}

// names[i] (negative from the end) or names[a:b:c], a list of str.
PyObject* names_subscript(PyObject* self, PyObject* key) {
    const NamesData& d = names_of(self);
    const auto n = static_cast<Py_ssize_t>(d.size());
    if (PySlice_Check(key)) {
        Py_ssize_t start = 0, stop = 0, step = 1;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
        const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
        return zvpy::list_of(static_cast<std::size_t>(count), [&](std::size_t k) {
            return zvpy::to_str(d.at(static_cast<std::size_t>(start + static_cast<Py_ssize_t>(k) * step)));
        });
    }
    if (!PyIndex_Check(key)) {
        return zvpy::raise_text(PyExc_TypeError, "Names indices must be integers or slices");
    }
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    return names_item(self, i < 0 ? i + n : i);
}

// Every name's str, as a list.
PyObject* names_list(PyObject* self, PyObject* = nullptr) {
    const NamesData& d = names_of(self);
    return zvpy::list_of(d.size(), [&](std::size_t i) { return zvpy::to_str(d.at(i)); });
}

// Compared as the list of its str is.
PyObject* names_compare(PyObject* self, PyObject* other, int op) {
    if (PyObject_TypeCheck(other, Py_TYPE(self)) && (op == Py_EQ || op == Py_NE)) {
        const NamesData &a = names_of(self), &b = names_of(other);
        const bool same = a.start == b.start && a.text == b.text;
        return Py_NewRef(same == (op == Py_EQ) ? Py_True : Py_False);
    }
    Owned list(names_list(self));
    if (list.o == nullptr) return nullptr;
    if (PyObject_TypeCheck(other, Py_TYPE(self))) {
        Owned theirs(names_list(other));
        return theirs.o != nullptr ? PyObject_RichCompare(list.o, theirs.o, op) : nullptr;
    }
    return PyObject_RichCompare(list.o, other, op);
}

PyObject* names_repr(PyObject* self) {
    Owned list(names_list(self));
    return list.o != nullptr ? PyObject_Repr(list.o) : nullptr;
}

// Pickled as the list of its str.
PyObject* names_reduce(PyObject* self, PyObject*) {
    Owned list(names_list(self));
    return list.o != nullptr ? Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(&PyList_Type), list.o) : nullptr;
}

PyObject* group_text(PyObject*, PyObject* args) {
    const char* layout;
    PyObject *index_arg, *data_arg, *validity_arg;
    Py_ssize_t offset = 0, length = 0;
    int on_pool = 1, held = 0;
    if (!PyArg_ParseTuple(args, "sOOOnn|pp:group_text", &layout, &index_arg, &data_arg, &validity_arg, &offset, &length,
                          &on_pool, &held))
        return nullptr;
    try {
        const std::string_view how = layout;
        if ((how != "offsets" && how != "views") || offset < 0 || length < 0 ||
            static_cast<uint64_t>(length) > Dictionary::kPlaceMask - 1)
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
        // order, which keeps the order of first appearance. Rows in time
        // order of very many symbols are read as one part: each part would
        // meet nearly every symbol, and look each up as the whole column
        // does, at a cost its share of the rows does not make up for.
        const std::size_t threads = on_pool ? revevo::pool_threads() : 1;
        std::size_t parts = std::max<std::size_t>(1, std::min(threads, n / kPartRows));
        // Rows read as one part whose first rows hold many symbols: their
        // dictionary made at once for about as many as a sample finds.
        Estimate expect;
        if ((parts > 1 || n >= kEstimateRows) && many_symbols(col, n)) expect = estimate_symbols(col, n);
        if (expect.too_many) parts = 1;
        std::vector<Part> part(parts);
        for (std::size_t p = 0; p < parts; ++p) {
            part[p].lo = n * p / parts;
            part[p].hi = n * (p + 1) / parts;
        }
        if (parts == 1 && expect.symbols != 0) part[0].dict.reserve(std::min(n, expect.symbols + expect.symbols / 4));
        Dictionary dict;
        std::vector<std::vector<int64_t>> to_code(parts);  // per part, its symbols' codes
        int64_t null = -1;
        bool bad = false;
        bool grouped = true;
        zvarr::without_gil([&] {
            spread(parts, [&](std::size_t p) { part[p].read(col, codes_at); });
            for (std::size_t p = 0; p < parts; ++p) {
                bad |= part[p].bad;
                if (null < 0) null = part[p].null;
            }
            if (bad) return;
            join(part, dict, to_code);
            // Each row's code among all, and whether the codes ever fall
            // (within a part, or from a part's last row to the next one's first).
            if (parts == 1) {
                grouped = !codes_fall(codes_at, n, std::max<std::size_t>(1, std::min(threads, n / kFallRows)));
                return;
            }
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
        const bool sort = !grouped && null < 0;
        Array order_out, places_out;
        Owned order(sort ? new_i64(n, order_out) : Py_NewRef(Py_None));
        if (order.o == nullptr) return nullptr;
        // (The places of rows that regroup gathers through the order are left
        // to be made only if asked for.)
        const bool inverse = sort && !gathers(n, k);
        Owned places(inverse ? new_i64(n, places_out) : Py_NewRef(Py_None));
        if (places.o == nullptr) return nullptr;
        // A counting sort of the rows by their codes, stable: each range of
        // rows (a part read, or, read as one part, a range of its own)
        // writes its rows of a symbol after those of the ranges before it
        // (one range for all when the ranges' counts would outweigh the rows).
        const std::size_t ranges = parts > 1 ? parts : std::max<std::size_t>(1, std::min(threads, n / kPartRows));
        const std::size_t sorters = ranges * k <= n ? ranges : 1;
        const auto range_lo = [&](std::size_t p) { return sorters > 1 ? n * p / sorters : 0; };
        const auto range_hi = [&](std::size_t p) { return sorters > 1 ? n * (p + 1) / sorters : n; };
        std::vector<std::vector<int64_t>> next(sort && !in_buckets(k) ? sorters : 0, std::vector<int64_t>(k));
        const auto sort_rows = [&] {
            auto* to = static_cast<int64_t*>(order_out.data);
            auto* place = static_cast<int64_t*>(places_out.data);
            if (in_buckets(k)) {
                sort_in_buckets(codes_at, n, dict.counts, ranges, to, place);
                return;
            }
            // Per range, its rows of each symbol, then where they start.
            if (sorters == 1) {
                std::copy(dict.counts.begin(), dict.counts.end(), next[0].begin());
            } else if (parts > 1) {
                for (std::size_t p = 0; p < parts; ++p) {
                    for (std::size_t c = 0; c < to_code[p].size(); ++c)
                        next[p][static_cast<std::size_t>(to_code[p][c])] = part[p].dict.counts[c];
                }
            } else {
                spread(sorters, [&](std::size_t p) {
                    int64_t* count = next[p].data();
                    for (std::size_t i = range_lo(p), end = range_hi(p); i < end; ++i)
                        ++count[static_cast<std::size_t>(codes_at[i])];
                });
            }
            range_starts(next, k);
            spread(sorters, [&](std::size_t p) {
                int64_t* from = next[p].data();
                const std::size_t lo = range_lo(p), hi = range_hi(p);
                if (place == nullptr) {
                    for (std::size_t i = lo; i < hi; ++i)
                        to[from[static_cast<std::size_t>(codes_at[i])]++] = static_cast<int64_t>(i);
                    return;
                }
                for (std::size_t i = lo; i < hi; ++i) {
                    const int64_t q = from[static_cast<std::size_t>(codes_at[i])]++;
                    to[q] = static_cast<int64_t>(i);
                    place[i] = q;
                }
            });
        };
        // Many symbols' str are made while the rows are sorted: the sort on
        // a thread of its own (which takes this thread's part in the pool),
        // the str here, with the GIL. (On this thread alone, one after the
        // other.)
        Aside aside;
        if (on_pool && sort && k >= kSortAside) aside.start(sort_rows);
        // Asked for, names of ASCII text alone are held as one text, their
        // str made only where read (any other byte is checked as UTF-8, as
        // the str of each are made).
        NamesData whole;
        if (held) {
            whole.start.resize(k + 1);
            whole.start[0] = 0;
            for (std::size_t c = 0; c < k; ++c) whole.start[c + 1] = whole.start[c] + dict.texts[c].size();
            whole.text.resize(whole.start[k]);
            unsigned char high = 0;
            for (std::size_t c = 0; c < k; ++c) {
                const std::string_view t = dict.texts[c];
                if (!t.empty()) std::memcpy(whole.text.data() + whole.start[c], t.data(), t.size());
                for (const char ch : t) high |= static_cast<unsigned char>(ch);
            }
            held = high < 0x80;
        }
        Owned symbols(held ? names_object(std::move(whole)) : PyList_New(static_cast<Py_ssize_t>(k)));
        if (symbols.o == nullptr) return nullptr;
        for (std::size_t c = 0; c < k && !held; ++c) {
            PyObject* s =
                PyUnicode_DecodeUTF8(dict.texts[c].data(), static_cast<Py_ssize_t>(dict.texts[c].size()), nullptr);
            if (s == nullptr) return nullptr;
            PyList_SetItem(symbols.o, static_cast<Py_ssize_t>(c), s);
        }
        if (aside.started()) {
            aside.finish();
        } else if (sort) {
            zvarr::without_gil(sort_rows);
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

// Rows lo .. hi - 1 of a column read from their rows: out[q] = in[rows[q]].
template <class T>
void gather(const void* from, void* to, const int64_t* rows, std::size_t lo, std::size_t hi, std::size_t n) {
    const auto* in = static_cast<const T*>(from);
    auto* out = static_cast<T*>(to);
    for (std::size_t q = lo; q < hi; ++q) {
        const auto r = static_cast<uint64_t>(rows[q]);
        if (r < n) out[q] = in[r];
    }
}

// regroup(places, columns, out, on_pool=True, order=None, groups=0, gather=False): out[c][places[r]] =
// columns[c][r] for every row r, on the pool with the GIL released: a long
// frame's columns with each symbol's rows brought together, each column read
// once in order and its rows written to as many places as there are symbols
// (where a gather of a symbol's rows at a time would read each row from a
// cache line of its own). With `order`, the inverse of places, and the
// number of symbols (`groups`), symbols of at most four times as many rows
// each as there are symbols are gathered instead, out[c][q] = columns[c][order[q]]: each
// place read from as many rows as a symbol has, where a write to every
// symbol's rows in turn would find each place's cache line gone before its
// next row came (see gathers; places may then be None). The columns are int64 (float64 viewed so) or uint8 arrays of
// one row per place, the out arrays of their types and lengths; places (and
// rows of the order) outside the rows are passed over. With gather, out
// rows are read from their places, out[c][r] = columns[c][places[r]], each
// out column written once in order (the results of grouped rows back in a
// frame's order).
PyObject* regroup(PyObject*, PyObject* args) {
    PyObject *places_arg, *columns_arg, *out_arg, *order_arg = Py_None;
    int on_pool = 1, gathering = 0;
    Py_ssize_t groups = 0;
    if (!PyArg_ParseTuple(args, "OOO|pOnp:regroup", &places_arg, &columns_arg, &out_arg, &on_pool, &order_arg,
                          &groups, &gathering))
        return nullptr;
    try {
        zvarr::Holds holds;
        holds.keep(places_arg);
        const bool placed = places_arg != Py_None, ordered = order_arg != Py_None;
        Array places;
        if (placed && !zvarr::read_array(places_arg, DType::I64, 1, false, "regroup: places", places)) return nullptr;
        Array order;
        if (ordered) {
            holds.keep(order_arg);
            if (!zvarr::read_array(order_arg, DType::I64, 1, false, "regroup: order", order)) return nullptr;
            if (placed && order.shape[0] != places.shape[0])
                return zvpy::raise_text(PyExc_ValueError, "regroup: order must hold one row per place");
        }
        if (!placed && !ordered) return zvpy::raise_text(PyExc_ValueError, "regroup: places or an order is needed");
        const auto n = static_cast<std::size_t>(placed ? places.shape[0] : order.shape[0]);
        const auto k = static_cast<std::size_t>(std::max<Py_ssize_t>(groups, 0));
        const bool by_order = ordered && gathers(n, k);
        if (!by_order && !placed)
            return zvpy::raise_text(PyExc_ValueError,
                                    "regroup: places are needed unless the rows are gathered by order");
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
        const auto* at = static_cast<const int64_t*>(by_order ? order.data : places.data);
        constexpr std::size_t kChunk = std::size_t{1} << 16;  // rows of a task: their places stay in cache
        const auto chunk = [&](std::size_t b) {
            const std::size_t lo = b * kChunk, hi = std::min(n, lo + kChunk);
            if (gathering || by_order) {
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
        // The symbols are walked in order from the one holding row lo (one
        // search), a short one's rows compared here, a longer one's a vector
        // at a time.
        constexpr std::size_t kShort = 32;
        const auto scan = [&](std::size_t lo, std::size_t hi) -> int64_t {
            std::size_t r = std::max<std::size_t>(lo, 1);
            auto next = static_cast<std::size_t>(std::upper_bound(o, o + bounds, static_cast<int64_t>(r)) - o);
            while (r < hi) {
                // next: the first offset after r (bounds: none).
                while (next < bounds && o[next] <= static_cast<int64_t>(r)) ++next;
                if (next > 0 && o[next - 1] == static_cast<int64_t>(r)) {
                    ++r;
                    continue;
                }
                const std::size_t stop = next < bounds ? std::min(hi, static_cast<std::size_t>(o[next])) : hi;
                if (stop - r < kShort) {
                    for (std::size_t k = r; k < stop; ++k)
                        if (t[k] < t[k - 1]) return static_cast<int64_t>(k);
                } else if (const int64_t k = revevo::first_drop(t, r, stop); k >= 0) {
                    return k;
                }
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
        std::vector<std::string_view> texts;
        const bool held = zvintake::held_names(symbols_arg, texts);
        Owned names(held ? Py_NewRef(symbols_arg) : zvintake::items_of(symbols_arg, "symbol_views: symbols"));
        if (names.o == nullptr) return nullptr;
        holds.keep(names.o);
        holds.keep(counts_arg);
        Array counts;
        if (!zvarr::read_array(counts_arg, DType::I64, 1, false, "symbol_views: counts", counts)) return nullptr;
        const auto k = held ? texts.size() : static_cast<std::size_t>(PyTuple_Size(names.o));
        if (static_cast<std::size_t>(counts.shape[0]) != k)
            return zvpy::raise_text(PyExc_ValueError, "symbol_views: one count per symbol is needed");
        // Each symbol's view, and where its rows start.
        std::vector<std::array<uint8_t, 16>> view(k);
        std::vector<std::size_t> start(k + 1, 0);
        std::string data;
        const auto* count = static_cast<const int64_t*>(counts.data);
        for (std::size_t c = 0; c < k; ++c) {
            std::string_view text = held ? texts[c] : std::string_view();
            if (!held && !zvintake::exact_text(PyTuple_GetItem(names.o, static_cast<Py_ssize_t>(c)), "symbol", text))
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

PyObject* zvintake::names_type() {
    static PyObject* type = nullptr;
    if (type != nullptr) return type;
    static PyMethodDef methods[] = {
        {"__reduce__", names_reduce, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("The symbols' names held as one text: a sequence of str.")},
        {Py_tp_dealloc, reinterpret_cast<void*>(names_dealloc)},
        {Py_sq_length, reinterpret_cast<void*>(names_length)},
        {Py_sq_item, reinterpret_cast<void*>(names_item)},
        {Py_mp_subscript, reinterpret_cast<void*>(names_subscript)},
        {Py_tp_richcompare, reinterpret_cast<void*>(names_compare)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_repr, reinterpret_cast<void*>(names_repr)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    static PyType_Spec spec = {"zorvik_revevo._zorvik_revevo._arrays.Names", static_cast<int>(sizeof(NamesObject)),
                               0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    type = PyType_FromSpec(&spec);
    return type;
}

bool zvintake::held_names(PyObject* obj, std::vector<std::string_view>& out) {
    PyObject* type = names_type();
    if (type == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) return false;
    const NamesData& d = names_of(obj);
    out.resize(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) out[i] = d.at(i);
    return true;
}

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
    "regroup(places, columns, out, on_pool=True, order=None, groups=0, gather=False)\n--\n\n"
    "Each column's rows written to their places: out[c][places[r]] = columns[c][r]; with gather, "
    "out[c][r] = columns[c][places[r]]."};

PyMethodDef zvintake::kColumnsOfMethod = {
    "columns_of", columns_of, METH_VARARGS,
    "columns_of(values, out)\n--\n\nThe (rows, dim) values written column by column into out (dim, rows)."};

PyMethodDef zvintake::kGroupTextMethod = {
    "group_text", group_text, METH_VARARGS,
    "group_text(layout, index, data, validity, offset, length, on_pool=True, held=False)\n--\n\n"
    "A string column's rows grouped by their text, read from its Arrow buffers."};
