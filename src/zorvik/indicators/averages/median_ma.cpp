/*
 * Pushes each close into a SortedWindow and returns its median once the window is full. create()
 * gives the window and warmup() the same checked period, so the two agree.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::types {

struct MedianMa {
    static constexpr Facts facts{
        .computes = "Median of the last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "closes in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th close",
    };

    static Result<MedianMa, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return MedianMa{SortedWindow(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(double close) {
        // The push comes before the test, so the period-th close already yields a value.
        window.push(close);
        if (!window.full()) return std::nullopt;
        return window.median();
    }
    uint64_t warmup() const { return period; }

    SortedWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(MedianMa);
