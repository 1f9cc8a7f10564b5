/*
 * Turns JSON into a RevevoSpec by two routes and checks the meaning of a finished spec. One route
 * scans text directly, so that an error can be given a place in it; the other walks a Value that
 * is already parsed, by way of the kSpec table. They meet in read_feature_body, which reads a
 * feature's members once its kind is known. Readers return false with the error set and may leave
 * their output half filled, so a spec is handed out only on success. Reading checks form alone:
 * validate_spec must run afterwards to refuse empty lists, duplicates and indicators that cannot
 * be built.
 */
#include "revevo/spec_read.h"

#include <unordered_set>

#include "revevo/de.h"
#include "revevo/json_scan.h"
#include "zorvik/factory.h"

namespace revevo {
namespace {

using json::Value;
using json::detail::Code;
using json::detail::Number;

// These words decide what is accepted, while ZV_FEATURE_KINDS is what the error for an unknown
// kind lists, so the two must stay the same.
constexpr std::string_view kFeatureKinds[] = {"indicator", "price"};
#define ZV_FEATURE_KINDS {"indicator", "price"}
// In this list and the two below, the order is part of the meaning: a word's index is cast
// straight to the enum. "low" is at index 2, which is PriceField::Low.
#define ZV_PRICE_FIELDS {"open", "high", "low", "close", "volume"}
#define ZV_NORMALIZATIONS {"z_score", "min_max"}
#define ZV_METRICS {"cosine", "euclid"}

constexpr std::string_view kSpecSeq = "struct RevevoSpec with 6 elements";

// Shared by both routes, so a kind is spelt the same in text and in a parsed value. On failure
// kind keeps its old value.
bool kind_from_name(std::string_view name, Feature::Kind& kind, std::string& err) {
    if (name == kFeatureKinds[0]) {
        kind = Feature::Kind::Indicator;
    } else if (name == kFeatureKinds[1]) {
        kind = Feature::Kind::Price;
    } else {
        err = de::unknown_variant(name, ZV_FEATURE_KINDS);
        return false;
    }
    return true;
}

bool optional_string(const Value& v, std::optional<std::string>& out, std::string& err) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // Read into a local first, so that a value of the wrong type leaves out as it was.
    std::string s;
    if (!de::read_string(v, s, err)) return false;
    out = std::move(s);
    return true;
}

bool price_field(const Value& v, Feature& f, std::string& err) {
    size_t idx = 0;
    if (!de::read_unit_enum(v, ZV_PRICE_FIELDS, true, idx, err)) return false;
    f.price_field = static_cast<PriceField>(idx);
    return true;
}

bool params_list(const Value& v, Feature& f, std::string& err) { return de::read_list(v, f.params, err, de::read_f64); }

// The variant's fields out of the buffered feature: an object (the "kind"
// member skipped) or the elements of an array from `from` on.
bool read_feature_body(Feature::Kind kind, const Value& c, size_t from, Feature& out, std::string& err) {
    // Set before any member is read, because "field" means two things: a required price word for a
    // price feature, an optional output name for an indicator.
    out.kind = kind;
    const bool indicator = kind == Feature::Kind::Indicator;
    if (c.is_object()) {
        bool seen_name = false;
        bool seen_params = false;
        bool seen_field = false;
        for (size_t m = 0; m < c.size(); ++m) {
            const std::string_view key = c.key_at(m);
            const Value v = c.value_at(m);
            bool* seen = nullptr;
            if (key == "field") {
                seen = &seen_field;
            } else if (indicator && key == "name") {
                seen = &seen_name;
            } else if (indicator && key == "params") {
                seen = &seen_params;
            } else {
                // Passed over without an error, even when repeated: unknown members, "kind", which
                // the callers have dealt with, and for a price feature "name" and "params" as
                // well.
                continue;
            }
            if (*seen) {
                err = de::duplicate_field(key);
                return false;
            }
            *seen = true;
            bool ok;
            // A price feature gets here only with "field", as its other members were skipped
            // above.
            if (!indicator) {
                ok = price_field(v, out, err);
            } else if (seen == &seen_name) {
                ok = de::read_string(v, out.name, err);
            } else if (seen == &seen_params) {
                ok = params_list(v, out, err);
            } else {
                ok = optional_string(v, out.field, err);
            }
            if (!ok) return false;
        }
        // Only the name is required of an indicator. Without "params" the list stays empty, and
        // without "field" no output is named.
        if (indicator && !seen_name) {
            err = de::missing_field("name");
            return false;
        }
        if (!indicator && !seen_field) {
            err = de::missing_field("field");
            return false;
        }
        return true;
    }
    // The caller must have made sure that the array holds at least `from` elements, or this would
    // wrap. For ["indicator", "Sma", [14]] read from 1, count is 2: the name and the parameters
    // are read and the output field stays unset.
    const size_t count = c.size() - from;
    if (!indicator) {
        if (count < 1) {
            err = de::invalid_length(0, "struct variant Feature::Price with 1 element");
            return false;
        }
        if (!price_field(c[from], out, err)) return false;
        // Checked after the element is read, so a bad price word is reported ahead of a wrong
        // length.
        if (count > 1) {
            err = de::invalid_length(count, "1 element in sequence");
            return false;
        }
        return true;
    }
    if (count < 1) {
        err = de::invalid_length(0, "struct variant Feature::Indicator with 3 elements");
        return false;
    }
    if (!de::read_string(c[from], out.name, err)) return false;
    if (count >= 2 && !params_list(c[from + 1], out, err)) return false;
    if (count >= 3 && !optional_string(c[from + 2], out.field, err)) return false;
    // As above, a bad value among the first three elements is the error told, and the length only
    // when those are good.
    if (count > 3) {
        err = de::invalid_length(count, "3 elements in sequence");
        return false;
    }
    return true;
}

// ------------------------------------------------------------ value reader

bool kind_from_value(const Value& v, Feature::Kind& kind, std::string& err) {
    if (!v.is_string()) {
        err = de::invalid_type(de::unexpected(v), "variant identifier");
        return false;
    }
    return kind_from_name(v.str(), kind, err);
}

bool feature_from_value(const Value& v, Feature& out, std::string& err) {
    Feature::Kind kind = Feature::Kind::Price;
    if (v.is_object()) {
        bool have_tag = false;
        // The whole object is searched for the tag before any other member is read, since "kind"
        // may stand last and decides how the others are understood. Going through to the end also
        // finds a second "kind".
        for (size_t m = 0; m < v.size(); ++m) {
            if (v.key_at(m) != "kind") continue;
            if (have_tag) {
                err = de::duplicate_field("kind");
                return false;
            }
            have_tag = true;
            if (!kind_from_value(v.value_at(m), kind, err)) return false;
        }
        if (!have_tag) {
            err = de::missing_field("kind");
            return false;
        }
        return read_feature_body(kind, v, 0, out, err);
    }
    if (v.is_array()) {
        if (v.size() == 0) {
            err = de::missing_field("kind");
            return false;
        }
        if (!kind_from_value(v[0], kind, err)) return false;
        // Element 0 was the kind, so the variant's own fields start at 1.
        return read_feature_body(kind, v, 1, out, err);
    }
    err = de::invalid_type(de::unexpected(v), "internally tagged enum Feature");
    return false;
}

template <class E>
bool enum_field(const Value& v, E& out, std::initializer_list<std::string_view> names, std::string& err) {
    size_t idx = 0;
    if (!de::read_unit_enum(v, names, false, idx, err)) return false;
    // Relies on names being listed in the order of E's values: "euclid" is index 1 in ZV_METRICS
    // and so becomes Metric::Euclid. On failure out is untouched.
    out = static_cast<E>(idx);
    return true;
}

// The order of the entries is shared with TextReader: read_field switches on the index, spec_map
// keeps one bit for each and takes the first two as required, and spec_seq reads array elements in
// this order. Moving or adding an entry means changing those too.
constexpr de::Record<RevevoSpec, 6> kSpec{
    "struct RevevoSpec",
    kSpecSeq,
    {{{"features", true,
       [](const Value& v, RevevoSpec& s, std::string& e) { return de::read_list(v, s.features, e, feature_from_value); }},
      {"symbols", true,
       [](const Value& v, RevevoSpec& s, std::string& e) { return de::read_list(v, s.symbols, e, de::read_string); }},
      {"normalize", false,
       [](const Value& v, RevevoSpec& s, std::string& e) { return enum_field(v, s.normalize, ZV_NORMALIZATIONS, e); }},
      {"metric", false,
       [](const Value& v, RevevoSpec& s, std::string& e) { return enum_field(v, s.metric, ZV_METRICS, e); }},
      {"seed", false, [](const Value& v, RevevoSpec& s, std::string& e) { return de::read_u64(v, s.seed, e); }},
      {"timeframe", false,
       [](const Value& v, RevevoSpec& s, std::string& e) { return optional_string(v, s.timeframe, e); }}}}};

// ------------------------------------------------------------- text reader

// Reads the configuration while scanning its text, in document order, as a streaming
// deserializer does: errors of a value are placed where that value ends;
// errors of a whole record where its closing bracket was looked at.
class TextReader {
public:
    explicit TextReader(std::string_view text) : sc_(text), tb_(sc_, doc_, false) {}

