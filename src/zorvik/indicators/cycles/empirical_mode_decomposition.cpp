// "EmpiricalModeDecomposition": the trend component of the close, the
// running mean of its band-pass around a cycle period.
#include <algorithm>
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/ring.h"
#include "zorvik/steps/bandpass.h"

namespace zorvik {
namespace {

class EmpiricalModeDecomposition final : public StreamingIndicator {
public:
    EmpiricalModeDecomposition(uint64_t period, const BandpassStep& bp)
        : bp_(bp), mean_(static_cast<std::size_t>(2 * period)), span_(static_cast<double>(2 * period)),
          warmup_(std::max<uint64_t>(2 * period, 50)) {}

    std::optional<double> update(const StepInput& in) override {
        auto x = finite_close(in);
        if (!x) return std::nullopt;
        BandpassStep bp = bp_;
        double b = bp.step(*x);
        // The mean window keeps a plain running sum.
        double sum = sum_;
        if (mean_.full()) sum = sum - mean_.front();
        sum = sum + b;
        // A band-pass or sum beyond the range of a double (closes near the
        // overflow limit) would stay in the state for good: the step yields
        // nothing and the decomposition starts over with the next close.
        if (!std::isfinite(b) || !std::isfinite(sum)) {
            bp_.restart();
            mean_.clear();
            sum_ = 0.0;
            count_ = 0;
            return std::nullopt;
        }
        bp_ = bp;
        mean_.push(b);
        sum_ = sum;
        ++count_;
        if (!mean_.full() || count_ < 50) return std::nullopt;
        return sum_ / span_;
    }

    std::size_t warmup_period() const override { return static_cast<std::size_t>(warmup_); }

private:
    BandpassStep bp_;
    Ring<double> mean_;
    double sum_ = 0.0;
    double span_;
    uint64_t count_ = 0;
    uint64_t warmup_;
};

}  // namespace

BuildResult build_empirical_mode_decomposition(const Params& p) {
    ZV_TRY(uint64_t period, p.positive_int(0));
    ZV_TRY(double fraction, p.f64(1));
    if (auto e = check_period(period)) return p.fail(*e);
    // The fraction is only validated: nothing it would scale is returned.
    if (!(fraction > 0.0 && fraction <= 1.0)) return p.fail(invalid_period("fraction must be in (0, 1]"));
    double n = static_cast<double>(period);
    // A fixed relative bandwidth of 0.1 around the period.
    BandpassStep bp(std::cos(6.283185307179586 / n), 1.0 / std::cos(1.2566370614359172 / n));
    return make_indicator<EmpiricalModeDecomposition>(period, bp);
}

}  // namespace zorvik

ZORVIK_REGISTER("EmpiricalModeDecomposition", build_empirical_mode_decomposition);
