/*
 * Smooths closes in three linked stages: an EMA, a weighted running correction, and a smoothed
 * move of the output toward their sum. create() checks the arguments and derives beta, alpha and
 * phase_ratio once. The first step() only seeds the recursion; later ones update the four values
 * of r as a unit.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/math/float_bounds.h"

namespace zorvik::types {

struct Jma {
    static constexpr Facts facts{
        .computes = "Jurik-style adaptive moving average: an adaptive EMA, a phase-weighted detrender and a final "
                    "smoothing of the correction.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "length, beta from 0.45 * (period - 1); 1 to MAX_PERIOD"},
                   {ParamKind::Float, "phase", "detrender weight, phase / 100 + 1.5 limited to [0.5, 2.5]"},
                   {ParamKind::U32, "power", "exponent of beta in alpha, 1 to 4"}},
        .first = "at the first close",
    };

    // base raised to a small positive integer power by square-and-multiply.
    static double int_power(double base, uint32_t exp) {
        double result = 1.0;
        while (exp != 0) {
            if (exp & 1u) result *= base;
            exp >>= 1;
            // The squaring after the top bit is skipped because nothing would use it. For exp 3
            // the result goes 1, base, then base * base^2.
            if (exp != 0) base *= base;
        }
        return result;
    }

    static Result<Jma, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        double phase = a.f(1);
        uint32_t power = a.u32(2);
        if (!std::isfinite(phase)) return Err<IndicatorError>{invalid_period("JMA phase must be a finite value")};
        if (power < 1 || power > 4) return Err<IndicatorError>{invalid_period("JMA power must be in 1..=4")};
        Jma t{};
        // Period 1 gives b = 0, so beta and alpha are 0 and each step lands on the close, up to
        // rounding. Period 11 gives b = 4.5 and beta = 4.5 / 6.5, about 0.69.
        double b = (static_cast<double>(a.n(0)) - 1.0) * 0.45;
        t.beta = b / (b + 2.0);
        t.alpha = int_power(t.beta, power);
        t.phase_ratio = at_most(at_least(phase / 100.0 + 1.5, 0.5), 2.5);
        return t;
    }
    std::optional<double> step(double x) {
        if (!started) {
            // det0 and det1 stay at 0, so repeating the first close keeps the output there.
            r.e0 = x;
            r.last = x;
            started = true;
            return x;
        }
        // A step that overflows anywhere is refused whole.
        return commit_if_finite(r, [&](Recursion& s) {
            // The order matters: det0 needs the new e0, and det1 needs the new det0 but the old
            // last.
            s.e0 = x * (1.0 - alpha) + alpha * s.e0;
            s.det0 = (x - s.e0) * (1.0 - beta) + beta * s.det0;
            s.det1 = (alpha * alpha) * s.det1 +
                     (1.0 - alpha) * ((1.0 - alpha) * ((s.e0 + phase_ratio * s.det0) - s.last));
            s.last = s.last + s.det1;
            return s.last;
        });
    }

    struct Recursion {
        double e0 = 0.0;
        double det0 = 0.0;
        double det1 = 0.0;
        double last = 0.0;
    };

    Recursion r;
    bool started = false;
    double beta = 0.0;
    double alpha = 0.0;
    double phase_ratio = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Jma);
