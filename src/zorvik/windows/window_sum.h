// A window summed afresh, oldest to newest, starting from -0.0: for types
// whose values are defined by that exact order of summation.
#pragma once

#include "zorvik/windows/ring.h"

namespace zorvik {

inline double sum_oldest_first(const Ring<double>& w) {
    double s = -0.0;
    for (std::size_t i = 0; i < w.size(); ++i) s += w[i];
    return s;
}

}  // namespace zorvik
