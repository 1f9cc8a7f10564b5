/*
 * Reads three ranks from one sorted window of closes to form a channel, so the bands are not
 * generally at equal distances from the middle.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct QuartileBands {
    static constexpr Facts facts{
        .computes = "Quartile bands: the upper quartile, median and lower quartile of the last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<QuartileBands, IndicatorError> create(const Args& a) {
        // The window is sized straight from the period, so the check has to come first.
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        return QuartileBands{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    std::optional<double> step(double close, Outs<3>& out) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        // All three ranks are read after the same push. With period 1 they all equal the newest
        // close.
        return publish_channel(out, {window.quantile(0.75), window.quantile(0.5), window.quantile(0.25)});
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
};

}  // namespace zorvik::types

ZORVIK_TYPE(QuartileBands);
