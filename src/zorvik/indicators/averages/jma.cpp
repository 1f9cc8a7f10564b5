// Jurik-style adaptive moving average: an adaptive EMA, a phase-weighted
// detrender and a final smoothing of the correction.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"
#include "zorvik/math/float_bounds.h"

namespace zorvik {
namespace {

// base raised to a small positive integer power by square-and-multiply.
double int_power(double base, uint32_t exp) {
    double result = 1.0;
    while (exp != 0) {
        if (exp & 1u) result *= base;
        exp >>= 1;
        if (exp != 0) base *= base;
    }
    return result;
}

class Jma final : public StreamingIndicator {
public:
    Jma(uint64_t period, double phase, uint32_t power) {
        double b = (static_cast<double>(period) - 1.0) * 0.45;
        beta_ = b / (b + 2.0);
        alpha_ = int_power(beta_, power);
        phase_ratio_ = at_most(at_least(phase / 100.0 + 1.5, 0.5), 2.5);
    }

    std::optional<double> update(const StepInput& in) override {
        auto c = finite_close(in);
        if (!c) return std::nullopt;
        double x = *c;
        if (!started_) {
            r_.e0 = x;
            r_.last = x;
            started_ = true;
            return x;
        }
        // A step that overflows anywhere is refused whole.
        return commit_if_finite(r_, [&](Recursion& r) {
            r.e0 = x * (1.0 - alpha_) + alpha_ * r.e0;
            r.det0 = (x - r.e0) * (1.0 - beta_) + beta_ * r.det0;
            r.det1 = (alpha_ * alpha_) * r.det1 +
                     (1.0 - alpha_) * ((1.0 - alpha_) * ((r.e0 + phase_ratio_ * r.det0) - r.last));
            r.last = r.last + r.det1;
            return r.last;
        });
    }

private:
    struct Recursion {
        double e0 = 0.0;
        double det0 = 0.0;
        double det1 = 0.0;
        double last = 0.0;
    };

    Recursion r_;
    bool started_ = false;
    double beta_ = 0.0;
    double alpha_ = 0.0;
    double phase_ratio_ = 0.0;
};

}  // namespace

BuildResult build_jma(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(double phase, p.f64(1));
    ZV_TRY(uint32_t power, p.u32(2));
    if (auto e = check_period(period)) return p.fail(*e);
    if (!std::isfinite(phase)) return p.fail(invalid_period("JMA phase must be a finite value"));
    if (power < 1 || power > 4) return p.fail(invalid_period("JMA power must be in 1..=4"));
    return make_indicator<Jma>(period, phase, power);
}

}  // namespace zorvik

ZORVIK_REGISTER("Jma", build_jma);
