/*
 * Takes the difference of a fast and a slow volume-weighted average of the close, smooths it into
 * a signal and publishes the line, the signal and their difference together. The signal average
 * receives a value only once both weighted averages exist, and nothing is published before the
 * signal is ready, so the line never appears alone.
 */
#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/steps/macd.h"
#include "zorvik/steps/vwma.h"

namespace zorvik::types {

struct VolumeWeightedMacd {
    static constexpr Facts facts{
        .computes = "MACD over volume-weighted averages of the close, with a signal EMA of the line.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "fast", "fast VWMA period, 1 to MAX_PERIOD, below slow"},
                   {ParamKind::Int, "slow", "slow VWMA period, 1 to MAX_PERIOD"},
                   {ParamKind::Int, "signal", "signal EMA period over the MACD line, 1 to MAX_PERIOD"}},
        .outputs = {"macd", "signal", "histogram"},
        .first = "at bar slow + signal - 1",
    };
    static constexpr bool fused = true;

    static Result<VolumeWeightedMacd, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        // Equal periods are refused as well, since the two averages would coincide and the line
        // would carry nothing.
        if (a.n(0) >= a.n(1)) return Err<IndicatorError>{invalid_period("fast period must be strictly less than slow period")};
        if (auto e = check_max({a.n(0), a.n(1), a.n(2)})) return Err<IndicatorError>{*e};
        return VolumeWeightedMacd{VwmaState(a.n(0)), VwmaState(a.n(1)), EmaState(a.n(2)), a.n(1) + a.n(2) - 1};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<3>& out) {
        auto f = fast.update(bar.close, bar.volume);
        auto s = slow.update(bar.close, bar.volume);
        // Both averages have taken the bar by now, so the slow one collects its window while the
        // fast one is already available.
        if (!f || !s) return std::nullopt;
        double macd = *f - *s;
        auto sig = signal.push(macd);  // takes only a finite line
        if (!sig) return std::nullopt;
        // A line of 1.5 and a signal of 1.2 give a histogram of 0.3.
        return MacdLine{macd, *sig, macd - *sig}.publish(out);
    }
    uint64_t warmup() const { return warmup_; }

    VwmaState fast;
    VwmaState slow;
    EmaState signal;
    // Fixed in create as slow + signal - 1: for 26 and 9 the line starts at bar 26 and the signal
    // at 34.
    uint64_t warmup_;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumeWeightedMacd);
