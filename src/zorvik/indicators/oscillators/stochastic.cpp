#include "zorvik/kit/type.h"
#include "zorvik/math/period_rules.h"
#include "zorvik/math/saturating.h"
#include "zorvik/steps/sma.h"
#include "zorvik/windows/window_extremes.h"

namespace zorvik::types {

struct Stochastic {
    static constexpr Facts facts{
        .computes = "Stochastic oscillator: %K, where the close stands within the range of the last `k` bars in "
                    "percent (50.0 for a flat range), and %D, its simple average.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "k", "bars in the %K window, at least 1"},
                   {ParamKind::Int, "d", "%D SMA period, 1 to MAX_PERIOD"}},
        .outputs = {"k", "d"},
        .first = "at bar k + d - 1",
    };

    static Result<Stochastic, IndicatorError> create(const Args& a) {
        if (auto e = check_nonzero({a.n(0), a.n(1)})) return Err<IndicatorError>{*e};
        if (auto e = check_max({a.n(1)})) return Err<IndicatorError>{*e};
        auto k = static_cast<std::size_t>(a.n(0));
        return Stochastic{MonotonicWindow<GreaterKeepsNewest>(k), MonotonicWindow<LessKeepsNewest>(k), SmaState(a.n(1)),
                          a.n(0)};
    }
    std::optional<double> step(const CheckedCandle& bar, Outs<2>& out) {
        highs.push(bar.high);
        lows.push(bar.low);
        if (!highs.full()) return std::nullopt;
        return step_d(percent_k(bar.close, highs.value(), lows.value()), out);
    }

    // The steps of a block of checked bars: one at a time until the window
    // is full, then a chunk at a time, %K of each bar of the chunk with the
    // extremes' queues in registers, then %D over the chunk's %K values.
    template <class Each>
    void step_bars(const CandleColumns& c, std::size_t n, Outs<2>& out, Each&& each) {
        std::size_t i = 0;
        for (; i < n && !highs.full(); ++i) each(i, step(checked_bar(c, i), out));
        constexpr std::size_t kChunk = MonotonicWindow<GreaterKeepsNewest>::kScanChunk;
        double ks[kChunk];
        while (i < n) {
            const std::size_t m = std::min(n - i, kChunk);
            double spread = 0.0;  // the sum of k - k: zero when every k is finite
            if (highs.scans()) {
                // A short window: every bar's extremes scanned from the
                // window's values, no branch on the data.
                double hs[kChunk], ls[kChunk];
                highs.push_scanned(c.high + i * c.stride, c.stride, m, hs);
                lows.push_scanned(c.low + i * c.stride, c.stride, m, ls);
                for (std::size_t j = 0; j < m; ++j) {
                    const double k = percent_k(c.close[(i + j) * c.stride], hs[j], ls[j]);
                    ks[j] = k;
                    spread += k - k;
                }
            } else {
                auto hi = highs.pushing();
                auto lo = lows.pushing();
                for (std::size_t j = 0; j < m; ++j) {
                    const std::size_t at = (i + j) * c.stride;
                    hi.push(c.high[at]);
                    lo.push(c.low[at]);
                    const double k = percent_k(c.close[at], hi.value(), lo.value());
                    ks[j] = k;
                    spread += k - k;
                }
                highs.pushed(hi);
                lows.pushed(lo);
            }
            if (spread == 0.0) {
                d_sma.update_finite(ks, m, [&](std::size_t j, std::optional<double> d) {
                    if (!d) return each(i + j, std::optional<double>());
                    out.set<0>(ks[j]);
                    out.set<1>(*d);
                    each(i + j, std::optional<double>(ks[j]));
                });
            } else {
                for (std::size_t j = 0; j < m; ++j) each(i + j, step_d(ks[j], out));
            }
            i += m;
        }
    }
    uint64_t warmup() const { return sat_add(k_period, d_sma.period()) - 1; }

    // Where the close stands in the range, in percent.
    static double percent_k(double close, double highest, double lowest) {
        const double range = highest - lowest;
        return range == 0.0 ? 50.0 : ((close - lowest) * 100.0) / range;
    }
    // %D of a full window's %K.
    std::optional<double> step_d(double k, Outs<2>& out) {
        auto d = d_sma.update(k);
        if (!d) return std::nullopt;
        out.set<0>(k);
        out.set<1>(*d);
        return k;
    }

    // Window extremes; both grow with the data, whatever the lookback.
    MonotonicWindow<GreaterKeepsNewest> highs;
    MonotonicWindow<LessKeepsNewest> lows;
    SmaState d_sma;
    uint64_t k_period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Stochastic);
