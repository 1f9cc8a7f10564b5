// The command text reader. A large text's root "data" object (the symbols of
// a build) is read on the worker pool: its members are found by a parallel
// structural scan, then each is parsed and read as a symbol's input on a
// worker. Any other text, and any text in which that reading meets anything
// unexpected (a syntax error anywhere, say), is read by the one-thread tree
// parser, so the accepted texts, the values and every error text stay those
// of a whole reading on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revevo/build.h"
#include "revevo/json.h"
#include "zorvik/result.h"

namespace revevo {

// How request texts are read.
struct ReadPlan {
    // false: every text read whole into one tree (the reference reading).
    bool parallel = true;
    // Texts shorter than this are read whole into one tree. (With one worker
    // the pieces are read one after the other, still faster than the one tree.)
    std::size_t parallel_from = std::size_t{1} << 20;
    // Least bytes of one piece of the structural scan.
    std::size_t scan_piece = std::size_t{256} << 10;
};

// A root "data" object read on the pool: its members in ascending name order
// (of duplicate names the last in the text), each read as a symbol's input.
struct DataBlock {
    std::vector<NamedSeries> series;
    // The reading error of the first member (in name order) that is not a
    // symbol's input; `series` is then incomplete.
    std::optional<std::string> unreadable;
};

class Request {
public:
    json::Value root() const { return doc_.root(); }
    // The block a "data" value of the root stands for, or nullptr when that
    // value is in the tree (it was not an object, or the text was read on one
    // thread).
    const DataBlock* block(const json::Value& v) const;

    // Reading.
    json::Document& doc() { return doc_; }
    std::vector<DataBlock>& blocks() { return blocks_; }

private:
    json::Document doc_;
    std::vector<DataBlock> blocks_;
};

// Reads a request text; a syntax error is the one-thread parser's.
zorvik::Result<Request, json::Error> read_request(std::string_view text, const ReadPlan& plan);

namespace detail {

// The structural scan of an object's body: `text` from just after its opening
// brace. Finds the commas between its members and its closing brace (offsets
// into `text`), strings and escapes taken into account; false when no closing
// brace is found. The text is not checked: whatever is found must be confirmed
// by reading it.
bool split_object_members(std::string_view text, std::size_t piece, std::vector<std::size_t>& commas,
                          std::size_t& close);

}  // namespace detail

}  // namespace revevo
