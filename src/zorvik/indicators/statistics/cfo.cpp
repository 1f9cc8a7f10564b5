/*
 * Feeds each close to a rolling least-squares line and reports the gap between close and line as a
 * percentage of the close, remembering the latest result for closes that cannot be divided by.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/linreg.h"

namespace zorvik::types {

struct Cfo {
    static constexpr Facts facts{
        .computes = "Chande forecast oscillator: the close's distance from the least-squares line through the last "
                    "`period` closes, in percent of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes the line is fitted to, 2 to MAX_PERIOD"}},
        .first = "at the period-th close (a close of 0 repeats the previous value)",
    };

    static Result<Cfo, IndicatorError> create(const Args& a) {
        uint64_t n = a.n(0);
        if (auto e = check_period(n)) return Err<IndicatorError>{*e};
        if (n == 1) return Err<IndicatorError>{invalid_period("linear regression needs period >= 2")};
        return Cfo{std::nullopt, LinRegState(n)};
    }
    std::optional<double> step(double close) {
        auto line_value = line.update(close);
        if (!line_value) return std::nullopt;
        // The zero close has already entered the fit above; only the division is skipped. The
        // result is empty if no value has been computed yet.
        if (close == 0.0) return last;
        // A close of 50 with the line at 49 gives 2.0; a close below the line gives a negative
        // value.
        last = ((close - *line_value) * 100.0) / close;
        return last;
    }
    uint64_t warmup() const { return line.period(); }

    std::optional<double> last;
    LinRegState line;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Cfo);
