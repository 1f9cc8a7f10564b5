// Positional parameter readers of the factory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"

namespace zorvik {

// Gives a constructor's parameters out by index as checked values, with errors already labelled by
// the type name. It holds views and copies neither the numbers nor the name, so both must outlive
// the object. The readers are const and keep no cursor, so parameters may be read in any order and
// more than once.
class Params {
public:
    Params(std::span<const double> values, std::string_view type_name)
        : values_(values), type_name_(type_name) {}

    std::string_view type_name() const { return type_name_; }
    std::span<const double> values() const { return values_; }

    Result<double, SpecError> f64(std::size_t index) const;           // param_f64
    Result<uint64_t, SpecError> positive_int(std::size_t index) const;  // param_positive_int
    Result<int32_t, SpecError> i32(std::size_t index) const;            // param_i32
    Result<uint32_t, SpecError> u32(std::size_t index) const;           // param_u32

    // into_invalid_parameters for a constructor refusal.
    SpecError invalid(const IndicatorError& e) const {
        return SpecError::invalid_parameters(std::string(type_name_), e.text());
    }
    // Already wrapped in Err, the refusal can be returned directly from a function whose result
    // carries a SpecError.
    Err<SpecError> fail(const IndicatorError& e) const { return Err<SpecError>{invalid(e)}; }

private:
    std::span<const double> values_;
    std::string_view type_name_;
};

}  // namespace zorvik
