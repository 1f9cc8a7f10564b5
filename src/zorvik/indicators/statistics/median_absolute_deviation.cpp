#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct MedianAbsoluteDeviation {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Rolling median absolute deviation of the close (unscaled): the median of |x - median| over the "
                    "window.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<MedianAbsoluteDeviation, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return MedianAbsoluteDeviation{SortedWindow(static_cast<std::size_t>(a.n(0)))};
    }
    // The deviations are merged outward from the median into scratch that
    // keeps its capacity (sized by the first full window).
    std::optional<double> step(double close) {
        window.push(close);
        if (!window.full()) return std::nullopt;
        sorted_abs_deviations(window.sorted(), window.median(), deviations);
        std::size_t n = deviations.size();
        std::size_t m = n / 2;
        return n % 2 == 1 ? deviations[m] : overflow_safe_midpoint(deviations[m - 1], deviations[m]);
    }
    uint64_t warmup() const { return window.length(); }

    SortedWindow window;
    std::vector<double> deviations{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(MedianAbsoluteDeviation);
