/*
 * Averages three readings of the close: its RSI, the RSI of its current run of rises or falls, and
 * the rank of its newest return among recent ones. Each close updates all three sources before the
 * early exits for missing values, so they warm up side by side. The result appears when the
 * slowest of them is ready.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/rsi.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct ConnorsRsi {
    static constexpr Facts facts{
        .computes = "Connors RSI: the mean of the close's RSI, the RSI of its up/down streak and the percent rank "
                    "of the latest one-step return among the last `rank` returns.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "price RSI period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "streak", "streak RSI period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "rank", "returns in the percent-rank window, at least 1"}},
        .first = "at close max(rank + 1, period + 1, streak + 2) (a previous close of 0 records no return)",
    };
    static constexpr bool fused = true;

    static Result<ConnorsRsi, IndicatorError> create(const Args& a) {
        // All three must be nonzero, while no upper limit is checked here for the rank window,
        // whose ring grows with the data.
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        ZV_TRY(RsiState price_rsi, RsiState::create(a.n(0)));
        ZV_TRY(RsiState streak_rsi, RsiState::create(a.n(1)));
        return ConnorsRsi{price_rsi, streak_rsi, std::nullopt, std::nullopt, Ring<double>(static_cast<std::size_t>(a.n(2))),
                          a.n(2), 0.0};
    }
    std::optional<double> step(double close) {
        // Runs before the test on prev because the price RSI must also see the first close.
        auto r1 = price_rsi.step(close);
        if (!prev) {
            prev = close;
            return std::nullopt;
        }
        // A turn restarts the count from zero and an equal close clears it: closes 10, 11, 12, 11,
        // 11 give streaks 1, 2, -1, 0.
        if (close > *prev) streak = (streak > 0.0 ? streak : 0.0) + 1.0;
        else if (close < *prev) streak = (streak < 0.0 ? streak : 0.0) - 1.0;
        else streak = 0.0;
        auto r2 = streak_rsi.step(streak);
        // A previous close of 0 would divide by zero, so that step records no return and the rank
        // window fills one close later.
        if (*prev != 0.0) returns.push((close - *prev) / *prev);
        prev = close;
        if (returns.size() < rank_length) return std::nullopt;
        // The rank is over the whole window by definition: one pass.
        double newest = returns.back();
        // The newest return is in the window but never below itself, so the rank stays under 100:
        // the largest of 4 returns gives 3 * 100 / 4 = 75.
        uint64_t below = 0;
        for (std::size_t i = 0; i < returns.size(); ++i)
            if (returns[i] < newest) ++below;
        double rank = (static_cast<double>(below) * 100.0) / static_cast<double>(rank_length);
        if (!r1 || !r2) return std::nullopt;
        last = (*r1 + *r2 + rank) / 3.0;
        return last;
    }
    uint64_t warmup() const {
        uint64_t w = sat_add(rank_length, 1);
        if (price_rsi.period() + 1 > w) w = price_rsi.period() + 1;
        // The first streak exists at the second close, so this RSI runs one close behind the price
        // RSI. Periods 3 and 2 with rank 100 give max(101, 4, 4) = 101.
        if (streak_rsi.period() + 2 > w) w = streak_rsi.period() + 2;
        return w;
    }

    RsiState price_rsi;
    RsiState streak_rsi;
    std::optional<double> prev;
    std::optional<double> last;
    Ring<double> returns;  // grows with the data, whatever the window length
    uint64_t rank_length;
    double streak;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ConnorsRsi);
