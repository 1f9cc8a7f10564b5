// The one behaviour of the value-area types: the point of control and the
// area holding a fraction of the window's volume. The two types differ in
// where the area's bounds stand (bin edges or bin centres) and in the kind of
// their refusal of the fraction.
#pragma once

#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

template <class Self, bool kCentres, ErrorKind kFractionError>
struct ValueAreaType {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the profile; period times bins at most MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, >= 1"},
                   {ParamKind::Float, "value_area_pct", "share of the volume in the value area, in (0, 1]"}},
        .outputs = {"poc", "vah", "val"},
        .first = "at the period-th bar",
    };

    static Result<Self, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        const double q = a.f(2);
        if (!(q > 0.0 && q <= 1.0)) return Err<IndicatorError>{{kFractionError, "value_area_pct must be in (0, 1]"}};
        if (auto e = check_profile_size(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        Self s;
        s.window = ProfileWindow(a.n(0), a.n(1));
        s.period = a.n(0);
        s.fraction = q;
        return s;
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        if (!window.push(b)) return std::nullopt;
        const PriceBins pb = window.layout();
        if (pb.flat()) {
            out.set<0>(pb.low);
            out.set<1>(pb.low);
            out.set<2>(pb.low);
            return pb.low;
        }
        const ValueAreaBins area = value_area_bins(window.volume(pb), fraction);
        out.set<0>(pb.centre(area.poc));
        out.set<1>(kCentres ? pb.centre(area.high) : pb.upper(area.high));
        out.set<2>(kCentres ? pb.centre(area.low) : pb.lower(area.low));
        return out[0];
    }
    uint64_t warmup() const { return period; }

    ProfileWindow window;
    uint64_t period = 1;
    double fraction = 1.0;

    ZV_FIELDS(window, period, fraction)
};

}  // namespace zorvik::types
