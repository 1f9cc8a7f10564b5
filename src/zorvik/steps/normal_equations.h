// Least squares through the normal equations: X'X c = X'y solved by Gaussian
// elimination in row order without row exchanges. A pivot of magnitude below
// 1e-12 makes the system singular.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace zorvik {

// Solves the p x p row-major system `a` c = `b` in place: on success `b`
// holds c. `a` is destroyed either way.
inline bool solve_in_row_order(std::span<double> a, std::span<double> b, std::size_t p) {
    for (std::size_t col = 0; col < p; ++col) {
        const double pivot = a[col * p + col];
        if (!(std::fabs(pivot) >= 1e-12)) return false;
        for (std::size_t row = col + 1; row < p; ++row) {
            const double f = a[row * p + col] / pivot;
            for (std::size_t k = col; k < p; ++k) a[row * p + k] -= f * a[col * p + k];
            b[row] -= f * b[col];
        }
    }
    for (std::size_t i = p; i-- > 0;) {
        double s = b[i];
        for (std::size_t k = i + 1; k < p; ++k) s -= a[i * p + k] * b[k];
        b[i] = s / a[i * p + i];
    }
    return true;
}

}  // namespace zorvik
