/*
 * Measures how often stretches of closes that resemble each other still do so one close later.
 * Each step copies the window, derives a tolerance from its standard deviation, and compares every
 * pair of templates to count the matches at both lengths.
 */
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/windows/flat_window.h"
#include "zorvik/windows/window_sum.h"

namespace zorvik::types {

struct SampleEntropy {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Sample entropy of the last `period` closes: -ln(A / B), B the template pairs of length m "
                    "within r = r_factor * standard deviation, A those that still match at length m + 1.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period",
                    "closes in the window, at least m + 2; (period - m) * (period - m - 1) / 2 * (m + 1) at most "
                    "2^21 (the template pairs times m + 1)"},
                   {ParamKind::Int, "m", "template length, at least 1"},
                   {ParamKind::Float, "r_factor", "tolerance in standard deviations, > 0"}},
        .first = "at the period-th close",
    };

    // One step compares every pair of templates: (period - m)^2 / 2 pairs of
    // up to m + 1 values. That cost is bounded (MAX_STEP_WORK), refused with
    // the MAX_PERIOD text beyond it.
    static Result<SampleEntropy, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0), m = a.n(1);
        double r = a.f(2);
        if (n == 0 || m == 0) return Err<IndicatorError>{zero_period()};
        // The order matters: n - m is unsigned and would wrap around if m were larger.
        if (m > n || n - m < 2) return Err<IndicatorError>{invalid_period("sample entropy needs period >= m + 2")};
        if (!(r > 0.0))
            return Err<IndicatorError>{invalid_parameter("sample entropy r_factor must be finite and positive")};
        uint64_t t = n - m;
        // The first two tests bound t and m before they are multiplied or incremented, and
        // dividing the limit avoids another large product. For n = 10 and m = 2, t is 8, giving 28
        // pairs of up to 3 comparisons.
        if (t > MAX_STEP_WORK || m >= MAX_STEP_WORK || t * (t - 1) / 2 > MAX_STEP_WORK / (m + 1))
            return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return SampleEntropy{FlatWindow(static_cast<std::size_t>(n)), static_cast<std::size_t>(m), r};
    }

    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        if (window.flat()) return 0.0;  // a flat window, recognised exactly
        const std::size_t n = window.size();
        const double nf = static_cast<double>(n);
        x.resize(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = window[i];
        const double mean = sum_oldest_first(window.values()) / nf;
        double ss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double d = x[i] - mean;
            ss += d * d;
        }
        double var = ss / nf;
        if (!(var > 0.0)) return 0.0;  // flat window (or a NaN variance)
        const double r = std::sqrt(var) * r_factor;
        uint64_t b = 0, a = 0;
        // Stopping at n - m starts keeps x[i + m] inside the window, and both counts draw on the
        // same templates.
        const std::size_t starts = n - m;
        for (std::size_t i = 0; i < starts; ++i) {
            for (std::size_t j = i + 1; j < starts; ++j) {
                std::size_t k = 0;
                while (k < m && std::fabs(x[i + k] - x[j + k]) <= r) ++k;
                if (k < m) continue;
                ++b;
                // The first m values already match, so one more comparison decides, and a can
                // never exceed b.
                if (std::fabs(x[i + m] - x[j + m]) <= r) ++a;
            }
        }
        if (b == 0) return 0.0;
        // The logarithm of zero is infinite, so the result is the one a single longer match would
        // give: -ln(1 / b) = ln(b).
        if (a == 0) return std::log(static_cast<double>(b));
        // With b = 10 and a = 5 this is ln 2, about 0.693.
        return -std::log(static_cast<double>(a) / static_cast<double>(b));
    }
    uint64_t warmup() const { return window.length(); }

    FlatWindow window;
    std::size_t m;
    double r_factor;
    // Scratch space refilled from the window before use, so it carries nothing from one step to
    // the next.
    std::vector<double> x{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(SampleEntropy);
