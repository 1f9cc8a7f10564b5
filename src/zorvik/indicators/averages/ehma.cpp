// Exponential Hull moving average: EMA(root) of 2 * EMA(half) - EMA(period).
#include <algorithm>
#include <cmath>
#include <optional>

#include "zorvik/factory.h"
#include "zorvik/steps/ema.h"

namespace zorvik {
namespace {

uint64_t ehma_root(uint64_t n) {
    // period <= MAX_PERIOD, so the root is at most 4096.
    auto r = static_cast<uint64_t>(std::round(std::sqrt(static_cast<double>(n))));
    return std::max<uint64_t>(1, r);
}

class Ehma final : public StreamingIndicator {
public:
    explicit Ehma(uint64_t n)
        : period_(n), root_(ehma_root(n)), half_ema_(std::max<uint64_t>(1, n / 2)), full_ema_(n), root_ema_(root_) {}

    std::optional<double> update(const StepInput& in) override {
        double x = in.candle->close;
        if (!std::isfinite(x)) return std::nullopt;
        auto h = half_ema_.push(x);
        auto f = full_ema_.push(x);
        if (!h || !f) return std::nullopt;
        double raw = (*h + *h) - *f;
        if (!std::isfinite(raw)) return std::nullopt;
        return root_ema_.push(raw);
    }
    std::size_t warmup_period() const override { return period_ + root_ - 1; }

private:
    uint64_t period_;
    uint64_t root_;
    EmaState half_ema_;
    EmaState full_ema_;
    EmaState root_ema_;
};

}  // namespace

BuildResult build_ehma(const Params& p) {
    ZV_TRY(uint64_t n, p.period(0));
    return make_indicator<Ehma>(n);
}

}  // namespace zorvik

ZORVIK_REGISTER("Ehma", build_ehma);
