// Typed reading out of parsed JSON values: the standard messages of refused
// values, the descriptions of unexpected values, and table-driven readers for
// records (object by key, array by position).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/json.h"

namespace revevo::de {

// Descriptions of an unexpected value: "null", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected(const json::Value& v);
std::string unexpected_str(std::string_view s);
std::string unexpected_u64(uint64_t v);
std::string unexpected_i64(int64_t v);
std::string unexpected_f64(double v);
// A string in debug-quoted form: "a\"b", "\u{1f}", "\n".
std::string debug_quote(std::string_view s);

std::string invalid_type(std::string_view unexp, std::string_view expected);
std::string invalid_value(std::string_view unexp, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);

inline constexpr std::string_view kFewerInArray = "fewer elements in array";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";

// Scalar readers: true on success, else the message in `err`.
bool read_f64(const json::Value& v, double& out, std::string& err);
bool read_i64(const json::Value& v, int64_t& out, std::string& err);
bool read_u64(const json::Value& v, uint64_t& out, std::string& err);
bool read_bool(const json::Value& v, bool& out, std::string& err);
bool read_string(const json::Value& v, std::string& out, std::string& err);

// A unit-variant enum as a parsed value: the name as a string, or a map with
// exactly one key naming the variant whose value is null (or, with
// `empty_map_unit`, an empty map). `out` is the variant's index.
bool read_unit_enum(const json::Value& v, std::initializer_list<std::string_view> variants, bool empty_map_unit,
                    size_t& out, std::string& err);

// A list: an array whose elements `read` accepts, else "a sequence".
template <class T, class F>
bool read_list(const json::Value& v, std::vector<T>& out, std::string& err, F read) {
    if (!v.is_array()) {
        err = invalid_type(unexpected(v), "a sequence");
        return false;
    }
    const size_t n = v.size();
    out.clear();
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (!read(v[i], out[i], err)) return false;
    }
    return true;
}

// One field of a record: its key, whether it is required, and its reader
// (which stores the value into the record). Fields without a reader call
// keep their default.
template <class T>
struct Field {
    std::string_view key;
    bool required;
    bool (*read)(const json::Value&, T&, std::string&);
};

template <class T, size_t N>
struct Record {
    std::string_view type_name;  // "struct Candle"
    std::string_view seq_name;   // "struct Candle with 6 elements"
    std::array<Field<T>, N> fields;
};

inline bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Reads a record from an object (keys in the value's member order, unknown
// keys skipped, a repeated key refused, then the first missing required field
// in declared order) or from an array (by position; trailing defaulted fields
// may be left out; a longer array is refused).
template <class T, size_t N>
bool read_record(const json::Value& v, const Record<T, N>& rec, T& out, std::string& err) {
    static_assert(N <= 32);
    if (v.is_object()) {
        uint32_t seen = 0;
        const size_t members = v.size();
        for (size_t m = 0; m < members; ++m) {
            const std::string_view key = v.key_at(m);
            for (size_t f = 0; f < N; ++f) {
                if (!same_key(rec.fields[f].key, key)) continue;
                if (seen & (uint32_t{1} << f)) {
                    err = duplicate_field(key);
                    return false;
                }
                seen |= uint32_t{1} << f;
                if (!rec.fields[f].read(v.value_at(m), out, err)) return false;
                break;
            }
        }
        for (size_t f = 0; f < N; ++f) {
            if (rec.fields[f].required && !(seen & (uint32_t{1} << f))) {
                err = missing_field(rec.fields[f].key);
                return false;
            }
        }
        return true;
    }
    if (v.is_array()) {
        const size_t n = v.size();
        for (size_t f = 0; f < N; ++f) {
            if (f < n) {
                if (!rec.fields[f].read(v[f], out, err)) return false;
            } else if (rec.fields[f].required) {
                err = invalid_length(f, rec.seq_name);
                return false;
            }
        }
        if (n > N) {
            err = invalid_length(n, kFewerInArray);
            return false;
        }
        return true;
    }
    err = invalid_type(unexpected(v), rec.type_name);
    return false;
}

}  // namespace revevo::de
