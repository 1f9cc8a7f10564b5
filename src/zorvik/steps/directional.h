// Wilder's directional movement chain: smoothed true range and plus/minus
// movement, the directional indicators, DX and ADX.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/math/lanes.h"
#include "zorvik/steps/seeded_average.h"
#include "zorvik/steps/wilder.h"

namespace zorvik {

struct DirectionalValues {
    double plus_dm;   // smoothed plus movement
    double minus_dm;  // smoothed minus movement
    double plus_di;
    double minus_di;
    double dx;
};

// The chain up to DX. The first valid bar is only remembered; the smoothed
// series are seeded with the plain sum of their first n values, so the first
// result comes with bar n + 1.
class DirectionalMovement {
public:
    explicit DirectionalMovement(uint64_t period = 1) : tr_(period), plus_(period), minus_(period) {}

    std::optional<DirectionalValues> update(const CheckedCandle& bar) {
        if (!prev_) {
            prev_ = Previous{bar.high, bar.low, bar.close};
            return std::nullopt;
        }
        const Previous p = *prev_;
        prev_ = Previous{bar.high, bar.low, bar.close};
        double up = bar.high - p.high;
        double down = p.low - bar.low;
        // A move counts when it beats the other and is positive; which one
        // wins comes at random, so it is chosen by masks.
        double plus_move = keep_above(up, down, 0.0);
        double minus_move = keep_above(down, up, 0.0);
        double tr = true_range(bar.high, bar.low, p.close);
        auto str = tr_.push(tr);
        auto sp = plus_.push(plus_move);
        auto sm = minus_.push(minus_move);
        if (!str || !sp || !sm) return std::nullopt;
        double plus_di = *str == 0.0 ? 0.0 : (*sp * 100.0) / *str;
        double minus_di = *str == 0.0 ? 0.0 : (*sm * 100.0) / *str;
        double di_sum = plus_di + minus_di;
        double dx = di_sum == 0.0 ? 0.0 : (std::fabs(plus_di - minus_di) * 100.0) / di_sum;
        return DirectionalValues{*sp, *sm, plus_di, minus_di, dx};
    }

private:
    // What a step reads of the bar before: kept alone, so that a step
    // copies three values rather than the whole bar.
    struct Previous {
        double high;
        double low;
        double close;
    };
    std::optional<Previous> prev_;
    WilderSum tr_;
    WilderSum plus_;
    WilderSum minus_;
    ZV_FIELDS(prev_, tr_, plus_, minus_)
};

struct AdxValues {
    double plus_di;
    double minus_di;
    double adx;
};

// Adds the ADX: the mean of the first n DX values (summed from -0.0), then
// (DX + (n - 1) * ADX) / n. First result at bar 2n.
class AdxCore {
public:
    explicit AdxCore(uint64_t period = 1)
        : dm_(period), adx_(period), period_f_(static_cast<double>(period)) {}

    std::optional<AdxValues> update(const CheckedCandle& bar) {
        auto v = dm_.update(bar);
        if (!v) return std::nullopt;
        auto adx = adx_.push(v->dx, [this](double avg, double dx) { return (dx + (period_f_ - 1.0) * avg) / period_f_; });
        if (!adx) return std::nullopt;
        return AdxValues{v->plus_di, v->minus_di, *adx};
    }

    uint64_t period() const { return adx_.count(); }

private:
    DirectionalMovement dm_;
    SeededAverage adx_;
    double period_f_;
    ZV_FIELDS(dm_, adx_, period_f_)
};

}  // namespace zorvik
