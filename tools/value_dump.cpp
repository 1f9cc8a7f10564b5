// value_dump: every value of every indicator type, as exact bits, over a fixed
// set of series, so that two builds of the library can be compared bit for
// bit (tools/compare_values.sh builds two revisions and diffs their dumps).
//
//   value_dump ROWS_DIR                     one line per row and series:
//                                           "Type p0 p1 ... | series | hash | values nones"
//   value_dump ROWS_DIR --type NAME [--series S]
//                                           every step of one type: value and
//                                           outputs as hex bits and %.17g
//   --canon-nan                             hash every NaN as one NaN (see below)
//
// The parameter sets are the rows of tests/contract/*.txt (ROWS_DIR); flags
// (`!late`, `!flat=...`) are skipped. Each step feeds the candle, the
// reference and every side feed. Per step the hash takes a tag (value, no
// value, or the text of an exception thrown by update), the value's bits, and
// each output's name and bits, so a refused input, a missing output or a
// renamed one shows as well as a changed value. The first line, "@inputs",
// hashes what the library's record checks say of every step, so that the
// series themselves are known to be the same on both sides.
//
// NaN: compared as exact bits by default, sign and payload included. A NaN
// made by arithmetic (0/0, inf-inf) on x86-64 is negative, std::nan("") and
// quiet_NaN() are positive; no caller reads either, so --canon-nan is there
// for telling a change of how a NaN is made from a change of value.
//
// This file is compiled against the headers of the revision under test, also
// old ones: it uses only the factory, the indicator interface, the market
// records and the record checks.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/records.h"

// From this checkout, also when the library is an older revision's.
#include "../tests/cpp/contract_series.h"
#include "../tests/cpp/tick_series.h"

