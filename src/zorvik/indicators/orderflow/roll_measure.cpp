/*
 * Infers a spread from how price changes tend to reverse from one trade to the next. on_trade
 * turns prices into changes held in a ring and, once it is full, computes the mean and the
 * covariance of neighbouring changes from scratch. No running sums are kept, so each result costs
 * time in proportion to the period but carries no rounding from earlier windows.
 */
#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct RollMeasure {
    static constexpr Facts facts{
        .computes = "Roll measure: the effective spread implied by the negative serial covariance of the last "
                    "`period` trade-to-trade price changes.",
        .reads = Reads::Trades,
        .params = {{ParamKind::Int, "period", "price changes in the window, 3 to MAX_PERIOD"}},
        .first = "at trade period + 1",
    };

    static Result<RollMeasure, IndicatorError> create(const Args& a) {
        const uint64_t n = a.n(0);
        if (n < 3) return Err<IndicatorError>{invalid_period("Roll measure needs period >= 3")};
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return RollMeasure{std::nullopt, Ring<double>(static_cast<std::size_t>(n)), n};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) { return on_trade(t); });
    }
    uint64_t warmup() const { return period + 1; }

    // The window is read twice per result: its mean, then the serial
    // covariance about it.
    std::optional<double> on_trade(const TradePrint& t) {
        // The first price has no change to give, so `period` changes take period + 1 trades.
        if (!prev_price) {
            prev_price = t.price;
            return std::nullopt;
        }
        changes.push(t.price - *prev_price);
        prev_price = t.price;
        if (!changes.full()) return std::nullopt;
        const double n = static_cast<double>(period);
        double sum = -0.0;
        for (std::size_t i = 0; i < changes.size(); ++i) sum += changes[i];
        const double mean = sum / n;
        double cov = 0.0;
        // Changes 1, -1, 1, -1 have mean 0 and three neighbouring products of -1, so cov is -3 / 3
        // = -1 and the result is 2. A window of n changes has n - 1 such products, hence the
        // divisor.
        for (std::size_t i = 0; i + 1 < changes.size(); ++i) cov += (changes[i] - mean) * (changes[i + 1] - mean);
        cov = cov / (n - 1.0);
        // A covariance of 0 or more implies no bounce and has no real root here, so the result is
        // 0.
        return cov < 0.0 ? 2.0 * std::sqrt(-cov) : 0.0;
    }

    std::optional<double> prev_price;
    Ring<double> changes;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(RollMeasure);
