/*
 * Smooths a level and a trend and returns their sum as the forecast. The first close is only
 * stored, the second sets level and trend from the pair, and later closes run the recursion.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"

namespace zorvik::types {

struct HoltWinters {
    static constexpr Facts facts{
        .computes = "Holt-Winters double exponential smoothing of level and trend; the value is the one-step "
                    "forecast level + trend.",
        .reads = Reads::Close,
        .params = {{ParamKind::Float, "alpha", "level smoothing, in (0, 1]"},
                   {ParamKind::Float, "beta", "trend smoothing, in (0, 1]"}},
        .first = "at the second close",
    };

    static Result<HoltWinters, IndicatorError> create(const Args& a) {
        double alpha = a.f(0), beta = a.f(1);
        // Written as a negated range so that NaN is refused as well.
        if (!(alpha > 0.0 && alpha <= 1.0)) return Err<IndicatorError>{invalid_period("HoltWinters alpha must be in (0.0, 1.0]")};
        if (!(beta > 0.0 && beta <= 1.0)) return Err<IndicatorError>{invalid_period("HoltWinters beta must be in (0.0, 1.0]")};
        HoltWinters t{};
        t.alpha = alpha;
        t.beta = beta;
        return t;
    }
    std::optional<double> step(double x) {
        if (!has_level && !first) {
            first = x;
            return std::nullopt;
        }
        // Closes near the largest double can overflow the recursion; such a
        // step is refused rather than leaving infinity or NaN in the state.
        auto v = commit_if_finite(lt, [&](LevelTrend& s) {
            if (!has_level) {
                // Closes 10 and 12 give trend 2 and level 12, so the first forecast is 14.
                s.trend = x - *first;
                s.level = x;
            } else {
                // The new level stays in a local because the trend still needs the old one. With
                // both factors 0.5, a close of 13 then gives level 13.5, trend 1.75 and forecast
                // 15.25.
                double level = x * alpha + (s.level + s.trend) * (1.0 - alpha);
                s.trend = s.trend * (1.0 - beta) + beta * (level - s.level);
                s.level = level;
            }
            return s.level + s.trend;
        });
        // Set only on success, so after a refused second close the next one seeds again from the
        // stored first.
        if (v) has_level = true;
        return v;
    }
    uint64_t warmup() const { return 2; }

    struct LevelTrend {
        double level = 0.0;
        double trend = 0.0;
    };

    LevelTrend lt;
    bool has_level = false;
    std::optional<double> first;
    double alpha = 0.0;
    double beta = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HoltWinters);
