#include "revevo/request_read.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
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

inline Block classify(const char* p) {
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
inline uint64_t escaped(uint64_t backslash, bool& carry) {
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
inline uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

inline int64_t count(uint64_t x) { return std::popcount(x); }

// One piece [begin, end) of the scanned text.
struct Piece {
    std::size_t begin;
    std::size_t end;
    // First pass: quotes (odd or even) and the nesting change, if the piece
    // starts outside a string and if it starts inside one.
    bool odd_quotes = false;
    int64_t delta_outside = 0;
    int64_t delta_inside = 0;
    // Second pass: the state at the start, then what was found.
    bool in_string = false;
    int64_t depth = 0;
    std::vector<std::size_t> commas;
    std::size_t close = 0;
    bool closed = false;
};

// Calls f(block, offset) for every 64-byte block of [begin, end) (the last
// padded with spaces) with the escape state carried across; the first byte
// is escaped when an odd run of backslashes ends right before `begin`.
template <class F>
void for_each_block(std::string_view text, std::size_t begin, std::size_t end, F f) {
    std::size_t run = 0;
    while (run < begin && text[begin - 1 - run] == '\\') ++run;
    bool carry = (run & 1) != 0;
    std::size_t at = begin;
    auto one = [&](const char* p) {
        Block b = classify(p);
        const uint64_t esc = escaped(b.backslash, carry);
        b.quote &= ~esc;
        return f(b, at);
    };
    for (; at + 64 <= end; at += 64) {
        if (!one(text.data() + at)) return;
    }
    if (at < end) {
        char tail[64];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, text.data() + at, end - at);
        one(tail);
    }
}

void first_pass(std::string_view text, Piece& piece) {
    bool inside = false;  // under the "starts outside a string" reading
    for_each_block(text, piece.begin, piece.end, [&](const Block& b, std::size_t) {
        const uint64_t in = prefix_xor(b.quote) ^ (inside ? ~uint64_t{0} : 0);
        // Under the other reading every byte is on the other side of a quote.
        piece.delta_outside += count(b.open & ~in) - count(b.close & ~in);
        piece.delta_inside += count(b.open & in) - count(b.close & in);
        inside = (in >> 63) != 0;
        return true;
    });
    // The two readings differ from the first byte on, so the count of quotes
    // is odd exactly when the state at the end is that at the start flipped.
    piece.odd_quotes = inside;
}

void second_pass(std::string_view text, Piece& piece) {
    bool inside = piece.in_string;
    int64_t depth = piece.depth;
    for_each_block(text, piece.begin, piece.end, [&](const Block& b, std::size_t at) {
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
    });
}

// ------------------------------------------------------------ member reading

struct MemberRead {
    std::string name;
    SymbolInput input;
    std::optional<std::string> error;  // not a symbol's input
    bool parsed = false;
};

// One member of the object from `begin` (just after the brace or a comma),
// which must end right before `end` (the next comma or the closing brace),
// read as the whole reading would at that point: the text's own nesting
// counter there leaves kDepthLimit - 2 levels (the root and the object).
void read_member(std::string_view text, std::size_t begin, std::size_t end, MemberRead& out) {
    Scanner sc(text, begin, json::kDepthLimit - 2);
    if (sc.skip_ws() != '"') return;
    sc.eat();
    std::string_view key;
    bool copied;
    if (!sc.parse_str(key, copied)) return;
    out.name.assign(key);
    if (sc.skip_ws() != ':') return;
    sc.eat();
    json::Document doc;
    doc.nodes().reserve((end - begin) / 8 + 4);
    TreeBuilder builder(sc, doc, true);
    if (!builder.parse_value()) return;
    doc.set_root(builder.finish());
    sc.skip_ws();
    if (sc.index() != end) return;
    out.parsed = true;
    auto input = read_symbol_input(doc.root());
    if (input) {
        out.input = std::move(input).value();
    } else {
        out.error = std::move(input).error();
    }
}

// Node of a "data" value read into a block: an empty object whose arena
// index (unused at size 0) counts down from the top.
constexpr uint64_t block_tag(std::size_t i) { return ~uint64_t{0} - i; }

struct HookContext {
    std::string_view text;
    const ReadPlan& plan;
    Request& request;
};

TreeBuilder::Hooked read_data_object(void* ctx, Scanner& sc, json::Node& out) {
    auto& c = *static_cast<HookContext*>(ctx);
    const std::size_t body = sc.index() + 1;
    std::vector<std::size_t> commas;
    std::size_t close = 0;
    if (!detail::split_object_members(c.text.substr(body), c.plan.scan_piece, commas, close))
        return TreeBuilder::Hooked::Failed;
    if (commas.empty()) {
        // One member or none: nothing to share out.
        return TreeBuilder::Hooked::Declined;
    }
    const std::size_t members = commas.size() + 1;
    std::vector<MemberRead> reads(members);
    std::atomic<bool> failed{false};
    parallel_for_each_index(members, [&](std::size_t m) {
        if (failed.load(std::memory_order_relaxed)) return;
        const std::size_t begin = body + (m == 0 ? 0 : commas[m - 1] + 1);
        const std::size_t end = body + (m + 1 < members ? commas[m] : close);
        read_member(c.text, begin, end, reads[m]);
        if (!reads[m].parsed) failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load()) return TreeBuilder::Hooked::Failed;

    // Name order, the last of equal names kept: the tree's object order.
    std::vector<uint32_t> order(members);
    for (std::size_t m = 0; m < members; ++m) order[m] = static_cast<uint32_t>(m);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return reads[a].name < reads[b].name; });
    DataBlock block;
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
    std::vector<DataBlock>& blocks = c.request.blocks();
    out.meta = static_cast<uint64_t>(json::Type::Object);
    out.first = block_tag(blocks.size());
    blocks.push_back(std::move(block));
    sc.seek(body + close + 1);
    return TreeBuilder::Hooked::Read;
}

}  // namespace