    // An error from inside the brackets may still lack a position, which place() supplies before
    // returning. Once the value is read, only white space may follow, so a second value after the
    // first is refused as trailing characters.
    bool read(RevevoSpec& s) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        bool ok;
        if (c == '[' || c == '{') {
            ok = container(c, [&] { return c == '[' ? spec_seq(s) : spec_map(s); });
        } else {
            ok = peek_invalid_type("struct RevevoSpec");
        }
        if (!ok) return place();
        if (sc_.skip_ws() >= 0) return sc_.fail_peek(Code::TrailingCharacters);
        return true;
    }

    // Meaningful only after read() has returned false.
    std::string error_text() { return sc_.error().text(); }

private:
    // An error without position (placed later by the enclosing value).
    bool typed(std::string msg) {
        sc_.error() = json::Error{std::move(msg), 0, 0};
        return false;
    }
    // Returns false so that a failing caller can return it directly.
    bool place() {
        sc_.place(sc_.error());
        return false;
    }

    // The brackets of a sequence or map around `body`, with the depth limit;
    // after a failed body the closing bracket is still looked at (moving the
    // position) but the body's error is kept.
    template <class F>
    bool container(int open, F body) {
        // `open` is the bracket the caller has peeked at but not consumed; it is eaten only once
        // the depth limit allows another level.
        if (open < 0) return sc_.fail_peek(Code::EofValue);
        if (!sc_.enter()) return false;
        sc_.eat();
        bool ok = body();
        if (ok) {
            ok = open == '[' ? end_seq() : end_map();
        } else {
            // The body's error is taken out first because looking for the closing bracket may
            // store one of its own, which is then overwritten. The result of that look is dropped
            // on purpose, as the read has failed already.
            json::Error e = sc_.take_error();
            open == '[' ? end_seq() : end_map();
            sc_.error() = std::move(e);
        }
        // Reached after good and failed bodies alike, so each successful enter() here has its
        // leave().
        sc_.leave();
        return ok;
    }

