#include "revevo/request_read.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "revevo/json_scan.h"
#include "revevo/pool.h"
#include "revevo/records_read.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace revevo {
namespace {

using json::detail::Scanner;
using json::detail::TreeBuilder;

// ----------------------------------------------------------- structural scan

// The bytes of one 64-byte block that matter to the scan, one bit each.
struct Block {
    uint64_t quote;
    uint64_t backslash;
    uint64_t open;   // '{' or '['
    uint64_t close;  // '}' or ']'
    uint64_t comma;
};

[[gnu::always_inline]] inline Block classify(const char* p) {
    Block b{};
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lower = _mm_set1_epi8(0x20);  // '[' | 0x20 is '{', ']' | 0x20 is '}'
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i l = _mm_or_si128(v, lower);
        const int shift = 16 * k;
        auto bits = [&](__m128i m) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m))) << shift; };
        b.quote |= bits(_mm_cmpeq_epi8(v, quote));
        b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
        b.comma |= bits(_mm_cmpeq_epi8(v, comma));
        b.open |= bits(_mm_cmpeq_epi8(l, open));
        b.close |= bits(_mm_cmpeq_epi8(l, close));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        switch (p[i]) {
            case '"': b.quote |= bit; break;
            case '\\': b.backslash |= bit; break;
            case ',': b.comma |= bit; break;
            case '{': case '[': b.open |= bit; break;
            case '}': case ']': b.close |= bit; break;
            default: break;
        }
    }
#endif
    return b;
}

// The bytes escaped by a backslash; `carry`: the block's first byte is (in),
// the next block's first byte is (out).
[[gnu::always_inline]] inline uint64_t escaped(uint64_t backslash, bool& carry) {
    uint64_t esc = carry ? 1 : 0;
    carry = false;
    backslash &= ~esc;
    while (backslash != 0) {
        const int i = std::countr_zero(backslash);
        backslash &= backslash - 1;
        if (i == 63) {
            carry = true;
            break;
        }
        const uint64_t next = uint64_t{1} << (i + 1);
        esc |= next;
        backslash &= ~next;  // an escaped backslash escapes nothing
    }
    return esc;
}

// Bit i: an odd number of the quotes at or before i (inside a string, or at
// its opening quote).
[[gnu::always_inline]] inline uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

[[gnu::always_inline]] inline int64_t count(uint64_t x) { return std::popcount(x); }

struct MemberRead {
    std::string name;
    SymbolInput input;
    std::optional<std::string> error;  // not a symbol's input
};

// One piece [begin, end) of the scanned text.
struct Piece {
    std::size_t begin;
    std::size_t end;
    // First pass: quotes (odd or even) and the nesting change, if the piece
    // starts outside a string and if it starts inside one.
    bool counted = false;  // the escape state at the start was known
    bool odd_quotes = false;
    int64_t delta_outside = 0;
    int64_t delta_inside = 0;
    // Second pass: the state at the start, then the commas at the object's
    // own level and whether its closing brace came.
    bool in_string = false;
    int64_t depth = 0;
    std::vector<std::size_t> commas;
    std::size_t close = 0;
    bool closed = false;
};

// Backslashes looked at before a piece: at most this many, and no more than
// the piece's own length (or 64), so that no run is counted again and again
// and the look-back adds at most a piece to the piece's scan. A longer run
// leaves the piece uncounted (the text is then read whole).
constexpr std::size_t kLongestLookBack = 4096;

// Bytes ahead of the block at hand that the scan asks the cache for.
constexpr std::size_t kPrefetchAhead = 2048;

