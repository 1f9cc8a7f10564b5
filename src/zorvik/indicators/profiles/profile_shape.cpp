/*
 * Builds the volume histogram of a bar window, finds its point of control, and reduces that bin's
 * index to -1, 0 or +1. The volume in the other bins does not affect the answer beyond that
 * choice.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

struct ProfileShape {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Profile shape: where the point of control of the last `period` bars lies: -1 in the lowest "
                    "third of the bins, +1 in the highest, 0 between.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the profile; period times bins at most MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, >= 3"}},
        .first = "at the period-th bar",
    };

    static Result<ProfileShape, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // With fewer than 3 bins a third would round down to 0, neither outer test in step could
        // succeed, and the result would always be 0.
        if (a.n(1) < 3) return Err<IndicatorError>{invalid_period("profile shape needs bins >= 3")};
        if (auto e = check_profile_size(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        return ProfileShape{ProfileWindow(a.n(0), a.n(1)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!window.push(b)) return std::nullopt;
        const PriceBins pb = window.layout();
        const std::size_t p = point_of_control(window.volume(pb));  // all zero when flat
        // Integer division leaves any remainder to the middle: 10 bins give a third of 3, so bins
        // 0 to 2 yield -1, bins 7 to 9 yield +1 and the four between yield 0.
        const std::size_t bins = window.bins(), third = bins / 3;
        if (p < third) return -1.0;
        if (p >= bins - third) return 1.0;
        return 0.0;
    }
    uint64_t warmup() const { return period; }

    ProfileWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ProfileShape);
