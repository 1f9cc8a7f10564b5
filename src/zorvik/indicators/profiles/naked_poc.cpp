#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvik/kit/type.h"
#include "zorvik/steps/price_profile.h"

namespace zorvik::types {

struct NakedPoc {
    // Its step allocates (see windows/growth.h): the engine steps a copy of a state holding it.
    static constexpr bool step_allocates = true;
    static constexpr Facts facts{
        .computes = "Naked point of control: each block of `period` bars records the centre of its fullest volume "
                    "bin; a later bar trading through a recorded price removes it. The value is the remaining price "
                    "nearest the last close.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "bars per block; period times bins at most MAX_PERIOD"},
                   {ParamKind::Int, "bins", "price bins, >= 1"}},
        .first = "at the period-th bar",
    };

    // The untested prices kept, the oldest dropped first beyond this count:
    // memory and the cost of a step stay bounded on a long history.
    static constexpr std::size_t kMaxKept = 1024;

    static Result<NakedPoc, IndicatorError> create(const Args& a) {
        if (a.n(0) == 0 || a.n(1) == 0) return Err<IndicatorError>{zero_period()};
        if (auto e = check_profile_size(a.n(0), a.n(1))) return Err<IndicatorError>{*e};
        return NakedPoc{ProfileWindow(a.n(0), a.n(1)), {}, a.n(0), 0.0, false};
    }
    std::optional<double> step(const CheckedCandle& b) {
        remove_traded_through(b.low, b.high);
        last_close = b.close;
        if (block.push(b)) {
            const PriceBins pb = block.layout();
            if (naked.size() == kMaxKept) naked.erase(naked.begin());
            naked.push_back(pb.flat() ? pb.low : pb.centre(point_of_control(block.volume(pb))));
            block.clear();
            has_poc = true;
        }
        if (!has_poc) return std::nullopt;
        if (naked.empty()) return last_close;
        double best = naked[0];
        for (std::size_t i = 1; i < naked.size(); ++i)
            if (std::fabs(naked[i] - last_close) < std::fabs(best - last_close)) best = naked[i];
        return best;
    }
    uint64_t warmup() const { return period; }

    // Drops every kept price within [low, high], keeping the others' order.
    void remove_traded_through(double low, double high) {
        std::erase_if(naked, [low, high](double p) { return low <= p && p <= high; });
    }

    ProfileWindow block;  // the current block, emptied when it completes
    std::vector<double> naked;  // untested points of control, oldest first
    uint64_t period;
    double last_close;
    bool has_poc;
};

}  // namespace zorvik::types

ZORVIK_TYPE(NakedPoc);
