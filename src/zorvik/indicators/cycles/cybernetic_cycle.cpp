// "CyberneticCycle": the two-pole high-pass cycle of the smoothed close.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"

namespace zorvik {
namespace {

class CyberneticCycle final : public StreamingIndicator {
public:
    explicit CyberneticCycle(uint64_t period) { st_.alpha = 2.0 / (static_cast<double>(period) + 1.0); }

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(st_, [&](State& s) { return s.step(*x); });
    }

private:
    struct State {
        std::optional<double> p1, p2, p3;  // previous closes, newest first
        std::optional<double> s0, s1, s2;  // last smoothed values, newest first
        std::optional<double> c1, c2;      // last cycle values, newest first
        double alpha = 0.0;

        void restart() {
            double a = alpha;
            *this = State{};
            alpha = a;
        }

        double step(double x) {
            std::optional<double> q1 = p1;
            std::optional<double> q2 = p2;
            std::optional<double> q3 = p3;
            p3 = p2;
            p2 = p1;
            p1 = x;
            double s = x;
            if (q1 && q2 && q3) s = (*q3 + ((*q2 + *q2) + (x + (*q1 + *q1)))) / 6.0;
            s2 = s1;
            s1 = s0;
            s0 = s;
            double cycle;
            if (s1 && s2 && c1 && c2) {
                double a = alpha;
                double g = 1.0 - a;
                double t = a * (-0.5) + 1.0;
                cycle = (*c1 * (g + g) + (*s2 + (s - (*s1 + *s1))) * (t * t)) - *c2 * (g * g);
            } else {
                double a1 = q1.value_or(x);
                double a2 = q2.value_or(x);
                cycle = (a2 + (x - (a1 + a1))) * 0.25;
            }
            c2 = c1;
            c1 = cycle;
            return cycle;
        }
    };
    State st_;
};

}  // namespace

BuildResult build_cybernetic_cycle(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<CyberneticCycle>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("CyberneticCycle", build_cybernetic_cycle);
