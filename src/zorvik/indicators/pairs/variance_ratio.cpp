/*
 * Tests whether the spread's changes add up like independent ones. From a full ring, a step takes
 * the mean and variance of the one-step changes, then the variance of the overlapping q-step
 * changes about q times that mean, and returns the scaled quotient.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct VarianceRatio {
    static constexpr Facts facts{
        .computes = "Variance ratio of the spread close - reference: the variance of its q-step changes over q "
                    "times the variance of its one-step changes.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Int, "period", "spreads in the window, q + 2 or more; period times q at most MAX_PERIOD"},
                   {ParamKind::Int, "q", "steps of the long changes, 2 to MAX_PERIOD"}},
        .first = "at the period-th step",
    };

    static Result<VarianceRatio, IndicatorError> create(const Args& a) {
        const uint64_t period = a.n(0), q = a.n(1);
        if (auto e = check_period_at_least(a, 1, 2, "variance ratio needs q >= 2")) return Err<IndicatorError>{*e};
        // The smallest period leaves q + 1 one-step changes, enough for two overlapping q-step
        // changes.
        if (period < q + 2) return Err<IndicatorError>{invalid_period("variance ratio needs period >= q + 2")};
        // Each step sums q changes for every start: bounded work per step.
        if (period > MAX_PERIOD || period * q > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return VarianceRatio{Ring<double>(static_cast<std::size_t>(period)), period, q};
    }
    std::optional<double> step(double x, double y) {
        spreads.push(x - y);
        if (!spreads.full()) return std::nullopt;
        const std::size_t m = spreads.size() - 1, qq = static_cast<std::size_t>(q);
        auto d = [this](std::size_t i) { return spreads[i + 1] - spreads[i]; };
        // Negative zero is the exact neutral element of addition: starting from +0.0 would turn a
        // sum of negative zeros into +0.0.
        double sum = -0.0;
        for (std::size_t i = 0; i < m; ++i) sum += d(i);
        const double mu = sum / static_cast<double>(m);
        double var1 = 0.0;
        for (std::size_t i = 0; i < m; ++i) var1 += (d(i) - mu) * (d(i) - mu);
        var1 /= static_cast<double>(m);
        // Changes that are all alike leave nothing to divide by; 1 is the ratio of a random walk.
        if (!(var1 > 0.0)) return 1.0;
        const double q_mu = static_cast<double>(q) * mu;
        double varq = 0.0;
        // Starts overlap: period 10 and q 3 give 9 changes and 7 starts, which is the m - qq + 1
        // divided by below.
        for (std::size_t j = 0; j + qq <= m; ++j) {
            double s = d(j);
            for (std::size_t k = 1; k < qq; ++k) s += d(j + k);
            varq += (s - q_mu) * (s - q_mu);
        }
        varq /= static_cast<double>(m - qq + 1);
        // Independent changes give about 1, trending ones more, reverting ones less. Changes of 1,
        // -1, 1, -1 with q = 2 have var1 = 1 and pair sums of 0, so the ratio is 0.
        return varq / (var1 * static_cast<double>(q));
    }
    uint64_t warmup() const { return period; }

    Ring<double> spreads;
    uint64_t period;
    uint64_t q;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VarianceRatio);
