// Writes docs/indicators.md from the types' declared facts:
//   zv_docgen                 print the page
//   zv_docgen --check FILE    exit 1 when FILE is not the page as generated
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zorvik/factory.h"
#include "zorvik/kit/words.h"

namespace {

// The input column: the candle, or the side feed the type needs under the key
// "feed" gives it.
const char* reads_word(const zorvik::Facts& f) {
    switch (f.reads) {
        case zorvik::Reads::Close: return f.close_is_return ? "close as a per-step return" : "close";
        case zorvik::Reads::Candle: return "candle";
        case zorvik::Reads::Bar: return "bar";
        case zorvik::Reads::Reference: return "close, `reference`";
        case zorvik::Reads::Deriv: return "`deriv`";
        case zorvik::Reads::Trades: return "`trades`";
        case zorvik::Reads::Book: return "`orderbook`";
        case zorvik::Reads::TradesBook: return "`trades`, `orderbook`";
        case zorvik::Reads::Section: return "`cross_section`";
        case zorvik::Reads::Step: return "close; `reference` when present";
    }
    return "";
}

// A table cell: a | inside the text would end it.
std::string cell(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c) {
        if (*c == '|') out += '\\';
        out += *c;
    }
    return out;
}

std::string page() {
    std::map<std::string, std::vector<const zorvik::RegisteredType*>> families;
    for (const auto& t : zorvik::registered_types()) families[std::string(t.family)].push_back(&t);
    std::ostringstream o;
    o << "# Indicator types\n\n"
      << "Generated from the types' declarations by `zv_docgen` (tools/zv_docgen.cpp); do not edit.\n"
      << zorvik::registered_types().size() << " types, by family folder. Parameters are positional, "
      << "in the order given; int is a positive integer, float a finite float.\n\n"
      << "The reads column says what each step of the type takes in:\n\n"
      << "- close: the candle's close; a step whose close is not finite gives no value.\n"
      << "- close as a per-step return: the close is read as the step's simple return (0.01 for +1 %), "
      << "not as a price; feed these types a return series. Fed prices, every \"return\" is a gain: "
      << "ProfitFactor, OmegaRatio and GainLossRatio then report +infinity (null in a reply) and "
      << "WinRate 1.0.\n"
      << "- bar: the whole candle; a candle failing the bar checks (a price or the volume not finite, a "
      << "negative volume, high below low, open or close outside high to low) gives no value.\n"
      << "- a key in backticks: the side feed the type reads, which every step must carry (a step "
      << "without it is refused). The keys are those of \"feed\"; \"build\" takes one list per "
      << "symbol under its own key: `reference` (candles, whose closes are used), `derivs` for "
      << "`deriv`, `trades`, `books` for `orderbook`, `sections` for `cross_section`. "
      << "docs/protocol.md gives their formats.\n"
      << "- close; `reference` when present: the close, with the reference value when the step has "
      << "one (no value without it; the feed is not demanded).\n\n"
      << "The outputs column names the outputs a feature selects with `field`. A feature without `field` "
      << "takes the type's value: for a type without outputs its only value, for a type with outputs "
      << "the one marked (value), always the first listed (Adx without a field gives \"plus_di\").\n";
    for (const auto& [family, types] : families) {
        o << "\n## " << family << "\n\n"
          << "| type | computes | reads | parameters | outputs | first value |\n"
          << "|---|---|---|---|---|---|\n";
        for (const auto* t : types) {
            const zorvik::Facts& f = *t->facts;
            o << "| `" << t->name << "`";
            if (f.alias) o << " (also `" << f.alias << "`)";
            o << " | " << cell(f.computes) << " | " << reads_word(f) << " | ";
            for (std::size_t i = 0; i < f.param_count(); ++i)
                o << (i ? "; " : "") << "#" << i << " `" << f.params[i].name << "` (" << zorvik::kind_word(f.params[i].kind)
                  << "): " << cell(f.params[i].meaning);
            if (f.param_count() == 0) o << "none";
            o << " | ";
            for (std::size_t i = 0; i < f.output_count(); ++i) {
                o << (i ? ", " : "") << "\"" << f.outputs[i] << "\"";
                if (i == zorvik::Facts::value_output) o << " (value)";
            }
            if (f.output_count() == 0) o << "-";
            o << " | " << (f.first ? f.first : "") << " |\n";
        }
    }
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string text = page();
    if (argc == 3 && std::string(argv[1]) == "--check") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream have;
        have << in.rdbuf();
        if (have.str() == text) return 0;
        std::cerr << argv[2] << " is stale: regenerate it with `zv_docgen > docs/indicators.md`\n";
        return 1;
    }
    if (argc != 1) {
        std::cerr << "usage: zv_docgen [--check FILE]\n";
        return 2;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
