// Tillson T3: a weighted combination of the last four EMAs of a chain of six.
#include <array>
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/ema.h"

namespace zorvik {
namespace {

class T3 final : public StreamingIndicator {
public:
    T3(uint64_t n, double a) : period_(n) {
        emas_.fill(EmaState(n));
        double a3 = a * (a * a);
        c1_ = -a3;
        c2_ = (a * a) * 3.0 + a3 * 3.0;
        c3_ = ((a * a) * -6.0 - a * 3.0) - a3 * 3.0;
        c4_ = (a * a) * 3.0 + ((a * 3.0 + 1.0) + a3);
    }

    std::optional<double> update(const StepInput& in) override {
        double e[6];
        std::optional<double> x = in.candle->close;
        for (std::size_t i = 0; i < 6; ++i) {
            x = emas_[i].push(*x);
            if (!x) return std::nullopt;
            e[i] = *x;
        }
        double v = ((e[5] * c1_ + e[4] * c2_) + e[3] * c3_) + e[2] * c4_;
        last_ = v;
        return v;
    }
    std::size_t warmup_period() const override { return 6 * period_ - 5; }

private:
    std::optional<double> last_;
    std::array<EmaState, 6> emas_;
    uint64_t period_;
    double c1_, c2_, c3_, c4_;
};

}  // namespace

BuildResult build_t3(const Params& p) {
    ZV_TRY(uint64_t n, p.positive_int(0));
    ZV_TRY(double a, p.f64(1));
    if (auto e = check_period(n)) return p.fail(*e);
    if (!(a >= 0.0 && a <= 1.0)) return p.fail(invalid_period("T3 volume factor must be a finite value in [0.0, 1.0]"));
    return make_indicator<T3>(n, a);
}

}  // namespace zorvik

ZORVIK_REGISTER("T3", build_t3);
