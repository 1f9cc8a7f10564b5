/*
 * Reads single JSON values into C++ types and words the message when a value is refused. A reader
 * looks at the value's parsed type, then either stores the result in out and returns true, or
 * leaves out as it was, puts one message in err and returns false. The messages are put together
 * from two halves: unexpected describes what was found, with strings passed through debug_quote,
 * and the caller names what was expected. The functions share no mutable state, so they may be
 * called in any order.
 */
#include "revevo/de.h"

#include <algorithm>
#include <cstdint>

#include "zorvik/numfmt.h"

namespace revevo::de {
namespace {

// A run of code points, both ends included.
struct CodeRange {
    uint32_t lo;
    uint32_t hi;
};

// The search below needs these ranges in ascending order and without overlap.
constexpr CodeRange kEscaped[] = {
#include "revevo/debug_escape_table.inc"
};

// Finds the first range that starts above cp; the one before it is then the only range that can
// hold cp. With ranges 10-20 and 30-40, say, 25 lands on the second, steps back to the first and
// fails 25 <= 20.
bool needs_unicode_escape(uint32_t cp) {
    const CodeRange* end = std::end(kEscaped);
    const CodeRange* r =
        std::upper_bound(std::begin(kEscaped), end, cp, [](uint32_t c, const CodeRange& x) { return c < x.lo; });
    // cp lies before the first range, and stepping back from here would leave the array.
    if (r == std::begin(kEscaped)) return false;
    --r;
    return cp <= r->hi;
}

// Decodes one UTF-8 sequence at s[i] (the text is valid UTF-8).
uint32_t decode_utf8(std::string_view s, size_t& i) {
    // Goes through unsigned char because a plain char may be signed, and a byte such as 0xC3 would
    // then widen with its upper bits set.
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
    uint32_t c = byte(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    // The lead byte tells the length: below 0xE0 two bytes, below 0xF0 three, otherwise four. Each
    // later byte adds its low six bits, so C3 A9 gives (3 << 6) | 0x29 = 0xE9. The size tests keep
    // every read inside the text.
    if (c < 0xE0 && i + 1 < s.size()) {
        uint32_t cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    if (c < 0xF0 && i + 2 < s.size()) {
        uint32_t cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return cp;
    }
    if (i + 3 < s.size()) {
        uint32_t cp =
            ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
        i += 4;
        return cp;
    }
    // Still moves on by one byte, so the loop in debug_quote comes to an end.
    i += 1;  // truncated sequence: not reachable for valid text
    return 0xFFFD;
}

void append_hex_escape(std::string& out, uint32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
    out.push_back('}');
}

}  // namespace

std::string debug_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        // Remembers where the character starts, since decode_utf8 moves i past it.
        const size_t at = i;
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than the quote and the backslash is copied without decoding. A
        // single quote takes this path and stays unescaped.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const uint32_t cp = decode_utf8(s, i);
        switch (cp) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                // An ASCII code that gets here is a control character without a short form, 0x7F
                // included, so it is escaped without asking the table.
                if (cp < 0x80 || needs_unicode_escape(cp)) {
                    append_hex_escape(out, cp);
                } else {
                    // Copies the original bytes of the character instead of encoding cp again.
                    out.append(s.data() + at, i - at);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string unexpected_str(std::string_view s) { return "string " + debug_quote(s); }
std::string unexpected_u64(uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string unexpected_i64(int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string unexpected_f64(double v) { return "floating point `" + zorvik::message_number(v) + "`"; }

// Scalars are shown with their value, while arrays and objects are named by kind alone, which
// keeps the message short however large they are.
std::string unexpected(const json::Value& v) {
    switch (v.type()) {
        case json::Type::Null: return "null";
        case json::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case json::Type::U64: return unexpected_u64(v.as_u64());
        case json::Type::I64: return unexpected_i64(v.as_i64());
        case json::Type::F64: return unexpected_f64(v.as_f64());
        case json::Type::String: return unexpected_str(v.str());
        case json::Type::Array: return "sequence";
        case json::Type::Object: return "map";
    }
    return "";
}

// Used where the kind of value is wrong; invalid_value is for a fitting kind with unusable
// content, such as an integer out of range.
std::string invalid_type(std::string_view unexp, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(unexp).append(", expected ").append(expected);
    return s;
}

std::string invalid_value(std::string_view unexp, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(unexp).append(", expected ").append(expected);
    return s;
}

std::string invalid_length(size_t n, std::string_view expected) {
    std::string s = "invalid length " + std::to_string(n) + ", expected ";
    s.append(expected);
    return s;
}

std::string missing_field(std::string_view field) {
    std::string s = "missing field `";
    s.append(field).push_back('`');
    return s;
}

std::string duplicate_field(std::string_view field) {
    std::string s = "duplicate field `";
    s.append(field).push_back('`');
    return s;
}

// The wording depends on the count: one variant gives "expected `a`", two are joined by "or", and
// three or more become "expected one of" with commas.
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
    std::string s = "unknown variant `";
    s.append(name).push_back('`');
    if (variants.size() == 0) return s + ", there are no variants";
    s += ", expected ";
    if (variants.size() == 2) {
        s.append("`").append(*variants.begin()).append("` or `").append(*(variants.begin() + 1)).append("`");
        return s;
    }
    if (variants.size() > 2) s += "one of ";
    bool first = true;
    for (std::string_view v : variants) {
        if (!first) s += ", ";
        first = false;
        s.append("`").append(v).append("`");
    }
    return s;
}

// Integers are accepted too, but above 2^53 not each one has its own double: 9007199254740993 is
// stored as 9007199254740992.
bool read_f64(const json::Value& v, double& out, std::string& err) {
    switch (v.type()) {
        case json::Type::F64: out = v.as_f64(); return true;
        case json::Type::U64: out = static_cast<double>(v.as_u64()); return true;
        case json::Type::I64: out = static_cast<double>(v.as_i64()); return true;
        default: err = invalid_type(unexpected(v), "f64"); return false;
    }
}

bool read_i64(const json::Value& v, int64_t& out, std::string& err) {
    switch (v.type()) {
        case json::Type::I64: out = v.as_i64(); return true;
        case json::Type::U64:
            // Compared as unsigned before the cast, so 9223372036854775807 passes and
            // 9223372036854775808 is refused as an invalid value. A floating point value is
            // refused even when it is whole.
            if (v.as_u64() <= static_cast<uint64_t>(INT64_MAX)) {
                out = static_cast<int64_t>(v.as_u64());
                return true;
            }
            err = invalid_value(unexpected(v), "i64");
            return false;
        default: err = invalid_type(unexpected(v), "i64"); return false;
    }
}

bool read_u64(const json::Value& v, uint64_t& out, std::string& err) {
    switch (v.type()) {
        case json::Type::U64: out = v.as_u64(); return true;
        // An I64 value is refused whatever its sign, so a non-negative number has to arrive as
        // U64.
        case json::Type::I64: err = invalid_value(unexpected(v), "u64"); return false;
        default: err = invalid_type(unexpected(v), "u64"); return false;
    }
}

bool read_bool(const json::Value& v, bool& out, std::string& err) {
    if (v.is_bool()) {
        out = v.as_bool();
        return true;
    }
    err = invalid_type(unexpected(v), "a boolean");
    return false;
}

bool read_string(const json::Value& v, std::string& out, std::string& err) {
    if (v.is_string()) {
        // Copies the text, so the result does not depend on how long the JSON value lives.
        out.assign(v.str());
        return true;
    }
    err = invalid_type(unexpected(v), "a string");
    return false;
}

bool read_unit_enum(const json::Value& v, std::initializer_list<std::string_view> variants, bool empty_map_unit,
                    size_t& out, std::string& err) {
    std::string_view name;
    // Stays invalid for the plain string form, which is how the payload test below knows there is
    // nothing to check.
    json::Value payload;
    if (v.is_string()) {
        name = v.str();
    } else if (v.is_object()) {
        if (v.size() != 1) {
            err = invalid_value("map", kSingleKeyMap);
            return false;
        }
        name = v.key_at(0);
        payload = v.value_at(0);
    } else {
        err = invalid_type(unexpected(v), "string or map");
        return false;
    }
    size_t idx = 0;
    for (std::string_view candidate : variants) {
        if (candidate == name) break;
        ++idx;
    }
    // The name is judged before the payload, so an unknown variant is reported even if its value
    // is wrong as well.
    if (idx == variants.size()) {
        err = unknown_variant(name, variants);
        return false;
    }
    // Null always counts as no payload, an empty map only when empty_map_unit is set. A map such
    // as {"a":5} with a known name is refused with "invalid type: integer `5`, expected unit".
    if (payload.valid() && !payload.is_null() && !(empty_map_unit && payload.is_object() && payload.size() == 0)) {
        err = invalid_type(unexpected(payload), "unit");
        return false;
    }
    out = idx;
    return true;
}

}  // namespace revevo::de