namespace detail {

bool split_object_members(std::string_view text, std::size_t piece_bytes, std::vector<std::size_t>& commas,
                          std::size_t& close) {
    const std::size_t n = text.size();
    const std::size_t most = std::max<std::size_t>(1, 4 * pool_threads());
    std::size_t pieces = std::clamp<std::size_t>(n / std::max<std::size_t>(piece_bytes, 64), 1, most);
    const std::size_t step = ((n + pieces - 1) / pieces + 63) / 64 * 64;
    pieces = step == 0 ? 1 : (n + step - 1) / step;
    std::vector<Piece> parts(std::max<std::size_t>(pieces, 1));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        parts[k].begin = std::min(n, k * step);
        parts[k].end = std::min(n, (k + 1) * step);
    }
    parallel_for_each_index(parts.size(), [&](std::size_t k) { first_pass(text, parts[k]); });
    bool inside = false;
    int64_t depth = 1;  // inside the object
    for (Piece& p : parts) {
        p.in_string = inside;
        p.depth = depth;
        depth += inside ? p.delta_inside : p.delta_outside;
        inside = inside != p.odd_quotes;
    }
    parallel_for_each_index(parts.size(), [&](std::size_t k) {
        if (parts[k].depth > 0) second_pass(text, parts[k]);
    });
    commas.clear();
    for (Piece& p : parts) {
        if (p.depth <= 0) return false;
        commas.insert(commas.end(), p.commas.begin(), p.commas.end());
        if (p.closed) {
            close = p.close;
            return true;
        }
    }
    return false;
}

}  // namespace detail

const DataBlock* Request::block(const json::Value& v) const {
    if (!v.valid() || !v.is_object() || v.size() != 0) return nullptr;
    const uint64_t i = ~uint64_t{0} - v.node()->first;
    return i < blocks_.size() ? &blocks_[static_cast<std::size_t>(i)] : nullptr;
}

zorvik::Result<Request, json::Error> read_request(std::string_view text, const ReadPlan& plan) {
    if (plan.parallel && text.size() >= plan.parallel_from && (plan.one_worker_too || pool_threads() > 1)) {
        Request req;
        Scanner sc(text);
        TreeBuilder builder(sc, req.doc(), true);
        HookContext ctx{text, plan, req};
        builder.set_root_member_hook("data", read_data_object, &ctx);
        if (builder.parse_value()) {
            const std::size_t root = builder.finish();
            if (sc.skip_ws() < 0) {
                req.doc().set_root(root);
                return req;
            }
        }
        // Anything unexpected: the whole text once more, on one thread, for
        // the error it gives there.
    }
    auto doc = json::parse(text);
    if (!doc) return zorvik::make_err(std::move(doc).error());
    Request req;
    req.doc() = std::move(doc).value();
    return req;
}

}  // namespace revevo
