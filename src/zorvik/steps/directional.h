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

    // Every smoothing seeded: update() is the chain's recurrence alone.
    bool moving() const { return prev_ && tr_.seeded() && plus_.seeded() && minus_.seeded(); }

private:
    // What a step reads of the bar before: kept alone, so that a step
    // copies three values rather than the whole bar.
    struct Previous {
        double high;
        double low;
        double close;
    };

public:
    // The chain of a moving() state held apart, for a caller stepping bars
    // with it in registers: moving_chain() hands it out, step() is update()
    // of a checked bar on it, and moved() takes it back. The plus and minus
    // movements are smoothed, and their indicators divided, side by side in
    // one vector (the same operations lane by lane: the divisions are the
    // slowest a step takes).
    class Moving {
    public:
        DirectionalValues step(double high, double low, double close) {
            const double up = high - p_.high;
            const double down = p_.low - low;
            const Lanes moves = lanes<Lanes>(keep_above(up, down, 0.0), keep_above(down, up, 0.0));
            const double tr = true_range(high, low, p_.close);
            p_ = Previous{high, low, close};
            str_ = WilderSum::next(str_, tr, nf_);
            sdm_ = WilderSum::next(sdm_, moves, nl_);
            const Lanes di = (sdm_ * both<Lanes>(100.0)) / both<Lanes>(str_);
            const double plus_di = str_ == 0.0 ? 0.0 : di[0];
            const double minus_di = str_ == 0.0 ? 0.0 : di[1];
            const double di_sum = plus_di + minus_di;
            const double dx = di_sum == 0.0 ? 0.0 : (std::fabs(plus_di - minus_di) * 100.0) / di_sum;
            return DirectionalValues{sdm_[0], sdm_[1], plus_di, minus_di, dx};
        }
        // The sum of the three smoothings: finite only where each of them
        // is.
        double smoothings() const { return str_ + (sdm_[0] + sdm_[1]); }

    private:
        friend class DirectionalMovement;
        Previous p_;
        double str_;
        Lanes sdm_;
        double nf_;
        Lanes nl_;
    };
    Moving moving_chain() const {
        Moving m;
        m.p_ = *prev_;
        m.str_ = tr_.value();
        m.sdm_ = lanes<Lanes>(plus_.value(), minus_.value());
        m.nf_ = tr_.period_f();
        m.nl_ = both<Lanes>(plus_.period_f());
        return m;
    }
    void moved(const Moving& m) {
        prev_ = m.p_;
        tr_.set_value(m.str_);
        plus_.set_value(m.sdm_[0]);
        minus_.set_value(m.sdm_[1]);
    }

private:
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
        auto adx = adx_.push(v->dx, [this](double avg, double dx) { return next_adx(avg, dx, period_f_); });
        if (!adx) return std::nullopt;
        return AdxValues{v->plus_di, v->minus_di, *adx};
    }

    // update() of the checked bars i in [0, n), each(i, result) after each:
    // one at a time until the ADX moves, then kGroup at a time with the
    // chain's state in registers (DirectionalMovement::Moving) and the ADX
    // as well, the group's values kept where the smoothings and the ADX
    // after it are finite, and the rest one at a time again: from a group
    // with a value that is not finite to the block's end, and the last
    // steps short of a group. A chain that is not finite never is again, so
    // the group's values are finite, and a value that is not a number comes
    // from update()'s own operations: the sign of a NaN made of two follows
    // the order the compiler gives the operands, which it may give
    // otherwise in a loop of its own. The sum tested overflows only where a
    // smoothing is near the largest double, whose group update() then
    // steps, to the same bits.
    static constexpr std::size_t kGroup = 4;
    template <class Each>
    void update_checked(const CandleColumns& bars, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !(adx_.moving() && dm_.moving()); ++i) each(i, update(checked_bar(bars, i)));
        if (n - i >= kGroup) {
            DirectionalMovement::Moving chain = dm_.moving_chain();
            double adx = adx_.value();
            const double nf = period_f_;
            for (; i + kGroup <= n; i += kGroup) {
                DirectionalMovement::Moving c = chain;
                double a = adx;
                AdxValues v[kGroup];
                for (std::size_t l = 0; l < kGroup; ++l) {
                    const std::size_t k = (i + l) * bars.stride;
                    const DirectionalValues d = c.step(bars.high[k], bars.low[k], bars.close[k]);
                    a = next_adx(a, d.dx, nf);
                    v[l] = AdxValues{d.plus_di, d.minus_di, a};
                }
                if (!std::isfinite(c.smoothings() + a)) [[unlikely]]
                    break;
                chain = c;
                adx = a;
                for (std::size_t l = 0; l < kGroup; ++l) each(i + l, std::optional<AdxValues>(v[l]));
            }
            dm_.moved(chain);
            adx_.set_moving(adx);
        }
        for (; i < n; ++i) each(i, update(checked_bar(bars, i)));
    }

    uint64_t period() const { return adx_.count(); }

private:
    static double next_adx(double adx, double dx, double nf) { return (dx + (nf - 1.0) * adx) / nf; }

    DirectionalMovement dm_;
    SeededAverage adx_;
    double period_f_;
    ZV_FIELDS(dm_, adx_, period_f_)
};

}  // namespace zorvik
