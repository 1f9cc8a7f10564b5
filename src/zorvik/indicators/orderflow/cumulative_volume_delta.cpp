/*
 * Keeps a running total of trade sizes, buys added and other sides subtracted, and gives it as the
 * result. The total carries over from step to step and has no window or reset: a buy of 5, a sell
 * of 3 and a buy of 2 leave 4.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"

namespace zorvik::types {

struct CumulativeVolumeDelta {
    static constexpr Facts facts{
        .computes = "Cumulative volume delta: the running total of signed trade sizes.",
        .reads = Reads::Trades,
        .first = "at the first step with trades",
    };

    static Result<CumulativeVolumeDelta, IndicatorError> create(const Args&) { return CumulativeVolumeDelta{}; }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) {
            cvd = cvd + (t.side == Side::Buy ? t.size : -t.size);
            return cvd;
        });
    }

    double cvd = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(CumulativeVolumeDelta);
