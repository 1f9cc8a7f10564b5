/*
 * Tracks a slope and an intercept linking the close to the reference, correcting both at each pair
 * in proportion to the prediction error. There is no window: the past lives in the two estimates
 * and their 2 by 2 covariance, so every step yields a value and the order of pairs matters.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct KalmanHedgeRatio {
    static constexpr Facts facts{
        .computes = "Kalman-filter hedge ratio: a random-walk estimate of the close's beta and intercept against "
                    "the reference, with the prediction error as the spread.",
        .reads = Reads::Reference,
        .params = {{ParamKind::Float, "delta", "state drift rate, in (0, 1)"},
                   {ParamKind::Float, "observation_var", "observation noise variance, > 0"}},
        .outputs = {"hedge_ratio", "intercept", "spread"},
        .first = "at the first step",
    };

    static Result<KalmanHedgeRatio, IndicatorError> create(const Args& a) {
        const double delta = a.f(0), obs = a.f(1);
        // Negated so that a NaN is refused too.
        if (!(delta > 0.0 && delta < 1.0)) return Err<IndicatorError>{invalid_parameter("kalman hedge ratio needs delta in (0, 1)")};
        if (!(obs > 0.0)) return Err<IndicatorError>{invalid_parameter("kalman hedge ratio needs observation_var > 0")};
        KalmanHedgeRatio k;
        // The bound below 1 keeps the divisor positive; delta 0.2 gives 0.25.
        k.process_var = delta / (1.0 - delta);
        k.observation_var = obs;
        return k;
    }
    std::optional<double> step(double x, double y, Outs<3>& out) {
        // The first step keeps the zero covariance, so its gains are 0, both estimates stay at 0
        // and the spread equals the close.
        if (steps != 0) {
            p00 += process_var;
            p11 += process_var;
        }
        // h = (y, 1): h P, S = h P h' + R, K = P h' / S.
        const double hp0 = y * p00 + p10, hp1 = y * p01 + p11;
        const double s = hp0 * y + hp1 + observation_var;
        const double k0 = (p00 * y + p01) / s, k1 = (p10 * y + p11) / s;
        // Taken before the correction, so the spread measures the earlier estimates while the
        // published slope and intercept include this pair.
        const double e = x - (beta * y + alpha);
        beta += k0 * e;
        alpha += k1 * e;
        p00 -= k0 * hp0;
        p01 -= k0 * hp1;
        p10 -= k1 * hp0;
        p11 -= k1 * hp1;
        steps += 1;
        out.set<0>(beta);
        out.set<1>(alpha);
        out.set<2>(e);
        return beta;
    }

    double p00 = 0.0, p01 = 0.0, p10 = 0.0, p11 = 0.0;
    double process_var = 0.0;
    double observation_var = 1.0;
    double beta = 0.0;
    double alpha = 0.0;
    uint64_t steps = 0;

    template <class V>
    void zv_fields(V& v) {
        v(p00, p01, p10, p11);
        v.same(process_var, observation_var);
        v(beta, alpha, steps);
        v.check(steps <= fields::kMostSteps, "a step count beyond any stream");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(KalmanHedgeRatio);
