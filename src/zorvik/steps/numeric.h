// Small numeric routines shared by several indicator families: a 4x4 linear
// solver, the ordered absolute deviations from a median, and the
// least-squares slope of a rolling window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvik/windows/ring.h"

namespace zorvik {

using Matrix4 = std::array<std::array<double, 4>, 4>;
using Vector4 = std::array<double, 4>;

// Gaussian elimination with partial pivoting (the last row of equal pivot
// magnitude wins). A pivot, or the final diagonal term, of magnitude below
// 1e-12 makes the system singular: no solution.
std::optional<Vector4> solve_linear_4x4(Matrix4 a, Vector4 b);

// Fills `out` with |v - median| for every entry of the ascending `sorted`
// window, in ascending order, by merging outward from the median (the entry
// below the median first on a tie). `out` is cleared first; its capacity is
// reused.
void sorted_abs_deviations(std::span<const double> sorted, double median, std::vector<double>& out);

// The k-th smallest (from 0) of |v - median| over the ascending `sorted`
// window: the entry sorted_abs_deviations puts at position k, found by
// halving over the two sides of the median instead of laying them out.
double kth_abs_deviation(std::span<const double> sorted, double median, std::size_t k);

// Sums of y_i = v_i - center and of y_i * i over the window, oldest (i = 0)
// first, both from 0.0: the cross sums of a least-squares fit against the
// positions.
struct CenteredSums {
    double sy;
    double sxy;
};
inline CenteredSums centered_sums(const Ring<double>& window, double center) {
    CenteredSums s{0.0, 0.0};
    for (std::size_t i = 0; i < window.size(); ++i) {
        double y = window[i] - center;
        s.sy += y;
        s.sxy += y * static_cast<double>(i);
    }
    return s;
}

// Least-squares slope of the window against positions 0 (oldest) .. n - 1,
// given the period n and the precomputed sums of the positions (sx) and of
// their squares (sxx). The mean divides by n, not by the count held.
double ring_regression_slope(const Ring<double>& window, uint64_t n, double sx, double sxx);

}  // namespace zorvik
