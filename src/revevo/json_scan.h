// The one JSON scanner behind every reader: byte cursor, whitespace, strings,
// numbers, literals, skipping of ignored values, and the error texts and
// positions. The tree parser and the streaming configuration reader both drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/json.h"

namespace revevo::json::detail {

enum class Code : uint8_t {
    EofValue,
    EofList,
    EofObject,
    EofString,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacter,
    KeyMustBeAString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

const char* code_text(Code c);

struct Number {
    Type type = Type::U64;
    union {
        uint64_t u;
        int64_t i;
        double d;
    };
    Number() : u(0) {}
};

struct Position {
    size_t line;
    size_t column;
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : p_(text.data()), n_(text.size()) {}
    // Reading from byte `start` of the text with `depth` nesting levels left
    // (kDepthLimit minus the levels open there): a value inside the text reads
    // as it would in the middle of a whole reading, error positions included.
    Scanner(std::string_view text, size_t start, int depth) : p_(text.data()), n_(text.size()), i_(start), depth_(depth) {}

    size_t index() const { return i_; }
    void seek(size_t i) { i_ = i; }
    // Errors from here on carry their message alone: for a reader that drops
    // them (and would otherwise count the lines up to each).
    void without_positions() { positions_ = false; }
    size_t size() const { return n_; }
    int peek() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : -1; }
    void eat() { ++i_; }

    // Skips space, tab, LF and CR; returns the next byte or -1 at the end.
    int skip_ws() {
        while (i_ < n_) {
            unsigned char c = static_cast<unsigned char>(p_[i_]);
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
        return -1;
    }

    // Nesting counter (check before eating an opening bracket).
    bool enter() {
        if (--depth_ == 0) return fail_peek(Code::RecursionLimitExceeded);
        return true;
    }
    void leave() { ++depth_; }

    // Errors. fail_* record the error and return false.
    bool fail(Code c) { return set_error(code_text(c), i_); }
    bool fail_peek(Code c) { return set_error(code_text(c), i_ + 1 < n_ ? i_ + 1 : n_); }
    // A typed-reading message placed at the current position.
    bool fail_here(std::string msg) { return set_error(std::move(msg), i_); }
    Error& error() { return err_; }
    Error take_error() { return std::move(err_); }
    // Gives an unplaced error the current position (serde_json's fix_position).
    void place(Error& e) const;
    Position position_of(size_t i) const;

    // After the opening quote. `out` views the text or the scanner's scratch
    // buffer (valid until the next string); `copied` tells which.
    bool parse_str(std::string_view& out, bool& copied);
    bool ignore_str();
    // After the opening quote: when the string's bytes are `plain` (letters,
    // say: no escapes or specials) followed by its closing quote, eats them;
    // parse_str would have read exactly that string.
    bool eat_plain(std::string_view plain) {
        if (n_ - i_ <= plain.size() || p_[i_ + plain.size()] != '"' ||
            std::string_view(p_ + i_, plain.size()) != plain)
            return false;
        i_ += plain.size() + 1;
        return true;
    }
    // After the literal's first byte: the remaining bytes.
    bool parse_ident(const char* rest);
    // At the first digit (the '-' of a negative number already eaten).
    bool parse_number(bool positive, Number& out);
    bool ignore_number();
    // Skips one value leniently (no depth limit, no number range check),
    // as for a member the reader does not know.
    bool ignore_value();

private:
    bool set_error(std::string msg, size_t at);
    bool parse_escape();
    bool decode_hex(uint16_t& v);
    // A non-zero literal [start, index) that needs more than one exact
    // operation: read by the standard library, too large refused.
    bool number_value(size_t start, bool positive, double& out);

    const char* p_;
    size_t n_;
    size_t i_ = 0;
    int depth_ = kDepthLimit;
    bool positions_ = true;
    std::string scratch_;
    std::vector<uint8_t> frames_;
    Error err_;
};

// Builds tree nodes from the scanner into a Document. Objects are key-sorted
// with the last duplicate kept when `sorted`, else kept in document order
// with every member (the configuration reader's buffered features).
class TreeBuilder {
public:
    // Reads the object value of the first root object member named `key`
    // whose value is an object, the scanner at its opening brace: true with
    // its node in `out` and the scanner past the closing brace, or false to
    // stop the reading (parse_value then returns false, with no error
    // recorded).
    using Hook = bool (*)(void* ctx, Scanner& sc, Node& out);

    TreeBuilder(Scanner& sc, Document& doc, bool sorted) : sc_(sc), doc_(doc), sorted_(sorted) {
        // Room for a typical command at once instead of growing step by step.
        pending_.reserve(64);
        frames_.reserve(16);
    }

    // Hands the first object value of a root member named `key` to `hook`
    // (later ones are read into the tree).
    void set_root_member_hook(std::string_view key, Hook hook, void* ctx) {
        hook_key_ = key;
        hook_ = hook;
        hook_ctx_ = ctx;
    }

    // Parses one value; its node is left on the pending stack.
    bool parse_value();
    // Manual containers (their brackets handled by the caller).
    void open(bool object) { frames_.push_back({pending_.size(), object}); }
    void push_key(std::string_view s, bool copied);
    void close();
    // Moves the last pending node into the arena; returns its index.
    size_t finish();
    Node string_node(std::string_view s, bool copied);

private:
    struct Frame {
        size_t start;
        bool object;
    };
    bool key_after_quote();
    void close_top();
    void sort_members(size_t start);

    bool hooked_here() const;

    Scanner& sc_;
    Document& doc_;
    bool sorted_;
    std::string_view hook_key_;
    Hook hook_ = nullptr;
    void* hook_ctx_ = nullptr;
    std::vector<Node> pending_;
    std::vector<Frame> frames_;
};

}  // namespace revevo::json::detail
