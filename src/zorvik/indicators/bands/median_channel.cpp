/*
 * Builds a channel from ranks instead of means, so a single extreme close moves it little. One
 * sorted window of closes supplies both the centre and the spread: the median is read first, and
 * the deviations are then measured from it over the same sorted values.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/channel.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct MedianChannel {
    static constexpr Facts facts{
        .computes = "Median channel: the median of the last `period` closes plus and minus a multiple of their "
                    "median absolute deviation.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "multiplier", "band width in median absolute deviations, > 0"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th close",
    };

    static Result<MedianChannel, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        if (!(a.f(1) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        return MedianChannel{SortedWindow(static_cast<std::size_t>(a.n(0))), a.f(1)};
    }
    // The median absolute deviation is read by rank from the two sides of the
    // median (O(log period)), without laying the deviations out.
    std::optional<double> step(double close, Outs<3>& out) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        const double m = window.quantile(0.5);
        // Taken after the push, so that it covers the same closes as the median m.
        const auto sorted = window.sorted();
        // Gives the deviation of rank k on demand. For closes 1, 2, 4, 7, 9 the median is 4 and
        // the ranked deviations are 0, 2, 3, 3, 5, so mad is 3; a multiplier of 2 gives 10, 4 and
        // -2.
        auto deviation = [&](std::size_t k) { return kth_abs_deviation(sorted, m, k); };
        const double mad = quantile_by_rank(sorted.size(), 0.5, deviation);
        return publish_channel(out, around(m, mad * multiplier));
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
    double multiplier;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MedianChannel);
