/*
 * Feeds each close to a shared MACD state built with two preset averages and a signal period
 * chosen by the caller, and publishes three outputs once that state yields a line.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/macd.h"

namespace zorvik::types {

struct MacdFix {
    static constexpr Facts facts{
        .computes = "MACD with the fixed 12 and 26 averages, smoothing factors 0.15 and 0.075, and a signal EMA of "
                    "the given period.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "signal", "signal EMA period over the MACD line, 1 to MAX_PERIOD"}},
        .outputs = {"macd", "signal", "histogram"},
        .first = "at close 25 + signal",
    };
    static constexpr bool fused = true;

    static Result<MacdFix, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // The factors are passed explicitly because the usual 2 / (n + 1) would give about 0.1538
        // for 12 and 0.0741 for 26.
        return MacdFix{MacdState(SteadyEma(12, 0.15), SteadyEma(26, 0.075), a.n(0)), a.n(0)};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        auto m = macd.update(close);
        if (!m) return std::nullopt;
        return m->publish(out);
    }
    // A signal period of 9 gives 34.
    uint64_t warmup() const { return 25 + signal_period; }

    MacdState macd;
    uint64_t signal_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MacdFix);
