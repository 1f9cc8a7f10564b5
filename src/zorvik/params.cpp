/*
 * Reads numeric parameters by position and narrows them to the integer type a caller asks for. The
 * integer readers go through f64 first, so a missing or non-finite parameter is reported before
 * any range or integrality rule. Their comparisons and casts therefore see only finite values.
 * Errors carry the type name and the index.
 */
#include "zorvik/params.h"

#include <cmath>
#include <limits>
#include <string>

#include "zorvik/math/constants.h"
#include "zorvik/numfmt.h"

namespace zorvik {
namespace {

SpecError reader_error(std::string_view type, std::string msg) {
    return SpecError::invalid_parameters(std::string(type), std::move(msg));
}

// The distance is taken from the value truncated toward zero, so the tolerance covers a value
// slightly above 3, while one slightly below 3 is measured against 2.
bool near_integral(double x) { return std::fabs(x - std::trunc(x)) <= kEps; }

}  // namespace

Result<double, SpecError> Params::f64(std::size_t index) const {
    if (index >= values_.size())
        return Err<SpecError>{reader_error(type_name_, "missing parameter #" + std::to_string(index))};
    double x = values_[index];
    if (!std::isfinite(x))
        return Err<SpecError>{
            reader_error(type_name_, "parameter #" + std::to_string(index) + " must be finite")};
    return x;
}

Result<uint64_t, SpecError> Params::positive_int(std::size_t index) const {
    ZV_TRY(double x, f64(index));
    if (!(x > 0.0) || !near_integral(x))
        return Err<SpecError>{reader_error(type_name_, "parameter #" + std::to_string(index) +
                                                           " must be a positive integer, got " +
                                                           positional_number(x))};
    double t = std::trunc(x);
    // 2^64 is the first double beyond uint64_t, and casting it would be undefined, so large values
    // saturate: 1e20 gives the maximum.
    if (t >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(t);
}

Result<int32_t, SpecError> Params::i32(std::size_t index) const {
    ZV_TRY(double x, f64(index));
    // Both bounds are exact as doubles and are tested before truncation, so the cast below cannot
    // overflow.
    if (!near_integral(x) || x < -2147483648.0 || x > 2147483647.0)
        return Err<SpecError>{reader_error(type_name_, "parameter #" + std::to_string(index) +
                                                           " must be an i32, got " +
                                                           positional_number(x))};
    return static_cast<int32_t>(std::trunc(x));
}

Result<uint32_t, SpecError> Params::u32(std::size_t index) const {
    ZV_TRY(double x, f64(index));
    // Negative zero is not below 0.0, so it passes and reads as 0.
    if (x < 0.0 || x > 4294967295.0 || !near_integral(x))
        return Err<SpecError>{reader_error(type_name_, "parameter #" + std::to_string(index) +
                                                           " must be a u32, got " +
                                                           positional_number(x))};
    return static_cast<uint32_t>(std::trunc(x));
}

}  // namespace zorvik
