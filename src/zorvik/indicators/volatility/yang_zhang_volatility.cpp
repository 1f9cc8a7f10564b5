/*
 * Combines three views of each bar into one annualised volatility in percent: the gap from the
 * previous close, the move from open to close, and a range term from all four prices. step pushes
 * them into three windows of equal length, then blends the two variances and the mean range term
 * with the weight k. Bars must arrive in order, because the gap depends on the close saved by the
 * preceding call.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/rolling_moments.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik::types {

struct YangZhangVolatility {
    static constexpr Facts facts{
        .computes = "Yang-Zhang volatility: overnight variance plus k times the open-to-close variance plus (1 - k) "
                    "times the mean Rogers-Satchell term, annualised.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 2 to MAX_PERIOD"},
                   {ParamKind::Int, "annualization", "periods per year, at least 1; the value scales by its square root"}},
        .first = "at bar period + 1 (the first bar only gives a previous close)",
    };
    static constexpr bool fused = true;

    static Result<YangZhangVolatility, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        if (n == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        // A period of 1 would make the divisor n - 1 zero, both in k and in the sample variances.
        if (n < 2) return Err<IndicatorError>{invalid_period("Yang-Zhang period must be >= 2")};
        if (n > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        double f = static_cast<double>(n);
        auto len = static_cast<std::size_t>(n);
        // The fourth value is k, which grows with the period: 2 gives 0.34 / (3 + 1.34), about
        // 0.078, and 20 gives about 0.139.
        return YangZhangVolatility{RollingMoments(len), RollingMoments(len), RollingSum(len, n),
                                   0.34 / ((f + 1.0) / (f + -1.0) + 1.34), std::sqrt(static_cast<double>(a.n(1))), n};
    }

    // A bar whose overnight, open-to-close or Rogers-Satchell term is not
    // finite (a zero or negative price) gives no value and keeps its terms
    // out of the windows; its close still becomes the previous close.
    std::optional<double> step(const CheckedCandle& bar) {
        if (!prev_close) {
            prev_close = bar.close;
            return std::nullopt;
        }
        // Must read prev_close before the next line replaces it.
        double o = std::log(bar.open / *prev_close);
        prev_close = bar.close;
        double c = std::log(bar.close / bar.open);
        double rs = std::fma(std::log(bar.high / bar.close), std::log(bar.high / bar.open),
                             std::log(bar.low / bar.close) * std::log(bar.low / bar.open));
        // Tested before the first push, so a bar enters all three windows or none and they stay
        // aligned.
        if (!std::isfinite(o) || !std::isfinite(c) || !std::isfinite(rs)) return std::nullopt;
        overnight.push(o);
        open_close.push(c);
        rs_terms.push(rs);
        // The windows have the same length and are pushed together, so testing one answers for
        // all.
        if (!rs_terms.full()) return std::nullopt;
        double rs_mean = rs_terms.sum_or_exact_zero() / static_cast<double>(period);
        // The negated test also turns a NaN mean into 0.0.
        if (!(rs_mean > 0.0)) rs_mean = 0.0;
        // With k = 0.139, variances of 0.0001 and 0.0002 and a mean of 0.0003, the total is 0.0001
        // + 0.0000278 + 0.0002583 = 0.0003861.
        double total = (overnight.sample_variance() + k * open_close.sample_variance()) + (1.0 - k) * rs_mean;
        // Keeps the square root away from a negative or NaN total.
        if (!(total > 0.0)) total = 0.0;
        return std::sqrt(total) * root_a * 100.0;
    }
    uint64_t warmup() const { return period + 1; }

    RollingMoments overnight;
    RollingMoments open_close;
    RollingSum rs_terms;  // re-summed exactly every `period` bars
    double k;
    double root_a;
    uint64_t period;
    std::optional<double> prev_close{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(YangZhangVolatility);