// Calls pass(block, offset) for every 64-byte block of [begin, end) (the last
// padded with spaces) until it returns false, with the escape state carried
// across; the first byte is escaped when an odd run of backslashes ends right
// before `begin`; false when that run is too long to count. Inlined whole
// into each pass, so that the bit counts compile to the instruction where the
// pass is compiled for it.
template <class Pass>
[[gnu::always_inline]] inline bool for_each_block(std::string_view text, std::size_t begin, std::size_t end, Pass& pass) {
    const std::size_t longest = std::min(kLongestLookBack, std::max<std::size_t>(end - begin, 64));
    std::size_t run = 0;
    while (run < begin && text[begin - 1 - run] == '\\') {
        if (++run > longest) return false;
    }
    bool carry = (run & 1) != 0;
    std::size_t at = begin;
    for (; at + 64 <= end; at += 64) {
        // The hardware's own prefetch stops at page ends.
        __builtin_prefetch(text.data() + std::min(at + kPrefetchAhead, text.size() - 1));
        Block b = classify(text.data() + at);
        b.quote &= ~escaped(b.backslash, carry);
        if (!pass(b, at)) return true;
    }
    if (at < end) {
        char tail[64];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, text.data() + at, end - at);
        Block b = classify(tail);
        b.quote &= ~escaped(b.backslash, carry);
        pass(b, at);
    }
    return true;
}

struct FirstPass {
    Piece& piece;
    bool inside = false;  // under the "starts outside a string" reading

    [[gnu::always_inline]] bool operator()(const Block& b, std::size_t) {
        const uint64_t in = prefix_xor(b.quote) ^ (inside ? ~uint64_t{0} : 0);
        // Under the other reading every byte is on the other side of a quote.
        const int64_t outside = count(b.open & ~in) - count(b.close & ~in);
        piece.delta_outside += outside;
        piece.delta_inside += count(b.open) - count(b.close) - outside;
        inside = (in >> 63) != 0;
        return true;
    }
};

[[gnu::always_inline]] inline void first_pass_body(std::string_view text, Piece& piece) {
    FirstPass pass{piece};
    piece.counted = for_each_block(text, piece.begin, piece.end, pass);
    // The two readings differ from the first byte on, so the count of quotes
    // is odd exactly when the state at the end is that at the start flipped.
    piece.odd_quotes = pass.inside;
}

struct SecondPass {
    Piece& piece;
    bool inside;
    int64_t depth;

    [[gnu::always_inline]] bool operator()(const Block& b, std::size_t at) {
        const uint64_t in = prefix_xor(b.quote) ^ (inside ? ~uint64_t{0} : 0);
        inside = (in >> 63) != 0;
        const uint64_t open = b.open & ~in;
        const uint64_t close = b.close & ~in;
        if (depth - count(close) > 1) {
            // Never back at the object's own level within this block.
            depth += count(open) - count(close);
            return true;
        }
        uint64_t s = open | close | (b.comma & ~in);
        while (s != 0) {
            const int i = std::countr_zero(s);
            const uint64_t bit = uint64_t{1} << i;
            s &= s - 1;
            if (open & bit) {
                ++depth;
            } else if (close & bit) {
                if (--depth == 0) {
                    piece.close = at + static_cast<std::size_t>(i);
                    piece.closed = true;
                    return false;
                }
            } else if (depth == 1) {
                piece.commas.push_back(at + static_cast<std::size_t>(i));
            }
        }
        return true;
    }
};

[[gnu::always_inline]] inline void second_pass_body(std::string_view text, Piece& piece) {
    SecondPass pass{piece, piece.in_string, piece.depth};
    for_each_block(text, piece.begin, piece.end, pass);
}

void first_pass_plain(std::string_view text, Piece& piece) { first_pass_body(text, piece); }
void second_pass_plain(std::string_view text, Piece& piece) {
    second_pass_body(text, piece);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same passes with the bit-count instruction, which the baseline
// instruction set leaves out, for the processors that have it (all but the
// first x86-64 ones).
__attribute__((target("popcnt"))) void first_pass_popcnt(std::string_view text, Piece& piece) {
    first_pass_body(text, piece);
}
__attribute__((target("popcnt"))) void second_pass_popcnt(std::string_view text, Piece& piece) {
    second_pass_body(text, piece);
}

bool has_popcnt() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}

