// The one behaviour of the volume and time profiles, shared by the two type
// names: the price range of the last `period` bars.
#pragma once

#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

template <class Self>
struct RangeProfileType {
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the profile, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, 1 to MAX_PERIOD"}},
        .outputs = {"price_low", "price_high"},
        .first = "at the period-th bar",
    };

    static Result<Self, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        if (auto e = check_periods(a, {0, 1})) return Err<IndicatorError>{*e};
        Self s;
        s.range = ProfileRange(a.n(0));
        s.period = a.n(0);
        return s;
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto r = range.update(b);
        if (!r) return std::nullopt;
        out.set<0>(r->first);
        out.set<1>(r->second);
        return r->first;
    }
    uint64_t warmup() const { return period; }

    ProfileRange range;
    uint64_t period = 1;

    ZV_FIELDS(range, period)
};

}  // namespace zorvik::types