namespace {

using namespace zorvik;

using Step = SparseStep;

// A seeded random walk of relative steps around `level`. With `jumps`, the
// steps are 0.5 % and every 97th adds a jump to the close, the reference or
// both: by 15 to 20 %, or by a factor of 1e3 (back down when the series
// stands above its start). Such moves are many times the window's own
// spread, after which the rolling moments of one series and of the pair must
// re-base early.
std::vector<Step> walk(std::size_t n, double level, uint64_t seed, bool jumps = false) {
    std::vector<Step> out;
    Rng rnd{seed};
    double close = level, ref = level * 0.5;
    const double wick = jumps ? 0.002 : 0.005;
    for (std::size_t i = 0; i < n; ++i) {
        double open = close;
        double f = 1.0 + (rnd() - 0.5) * 0.02, fr = 1.0;
        if (jumps) {
            f = 1.0 + (rnd() - 0.5) * 0.01;
            fr = 1.0 + (rnd() - 0.5) * 0.01;
            if (i % 97 == 96) {
                const double which = rnd();
                double jump = 1.0 + (rnd() < 0.5 ? 1.0 : -1.0) * (0.15 + 0.05 * rnd());
                if (rnd() < 0.5) jump = open > level ? 1e-3 : 1e3;
                if (which < 0.4) f *= jump;
                else if (which < 0.7) fr *= jump;
                else f *= jump, fr *= jump;
            }
        }
        close = open * f;
        double high = std::max(open, close) * (1.0 + rnd() * wick);
        double low = std::min(open, close) * (1.0 - rnd() * wick);
        ref *= jumps ? fr : 1.0 + (close / open - 1.0) * 0.7 + (rnd() - 0.5) * 0.004;
        out.push_back(make_step<Step>(i, open, high, low, close, 500.0 + rnd() * 1000.0, ref, 0.0, rnd));
    }
    return out;
}

// Flat stretches, level jumps by 1e5 up and down, zero and negative-zero
// prices, zero volume, and a few inputs the types refuse.
std::vector<Step> flats_and_jumps() {
    std::vector<Step> out;
    Rng rnd{0x2545F4914F6CDD1Dull};
    auto add_walk = [&](std::size_t n, double level) {
        std::vector<Step> w = walk(n, level, static_cast<uint64_t>(level * 1000.0) + out.size() + 1);
        for (Step& st : w) {
            st.candle.time = 1700000000000 + static_cast<int64_t>(out.size()) * 60000;
            out.push_back(st);
        }
    };
    auto add_flat = [&](std::size_t n, double level, double volume) {
        for (std::size_t k = 0; k < n; ++k)
            out.push_back(make_step<Step>(out.size(), level, level, level, level, volume, level * 0.5, 0.0, rnd));
    };
    add_walk(120, 153.3646281234);
    add_flat(80, 153.3646281234, 1234.5);
    add_walk(60, 153.3646281234 * 1e5);
    add_flat(80, 153.3646281234 * 1e5, 1234.5);
    add_flat(80, 153.3646281234 * 1e5 / 1e5 / 1e5, 0.0);
    add_walk(60, 0.0012345678);
    add_flat(40, 0.0, 100.0);
    add_flat(40, -0.0, 0.0);
    add_walk(60, 0.1);
    add_flat(30, 0.1, 1.0);
    add_flat(30, 1e4, 1.0);  // the jump straight from one flat to the other
    add_flat(30, 0.1, 1.0);
    // A few refused inputs between valid ones.
    std::size_t at = out.size();
    add_walk(60, 42.0);
    out[at + 10].candle.close = std::nan("");
    out[at + 20].candle.high = out[at + 20].candle.low * 0.5;
    out[at + 30].reference.reset();
    out[at + 40].deriv.reset();
    out[at + 45].has_book = false;
    out[at + 50].trades.clear();
    out[at + 55].has_section = false;
    out[at + 57].candle.volume = -1.0;
    add_flat(60, 42.0, 10.0);
    return out;
}

struct Series {
    std::string name;
    std::vector<Step> steps;
};

std::vector<Series> all_series() {
    std::vector<Series> s;
    for (double scale : {1e-300, 1e-3, 1.0, 153.3646281234, 1e5, 1e300}) {
        char name[64];
        std::snprintf(name, sizeof name, "contract*%.17g", scale);
        s.push_back({name, contract_series<Step>(400, scale)});
    }
    uint64_t seed = 0xA0761D6478BD642Full;
    for (double level : {0.1, 100.0, 987.65, 1.1e5}) {
        char name[64];
        std::snprintf(name, sizeof name, "walk@%.17g", level);
        s.push_back({name, walk(3000, level, seed += 0x9E3779B97F4A7C15ull)});
    }
    s.push_back({"jumps@100", walk(3000, 100.0, seed += 0x9E3779B97F4A7C15ull, true)});
    s.push_back({"ticks0.01", tick_series<Step>(5000)});
    s.push_back({"flats+jumps+zeros", flats_and_jumps()});
    return s;
}

struct Row {
    std::string name;
    std::vector<double> params;
    std::string text;  // as written, without flags
};

std::vector<Row> read_rows(const std::filesystem::path& dir) {
    std::map<std::string, Row> rows;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
            std::istringstream words(line);
            Row row;
            if (!(words >> row.name)) continue;
            row.text = row.name;
            for (std::string w; words >> w;) {
                if (w[0] == '!') continue;
                row.params.push_back(std::stod(w));
                row.text += " " + w;
            }
            rows[row.name] = row;
        }
    }
    for (const RegisteredType& t : registered_types())
        if (!rows.count(std::string(t.name))) rows[std::string(t.name)] = Row{std::string(t.name), {}, std::string(t.name) + " (no row)"};
    std::vector<Row> out;
    for (auto& [name, row] : rows) out.push_back(row);
    return out;
}

struct Hash {  // FNV-1a, 64 bits
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    }
    void text(const char* s) { bytes(s, std::strlen(s) + 1); }
    void u64(uint64_t v) { bytes(&v, sizeof v); }
};