void first_pass(std::string_view text, Piece& piece) {
    has_popcnt() ? first_pass_popcnt(text, piece) : first_pass_plain(text, piece);
}
void second_pass(std::string_view text, Piece& piece) {
    has_popcnt() ? second_pass_popcnt(text, piece) : second_pass_plain(text, piece);
}
#else
void first_pass(std::string_view text, Piece& piece) { first_pass_plain(text, piece); }
void second_pass(std::string_view text, Piece& piece) {
    second_pass_plain(text, piece);
}
#endif

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The pieces of [from, to): at least `piece_bytes` each (a multiple of 64), at
// most sixteen per worker.
std::vector<Span> make_pieces(std::size_t from, std::size_t to, std::size_t piece_bytes) {
    const std::size_t n = to - from;
    const std::size_t most = std::max<std::size_t>(1, 16 * pool_threads());
    const std::size_t wanted = std::clamp<std::size_t>(n / std::max<std::size_t>(piece_bytes, 64), 1, most);
    const std::size_t step = std::max<std::size_t>(64, ((n + wanted - 1) / wanted + 63) / 64 * 64);
    std::vector<Span> parts(std::max<std::size_t>(1, (n + step - 1) / step));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        parts[k].begin = from + std::min(n, k * step);
        parts[k].end = from + std::min(n, (k + 1) * step);
    }
    return parts;
}

// The scan's state at some byte: inside a string or not, and the nesting depth
// counted from the object's body (1 there).
struct ScanState {
    bool inside = false;
    int64_t depth = 1;

    void pass(const Piece& p) {
        depth += inside ? p.delta_inside : p.delta_outside;
        inside = inside != p.odd_quotes;
    }
};

// The state at the start of piece k from `start` (that of the first piece)
// and the first pass of the pieces before it.
void settle(std::vector<Piece>& parts, std::size_t k, ScanState start) {
    for (std::size_t j = 0; j < k; ++j) start.pass(parts[j]);
    parts[k].in_string = start.inside;
    parts[k].depth = start.depth;
}

// ------------------------------------------------------------ member reading

// A bare list of candles straight from the text, in the commonest forms: an
// array whose elements are arrays of 5 or 6 numbers, or objects with the
// candle's keys (unescaped, each once, "volume" optional) and numbers. Any
// other text, or a value the candle does not take, returns false with the
// scanner anywhere: the member is then read through the tree, which gives
// the same values for what this accepts (the numbers are read by the same
// scanner) and reads, or refuses, everything else.
constexpr std::string_view kCandleKeys[] = {"time", "open", "high", "low", "close", "volume"};

bool candle_number(Scanner& sc, Candle& c, std::size_t field) {
    int ch = sc.skip_ws();
    const bool positive = ch != '-';
    if (!positive) {
        sc.eat();
    } else if (ch < '0' || ch > '9') {
        return false;
    }
    json::detail::Number num;
    if (!sc.parse_number(positive, num)) return false;
    if (field == 0) {
        if (num.type == json::Type::I64) {
            c.time = num.i;
        } else if (num.type == json::Type::U64 && num.u <= static_cast<uint64_t>(INT64_MAX)) {
            c.time = static_cast<int64_t>(num.u);
        } else {
            return false;
        }
        return true;
    }
    const double v = num.type == json::Type::F64   ? num.d
                     : num.type == json::Type::U64 ? static_cast<double>(num.u)
                                                   : static_cast<double>(num.i);
    double* fields[] = {nullptr, &c.open, &c.high, &c.low, &c.close, &c.volume};
    *fields[field] = v;
    return true;
}

bool candle_array(Scanner& sc, Candle& c) {
    for (std::size_t f = 0; f < 6; ++f) {
        if (!candle_number(sc, c, f)) return false;
        const int ch = sc.skip_ws();
        if (ch != ']' && ch != ',') return false;
        sc.eat();
        if (ch == ']') return f >= 4;
    }
    return false;
}

