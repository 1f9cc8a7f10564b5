// "MedianMa": median of the last `period` closes.
#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik {
namespace {

class MedianMa final : public StreamingIndicator {
public:
    explicit MedianMa(uint64_t period) : window_(static_cast<std::size_t>(period)), period_(period) {}

    std::optional<double> update(const StepInput& in) override {
        auto close = finite_close(in);
        if (!close) return std::nullopt;
        window_.push(*close);
        if (!window_.full()) {
            last_.reset();
            return std::nullopt;
        }
        last_ = window_.median();
        return last_;
    }
    std::size_t warmup_period() const override { return static_cast<std::size_t>(period_); }

private:
    std::optional<double> last_;
    SortedWindow window_;
    uint64_t period_;
};

}  // namespace

BuildResult build_median_ma(const Params& p) {
    ZV_TRY(uint64_t period, p.period(0));
    return make_indicator<MedianMa>(period);
}

}  // namespace zorvik

ZORVIK_REGISTER("MedianMa", build_median_ma);
