// JSON text reader: one value per text, the depth limit and the whitespace-only
// tail built in, objects kept as key-sorted maps (last duplicate wins), numbers
// in three forms. The tree borrows string bytes from the text where it can, so
// the text must outlive the Document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "zorvik/result.h"

namespace revevo::json {

enum class Type : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

// One tree node, 16 bytes. Arrays hold `size` children stored contiguously
// from `first`; objects hold `size` members as key/value node pairs.
struct Node {
    uint64_t meta;  // Type in the low 8 bits, size (string length, element or member count) above
    union {
        uint64_t u;
        int64_t i;
        double d;
        const char* s;
        uint64_t first;  // arena index of the first child
        bool b;
    };

    Type type() const { return static_cast<Type>(meta & 0xFF); }
    uint64_t size() const { return meta >> 8; }
};

// A read-only view of one node. Cheap to copy; valid while its Document lives.
class Value {
public:
    Value() = default;
    Value(const Node* base, const Node* node) : base_(base), n_(node) {}

    Type type() const { return n_->type(); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::U64 || type() == Type::I64 || type() == Type::F64; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return n_->b; }
    uint64_t as_u64() const { return n_->u; }
    int64_t as_i64() const { return n_->i; }
    double as_f64() const { return n_->d; }
    // Any number as a double (integers converted to the nearest double).
    double number() const;
    std::string_view str() const { return {n_->s, static_cast<size_t>(n_->size())}; }

    // Arrays: element count and elements; objects: member count.
    size_t size() const { return static_cast<size_t>(n_->size()); }
    Value operator[](size_t i) const { return {base_, base_ + n_->first + i}; }
    // Objects: i-th member's key and value (ascending key order in a parsed
    // request; document order in the configuration reader's buffered features).
    std::string_view key_at(size_t i) const {
        const Node* k = base_ + n_->first + 2 * i;
        return {k->s, static_cast<size_t>(k->size())};
    }
    Value value_at(size_t i) const { return {base_, base_ + n_->first + 2 * i + 1}; }
    // Objects: the member under `key` (binary search), or nullptr-valued
    // Value (valid() false) when absent. Only for key-sorted objects.
    Value find(std::string_view key) const;

    bool valid() const { return n_ != nullptr; }
    const Node* node() const { return n_; }

private:
    const Node* base_ = nullptr;
    const Node* n_ = nullptr;
};

// A syntax or typed-reading error. line 0 means "no position" (errors found
// while reading records out of an already parsed value).
struct Error {
    std::string message;
    size_t line = 0;
    size_t column = 0;

    std::string text() const;
};

// Owns the node arena and the decoded (escaped) string bytes.
class Document {
public:
    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;

    Value root() const { return {nodes_.data(), nodes_.data() + root_}; }

    // Building (used by the readers).
    std::vector<Node>& nodes() { return nodes_; }
    const char* store(std::string_view bytes);
    void set_root(size_t i) { root_ = i; }

private:
    std::vector<Node> nodes_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_used_ = 0;
    size_t block_cap_ = 0;
    size_t root_ = 0;
};

// Nesting limit of every reader: a counter starting here, decremented at each
// opening bracket; reaching 0 fails, so 127 nested levels pass.
inline constexpr int kDepthLimit = 128;

// Parses one JSON value; only space, tab, LF and CR may follow it.
zorvik::Result<Document, Error> parse(std::string_view text);

}  // namespace revevo::json
