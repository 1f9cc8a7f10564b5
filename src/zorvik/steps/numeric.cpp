#include "zorvik/steps/numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "zorvik/windows/sorted_window.h"

namespace zorvik {
namespace {

constexpr double kPivotTolerance = 1e-12;

// Magnitude compared through the bit pattern with the sign cleared.
uint64_t magnitude_bits(double x) { return std::bit_cast<uint64_t>(x) & 0x7fffffffffffffffULL; }

}  // namespace

std::optional<Vector4> solve_linear_4x4(Matrix4 a, Vector4 b) {
    for (int k = 0; k < 3; ++k) {
        int best = k;
        for (int r = k + 1; r < 4; ++r) {
            if (magnitude_bits(a[r][k]) >= magnitude_bits(a[best][k])) best = r;
        }
        if (std::fabs(a[best][k]) < kPivotTolerance) return std::nullopt;
        std::swap(a[best], a[k]);
        std::swap(b[best], b[k]);
        // The last row's elimination against row 2 is done once, below.
        if (k == 2) break;
        for (int r = k + 1; r < 4; ++r) {
            double f = a[r][k] / a[k][k];
            for (int j = k + 1; j < 4; ++j) a[r][j] = a[r][j] - f * a[k][j];
            b[r] = b[r] - f * b[k];
        }
    }
    double f = a[3][2] / a[2][2];
    double d = a[3][3] - f * a[2][3];
    if (std::fabs(d) < kPivotTolerance) return std::nullopt;
    Vector4 x;
    x[3] = ((b[3] - f * b[2]) + 0.0) / d;
    x[2] = (b[2] - a[2][3] * x[3]) / a[2][2];
    x[1] = (b[1] - (a[1][2] * x[2] + a[1][3] * x[3])) / a[1][1];
    x[0] = (b[0] - ((a[0][1] * x[1] + a[0][2] * x[2]) + a[0][3] * x[3])) / a[0][0];
    return x;
}

void sorted_abs_deviations(std::span<const double> sorted, double median, std::vector<double>& out) {
    out.clear();
    out.reserve(sorted.size());
    auto split_it = std::partition_point(sorted.begin(), sorted.end(), [median](double v) { return v < median; });
    std::size_t split = static_cast<std::size_t>(split_it - sorted.begin());
    std::size_t left = split;  // entries [0, left) remain on the left, read backwards
    std::size_t right = split;
    const std::size_t n = sorted.size();
    while (left > 0 && right < n) {
        double dl = std::fabs(sorted[left - 1] - median);
        double dr = std::fabs(sorted[right] - median);
        if (total_order_key(dl) <= total_order_key(dr)) {
            out.push_back(dl);
            --left;
        } else {
            out.push_back(dr);
            ++right;
        }
    }
    for (; left > 0; --left) out.push_back(std::fabs(sorted[left - 1] - median));
    for (; right < n; ++right) out.push_back(std::fabs(sorted[right] - median));
}

double kth_abs_deviation(std::span<const double> sorted, double median, std::size_t k) {
    auto split_it = std::partition_point(sorted.begin(), sorted.end(), [median](double v) { return v < median; });
    const std::size_t split = static_cast<std::size_t>(split_it - sorted.begin());
    const std::size_t n_left = split;
    const std::size_t n_right = sorted.size() - split;
    // Both sides ascend away from the median: left(j) walks down from the
    // split, right(j) up from it.
    auto left = [&](std::size_t j) { return std::fabs(sorted[split - 1 - j] - median); };
    auto right = [&](std::size_t j) { return std::fabs(sorted[split + j] - median); };
    // Take `count` smallest values: i from the left side, count - i from the
    // right; the smallest i whose next left value is not below the last right
    // value taken is the split of the merge.
    const std::size_t count = k + 1;
    std::size_t lo = count > n_right ? count - n_right : 0;
    std::size_t hi = std::min(count, n_left);
    while (lo < hi) {
        std::size_t i = lo + (hi - lo) / 2;
        if (left(i) < right(count - i - 1)) {
            lo = i + 1;
        } else {
            hi = i;
        }
    }
    const std::size_t i = lo;
    const std::size_t j = count - i;
    if (i == 0) return right(j - 1);
    if (j == 0) return left(i - 1);
    double a = left(i - 1);
    double b = right(j - 1);
    return a < b ? b : a;
}

double ring_regression_slope(const Ring<double>& window, uint64_t n, double sx, double sxx) {
    const double nf = static_cast<double>(n);
    double total = -0.0;
    for (std::size_t i = 0; i < window.size(); ++i) total += window[i];
    const double mean = total / nf;
    const CenteredSums c = centered_sums(window, mean);
    return (nf * c.sxy - c.sy * sx) / (sxx * nf - sx * sx);
}

}  // namespace zorvik
