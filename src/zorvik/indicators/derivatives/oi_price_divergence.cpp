/*
 * Compares how far open interest and the mark price have each moved over the same span. A ring of
 * past ticks supplies the starting point: pushing the current tick returns the one it displaces.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct OIPriceDivergence {
    static constexpr Facts facts{
        .computes = "Open interest against price: the fractional change of open interest minus that of the mark "
                    "price over `period` ticks.",
        .reads = Reads::Deriv,
        .params = {{ParamKind::Int, "period", "ticks back, 1 to MAX_PERIOD"}},
        .first = "at tick period + 1",
    };

    // Both numbers of one tick travel together, so the two changes span the same ticks.
    struct Pair {
        double oi;
        double mark;
    };

    static Result<OIPriceDivergence, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return OIPriceDivergence{Ring<Pair>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.deriv) return std::nullopt;
        const Pair now{in.deriv->open_interest, in.deriv->mark_price};
        // The oldest leaves before the newest enters: the ring holds the
        // `period` ticks before the current one.
        const auto old = window.push(now);
        // Nothing is displaced until the ring is full, so the first value comes one tick after
        // that.
        if (!old) return std::nullopt;
        // An old open interest of 0 has no fractional change and counts as 0. Open interest from
        // 100 to 110 and a mark from 50 to 51 give 0.1 - 0.02 = 0.08.
        const double oi_change = old->oi == 0.0 ? 0.0 : (now.oi - old->oi) / old->oi;
        const double price_change = (now.mark - old->mark) / old->mark;
        return oi_change - price_change;
    }
    uint64_t warmup() const { return period + 1; }

    Ring<Pair> window;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(OIPriceDivergence);
