#include <cmath>

#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Vortex {
    static constexpr Facts facts{
        .computes = "Vortex indicator: the sums of |high - previous low| and |low - previous high| over the last "
                    "`period` bar pairs, each divided by the sum of the true ranges.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bar pairs summed, 1 to MAX_PERIOD"}},
        .outputs = {"plus", "minus"},
        .first = "at the (period + 1)-th valid bar",
    };

    struct Movement {
        double vm_plus = 0.0;
        double vm_minus = 0.0;
        double tr = 0.0;
    };

    static Result<Vortex, IndicatorError> create(const Args& a) {
        if (auto e = check_period(a.n(0))) return Err<IndicatorError>{*e};
        return Vortex{Ring<Movement>(static_cast<std::size_t>(a.n(0))), a.n(0)};
    }

    // The sums run for the whole life of the object. The window also counts
    // its non-zero true ranges, so a flat window is recognised exactly (its
    // true-range sum is then reset to 0.0, dropping the rounding residue of
    // the values that left) and a sum that rounding left at zero or below
    // while true ranges are held is rebuilt from the window.
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        if (!prev) {
            prev = b;
            return std::nullopt;
        }
        const CheckedCandle p = *prev;
        prev = b;
        Movement m{std::fabs(b.high - p.low), std::fabs(b.low - p.high), true_range(b.high, b.low, p.close)};
        if (auto old = window.push(m)) {
            sum_plus = sum_plus - old->vm_plus;
            sum_minus = sum_minus - old->vm_minus;
            sum_tr = sum_tr - old->tr;
            if (old->tr != 0.0) --nonzero_tr;
        }
        sum_plus = m.vm_plus + sum_plus;
        sum_minus = m.vm_minus + sum_minus;
        sum_tr = m.tr + sum_tr;
        if (m.tr != 0.0) ++nonzero_tr;
        if (nonzero_tr == 0) {
            sum_tr = 0.0;
        } else if (!(sum_tr > 0.0)) {
            resum();
        }
        if (!window.full()) return std::nullopt;
        double plus = 0.0;
        double minus = 0.0;
        if (sum_tr != 0.0) {
            plus = sum_plus / sum_tr;
            minus = sum_minus / sum_tr;
        }
        out.set<0>(plus);
        out.set<1>(minus);
        return plus;
    }
    uint64_t warmup() const { return period + 1; }

    void resum() {
        sum_plus = 0.0;
        sum_minus = 0.0;
        sum_tr = 0.0;
        window.for_each([this](const Movement& m) {
            sum_plus = m.vm_plus + sum_plus;
            sum_minus = m.vm_minus + sum_minus;
            sum_tr = m.tr + sum_tr;
        });
    }

    Ring<Movement> window;
    uint64_t period;
    std::optional<CheckedCandle> prev = std::nullopt;
    double sum_plus = 0.0;
    double sum_minus = 0.0;
    double sum_tr = 0.0;
    uint64_t nonzero_tr = 0;

    template <class V>
    void zv_fields(V& v) {
        v(window);
        v.same(period);
        v(prev, sum_plus, sum_minus, sum_tr, nonzero_tr);
        uint64_t held = 0;
        window.for_each([&held](const Movement& m) { held += m.tr != 0.0 ? 1 : 0; });
        v.check(nonzero_tr == held, "a count of true ranges unlike the window");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vortex);
