// "InstantaneousTrendline": a two-pole trendline of the close that removes
// the dominant cycle.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/math/finite_commit.h"

namespace zorvik {
namespace {

class InstantaneousTrendline final : public StreamingIndicator {
public:
    explicit InstantaneousTrendline(uint64_t period) { st_.alpha = 2.0 / (static_cast<double>(period) + 1.0); }

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        return step_or_restart(st_, [&](State& s) { return s.step(*x); });
    }

private:
    struct State {
        std::optional<double> p1;  // closes one and two steps back
        std::optional<double> p2;
        std::optional<double> it1;  // last two trendline values
        std::optional<double> it2;
        double alpha = 0.0;
        uint64_t count = 0;

        void restart() {
            double a = alpha;
            *this = State{};
            alpha = a;
        }

        double step(double x) {
            ++count;
            std::optional<double> q1 = p1;
            std::optional<double> q2 = p2;
            p2 = p1;
            p1 = x;
            double it;
            if (count < 7) {
                double a1 = q1.value_or(x);
                double a2 = q2.value_or(x);
                it = (a2 + (x + (a1 + a1))) * 0.25;
            } else {
                double a = alpha;
                double g = 1.0 - a;
                it = ((*q1 * (a * (a * 0.5)) + x * (a + (a * a) * (-0.25))) - *q2 * (a + a * (a * (-0.75)))) +
                     (g + g) * *it1 - (g * g) * *it2;
            }
            it2 = it1;
            it1 = it;
            return it;
        }
    };
    State st_;
};

}  // namespace

BuildResult build_instantaneous_trendline(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<InstantaneousTrendline>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("InstantaneousTrendline", build_instantaneous_trendline);
