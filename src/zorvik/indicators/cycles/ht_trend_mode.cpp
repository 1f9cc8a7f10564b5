/*
 * Decides for a close whether the market trends or cycles. The Hilbert front end supplies a
 * smoothed price and a cycle period; from these come a phase, its sine and a trendline, and three
 * tests then set the mode in turn, the later ones overriding the earlier. The previous phase,
 * sines and averages carry over between steps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/constants.h"
#include "zorvik/steps/hilbert.h"

namespace zorvik::types {

struct HtTrendMode {
    static constexpr std::size_t kWarmup = 50;
    static constexpr Facts facts{
        .computes = "Trend (1.0) or cycle (0.0) mode of the close, from the dominant-cycle phase and the distance "
                    "of the smoothed price from its one-cycle trendline.",
        .reads = Reads::Close,
        .first = "at the 50th close",
    };

    static Result<HtTrendMode, IndicatorError> create(const Args&) { return HtTrendMode{}; }
    std::optional<double> step(double x) {
        // Pushed before the completeness check, so the ring already holds history when the
        // averaging below starts.
        closes.push(x);
        HilbertStep st = fe.update(x);
        if (!st.complete()) return std::nullopt;

        double sp = fe.smooth_period();
        DcPhase dc = dc_phase(fe.smooth_history(), sp);
        double ph = dc.degrees;
        double sine = std::sin((ph * kPi) / 180.0);
        // The lead is the same sine 45 degrees ahead.
        double lead = std::sin(((ph + 45.0) * kPi) / 180.0);

        // Mean of the closes over one cycle, newest first.
        double sum = 0.0;
        for (std::size_t k = 0; k < dc.length; ++k) sum = sum + closes.from_back(k);
        double it = sum / static_cast<double>(dc.length);
        // Weights 4, 3, 2, 1 from the newest average back: 104, 103, 102, 101 give 103.
        double trendline = (it3 + ((4.0 * it + 3.0 * it1) + (it2 + it2))) / 10.0;
        it3 = it2;
        it2 = it1;
        it1 = it;

        double trend = 1.0;
        // The sine crossing its lead starts a new cycle.
        if ((sine > lead && prev_sine <= prev_lead) || (sine < lead && prev_sine >= prev_lead)) {
            days_in_trend = 0.0;
            trend = 0.0;
        }
        days_in_trend += 1.0;

        double delta = ph - prev_phase;
        // A steady cycle of period sp turns 360 / sp degrees per bar; the bounds are 0.67 and 1.5
        // times that. For sp = 20 a phase step between 12.06 and 27 degrees means cycle, as do
        // fewer than 10 bars since the last crossing.
        if ((241.20000000000002 / sp < delta && delta < 540.0 / sp) || days_in_trend < 0.5 * sp) trend = 0.0;
        // Runs last so that a wide gap wins over the cycle tests: a smoothed price of 102 against
        // a trendline of 100 is 2% away, hence trend.
        if (trendline != 0.0 && std::fabs((st.smooth - trendline) / trendline) >= 0.015) trend = 1.0;

        prev_phase = ph;
        prev_sine = sine;
        prev_lead = lead;
        // Checked after the updates, so the averages and the bar count are already running when
        // the first value is returned.
        if (fe.count() < kWarmup) return std::nullopt;
        return trend;
    }
    uint64_t warmup() const { return kWarmup; }

    Ring<double> closes{HilbertFrontEnd::kSmoothHistory};
    HilbertFrontEnd fe{true};
    double prev_phase = 0.0;
    double prev_sine = 0.0;
    double prev_lead = 0.0;
    double days_in_trend = 0.0;
    double it1 = 0.0;
    double it2 = 0.0;
    double it3 = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(HtTrendMode);
