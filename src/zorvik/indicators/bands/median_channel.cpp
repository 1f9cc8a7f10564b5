// Median channel: the median of the last `period` closes plus and minus a
// multiple of their median absolute deviation.
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct MedianChannel {
    static constexpr Facts facts{
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band width in median absolute deviations, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<MedianChannel, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return MedianChannel{SortedWindow(static_cast<std::size_t>(a.n(0))), {}, a.f(1)};
    }
    // The deviations depend on the current median, so they are laid out
    // afresh (in order, by merging outward from the median) on every step.
    std::optional<double> step(double close, Outs<3>& out) {
        // Room for the deviations before anything changes (see growth.h).
        if (window.size() + 1 >= window.length()) reserve_scratch(deviations, window.length());
        window.push(close);
        if (!window.full()) return std::nullopt;
        double m = window.quantile(0.5);
        sorted_abs_deviations(window.sorted(), m, deviations);
        return publish_channel(out, around(m, sorted_quantile(deviations, 0.5) * multiplier));
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
    std::vector<double> deviations;
    double multiplier;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MedianChannel);
