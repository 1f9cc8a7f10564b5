// The sequential countdown: a setup count as in td_setup.h and, once a setup
// of full length completes in one direction, a non-consecutive countdown
// towards `countdown_length` in that direction. Two rule sets: the
// sequential one (close against the low/high `countdown_lookback` bars back,
// the final bar qualified by the close of countdown bar length - 5) and the
// combo one (also against the previous bar, no qualifier).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/candle.h"
#include "zorvik/error.h"
#include "zorvik/period.h"
#include "zorvik/result.h"
#include "zorvik/steps/td_setup.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

struct TdCountdownValues {
    double setup;      // +buy setup, else -sell setup, else 0.0
    double countdown;  // +buy countdown, -sell countdown, 0.0 without a direction
    double direction;  // +1 buy, -1 sell, 0 none
};

class TdCountdownCore {
public:
    enum class Rules : uint8_t { Sequential, Combo };

    // Any parameter 0: ZeroPeriod; then a look-back above MAX_PERIOD (the
    // window of previous bars is sized from them).
    static Result<TdCountdownCore, IndicatorError> create(uint64_t setup_lookback, uint64_t setup_length,
                                                          uint64_t countdown_lookback, uint64_t countdown_length,
                                                          Rules rules) {
        if (setup_lookback == 0 || setup_length == 0 || countdown_lookback == 0 || countdown_length == 0)
            return Err<IndicatorError>{zero_period()};
        if (auto e = check_period(setup_lookback)) return Err<IndicatorError>{*e};
        if (auto e = check_period(countdown_lookback)) return Err<IndicatorError>{*e};
        return TdCountdownCore(setup_lookback, setup_length, countdown_lookback, countdown_length, rules);
    }

    std::optional<TdCountdownValues> update(const CheckedCandle& b) {
        if (!bars_.full()) {
            bars_.push(b);
            return std::nullopt;
        }
        const std::size_t m = bars_.length();
        setup_.step(b.close, bars_[m - setup_lookback_].close, setup_length_);
        if (setup_.buy == setup_length_) {
            if (direction_ != kBuy) restart_countdowns();
            direction_ = kBuy;
        } else if (setup_.sell == setup_length_) {
            if (direction_ != kSell) restart_countdowns();
            direction_ = kSell;
        }
        if (direction_ != kNone) count(b, bars_[m - countdown_lookback_], bars_[m - 1]);
        bars_.push(b);

        TdCountdownValues v{0.0, 0.0, 0.0};
        if (setup_.buy != 0) v.setup = static_cast<double>(setup_.buy);
        else if (setup_.sell != 0) v.setup = -static_cast<double>(setup_.sell);
        if (direction_ == kBuy) {
            v.countdown = static_cast<double>(buy_countdown_);
            v.direction = 1.0;
        } else if (direction_ == kSell) {
            v.countdown = -static_cast<double>(sell_countdown_);
            v.direction = -1.0;
        }
        return v;
    }

    uint64_t warmup() const { return bars_.length() + 1; }

private:
    static constexpr uint8_t kNone = 0, kBuy = 1, kSell = 2;

    TdCountdownCore(uint64_t sl, uint64_t sn, uint64_t cl, uint64_t cn, Rules rules)
        : bars_(static_cast<std::size_t>(sl > cl ? sl : cl)),
          setup_lookback_(sl),
          setup_length_(sn),
          countdown_lookback_(cl),
          countdown_length_(cn),
          rules_(rules) {}

    void restart_countdowns() {
        buy_countdown_ = 0;
        sell_countdown_ = 0;
        qualifier_close_ = std::numeric_limits<double>::quiet_NaN();
    }

    void count(const CheckedCandle& b, const CheckedCandle& ref, const CheckedCandle& prev) {
        const uint64_t n = countdown_length_;
        if (direction_ == kBuy) {
            uint64_t& c = buy_countdown_;
            if (c >= n) return;
            bool hit;
            if (rules_ == Rules::Combo) {
                hit = b.close < prev.close && b.close <= ref.low && b.low <= prev.low;
            } else {
                hit = b.close <= ref.low &&
                      (c + 1 != n || std::isnan(qualifier_close_) || b.low <= qualifier_close_);
            }
            if (hit) advance(c, b.close);
        } else {
            uint64_t& c = sell_countdown_;
            if (c >= n) return;
            bool hit;
            if (rules_ == Rules::Combo) {
                hit = b.close > prev.close && b.close >= ref.high && b.high >= prev.high;
            } else {
                hit = b.close >= ref.high &&
                      (c + 1 != n || std::isnan(qualifier_close_) || b.high >= qualifier_close_);
            }
            if (hit) advance(c, b.close);
        }
    }

    void advance(uint64_t& c, double close) {
        c += 1;
        if (rules_ == Rules::Sequential && countdown_length_ > 5 && c == countdown_length_ - 5)
            qualifier_close_ = close;
    }

    Ring<CheckedCandle> bars_;  // the previous max(look-backs) bars, oldest first
    uint64_t setup_lookback_;
    uint64_t setup_length_;
    uint64_t countdown_lookback_;
    uint64_t countdown_length_;
    Rules rules_;
    TdSetupCounts setup_;
    uint64_t buy_countdown_ = 0;
    uint64_t sell_countdown_ = 0;
    double qualifier_close_ = std::numeric_limits<double>::quiet_NaN();
    uint8_t direction_ = kNone;

public:
    // Counts stop at their lengths; the rule set is the configured one.
    template <class V>
    void zv_fields(V& v) {
        v.same(setup_lookback_, setup_length_, countdown_lookback_, countdown_length_);
        v(bars_);
        v.same(rules_);
        v(setup_, buy_countdown_, sell_countdown_, qualifier_close_, direction_);
        v.check(setup_.buy <= setup_length_ && setup_.sell <= setup_length_ && buy_countdown_ <= countdown_length_ &&
                    sell_countdown_ <= countdown_length_ && direction_ <= kSell,
                "countdown counts or direction out of range");
    }
};

}  // namespace zorvik
