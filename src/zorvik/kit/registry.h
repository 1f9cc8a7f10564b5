// The registry: one entry per indicator type, generated from the
// ZORVIK_TYPE lines of the indicator sources.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "zorvik/error.h"
#include "zorvik/indicator.h"
#include "zorvik/kit/facts.h"
#include "zorvik/params.h"
#include "zorvik/result.h"

namespace zorvik {

using IndicatorPtr = std::unique_ptr<StreamingIndicator>;
using BuildResult = Result<IndicatorPtr, SpecError>;
using Builder = BuildResult (*)(const Params&);

struct TypeEntry {
    const char* name;
    const Facts* facts;
    Builder build;
};

}  // namespace zorvik
