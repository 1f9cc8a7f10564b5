// The commodity channel index step: the typical price's distance from its
// window mean in units of 0.015 mean absolute deviations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/kit/type.h"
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

    // update() of the checked bars i in [0, n), each(i, result) after each:
    // one at a time while the window fills (and for a window longer than
    // kKept), then in chunks. A chunk's typical prices are pushed with the
    // sum in a register (RollingSum::push_full), each push's sum and
    // flatness kept; the window's typical prices before the chunk and the
    // chunk's own lie side by side on the stack, so that the mean deviation
    // of each step is taken over contiguous values, four steps side by side
    // (each step's own sum in its own place, oldest to newest from -0.0),
    // and the divisions of the chunk's steps run in loops of their own, a
    // vector's steps to an instruction.
    static constexpr std::size_t kKept = 128;
    static constexpr std::size_t kChunk = 128;
    template <class Each>
    void update_checked(const CandleColumns& bars, std::size_t n, Each& each) {
        std::size_t i = 0;
        for (; i < n && !typicals_.full(); ++i) each(i, update(checked_bar(bars, i)));
        const std::size_t p = static_cast<std::size_t>(period_);
        if (p > kKept) {
            for (; i < n; ++i) each(i, update(checked_bar(bars, i)));
            return;
        }
        if (i == n) return;
        // tps[j + 1 .. j + p]: the window after the chunk's push j; three
        // zeros after the chunk for the places of a last group past its end.
        double tps[kKept + kChunk + 3];
        double sums[kChunk];
        bool flats[kChunk];
        double means[kChunk + 3] = {};
        double devs[kChunk + 3];
        std::size_t held = 0;
        typicals_.window().for_each([&](double v) { tps[held++] = v; });
        const double nf = period_f_;
        for (std::size_t c0 = i; c0 < n; c0 += kChunk) {
            const std::size_t m = std::min(kChunk, n - c0);
            double* tp = tps + p;
            for (std::size_t j = 0; j < m; ++j) {
                const std::size_t k = (c0 + j) * bars.stride;
                tp[j] = ((bars.high[k] + bars.low[k]) + bars.close[k]) / 3.0;
            }
            std::fill(tp + m, tp + m + 3, 0.0);
            typicals_.push_full(tp, m, [&](std::size_t j, double sum, bool flat) {
                sums[j] = sum;
                flats[j] = flat;
            });
            for (std::size_t j = 0; j < m; ++j) means[j] = sums[j] / nf;
            for (std::size_t j = 0; j < m; j += 4) {
                double dev[4] = {-0.0, -0.0, -0.0, -0.0};
                const double* w = tps + j + 1;
                for (std::size_t k = 0; k < p; ++k)
                    for (std::size_t l = 0; l < 4; ++l) dev[l] += std::fabs(w[k + l] - means[j + l]);
                for (std::size_t l = 0; l < 4; ++l) devs[j + l] = dev[l];
            }
            // The index of every step, then 0.0 where the window is flat or
            // its mean deviation is 0.
            for (std::size_t j = 0; j < m; ++j) {
                const double md = devs[j] / nf;
                const double index = (tp[j] - means[j]) / (md * 0.015);
                devs[j] = flats[j] || md == 0.0 ? 0.0 : index;
            }
            for (std::size_t j = 0; j < m; ++j) each(c0 + j, std::optional<double>(devs[j]));
            std::copy(tps + m, tps + m + p, tps);
        }
    }

    uint64_t period() const { return period_; }

private:
    RollingSum typicals_;
    uint64_t period_;
    double period_f_;
    ZV_PARAMS_AND_FIELDS((period_), typicals_, period_f_)
};

}  // namespace zorvik
