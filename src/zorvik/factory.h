// The factory: builds any indicator type from its name and positional
// parameters.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "zorvik/error.h"
#include "zorvik/indicator.h"
#include "zorvik/params.h"
#include "zorvik/result.h"

namespace zorvik {

using IndicatorPtr = std::unique_ptr<StreamingIndicator>;
using BuildResult = Result<IndicatorPtr, SpecError>;
using Builder = BuildResult (*)(const Params&);

// build_indicator: exact, case-sensitive type name (two aliases), parameters
// read by index from 0; extra parameters are ignored.
BuildResult build_indicator(std::string_view name, std::span<const double> params);

struct RegisteredType {
    std::string_view name;
    Builder build;
};
// Every type the factory can build (aliases excluded), sorted by name.
std::span<const RegisteredType> registered_types();

template <class T, class... A>
BuildResult make_indicator(A&&... args) {
    return IndicatorPtr(new T(std::forward<A>(args)...));
}

}  // namespace zorvik

// Registers a builder `zorvik::FN(const Params&)` under the type name NAME.
// The build scans indicator sources for this line to fill the factory table,
// so it must stand alone on one line at file scope.
#define ZORVIK_REGISTER(NAME, FN) \
    static_assert(sizeof(NAME) >= 3 && sizeof(NAME) <= 27, "indicator type names are 2 to 26 bytes")
