// The price channel of the last `period` valid bars: highest high, lowest
// low and their midpoint.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/indicator.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/channel.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {

// Upper = highest high, lower = lowest low of the window, +0.0 counting as
// the larger zero and -0.0 as the smaller; middle = their overflow-safe
// midpoint. Kept by monotonic queues, so a step costs amortised O(1).
class DonchianCore {
public:
    // The standard period rule (zero, then MAX_PERIOD).
    static Result<DonchianCore, IndicatorError> create(uint64_t period) {
        if (auto e = check_period(period)) return Err<IndicatorError>{*e};
        return DonchianCore(period);
    }
    explicit DonchianCore(uint64_t period = 1)
        : highs_(static_cast<std::size_t>(period)), lows_(static_cast<std::size_t>(period)), period_(period) {}

    // One valid bar's high and low; the channel once `period` bars are held.
    std::optional<ChannelValue> update(double high, double low) {
        highs_.push(high);
        lows_.push(low);
        if (!highs_.full()) return std::nullopt;
        double upper = highs_.value();
        double lower = lows_.value();
        return ChannelValue{upper, overflow_safe_midpoint(upper, lower), lower};
    }

    // Whether the channel is there (`period` bars held).
    bool full() const { return highs_.full(); }

    // update(bars.high[i], bars.low[i]) for i in [0, n) of a full channel,
    // each(i, channel) after each: for a window that scans, a chunk at a
    // time with each bar's extremes scanned from the window's values
    // (MonotonicWindow::push_scanned()), else with both extremes' queues in
    // registers (MonotonicWindow::pushing()).
    template <class Each>
    void update_full(const CandleColumns& bars, std::size_t n, Each&& each) {
        if (highs_.scans()) {
            constexpr std::size_t kChunk = MonotonicWindow<GreaterZeroSigned>::kScanChunk;
            double hs[kChunk], ls[kChunk];
            for (std::size_t i = 0; i < n; i += kChunk) {
                const std::size_t m = std::min(n - i, kChunk);
                highs_.push_scanned(bars.high + i * bars.stride, bars.stride, m, hs);
                lows_.push_scanned(bars.low + i * bars.stride, bars.stride, m, ls);
                for (std::size_t j = 0; j < m; ++j)
                    each(i + j, ChannelValue{hs[j], overflow_safe_midpoint(hs[j], ls[j]), ls[j]});
            }
            return;
        }
        auto hi = highs_.pushing();
        auto lo = lows_.pushing();
        for (std::size_t i = 0; i < n; ++i) {
            hi.push(bars.high[i * bars.stride]);
            lo.push(bars.low[i * bars.stride]);
            const double upper = hi.value(), lower = lo.value();
            each(i, ChannelValue{upper, overflow_safe_midpoint(upper, lower), lower});
        }
        highs_.pushed(hi);
        lows_.pushed(lo);
    }

    uint64_t period() const { return period_; }

private:
    MonotonicWindow<GreaterZeroSigned> highs_;
    MonotonicWindow<LessZeroSigned> lows_;
    uint64_t period_;
    ZV_PARAMS_AND_FIELDS((period_), highs_, lows_)
};

}  // namespace zorvik