bool candle_object(Scanner& sc, Candle& c) {
    unsigned seen = 0;
    for (std::size_t keys = 0;; ++keys) {
        if (sc.skip_ws() != '"') return false;
        sc.eat();
        // Most texts give the keys in the candle's own order.
        std::size_t f = keys;
        if (f >= 6 || !sc.eat_plain(kCandleKeys[f])) {
            std::string_view key;
            bool copied;
            if (!sc.parse_str(key, copied) || copied) return false;
            f = 0;
            while (f < 6 && kCandleKeys[f] != key) ++f;
        }
        if (f == 6 || (seen & (1u << f))) return false;
        seen |= 1u << f;
        if (sc.skip_ws() != ':') return false;
        sc.eat();
        if (!candle_number(sc, c, f)) return false;
        const int ch = sc.skip_ws();
        if (ch != '}' && ch != ',') return false;
        sc.eat();
        if (ch == '}') return (seen & 0x1F) == 0x1F;
    }
}

bool candle_list(Scanner& sc, std::vector<Candle>& out) {
    if (sc.skip_ws() != '[') return false;
    sc.eat();
    if (sc.skip_ws() == ']') {
        sc.eat();
        return true;
    }
    for (;;) {
        Candle& c = out.emplace_back();
        const int open = sc.skip_ws();
        if (open != '[' && open != '{') return false;
        sc.eat();
        if (!(open == '[' ? candle_array(sc, c) : candle_object(sc, c))) return false;
        const int ch = sc.skip_ws();
        if (ch != ']' && ch != ',') return false;
        sc.eat();
        if (ch == ']') return true;
    }
}

// One member of the object from `begin` (just after the brace or a comma),
// read as the whole reading would read it there: the text's own nesting
// counter leaves kDepthLimit - 2 levels inside the object (the root's and the
// object's taken). Returns where the member ends (after its value and any
// whitespace), or 0 when the text is not read there; adds the bytes gone
// through to `looked_at`.
std::size_t read_member(std::string_view text, std::size_t begin, MemberRead& out, std::size_t& looked_at) {
    Scanner sc(text, begin, json::kDepthLimit - 2);
    sc.without_positions();
    if (sc.skip_ws() != '"') return 0;
    sc.eat();
    std::string_view key;
    bool copied;
    if (!sc.parse_str(key, copied)) return 0;
    out.name.assign(key);
    if (sc.skip_ws() != ':') return 0;
    sc.eat();
    const std::size_t value = sc.index();
    const bool bare = candle_list(sc, out.input.series.candles);
    looked_at += sc.index() - begin;
    if (bare) {
        out.input.bare = true;
        sc.skip_ws();
        return sc.index();
    }
    out.input = SymbolInput{};
    sc.seek(value);
    json::Document doc;
    TreeBuilder builder(sc, doc, true);
    if (!builder.parse_value()) return 0;
    doc.set_root(builder.finish());
    sc.skip_ws();
    looked_at += sc.index() - value;
    auto input = read_symbol_input(doc.root());
    if (input) {
        out.input = std::move(input).value();
    } else {
        out.error = std::move(input).error();
    }
    return sc.index();
}

// The first window of the structural scan of an object's body: one piece.
// Each next one is twice as long (and has twice the pieces, up to sixteen per
// worker), so that the scan goes through at most twice the object's bytes
// plus one piece, and a small object costs little whatever follows it.
std::size_t first_window(std::size_t piece_bytes) { return std::max<std::size_t>(piece_bytes, 64); }

