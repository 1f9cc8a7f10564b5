/*
 * Turns each close into its change from the previous one and runs that change and its magnitude
 * through two identical six-stage filters. The ratio of the two filtered values, moved from -1..1
 * to 0..100, is the result. The first close only sets prev; from the second on the filters and
 * last advance, even while step still returns nothing.
 */
#include <cmath>

#include "zorvik/kit/type.h"

namespace zorvik::types {

struct Rsx {
    static constexpr Facts facts{
        .computes = "Jurik's RSX: an RSI whose momentum and absolute momentum pass through three double-smoothing "
                    "stages each.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "smoothing period, 1 to MAX_PERIOD"}},
        .first = "at close period + 1",
    };

    static Result<Rsx, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        Rsx t;
        t.period = a.n(0);
        // Period 14 gives k = 3 / 16 = 0.1875 and q = 0.8125. Period 1 gives k = 1 and q = 0, so
        // the filters keep no memory.
        t.k = 3.0 / (static_cast<double>(a.n(0)) + 2.0);
        t.q = 1.0 - t.k;
        return t;
    }
    std::optional<double> step(double close) {
        if (!prev) {
            prev = close;
            return std::nullopt;
        }
        double mom = close - *prev;
        prev = close;
        mom_chain.push(mom, k, q);
        abs_chain.push(std::fabs(mom), k, q);
        double den = 1.5 * abs_chain.s5 - 0.5 * abs_chain.s6;
        double v = 50.0;
        // When the closes have only risen, both chains hold equal values, the ratio is 1 and v is
        // 100. Without a positive denominator v stays at the neutral 50.
        if (den > 0.0) v = ((1.5 * mom_chain.s5 - 0.5 * mom_chain.s6) / den + 1.0) * 50.0;
        // The negative weight in the blend can carry the ratio outside -1..1, hence the clamp.
        if (v < 0.0) v = 0.0;
        if (v > 100.0) v = 100.0;
        ++count;
        last = v;
        // count counts changes, not closes, so period 14 first publishes at close 15.
        if (count < period) return std::nullopt;
        return v;
    }
    uint64_t warmup() const { return period + 1; }

    // Six stages: three pairs of smoothing, each pair fed its own
    // 1.5 / -0.5 blend of the pair before it.
    struct Chain {
        double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0;
        void push(double x, double k, double q) {
            // Stage order matters: each line reads the earlier stages as already updated by this
            // push.
            s1 = s1 * q + x * k;
            s2 = s2 * q + s1 * k;
            s3 = s3 * q + (1.5 * s1 - 0.5 * s2) * k;
            s4 = s4 * q + s3 * k;
            s5 = s5 * q + (1.5 * s3 - 0.5 * s4) * k;
            s6 = s6 * q + s5 * k;
        }
    };

    std::optional<double> prev;
    std::optional<double> last;
    uint64_t period = 1;
    double k = 1.0;
    double q = 0.0;
    uint64_t count = 0;
    Chain mom_chain;
    Chain abs_chain;

    template <class V>
    void zv_fields(V& v) {
        v(prev, last);
        v.same(period, k, q);
        v(count, mom_chain, abs_chain);
        v.check(count <= fields::kMostSteps && (count == 0 || prev) && last.has_value() == (count > 0),
                "a step count unlike the closes seen");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rsx);
