#include <algorithm>

#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/steps/bandpass.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct EmpiricalModeDecomposition {
    static constexpr Facts facts{
        .computes = "The trend component of the close, the running mean of its band-pass around a cycle period.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "band-pass period, mean over 2 * period; 1 to MAX_PERIOD"},
                   {ParamKind::Float, "fraction", "in (0, 1]; checked, not used"}},
        .first = "at close max(2 * period, 50)",
    };

    static Result<EmpiricalModeDecomposition, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t period = a.n(0);
        double fraction = a.f(1);
        // The fraction is only validated: nothing it would scale is returned.
        if (!(fraction > 0.0 && fraction <= 1.0)) return Err<IndicatorError>{invalid_period("fraction must be in (0, 1]")};
        double n = static_cast<double>(period);
        // A fixed relative bandwidth of 0.1 around the period.
        BandpassStep bp(std::cos(kTwoPi / n), 1.0 / std::cos(1.2566370614359172 / n));
        return EmpiricalModeDecomposition{Core{bp}, Ring<double>(static_cast<std::size_t>(2 * period)),
                                          static_cast<double>(2 * period), 0, std::max<uint64_t>(2 * period, 50)};
    }
    std::optional<double> step(double x) {
        // A band-pass or sum beyond the range of a double (closes near the
        // overflow limit) would stay in the state for good: the step yields
        // nothing and the decomposition starts over with the next close.
        std::optional<double> sum = step_or_restart(core, [&](Core& c) {
            double b = c.bp.step(x);
            // The mean window keeps a plain running sum; it is finite only
            // when the band-pass is.
            if (mean.full()) c.sum = c.sum - mean.front();
            c.sum = c.sum + b;
            c.last = b;
            return c.sum;
        });
        if (!sum) {
            mean.clear();
            count = 0;
            return std::nullopt;
        }
        mean.push(core.last);
        ++count;
        if (!mean.full() || count < 50) return std::nullopt;
        return core.sum / span;
    }
    uint64_t warmup() const { return first; }

    // The recursion and the running sum, which restart together.
    struct Core {
        BandpassStep bp;
        double sum = 0.0;
        double last = 0.0;  // the band-pass of the step

        void restart() {
            bp.restart();
            sum = 0.0;
        }
    };
    Core core;
    Ring<double> mean;
    double span;
    uint64_t count;
    uint64_t first;

    // The mean window and the count start over together.
    template <class V>
    void zv_fields(V& v) {
        v(core, mean);
        v.same(span);
        v(count);
        v.same(first);
        v.check(count <= fields::kMostSteps && mean.size() == std::min<uint64_t>(count, mean.length()),
                "a close count unlike the band-pass values held");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(EmpiricalModeDecomposition);
