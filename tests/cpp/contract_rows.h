// The contract rows (tests/contract/<family>.txt): one row of typical
// parameters per registered type, with the flags test_contract.cpp explains.
// Read once, by every test (and fuzz target) that runs each type on its row;
// a malformed row is a problem test_contract.cpp reports.
#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace zorvik::contract {

// One stated value on flat input: the output it names (empty: the first) and
// the value, a number, NaN or the constant price.
struct FlatValue {
    std::string output;
    enum class Kind { Number, Nan, Level } kind = Kind::Number;
    double value = 0.0;
};

// Reads `!flat=VALUE` or `!flat:OUTPUT=VALUE`: `!flat:upper=nan` gives output "upper" and kind
// Nan, `!flat=0` an empty output and the number 0. A word of another shape gives nullopt, which
// read_rows then reports as an unknown flag if it starts with '!'.
inline std::optional<FlatValue> parse_flat(const std::string& w) {
    const std::string tag = "!flat";
    if (w.compare(0, tag.size(), tag) != 0) return std::nullopt;
    std::size_t eq = w.find('=');
    if (eq == std::string::npos) return std::nullopt;
    FlatValue f;
    // Since the tag itself holds no '=', finding one means there is a character just after the
    // tag, so this index is in range.
    if (w[tag.size()] == ':') f.output = w.substr(tag.size() + 1, eq - tag.size() - 1);
    else if (eq != tag.size()) return std::nullopt;
    std::string v = w.substr(eq + 1);
    if (v == "nan") {
        f.kind = FlatValue::Kind::Nan;
    } else if (v == "level") {
        f.kind = FlatValue::Kind::Level;
    } else {
        std::size_t used = 0;
        try {
            f.value = std::stod(v, &used);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // stod stops at the first character it cannot use, so "1.5x" would pass as 1.5 without
        // this check on the length consumed.
        if (used != v.size()) return std::nullopt;
    }
    return f;
}

struct Row {
    std::string name;
    std::vector<double> params;
    bool late = false;
    bool nonfinite = false;
    bool pertrade = false;
    bool flat_start_only = false;
    std::vector<FlatValue> flats;
    // File name and line number, such as `averages.txt:12`; it has to be set before the flags are
    // read because problem() puts it in front of its message.
    std::string where;
};

struct Table {
    std::map<std::string, Row> rows;
    std::vector<std::string> problems;
};

inline Table read_rows() {
    Table table;
    auto& rows = table.rows;
    // Records the problem and lets reading go on, so one pass collects the problems of several
    // rows.
    auto problem = [&table](const Row& row, const std::string& what) {
        table.problems.push_back(row.where + ": " + what);
    };
    std::filesystem::path dir = std::filesystem::path(ZV_SOURCE_DIR) / "tests" / "contract";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        int line_no = 0;
        while (std::getline(in, line)) {
            ++line_no;
            // The comment is cut off before the line is split, so a line holding only a comment
            // yields no name and is skipped like a blank one.
            if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            std::istringstream words(line);
            Row row;
            if (!(words >> row.name)) continue;
            row.where = entry.path().filename().string() + ":" + std::to_string(line_no);
            std::string w;
            while (words >> w) {
                if (w == "!late") row.late = true;
                else if (w == "!nonfinite") row.nonfinite = true;
                else if (w == "!pertrade") row.pertrade = true;
                else if (w == "!flatstart") row.flat_start_only = true;
                else if (auto f = parse_flat(w)) row.flats.push_back(*f);
                else if (w[0] == '!') problem(row, "unknown flag " + w);
                else row.params.push_back(std::stod(w));
            }
            if (row.flat_start_only && row.flats.empty()) problem(row, "!flatstart without a !flat value");
            // The later row still replaces the earlier one below. Directory order is unspecified,
            // so with duplicates in two files either of them may be the one kept.
            if (rows.count(row.name) != 0) problem(row, "a second row for " + row.name);
            rows[row.name] = row;
        }
    }
    return table;
}

inline const Table& table() {
    // The files are read on the first call; later calls share this table, so references into it
    // stay valid until the program exits.
    static const Table t = read_rows();
    return t;
}
inline const std::map<std::string, Row>& rows() { return table().rows; }

}  // namespace zorvik::contract
