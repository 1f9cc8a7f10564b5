#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct HurstExponent {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Hurst exponent of the last `period` closes by rescaled-range analysis over chunk sizes period "
                    "/ k, k = 1 .. chunks, clamped to [0, 1].",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, at least 2 * chunks; period * chunks at most 2^21"},
                   {ParamKind::Int, "chunks", "largest number of chunks the window is cut into, 2 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    // One step costs about period * chunks operations: that product is
    // bounded (MAX_STEP_WORK), refused with the MAX_PERIOD text beyond it.
    static Result<HurstExponent, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0), k = a.n(1);
        if (k < 2) return Err<IndicatorError>{invalid_period("Hurst chunks must be >= 2")};
        if (k > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        if (n < 2 * k) return Err<IndicatorError>{invalid_period("Hurst period must be >= 2 * chunks")};
        if (n > MAX_STEP_WORK / k) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return HurstExponent{Ring<double>(static_cast<std::size_t>(n)), static_cast<std::size_t>(k)};
    }

    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        const std::size_t n = window.size();
        scratch.resize(n);
        for (std::size_t i = 0; i < n; ++i) scratch[i] = window[i];
        // Least-squares fit of ln(mean R/S) against ln(chunk size).
        double p = 0.0, sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
        for (std::size_t k = 1; k <= max_chunks; ++k) {
            const std::size_t s = n / k;
            double total = 0.0;
            std::size_t counted = 0;
            for (std::size_t c = 0; c < k; ++c) {
                double rs = 0.0;
                if (rescaled_range(&scratch[c * s], s, rs)) {
                    total += rs;
                    ++counted;
                }
            }
            if (counted == 0) continue;
            double x = std::log(static_cast<double>(s));
            double y = std::log(total / static_cast<double>(counted));
            p += 1.0;
            sx += x;
            sy += y;
            sxy += x * y;
            sxx += x * x;
        }
        if (p < 2.0) return 0.5;
        double den = p * sxx - sx * sx;
        if (den == 0.0) return 0.5;  // every point at one chunk size: no slope
        double h = (p * sxy - sx * sy) / den;
        if (h < 0.0) return 0.0;
        if (h > 1.0) return 1.0;
        return h;
    }
    uint64_t warmup() const { return window.length(); }

    // R / S of one chunk of s values: R the range of the running sum of
    // deviations from the chunk mean, S the population standard deviation.
    // False (the chunk does not count) when either is 0, as for a chunk of
    // one value repeated.
    static bool rescaled_range(const double* x, std::size_t s, double& out) {
        double sum = -0.0;
        bool flat = true;  // a chunk of one value repeated, recognised exactly
        for (std::size_t i = 0; i < s; ++i) {
            sum += x[i];
            flat = flat && x[i] == x[0];
        }
        if (flat) return false;
        const double mu = sum / static_cast<double>(s);
        double y = 0.0, hi = -INFINITY, lo = INFINITY, ss = 0.0;
        for (std::size_t i = 0; i < s; ++i) {
            double d = x[i] - mu;
            y += d;
            if (y > hi) hi = y;
            if (y < lo) lo = y;
            ss += d * d;
        }
        const double r = hi - lo;
        const double var = ss / static_cast<double>(s);
        if (var == 0.0 || r == 0.0) return false;
        out = r / std::sqrt(var);
        return true;
    }

    Ring<double> window;
    std::size_t max_chunks;
    std::vector<double> scratch{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(HurstExponent);
