// The factory: builds any indicator type from its name and positional
// parameters.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "zorvik/error.h"
#include "zorvik/indicator.h"
#include "zorvik/kit/facts.h"
#include "zorvik/kit/registry.h"
#include "zorvik/params.h"
#include "zorvik/result.h"

namespace zorvik {

// build_indicator: exact, case-sensitive type name (or an alias), parameters
// read by index from 0; extra parameters are ignored.
BuildResult build_indicator(std::string_view name, std::span<const double> params);

struct RegisteredType {
    std::string_view name;
    Builder build;
    const Facts* facts;       // the type's declared facts
    std::string_view family;  // its folder under src/zorvik/indicators
};
// Every type the factory can build (aliases excluded), sorted by name.
std::span<const RegisteredType> registered_types();
// The registered type of an exact name or alias, or nullptr.
const RegisteredType* find_type(std::string_view name);
// The registered type of exactly this name (aliases excluded), or nullptr.
const RegisteredType* find_type_exact(std::string_view name);

// The accepted aliases and the names they stand for.
struct Alias {
    std::string_view alias;
    std::string_view target;
};
std::span<const Alias> aliases();

}  // namespace zorvik
