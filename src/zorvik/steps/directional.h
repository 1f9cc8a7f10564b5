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

    // update() of the checked bars i in [0, n) once every smoothing is
    // seeded (moving()), each(i, values) after each, with the bar before and
    // the smoothings in registers; the plus and minus movements smoothed, and
    // their indicators divided, side by side in one vector (the same
    // operations lane by lane: the divisions are the slowest a step takes).
    bool moving() const { return prev_ && tr_.seeded() && plus_.seeded() && minus_.seeded(); }
    template <class Each>
    void update_moving(const CandleColumns& bars, std::size_t n, Each&& each) {
        Previous p = *prev_;
        double str = tr_.value();
        Lanes sdm = lanes<Lanes>(plus_.value(), minus_.value());
        const double nf = tr_.period_f();
        const Lanes nl = both<Lanes>(plus_.period_f()), hundred = both<Lanes>(100.0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = i * bars.stride;
            const double high = bars.high[k], low = bars.low[k];
            const double up = high - p.high;
            const double down = p.low - low;
            const Lanes moves = lanes<Lanes>(keep_above(up, down, 0.0), keep_above(down, up, 0.0));
            const double tr = true_range(high, low, p.close);
            p = Previous{high, low, bars.close[k]};
            str = WilderSum::next(str, tr, nf);
            sdm = WilderSum::next(sdm, moves, nl);
            const Lanes di = (sdm * hundred) / both<Lanes>(str);
            const double plus_di = str == 0.0 ? 0.0 : di[0];
            const double minus_di = str == 0.0 ? 0.0 : di[1];
            const double di_sum = plus_di + minus_di;
            const double dx = di_sum == 0.0 ? 0.0 : (std::fabs(plus_di - minus_di) * 100.0) / di_sum;
            each(i, DirectionalValues{sdm[0], sdm[1], plus_di, minus_di, dx});
        }
        prev_ = p;
        tr_.set_value(str);
        plus_.set_value(sdm[0]);
        minus_.set_value(sdm[1]);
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

    // update() of the checked bars i in [0, n), each(i, result) after each:
    // one at a time until the ADX moves, then with the chain's state in
    // registers (DirectionalMovement::update_moving) and the ADX as well.
    template <class Each>
    void update_checked(const CandleColumns& bars, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !(adx_.moving() && dm_.moving()); ++i) each(i, update(checked_bar(bars, i)));
        if (i == n) return;
        double adx = adx_.value();
        const double nf = period_f_;
        dm_.update_moving(bars.from(i), n - i, [&](std::size_t j, const DirectionalValues& v) {
            adx = (v.dx + (nf - 1.0) * adx) / nf;
            each(i + j, std::optional<AdxValues>(AdxValues{v.plus_di, v.minus_di, adx}));
        });
        adx_.set_moving(adx);
    }

    uint64_t period() const { return adx_.count(); }

private:
    DirectionalMovement dm_;
    SeededAverage adx_;
    double period_f_;
    ZV_FIELDS(dm_, adx_, period_f_)
};

}  // namespace zorvik
