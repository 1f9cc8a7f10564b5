// The commodity channel index step: the typical price's distance from its
// window mean in units of 0.015 mean absolute deviations.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/windows/rolling_sum.h"

namespace zorvik {

class CciState {
public:
    // For a period already checked (1..MAX_PERIOD). The sum of the typical
    // prices is re-summed exactly every `period` bars.
    explicit CciState(uint64_t period = 1)
        : typicals_(static_cast<std::size_t>(period), period), period_(period), period_f_(static_cast<double>(period)) {}

    // One valid bar; the index once `period` typical prices are held, 0.0
    // when their mean deviation is 0 (always so for a window of one typical
    // price, however its sum rounds). The mean deviation is taken over the
    // whole window, oldest to newest, on every step.
    std::optional<double> update(const CheckedCandle& bar) {
        double tp = ((bar.high + bar.low) + bar.close) / 3.0;
        typicals_.push(tp);
        if (!typicals_.full()) return std::nullopt;
        if (typicals_.flat()) return 0.0;
        double mean = typicals_.sum() / period_f_;
        const Ring<double>& w = typicals_.window();
        double dev = -0.0;
        for (std::size_t i = 0; i < w.size(); ++i) dev += std::fabs(w[i] - mean);
        double md = dev / period_f_;
        if (md == 0.0) return 0.0;
        return (tp - mean) / (md * 0.015);
    }

    uint64_t period() const { return period_; }

private:
    RollingSum typicals_;
    uint64_t period_;
    double period_f_;
    ZV_PARAMS_AND_FIELDS((period_), typicals_, period_f_)
};

}  // namespace zorvik
