// The command text reader. A large text's root "data" object (the symbols of
// a build) is read on the worker pool: the first such object of the root is
// found by a parallel structural scan, which stops at its closing brace, and
// once the root has been read, when the command is a build that this object
// is the data of, each of its members is parsed and read as a symbol's input
// on a worker. Otherwise it is read into the tree, as are the root's other
// members and any later "data" (the last one counts). Any text that is not
// read through like that (a syntax error anywhere, say) is read again whole
// by the one-thread tree parser, so the accepted texts, the values and every
// error text stay those of a whole reading on one thread. Either way the work
// stays linear in the text's length.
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

    // Bytes the reading went through, every pass over a stretch of the text
    // counted (the root's, the structural scan's two, the members', a whole
    // reading again on one thread): a measure of its work.
    std::size_t looked_at() const { return looked_at_; }

    // Reading.
    json::Document& doc() { return doc_; }
    std::vector<DataBlock>& blocks() { return blocks_; }
    std::size_t& looked_at() { return looked_at_; }

private:
    json::Document doc_;
    std::vector<DataBlock> blocks_;
    std::size_t looked_at_ = 0;
};

// Reads a request text; a syntax error is the one-thread parser's.
zorvik::Result<Request, json::Error> read_request(std::string_view text, const ReadPlan& plan);

namespace detail {

// The structural scan of an object's body: `text` from just after its opening
// brace. Finds the commas between its members and its closing brace (offsets
// into `text`), strings and escapes taken into account; false when no closing
// brace is found. The text is not checked: whatever is found must be confirmed
// by reading it. The scan goes window by window, each twice the one before,
// and stops with the window that holds the closing brace.
bool split_object_members(std::string_view text, std::size_t piece, std::vector<std::size_t>& commas,
                          std::size_t& close);

}  // namespace detail

}  // namespace revevo