bool g_canon_nan = false;

uint64_t bits(double v) {
    if (g_canon_nan && std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What the record checks say of every step of a series.
uint64_t input_checks(const Series& s) {
    Hash h;
    for (const Step& st : s.steps) {
        const char* c = CheckedCandle::check(st.candle);
        h.text(c ? c : "-");
        auto note = [&h](const std::optional<IndicatorError>& e) { h.text(e ? e->text().c_str() : "-"); };
        if (st.deriv) note(check_derivatives_tick(*st.deriv));
        if (st.has_book) note(check_order_book(st.book));
        if (st.has_section) note(check_cross_section(st.section));
        note(check_trades(st.trades));
        h.u64(st.reference ? bits(*st.reference) : 1);
    }
    return h.h;
}

void print_bits(const char* name, double v) {
    std::printf(" %s=%016" PRIx64 "(%.17g)", name, bits(v), v);
}

// Runs one row over one series; with `verbose` prints every step.
void run(const Row& row, const Series& s, bool verbose) {
    auto built = build_indicator(row.name, row.params);
    if (!built.ok()) {
        std::printf("%s | %s | build error: %s\n", row.text.c_str(), s.name.c_str(), built.error().text().c_str());
        return;
    }
    StreamingIndicator& ind = *built.value();
    Hash h;
    std::size_t values = 0, nones = 0, errors = 0;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        std::optional<double> v;
        std::string error;
        try {
            v = ind.update(step_input(s.steps[i]));
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!error.empty()) {
            ++errors;
            h.text("E");
            h.text(error.c_str());
            if (verbose) std::printf("%s %zu error: %s\n", s.name.c_str(), i, error.c_str());
            continue;
        }
        if (!v) {
            ++nones;
            h.text("N");
            if (verbose) std::printf("%s %zu none\n", s.name.c_str(), i);
            continue;
        }
        ++values;
        h.text("V");
        h.u64(bits(*v));
        if (verbose) {
            std::printf("%s %zu", s.name.c_str(), i);
            print_bits("value", *v);
        }
        for (const OutputPair& p : ind.outputs()) {
            h.text(p.name);
            h.u64(bits(p.value));
            if (verbose) print_bits(p.name, p.value);
        }
        if (verbose) std::printf("\n");
    }
    if (!verbose)
        std::printf("%s | %s | %016" PRIx64 " | %zu %zu%s\n", row.text.c_str(), s.name.c_str(), h.h, values, nones,
                    errors ? (" errors " + std::to_string(errors)).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
    std::string rows_dir, type, series;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--type" && i + 1 < argc) type = argv[++i];
        else if (a == "--series" && i + 1 < argc) series = argv[++i];
        else if (a == "--canon-nan") g_canon_nan = true;
        else if (rows_dir.empty() && a[0] != '-') rows_dir = a;
        else {
            std::fprintf(stderr, "usage: value_dump ROWS_DIR [--type NAME [--series S]] [--canon-nan]\n");
            return 2;
        }
    }
    if (rows_dir.empty()) {
        std::fprintf(stderr, "usage: value_dump ROWS_DIR [--type NAME [--series S]] [--canon-nan]\n");
        return 2;
    }
    const std::vector<Row> rows = read_rows(rows_dir);
    const std::vector<Series> all = all_series();
    bool found = type.empty();
    if (type.empty())
        for (const Series& s : all) std::printf("@inputs | %s | %016" PRIx64 " | %zu\n", s.name.c_str(), input_checks(s), s.steps.size());
    for (const Row& row : rows) {
        if (!type.empty() && row.name != type) continue;
        found = true;
        for (const Series& s : all)
            if (series.empty() || s.name == series) run(row, s, !type.empty());
    }
    if (!found) {
        std::fprintf(stderr, "no row for %s\n", type.c_str());
        return 1;
    }
    return 0;
}
