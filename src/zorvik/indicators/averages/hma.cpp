// "Hma": Hull moving average, a weighted average of 2 x WMA(period / 2) -
// WMA(period) over round(sqrt(period)) values.
#include <algorithm>
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/wma.h"

namespace zorvik {
namespace {

class Hma final : public StreamingIndicator {
public:
    Hma(uint64_t period, uint64_t root)
        : half_(std::max<uint64_t>(1, period / 2)), full_(period), root_(root), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        auto h = half_.update(*close);
        auto f = full_.update(*close);
        if (!h || !f) return std::nullopt;
        return root_.update((*h + *h) - *f);
    }
    std::size_t warmup_period() const override {
        return static_cast<std::size_t>(period_ + root_.period() - 1);
    }

private:
    WmaState half_;
    WmaState full_;
    WmaState root_;
    uint64_t period_;
};

}  // namespace

BuildResult build_hma(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    // Nearest integer, halves away from zero; at least 1.
    auto root = static_cast<uint64_t>(std::round(std::sqrt(static_cast<double>(period))));
    return make_indicator<Hma>(period, std::max<uint64_t>(1, root));
}

}  // namespace zorvik

ZORVIK_REGISTER("Hma", build_hma);
