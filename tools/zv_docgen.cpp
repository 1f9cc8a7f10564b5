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

namespace {

const char* reads_word(zorvik::Reads r) {
    switch (r) {
        case zorvik::Reads::Close: return "close";
        case zorvik::Reads::Candle: return "candle";
        case zorvik::Reads::Bar: return "bar";
        case zorvik::Reads::Reference: return "close, reference";
        case zorvik::Reads::Deriv: return "derivatives tick";
        case zorvik::Reads::Trades: return "trades";
        case zorvik::Reads::Book: return "order book";
        case zorvik::Reads::TradesBook: return "trades, order book";
        case zorvik::Reads::Section: return "cross-section";
        case zorvik::Reads::Step: return "close, optional side values";
    }
    return "";
}

const char* kind_word(zorvik::ParamKind k) {
    switch (k) {
        case zorvik::ParamKind::Int: return "int";
        case zorvik::ParamKind::Float: return "float";
        case zorvik::ParamKind::I32: return "i32";
        case zorvik::ParamKind::U32: return "u32";
    }
    return "";
}

std::string page() {
    std::map<std::string, std::vector<const zorvik::RegisteredType*>> families;
    for (const auto& t : zorvik::registered_types()) families[std::string(t.family)].push_back(&t);
    std::ostringstream o;
    o << "# Indicator types\n\n"
      << "Generated from the types' declarations by `zv_docgen` (tools/zv_docgen.cpp); do not edit.\n"
      << zorvik::registered_types().size() << " types, by family folder. Parameters are positional, "
      << "in the order given; int is a positive integer, float a finite float.\n";
    for (const auto& [family, types] : families) {
        o << "\n## " << family << "\n\n"
          << "| type | reads | parameters | outputs | first value |\n"
          << "|---|---|---|---|---|\n";
        for (const auto* t : types) {
            const zorvik::Facts& f = *t->facts;
            o << "| `" << t->name << "`";
            if (f.alias) o << " (also `" << f.alias << "`)";
            o << " | " << reads_word(f.reads) << " | ";
            for (std::size_t i = 0; i < f.param_count(); ++i)
                o << (i ? "; " : "") << "#" << i << " `" << f.params[i].name << "` (" << kind_word(f.params[i].kind)
                  << "): " << f.params[i].meaning;
            if (f.param_count() == 0) o << "none";
            o << " | ";
            for (std::size_t i = 0; i < f.output_count(); ++i) o << (i ? ", " : "") << "\"" << f.outputs[i] << "\"";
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
