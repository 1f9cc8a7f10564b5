#include "zorvik/factory.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zorvik {

#define ZV_ENTRY(NAME, FN) BuildResult FN(const Params&);
#include "zorvik_registry.inc"
#undef ZV_ENTRY

namespace {

const std::vector<RegisteredType>& table() {
    static const std::vector<RegisteredType> t = [] {
        std::vector<RegisteredType> v = {
#define ZV_ENTRY(NAME, FN) RegisteredType{NAME, &FN},
#include "zorvik_registry.inc"
#undef ZV_ENTRY
        };
        std::sort(v.begin(), v.end(),
                  [](const RegisteredType& a, const RegisteredType& b) { return a.name < b.name; });
        return v;
    }();
    return t;
}

Builder find(std::string_view name) {
    const auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), name,
                               [](const RegisteredType& e, std::string_view n) { return e.name < n; });
    if (it != t.end() && it->name == name) return it->build;
    return nullptr;
}

}  // namespace

std::span<const RegisteredType> registered_types() { return table(); }

BuildResult build_indicator(std::string_view name, std::span<const double> params) {
    if (name.size() < 2 || name.size() > 26) return Err<SpecError>{SpecError::unknown_type(std::string(name))};
    std::string_view type = name;
    if (name == "Macd") type = "MacdIndicator";
    if (name == "Bollinger") type = "BollingerBands";
    Builder b = find(type);
    if (b == nullptr) return Err<SpecError>{SpecError::unknown_type(std::string(name))};
    return b(Params(params, type));
}

}  // namespace zorvik