    bool end_seq() {
        const int c = sc_.skip_ws();
        if (c == ']') {
            sc_.eat();
            return true;
        }
        // A comma is met here when the body stopped before the list did, as spec_seq does after
        // its six fields. If ']' follows, it is a trailing comma; a seventh element counts as
        // trailing characters.
        if (c == ',') {
            sc_.eat();
            return sc_.fail_peek(sc_.skip_ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
        }
        return sc_.fail_peek(c < 0 ? Code::EofList : Code::TrailingCharacters);
    }

    // After a good body the next byte is '}', because next_key stops in front of it. The other
    // branches are met only after a failed body, and container then puts that body's error back
    // over theirs.
    bool end_map() {
        const int c = sc_.skip_ws();
        if (c == '}') {
            sc_.eat();
            return true;
        }
        if (c == ',') return sc_.fail_peek(Code::TrailingComma);
        return sc_.fail_peek(c < 0 ? Code::EofObject : Code::TrailingCharacters);
    }

    // Steps to the next element and leaves the cursor on its first byte. `first` must start true
    // and be kept between calls, as it tells whether a comma is due. When the list ends, has is
    // false and the ']' stays unread for end_seq.
    bool next_element(bool& first, bool& has) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofList);
        has = c != ']';
        if (!has) return true;
        if (first) {
            first = false;
            return true;
        }
        if (c != ',') return sc_.fail_peek(Code::ExpectedListCommaOrEnd);
        sc_.eat();
        const int d = sc_.skip_ws();
        // For "[1,]" the second call eats the comma and finds the bracket here, so the comma is
        // blamed and not a missing value.
        if (d == ']') return sc_.fail_peek(Code::TrailingComma);
        if (d < 0) return sc_.fail_peek(Code::EofValue);
        return true;
    }

    // The counterpart of next_element for maps: it reads the key too, but leaves the colon to
    // colon() and a closing '}' to end_map.
    bool next_key(bool& first, bool& has, std::string_view& key, bool& copied) {
        int c = sc_.skip_ws();
        has = c != '}';
        if (!has) return true;
        // A comma before the first key does not pass here. It takes the next branch and falls
        // through to the last line, where it is refused as a key that is not a string.
        if (c == ',' && !first) {
            sc_.eat();
            c = sc_.skip_ws();
        } else if (c >= 0) {
            if (!first) return sc_.fail_peek(Code::ExpectedObjectCommaOrEnd);
            first = false;
        } else {
            return sc_.fail_peek(Code::EofObject);
        }
        if (c == '"') {
            sc_.eat();
            return sc_.parse_str(key, copied);
        }
        if (c == '}') return sc_.fail_peek(Code::TrailingComma);
        return sc_.fail_peek(c < 0 ? Code::EofValue : Code::KeyMustBeAString);
    }

    bool colon() {
        const int c = sc_.skip_ws();
        if (c != ':') return sc_.fail_peek(c < 0 ? Code::EofObject : Code::ExpectedColon);
        sc_.eat();
        return true;
    }

    static std::string describe(const Number& n) {
        switch (n.type) {
            case json::Type::U64: return de::unexpected_u64(n.u);
            case json::Type::I64: return de::unexpected_i64(n.i);
            default: return de::unexpected_f64(n.d);
        }
    }

    // The value at the cursor is of the wrong type: scan it (scalars only)
    // and report it placed after what was scanned.
    bool peek_invalid_type(std::string_view expected) {
        // Callers have skipped white space and ruled out the end of the text. The result is false
        // on every path: a malformed scalar, such as "nul", reports its own syntax error in place
        // of the wrong type.
        std::string what;
        const int c = sc_.peek();
        switch (c) {
            case 'n':
                sc_.eat();
                if (!sc_.parse_ident("ull")) return false;
                what = "null";
                break;
            case 't':
            case 'f':
                sc_.eat();
                if (!sc_.parse_ident(c == 't' ? "rue" : "alse")) return false;
                what = c == 't' ? "boolean `true`" : "boolean `false`";
                break;
            case '"': {
                sc_.eat();
                std::string_view s;
                bool copied;
                if (!sc_.parse_str(s, copied)) return false;
                what = de::unexpected_str(s);
                break;
            }
            // Lists and maps are named by their bracket alone and not scanned, so their contents
            // cannot raise another error first.
            case '[': what = "sequence"; break;
            case '{': what = "map"; break;
            default: {
                // parse_number takes the sign as an argument, so a minus is eaten here before the
                // digits are read.
                const bool positive = c != '-';
                if (!positive) {
                    sc_.eat();
                } else if (c < '0' || c > '9') {
                    return sc_.fail_peek(Code::ExpectedValue);
                }
                Number n;
                if (!sc_.parse_number(positive, n)) return false;
                what = describe(n);
            }
        }
        return sc_.fail_here(de::invalid_type(what, expected));
    }

    bool read_string(std::string& out) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        if (c != '"') return peek_invalid_type("a string");
        sc_.eat();
        std::string_view s;
        bool copied;
        if (!sc_.parse_str(s, copied)) return false;
        out.assign(s);
        return true;
    }

    // A variant name given as a string (the enum's identifier).
    template <class Match>
    bool read_identifier(Match match) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        if (c != '"') return peek_invalid_type("variant identifier");
        sc_.eat();
        std::string_view s;
        bool copied;
        if (!sc_.parse_str(s, copied)) return false;
        std::string err;
        // Failing right after the string was scanned places an unknown name where that string
        // ends, not at the end of the record around it.
        if (!match(s, err)) return sc_.fail_here(std::move(err));
        return true;
    }

    template <class F>
    bool sequence(F element) {
        const int c = sc_.skip_ws();
        if (c != '[') {
            if (c < 0) return sc_.fail_peek(Code::EofValue);
            return peek_invalid_type("a sequence");
        }
        // The element callback finds the cursor at the start of its value and must consume all of
        // it, since next_element then expects a comma or the closing bracket.
        bool ok = container(c, [&] {
            bool first = true;
            for (;;) {
                bool has;
                if (!next_element(first, has)) return false;
                if (!has) return true;
                if (!element()) return false;
            }
        });
        // Gives a position to an error that an element left without one, such as a missing member
        // found by read_feature after its own bracket was closed. By now container has also looked
        // for the end of the list, so the position comes after that look.
        return ok || place();
    }

    // "normalize" / "metric": a variant name, or a one-member map whose
    // value is null.
    template <class E>
    bool read_unit_enum(E& out, std::initializer_list<std::string_view> names) {
        auto match = [&](std::string_view s, std::string& err) {
            size_t idx = 0;
            for (std::string_view n : names) {
                if (n == s) {
                    out = static_cast<E>(idx);
                    return true;
                }
                ++idx;
            }
            err = de::unknown_variant(s, names);
            return false;
        };
        // Two spellings are taken: "cosine" and {"cosine": null}. A number, list or literal is
        // refused as a syntax error, not as a wrong type.
        int c = sc_.skip_ws();
        if (c == '"') return read_identifier(match);
        if (c != '{') return sc_.fail_peek(c < 0 ? Code::EofValue : Code::ExpectedValue);
        if (!sc_.enter()) return false;
        sc_.eat();
        if (!read_identifier(match) || !colon()) return false;
        c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        if (c != 'n') return peek_invalid_type("unit");
        sc_.eat();
        if (!sc_.parse_ident("ull")) return false;
        sc_.leave();
        c = sc_.skip_ws();
        // The map form holds exactly one member, so a comma after the null is refused here.
        if (c != '}') return sc_.fail(c < 0 ? Code::EofObject : Code::ExpectedValue);
        sc_.eat();
        return true;
    }

    bool read_seed(uint64_t& out) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        const bool positive = c != '-';
        if (positive && (c < '0' || c > '9')) return peek_invalid_type("u64");
        if (!positive) sc_.eat();
        Number n;
        if (!sc_.parse_number(positive, n)) return false;
        // Only an unsigned integer is taken, without conversion. An integer typed I64 has the
        // right type but a bad value, while 1.5 is of the wrong type altogether, hence the two
        // messages.
        if (n.type == json::Type::U64) {
            out = n.u;
            return true;
        }
        if (n.type == json::Type::I64) return sc_.fail_here(de::invalid_value(describe(n), "u64"));
        return sc_.fail_here(de::invalid_type(describe(n), "u64"));
    }

    bool read_timeframe(std::optional<std::string>& out) {
        // No other JSON value starts with 'n', so one byte settles it. Everything else, the end of
        // the text included, is left to read_string to accept or report.
        if (sc_.skip_ws() == 'n') {
            sc_.eat();
            if (!sc_.parse_ident("ull")) return false;
            out.reset();
            return true;
        }
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
    }

    // A feature: its kind is read as soon as it is met; its other members
    // are buffered and read once the feature's closing bracket was seen.
    bool read_feature(Feature& out) {
        const int c = sc_.skip_ws();
        if (c < 0) return sc_.fail_peek(Code::EofValue);
        if (c != '[' && c != '{') return peek_invalid_type("internally tagged enum Feature");
        Feature::Kind kind = Feature::Kind::Price;
        size_t content = 0;
        // One node buffer serves all features in turn. Clearing it ends the life of the previous
        // feature's tree, whose members read_feature_body has by then moved into that feature.
        doc_.nodes().clear();
        const bool ok = container(c, [&] { return c == '[' ? tagged_seq(kind, content) : tagged_map(kind, content); });
        if (!ok) return place();
        std::string err;
        // Built only when buffering is over, since adding nodes could move the storage these
        // pointers refer to. content is the root's index, as finish() returned it.
        const Value v(doc_.nodes().data(), doc_.nodes().data() + content);
        // Read from 0 for a list as well, because tagged_seq never buffers the kind. An error here
        // has no position yet; the sequence around this feature places it.
        if (!read_feature_body(kind, v, 0, out, err)) return typed(std::move(err));
        return true;
    }

    bool kind_identifier(Feature::Kind& kind) {
        return read_identifier([&](std::string_view s, std::string& err) { return kind_from_name(s, kind, err); });
    }

    bool tagged_map(Feature::Kind& kind, size_t& content) {
        bool first = true;
        bool have_tag = false;
        // The tree holds every member but "kind", in the order met. Members before the tag cannot
        // be understood yet, so all are kept until the kind is known for certain.
        tb_.open(true);
        for (;;) {
            bool has;
            std::string_view key;
            bool copied = false;
            if (!next_key(first, has, key, copied)) return false;
            if (!has) break;
            if (key == "kind") {
                // A repeated tag is refused at its key, before the second value is read.
                if (have_tag) return typed(de::duplicate_field("kind"));
                have_tag = true;
                if (!colon() || !kind_identifier(kind)) return false;
            } else {
                tb_.push_key(key, copied);
                if (!colon() || !tb_.parse_value()) return false;
            }
        }
        if (!have_tag) return typed(de::missing_field("kind"));
        tb_.close();
        content = tb_.finish();
        return true;
    }

    bool tagged_seq(Feature::Kind& kind, size_t& content) {
        bool first = true;
        bool has;
        // The kind must be the first element, unlike in a map, and an empty list counts as a
        // missing "kind".
        if (!next_element(first, has)) return false;
        if (!has) return typed(de::missing_field("kind"));
        if (!kind_identifier(kind)) return false;
        // Opened after the kind, so element 0 of the tree is the variant's first field. `first`
        // stays false from the call above, which makes the loop demand a comma after the kind.
        tb_.open(false);
        for (;;) {
            if (!next_element(first, has)) return false;
            if (!has) break;
            if (!tb_.parse_value()) return false;
        }
        tb_.close();
        content = tb_.finish();
        return true;
    }

    bool read_features(std::vector<Feature>& out) {
        return sequence([&] {
            // The element is added first and filled in place. A failure leaves it half read in the
            // list, which does no harm because read_spec_text then drops the whole spec.
            out.emplace_back();
            return read_feature(out.back());
        });
    }

    bool read_symbols(std::vector<std::string>& out) {
        return sequence([&] {
            out.emplace_back();
            return read_string(out.back());
        });
    }

    // f is an index into kSpec.fields; the default case is the last one, "timeframe".
    bool read_field(size_t f, RevevoSpec& s) {
        switch (f) {
            case 0: return read_features(s.features);
            case 1: return read_symbols(s.symbols);
            case 2: return read_unit_enum(s.normalize, ZV_NORMALIZATIONS);
            case 3: return read_unit_enum(s.metric, ZV_METRICS);
            case 4: return read_seed(s.seed);
            default: return read_timeframe(s.timeframe);
        }
    }

    bool spec_map(RevevoSpec& s) {
        bool first = true;
        uint32_t seen = 0;
        for (;;) {
            bool has;
            std::string_view key;
            bool copied;
            if (!next_key(first, has, key, copied)) return false;
            if (!has) break;
            size_t f = 0;
            while (f < kSpec.fields.size() && kSpec.fields[f].key != key) ++f;
            if (f == kSpec.fields.size()) {
                // The value of an unknown member is still scanned, so broken JSON inside it is an
                // error, and repeats of an unknown key are allowed.
                if (!colon() || !sc_.ignore_value()) return false;
                continue;
            }
            // One bit stands for each field: "seed" is index 4, so its bit is 16. The check comes
            // before the value is read, so a second "features" cannot append to the first.
            if (seen & (1u << f)) return typed(de::duplicate_field(kSpec.fields[f].key));
            seen |= 1u << f;
            if (!colon() || !read_field(f, s)) return false;
        }
        // Only "features" and "symbols" are required. Any other field left out keeps the default
        // of RevevoSpec, such as 24301 for the seed.
        for (size_t f = 0; f < 2; ++f) {
            if (!(seen & (1u << f))) return typed(de::missing_field(kSpec.fields[f].key));
        }
        return true;
    }

    bool spec_seq(RevevoSpec& s) {
        bool first = true;
        for (size_t f = 0; f < kSpec.fields.size(); ++f) {
            bool has;
            if (!next_element(first, has)) return false;
            // A list may stop early once the two required fields are there: [features, symbols]
            // ends at f = 2 and keeps the defaults, while [features] ends at f = 1 and is refused
            // with length 1.
            if (!has) return f < 2 ? typed(de::invalid_length(f, kSpecSeq)) : true;
            if (!read_field(f, s)) return false;
        }
        // Does not look past the sixth element; end_seq, called by container, refuses whatever
        // follows it.
        return true;
    }

    // The order of these members matters: tb_ is constructed from sc_ and doc_, and members are
    // initialized in the order they are declared.
    json::detail::Scanner sc_;
    json::Document doc_;
    json::detail::TreeBuilder tb_;
};

}  // namespace

