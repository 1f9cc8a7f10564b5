// Raising a value to a floor and limiting it to a ceiling, with a NaN
// operand giving the bound (so a NaN never survives a clamp).
#pragma once

#include <cmath>

namespace zorvik {

// x raised to at least lo; lo when x is NaN.
inline double at_least(double x, double lo) { return std::isnan(x) || x < lo ? lo : x; }

// x limited to at most hi; hi when x is NaN.
inline double at_most(double x, double hi) { return std::isnan(x) || x > hi ? hi : x; }

}  // namespace zorvik
