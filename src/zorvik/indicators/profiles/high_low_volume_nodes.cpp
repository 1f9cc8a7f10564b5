/*
 * Pushes bars into a ProfileWindow and, once it reports ready, lays out price bins, fills them
 * with volume and picks the fullest and the thinnest non-empty one. Both bin centres are output,
 * and the high node is also the returned value.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

struct HighLowVolumeNodes {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "High and low volume nodes: the centres of the fullest bin and of the thinnest bin that holds "
                    "any volume, over the last `period` bars.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars in the profile; period times bins at most MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, >= 1"}},
        .outputs = {"hvn", "lvn"},
        .first = "at the period-th bar",
    };

    static Result<HighLowVolumeNodes, IndicatorError> create(const Args& a) {
        // Zero bins are refused with the same error as a zero period.
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        if (auto e = check_profile_size(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        return HighLowVolumeNodes{ProfileWindow(a.n(0), a.n(1)), a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        if (!window.push(b)) return std::nullopt;
        const PriceBins pb = window.layout();
        // A flat layout has just one price to report, so both nodes take it and no histogram is
        // built.
        if (pb.flat()) {
            out.set<0>(pb.low);
            out.set<1>(pb.low);
            return pb.low;
        }
        const auto h = window.volume(pb);
        const std::size_t hvn = point_of_control(h);
        // The size is no valid index and stands for "none found yet". Volumes 0, 5, 2, 2 end with
        // index 2: the empty bin is skipped and the strict comparison keeps the lower of two equal
        // bins.
        std::size_t lvn = h.size();
        for (std::size_t i = 0; i < h.size(); ++i)
            if (h[i] > 0.0 && (lvn == h.size() || h[i] < h[lvn])) lvn = i;
        // No bin holds volume, so both nodes share one bin.
        if (lvn == h.size()) lvn = hvn;
        out.set<0>(pb.centre(hvn));
        out.set<1>(pb.centre(lvn));
        return out[0];
    }
    uint64_t warmup() const { return period; }

    ProfileWindow window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HighLowVolumeNodes);
