/*
 * Fits a line to the last `period` closes, the newest included, and reports how far that close
 * lies from the line's next-step forecast, as a percentage of the close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/linreg.h"

namespace zorvik::types {

struct TsfOscillator {
    static constexpr Facts facts{
        .computes = "The close's distance from the one-step forecast of the least-squares line through the last "
                    "`period` closes, in percent of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes the forecast line is fitted to, 2 to MAX_PERIOD"}},
        .first = "at the period-th close (a close of 0 repeats the previous value)",
    };

    static Result<TsfOscillator, IndicatorError> create(const Args& a) {
        // A single point fixes no slope, so period 1 is refused.
        if (auto e = LinRegState::check_at_least_two(a.n(0), "TSF oscillator needs period >= 2"))
            return Err<IndicatorError>{*e};
        return TsfOscillator{std::nullopt, LinRegState(a.n(0))};
    }
    std::optional<double> step(double close) {
        auto forecast = line.update_forecast(close);
        if (!forecast) return std::nullopt;
        // Zero cannot be the divisor. The line has already taken this close, and last is empty if
        // no result came before.
        if (close == 0.0) return last;
        // A close of 50 against a forecast of 49 gives 2.
        last = ((close - *forecast) * 100.0) / close;
        return last;
    }
    uint64_t warmup() const { return line.period(); }

    std::optional<double> last;
    LinRegState line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(TsfOscillator);
