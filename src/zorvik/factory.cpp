/*
 * Turns a type name into a built indicator through two tables made once, on first use. The
 * registry list is included twice, first to declare each entry and then to fill the type table,
 * from which the alias table is drawn. A lookup swaps an alias for its target and binary-searches
 * the sorted names. The builder then gets the parameters with the registered name, not the alias.
 */
#include "zorvik/factory.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zorvik {

#define ZV_TYPE(T, FAM) \
    namespace registry { \
    extern const TypeEntry T; \
    }
#include "zorvik_registry.inc"
#undef ZV_TYPE

namespace {

const std::vector<RegisteredType>& table() {
    static const std::vector<RegisteredType> t = [] {
        std::vector<RegisteredType> v = {
#define ZV_TYPE(T, FAM) RegisteredType{registry::T.name, registry::T.build, registry::T.facts, FAM},
#include "zorvik_registry.inc"
#undef ZV_TYPE
        };
        // find_type_exact halves the table in this same name order, so unsorted entries could be
        // missed.
        std::sort(v.begin(), v.end(),
                  [](const RegisteredType& a, const RegisteredType& b) { return a.name < b.name; });
        return v;
    }();
    return t;
}

const std::vector<Alias>& alias_table() {
    static const std::vector<Alias> t = [] {
        std::vector<Alias> v;
        for (const RegisteredType& e : table())
            if (e.facts->alias != nullptr) v.push_back(Alias{e.facts->alias, e.name});
        return v;
    }();
    return t;
}

}  // namespace

std::span<const RegisteredType> registered_types() { return table(); }
std::span<const Alias> aliases() { return alias_table(); }

const RegisteredType* find_type_exact(std::string_view name) {
    const auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), name,
                               [](const RegisteredType& e, std::string_view n) { return e.name < n; });
    // The search gives the first name not below the one sought, which may be another name or the
    // end.
    if (it != t.end() && it->name == name) return &*it;
    return nullptr;
}

const RegisteredType* find_type(std::string_view name) {
    // Names outside 2 to 26 characters are turned away before either table is read.
    if (name.size() < 2 || name.size() > 26) return nullptr;
    std::string_view type = name;
    for (const Alias& a : alias_table())
        if (a.alias == name) type = a.target;
    return find_type_exact(type);
}

BuildResult build_indicator(std::string_view name, std::span<const double> params) {
    const RegisteredType* e = find_type(name);
    if (e == nullptr) return Err<SpecError>{SpecError::unknown_type(std::string(name))};
    return e->build(Params(params, e->name));
}

}  // namespace zorvik