zorvik::Result<RevevoSpec, std::string> read_spec_text(std::string_view text) {
    TextReader reader(text);
    RevevoSpec spec;
    if (!reader.read(spec)) return zorvik::make_err(reader.error_text());
    return spec;
}

zorvik::Result<RevevoSpec, std::string> read_spec_value(const json::Value& v) {
    RevevoSpec spec;
    std::string err;
    if (!de::read_record(v, kSpec, spec, err)) return zorvik::make_err(std::move(err));
    return spec;
}

// Returns the first problem found, or nullopt for a spec that can be used. load_snapshot runs it
// too, on the configuration it decodes, before making an engine. An output field is not checked
// against its type here; unknown_output does that.
std::optional<RevevoError> validate_spec(const RevevoSpec& spec) {
    if (spec.features.empty()) return RevevoError::bad_spec("features must not be empty");
    if (spec.symbols.empty()) return RevevoError::bad_spec("symbols must not be empty");
    std::unordered_set<std::string> keys;
    for (const Feature& f : spec.features) {
        std::string key = feature_key(f);
        // Compared by full key, so Sma(14) twice is refused while two outputs of one indicator
        // with equal parameters may stand side by side. This comes before the build, so a repeated
        // feature is reported as a duplicate whenever its first copy was accepted.
        if (!keys.insert(key).second) return RevevoError::bad_spec("duplicate feature: " + key);
        if (f.is_price()) continue;
        // Built only to learn whether the name and parameters are accepted, then dropped. Refused
        // parameters are therefore reported through unknown_indicator as well, with the builder's
        // own text after the name.
        auto built = zorvik::build_indicator(f.name, f.params);
        if (!built) return RevevoError::unknown_indicator(f.name + ": " + built.error().text());
    }
    // Views are enough, as the strings belong to spec, which outlives the set. Names are compared
    // byte for byte, so two that differ only in case are two symbols.
    std::unordered_set<std::string_view> symbols;
    for (const std::string& s : spec.symbols) {
        if (!symbols.insert(s).second) return RevevoError::bad_spec("duplicate symbol: " + s);
    }
    return std::nullopt;
}

}  // namespace revevo