// The structural scan of an object's body (see split_object_members), window
// after window until the one that holds its closing brace. Each piece of a
// window takes its second pass right after its first, while its bytes are
// still in the cache, once the pieces before it have had theirs: those were
// handed out earlier and their first pass waits on nothing, so the wait ends
// (and on one thread the pieces come in order, with none to wait for).
bool scan_object(std::string_view text, std::size_t piece_bytes, std::vector<std::size_t>& commas,
                 std::size_t& close, std::size_t& looked_at) {
    commas.clear();
    ScanState state;
    std::size_t window = first_window(piece_bytes);
    for (std::size_t from = 0; from < text.size(); from += window, window *= 2) {
        window = std::min(window, text.size() - from);
        const std::vector<Span> spans = make_pieces(from, from + window, piece_bytes);
        std::vector<Piece> parts(spans.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            parts[k].begin = spans[k].begin;
            parts[k].end = spans[k].end;
        }
        std::unique_ptr<std::atomic<bool>[]> scanned(new std::atomic<bool>[parts.size()]());
        parallel_for_each_index(parts.size(), [&](std::size_t k) {
            first_pass(text, parts[k]);
            scanned[k].store(true, std::memory_order_release);
            for (std::size_t j = 0; j < k; ++j) {
                while (!scanned[j].load(std::memory_order_acquire)) std::this_thread::yield();
            }
            settle(parts, k, state);
            if (parts[k].depth > 0) second_pass(text, parts[k]);
        });
        looked_at += window;
        for (const Piece& p : parts) {
            if (p.depth > 0) looked_at += (p.closed ? p.close + 1 : p.end) - p.begin;
        }
        for (const Piece& p : parts) {
            if (p.depth <= 0 || !p.counted) return false;
            commas.insert(commas.end(), p.commas.begin(), p.commas.end());
            if (p.closed) {
                close = p.close;
                return true;
            }
        }
        for (const Piece& p : parts) state.pass(p);
    }
    return false;
}

