#include "zorvik/kit/type.h"
#include "zorvik/steps/log_returns.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct BipowerVariation {
    static constexpr Facts facts{
        .computes = "Bipower variation: pi/2 times the sum of |r_i * r_(i-1)| over the adjacent pairs of the last "
                    "`period` log returns.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "log returns in the window, 2 to MAX_PERIOD"}},
        .first = "at the (period + 1)-th positive close",
    };

    static Result<BipowerVariation, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        if (a.n(0) == 1) return Err<IndicatorError>{invalid_period("bipower variation period must be >= 2")};
        return BipowerVariation{Ring<double>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }

    // The new pair enters the running sum, then the oldest pair of a full
    // window leaves it; the ring gives up its oldest return before taking
    // the new one. Once sliding, the sum is rebuilt exactly (oldest pair
    // first, from -0.0) every `period` pairs. The pairs whose product is not
    // zero are counted, so a window without one (a flat stretch) gives exactly
    // 0.0 rather than the rounding residue of the pairs that left.
    std::optional<double> step(double close) {
        auto r = returns.take(close);
        if (!r) return std::nullopt;
        if (!window.empty()) {
            const double entering = std::fabs(*r * window.back());
            pair_sum += entering;
            if (entering != 0.0) ++nonzero_pairs;
            ++since_resum;
        }
        if (window.full()) {
            double leaving = std::fabs(window[0] * window[1]);
            window.push(*r);
            pair_sum -= leaving;
            if (leaving != 0.0) --nonzero_pairs;
            if (since_resum >= period) {
                pair_sum = -0.0;
                for (std::size_t i = 1; i < window.size(); ++i) pair_sum += std::fabs(window[i - 1] * window[i]);
                since_resum = 0;
            }
        } else {
            window.push(*r);
        }
        if (!window.full()) return std::nullopt;
        if (nonzero_pairs == 0) return 0.0;
        return (pair_sum > 0.0 ? pair_sum : 0.0) * 1.5707963267948966;
    }
    uint64_t warmup() const { return period + 1; }

    Ring<double> window;
    uint64_t period;
    double pair_sum = 0.0;
    uint64_t since_resum = 0;
    uint64_t nonzero_pairs = 0;  // held adjacent pairs with a non-zero product
    LogReturns returns{};

    // The re-sum comes every `period` pairs; the pairs counted are the ones
    // the window holds.
    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period);
        v(pair_sum, since_resum, nonzero_pairs, returns);
        uint64_t held = 0;
        for (std::size_t i = 1; i < window.size(); ++i) held += std::fabs(window[i - 1] * window[i]) != 0.0 ? 1 : 0;
        v.check(since_resum < period && nonzero_pairs == held, "pair counts unlike the window");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(BipowerVariation);
