/*
 * Counts, for each price bin, how many bars of the window reached it, then returns how many bins
 * have a count of one. Nothing is returned until the window reports ready.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

struct SinglePrints {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Single prints: the number of price bins that exactly one of the last `period` bars reached.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the profile; period times bins at most MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, >= 1"}},
        .first = "at the period-th bar",
    };

    static Result<SinglePrints, IndicatorError> create(const Args& a) {
        // A zero bin count gets the zero-period error too, before the combined size is checked.
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        if (auto e = check_profile_size(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        return SinglePrints{ProfileWindow(a.n(0), a.n(1)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!window.push(b)) return std::nullopt;
        std::size_t singles = 0;
        // Each touch weighs 1.0, so the counts are whole numbers and comparing them exactly with
        // 1.0 is sound. Counts of 1, 2, 1, 0 give 2.
        for (double count : window.touches(window.layout(), 1.0))  // all zero when flat
            if (count == 1.0) ++singles;
        return static_cast<double>(singles);
    }
    uint64_t warmup() const { return period; }

    ProfileWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(SinglePrints);
