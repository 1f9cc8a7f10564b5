// Price profiles of a window of bars: the window's range cut into equal-width
// bins, and histograms of volume, time or print counts over those bins.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/windows/ring.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik {

// The bins of one window: [low, high] in `count` bins of width `step`.
struct PriceBins {
    double low = 0.0;
    double high = 0.0;
    double step = 0.0;
    std::size_t count = 1;

    // Range of the window (lowest low, highest high) in `count` bins.
    static PriceBins over(const Ring<CheckedCandle>& window, std::size_t count) {
        PriceBins b;
        b.count = count;
        b.low = window[0].low;
        b.high = window[0].high;
        for (std::size_t i = 1; i < window.size(); ++i) {
            if (window[i].low < b.low) b.low = window[i].low;
            if (window[i].high > b.high) b.high = window[i].high;
        }
        if (b.high - b.low > 0.0) b.step = (b.high - b.low) / static_cast<double>(count);
        return b;
    }

    // No bins are formed over a range that is not strictly positive.
    bool flat() const { return !(high - low > 0.0); }

    // floor((p - low) / step), limited to [0, count - 1] before any cast: a
    // step that underflowed to 0 gives NaN or infinity here, never a cast of
    // either.
    std::size_t bin(double p) const {
        const double t = std::floor((p - low) / step);
        if (!(t > 0.0)) return 0;
        const double top = static_cast<double>(count - 1);
        if (t >= top) return count - 1;
        return static_cast<std::size_t>(t);
    }
    double lower(std::size_t i) const { return low + step * static_cast<double>(i); }
    double upper(std::size_t i) const { return low + step * static_cast<double>(i + 1); }
    double centre(std::size_t i) const { return low + step * (static_cast<double>(i) + 0.5); }
};

// A window of bars with its histogram buffer; the buffer is allocated once,
// when the window first fills, and reused by every later step.
class ProfileWindow {
public:
    ProfileWindow(uint64_t period = 1, uint64_t bins = 1)
        : bars_(static_cast<std::size_t>(period)), bins_(static_cast<std::size_t>(bins)) {}

    // Appends the bar (the oldest leaves a full window); true when full.
    bool push(const CheckedCandle& b) {
        bars_.push(b);
        return bars_.full();
    }
    const Ring<CheckedCandle>& bars() const { return bars_; }
    void clear() { bars_.clear(); }
    std::size_t bins() const { return bins_; }
    PriceBins layout() const { return PriceBins::over(bars_, bins_); }

    // Volume over the bins, oldest bar first: a bar spreads its volume evenly
    // over the bins from its low's to its high's; zero volume adds nothing.
    std::span<const double> volume(const PriceBins& pb) {
        std::span<double> h = zeroed();
        if (pb.flat()) return h;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const CheckedCandle& b = bars_[i];
            if (b.volume == 0.0) continue;
            const std::size_t lo = pb.bin(b.low), hi = pb.bin(b.high);
            const double share = b.volume / static_cast<double>(hi - lo + 1);
            for (std::size_t k = lo; k <= hi; ++k) h[k] += share;
        }
        return h;
    }

    // Bars touching each bin: `each` added to every bin a bar spans.
    std::span<const double> touches(const PriceBins& pb, double each) {
        std::span<double> h = zeroed();
        if (pb.flat()) return h;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const std::size_t lo = pb.bin(bars_[i].low), hi = pb.bin(bars_[i].high);
            for (std::size_t k = lo; k <= hi; ++k) h[k] += each;
        }
        return h;
    }

private:
    std::span<double> zeroed() {
        if (hist_.size() != bins_) hist_.assign(bins_, 0.0);
        else std::fill(hist_.begin(), hist_.end(), 0.0);
        return hist_;
    }

    Ring<CheckedCandle> bars_;
    std::size_t bins_;
    std::vector<double> hist_;
    ZV_PARAMS_AND_FIELDS((bins_), bars_, hist_)
};

// The price range of the last `period` bars, the part of a volume or time
// profile that its owners publish (the histogram itself is never reported).
class ProfileRange {
public:
    explicit ProfileRange(uint64_t period = 1)
        : highs_(static_cast<std::size_t>(period)), lows_(static_cast<std::size_t>(period)) {}

    // Nothing until `period` bars are held; then (low, high), with high equal
    // to low over a window without range.
    std::optional<std::pair<double, double>> update(const CheckedCandle& b) {
        highs_.push(b.high);
        lows_.push(b.low);
        if (!highs_.full()) return std::nullopt;
        const double lo = lows_.lowest(), hi = highs_.highest();
        return std::pair<double, double>{lo, hi - lo > 0.0 ? hi : lo};
    }

private:
    WindowExtremes highs_;
    WindowExtremes lows_;
    ZV_FIELDS(highs_, lows_)
};

// Index of the largest bin, the lowest on a tie; bin 0 when all are 0.
inline std::size_t point_of_control(std::span<const double> h) {
    std::size_t p = 0;
    for (std::size_t i = 1; i < h.size(); ++i)
        if (h[i] > h[p]) p = i;
    return p;
}

// The value area around the point of control: bins taken one at a time, the
// upper neighbour first when its volume is at least the lower one's, until
// they hold `fraction` of the total.
struct ValueAreaBins {
    std::size_t poc;
    std::size_t low;
    std::size_t high;
};

inline ValueAreaBins value_area_bins(std::span<const double> h, double fraction) {
    double total = -0.0;
    for (double v : h) total += v;
    const double target = total * fraction;
    const std::size_t p = point_of_control(h);
    ValueAreaBins r{p, p, p};
    double acc = h[p];
    const std::size_t top = h.size() - 1;
    while (acc < target) {
        if (r.low == 0 && r.high == top) break;
        const bool up = r.high < top && (r.low == 0 || h[r.high + 1] >= h[r.low - 1]);
        if (up) acc += h[++r.high];
        else acc += h[--r.low];
    }
    return r;
}

// Window and bin counts of a histogram profile: each within MAX_PERIOD, and
// their product too, so one step's histogram stays bounded.
inline std::optional<IndicatorError> check_profile_size(uint64_t period, uint64_t bins) {
    if (period > MAX_PERIOD || bins > MAX_PERIOD || period * bins > MAX_PERIOD)
        return invalid_period(kMaxPeriodMessage);
    return std::nullopt;
}

}  // namespace zorvik
