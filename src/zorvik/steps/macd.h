// The MACD step: a fast and a slow EMA of the input, their difference, and an
// EMA of that difference as the signal line.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/steps/ema.h"

namespace zorvik {

struct MacdLine {
    double macd;
    double signal;
    double histogram;

    // Writes the "macd", "signal", "histogram" outputs; returns the line.
    template <class Outs>
    double publish(Outs& out) const {
        out.template set<0>(macd);
        out.template set<1>(signal);
        out.template set<2>(histogram);
        return macd;
    }
};

// Both averages take every finite input whatever the other gives; the signal
// average takes only a finite MACD line. The averages keep a constant input
// exactly, so that a constant close gives lines of exactly 0.0.
class MacdState {
public:
    MacdState(SteadyEma fast, SteadyEma slow, uint64_t signal) : fast_(fast), slow_(slow), signal_(signal) {}
    MacdState(uint64_t fast, uint64_t slow, uint64_t signal) : fast_(fast), slow_(slow), signal_(signal) {}

    // Nothing for a non-finite x (state untouched), while any average seeds,
    // or for a non-finite MACD line (after the fast and slow averages took x).
    std::optional<MacdLine> update(double x) {
        if (!std::isfinite(x)) return std::nullopt;
        auto f = fast_.push(x);
        auto s = slow_.push(x);
        if (!f || !s) return std::nullopt;
        double macd = *f - *s;
        if (!std::isfinite(macd)) return std::nullopt;
        auto sig = signal_.push(macd);
        if (!sig) return std::nullopt;
        return MacdLine{macd, *sig, macd - *sig};
    }

    // update(x[i]) for i in [0, n), the x[i] finite, each(i, result) after
    // each: one at a time until the three averages move, then with their
    // values in registers.
    template <class Each>
    void update_finite(const double* x, std::size_t n, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !(fast_.moving() && slow_.moving() && signal_.moving()); ++i) each(i, update(x[i]));
        if (i == n) return;
        double f = fast_.value(), s = slow_.value(), g = signal_.value();
        for (; i < n; ++i) {
            f = fast_.next(f, x[i]);
            s = slow_.next(s, x[i]);
            const double macd = f - s;
            if (!std::isfinite(macd)) [[unlikely]] {
                each(i, std::optional<MacdLine>());
                continue;
            }
            g = signal_.next(g, macd);
            each(i, std::optional<MacdLine>(MacdLine{macd, g, macd - g}));
        }
        fast_.set_moving(f);
        slow_.set_moving(s);
        signal_.set_moving(g);
    }

private:
    SteadyEma fast_;
    SteadyEma slow_;
    SteadyEma signal_;
    ZV_FIELDS(fast_, slow_, signal_)
};

}  // namespace zorvik
