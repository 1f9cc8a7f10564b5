// Trend (1.0) or cycle (0.0) mode of the close, from the dominant-cycle phase
// and the distance of the smoothed price from its one-cycle trendline.
#include <cmath>

#include "zorvik/candle.h"
#include "zorvik/factory.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kWarmup = 50;

class HtTrendMode final : public StreamingIndicator {
public:
    std::optional<double> update(const StepInput& in) override {
        std::optional<double> x = finite_close(in);
        if (!x) return std::nullopt;
        closes_.push(*x);
        HilbertStep st = fe_.update(*x);
        if (!st.complete()) return std::nullopt;

        double sp = fe_.smooth_period();
        DcPhase dc = dc_phase(fe_.smooth_history(), sp);
        double ph = dc.degrees;
        double sine = std::sin((ph * kPi) / 180.0);
        double lead = std::sin(((ph + 45.0) * kPi) / 180.0);

        // Mean of the closes over one cycle, newest first.
        double sum = 0.0;
        for (std::size_t k = 0; k < dc.length; ++k) sum = sum + closes_.from_back(k);
        double it = sum / static_cast<double>(dc.length);
        double trendline = (it3_ + ((4.0 * it + 3.0 * it1_) + (it2_ + it2_))) / 10.0;
        it3_ = it2_;
        it2_ = it1_;
        it1_ = it;

        double trend = 1.0;
        // The sine crossing its lead starts a new cycle.
        if ((sine > lead && prev_sine_ <= prev_lead_) || (sine < lead && prev_sine_ >= prev_lead_)) {
            days_in_trend_ = 0.0;
            trend = 0.0;
        }
        days_in_trend_ += 1.0;

        double delta = ph - prev_phase_;
        if ((241.20000000000002 / sp < delta && delta < 540.0 / sp) || days_in_trend_ < 0.5 * sp)
            trend = 0.0;
        if (trendline != 0.0 && std::fabs((st.smooth - trendline) / trendline) >= 0.015) trend = 1.0;

        prev_phase_ = ph;
        prev_sine_ = sine;
        prev_lead_ = lead;
        if (fe_.count() < kWarmup) return std::nullopt;
        return trend;
    }

    std::size_t warmup_period() const override { return kWarmup; }

private:
    Ring<double> closes_{HilbertFrontEnd::kSmoothHistory};
    HilbertFrontEnd fe_{true};
    double prev_phase_ = 0.0;
    double prev_sine_ = 0.0;
    double prev_lead_ = 0.0;
    double days_in_trend_ = 0.0;
    double it1_ = 0.0;
    double it2_ = 0.0;
    double it3_ = 0.0;
};

}  // namespace

BuildResult build_ht_trend_mode(const Params&) { return make_indicator<HtTrendMode>(); }

}  // namespace zorvik

ZORVIK_REGISTER("HtTrendMode", build_ht_trend_mode);