// The members of the object whose body is [body, close), split at `commas`
// (all offsets into `text`), each read on the pool as a symbol's input; false
// when one is not read there or does not end right at its comma (or the
// closing brace): the text is then not what the scan took it for.
bool read_members(std::string_view text, std::size_t body, std::size_t close, const std::vector<std::size_t>& commas,
                  std::size_t piece_bytes, DataBlock& block, std::size_t& looked_at) {
    const std::size_t members = commas.size() + 1;
    auto start = [&](std::size_t i) { return i == 0 ? body : commas[i - 1] + 1; };
    auto end = [&](std::size_t i) { return i + 1 < members ? commas[i] : close; };
    std::vector<MemberRead> reads(members);
    // Each piece reads the members that start in it (the last one may start
    // at the brace: a trailing comma).
    const std::vector<Span> parts = make_pieces(body, close + 1, piece_bytes);
    std::vector<std::size_t> bytes(parts.size(), 0);
    std::atomic<bool> failed{false};
    parallel_for_each_index(parts.size(), [&](std::size_t k) {
        std::size_t i = 0;
        if (k > 0) {
            i = 1 + static_cast<std::size_t>(std::lower_bound(commas.begin(), commas.end(), parts[k].begin - 1) - commas.begin());
        }
        for (; i < members && start(i) < parts[k].end; ++i) {
            if (failed.load(std::memory_order_relaxed)) return;
            if (read_member(text, start(i), reads[i], bytes[k]) != end(i)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    for (std::size_t b : bytes) looked_at += b;
    if (failed.load()) return false;

    // Name order, the last of equal names kept: the tree's object order.
    std::vector<uint32_t> order(members);
    for (std::size_t m = 0; m < members; ++m) order[m] = static_cast<uint32_t>(m);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return reads[a].name < reads[b].name; });
    block.series.reserve(members);
    for (std::size_t r = 0; r < members; ++r) {
        MemberRead& m = reads[order[r]];
        if (r + 1 < members && m.name == reads[order[r + 1]].name) continue;
        if (m.error) {
            block.unreadable = std::move(m.error);
            break;
        }
        block.series.push_back({std::move(m.name), std::move(m.input.series)});
    }
    return true;
}

// Node of a "data" value read into a block: an empty object whose arena
// index (unused at size 0) counts down from the top.
constexpr uint64_t block_tag(std::size_t i) { return ~uint64_t{0} - i; }

// The root's first "data" object, as the structural scan found it.
struct DataObject {
    std::string_view text;
    std::size_t piece_bytes;
    std::size_t& looked_at;
    bool found = false;
    std::size_t open = 0;   // its braces
    std::size_t close = 0;
    std::vector<std::size_t> commas;  // at its own level
};

// The hook of the root's reading: finds where the object ends and leaves a
// stand-in node, the object to be read once the whole root has been.
bool find_data_object(void* ctx, Scanner& sc, json::Node& out) {
    auto& d = *static_cast<DataObject*>(ctx);
    d.open = sc.index();
    const std::size_t body = d.open + 1;
    std::size_t close = 0;
    if (!scan_object(d.text.substr(body), d.piece_bytes, d.commas, close, d.looked_at)) return false;
    for (std::size_t& c : d.commas) c += body;
    d.close = body + close;
    if (d.text[d.close] != '}') return false;
    d.found = true;
    out.meta = static_cast<uint64_t>(json::Type::Object);
    out.first = block_tag(0);
    sc.seek(d.close + 1);
    return true;
}

// Reads the object the root's reading left for later: its members as the
// symbols of a build when the command is one and this object is the root's
// "data" (no later one overrides it), else into the tree as the one-thread
// reading has it.
bool read_data_object(DataObject& d, Request& req) {
    const json::Value root = req.root();
    const json::Value data = root.find("data");
    const json::Value cmd = root.find("cmd");
    const bool kept = data.valid() && data.is_object() && data.size() == 0 && data.node()->first == block_tag(0);
    const bool build = cmd.valid() && cmd.is_string() && cmd.str() == "build";
    Scanner sc(d.text, d.open + 1, json::kDepthLimit - 1);
    const bool empty = d.commas.empty() && sc.skip_ws() == '}';
    if (kept && build && !empty) {
        DataBlock block;
        if (!read_members(d.text, d.open + 1, d.close, d.commas, d.piece_bytes, block, d.looked_at)) return false;
        req.blocks().push_back(std::move(block));
        return true;
    }
    std::vector<json::Node>& nodes = req.doc().nodes();
    const std::size_t at = kept ? static_cast<std::size_t>(data.node() - nodes.data()) : 0;
    sc.seek(d.open);
    sc.without_positions();
    TreeBuilder builder(sc, req.doc(), true);
    if (!builder.parse_value() || sc.index() != d.close + 1) return false;
    d.looked_at += d.close + 1 - d.open;
    const std::size_t object = builder.finish();
    if (kept) nodes[at] = nodes[object];
    return true;
}

// The pool's reading of a text: the root on one thread, its first "data"
// object by the structural scan and, in a build, on the pool.
bool read_pooled(std::string_view text, const ReadPlan& plan, Request& req, std::size_t& looked_at) {
    Scanner sc(text);
    TreeBuilder builder(sc, req.doc(), true);
    DataObject data{text, plan.scan_piece, looked_at, false, 0, 0, {}};
    builder.set_root_member_hook("data", find_data_object, &data);
    const bool parsed = builder.parse_value();
    looked_at += sc.index();
    if (!parsed) return false;
    const std::size_t root = builder.finish();
    if (sc.skip_ws() >= 0) return false;
    req.doc().set_root(root);
    return !data.found || read_data_object(data, req);
}

}  // namespace

namespace detail {

bool split_object_members(std::string_view text, std::size_t piece_bytes, std::vector<std::size_t>& commas,
                          std::size_t& close) {
    std::size_t looked_at = 0;
    return scan_object(text, piece_bytes, commas, close, looked_at);
}

}  // namespace detail

const DataBlock* Request::block(const json::Value& v) const {
    if (!v.valid() || !v.is_object() || v.size() != 0) return nullptr;
    const uint64_t i = ~uint64_t{0} - v.node()->first;
    return i < blocks_.size() ? &blocks_[static_cast<std::size_t>(i)] : nullptr;
}

zorvik::Result<Request, json::Error> read_request(std::string_view text, const ReadPlan& plan) {
    std::size_t looked_at = 0;
    if (plan.parallel && text.size() >= plan.parallel_from) {
        Request req;
        if (read_pooled(text, plan, req, looked_at)) {
            req.looked_at() = looked_at;
            return req;
        }
        // Anything unexpected: the whole text once more, on one thread, for
        // the error it gives there.
    }
    auto doc = json::parse(text);
    if (!doc) return zorvik::make_err(std::move(doc).error());
    Request req;
    req.doc() = std::move(doc).value();
    req.looked_at() = looked_at + text.size();
    return req;
}

}  // namespace revevo
