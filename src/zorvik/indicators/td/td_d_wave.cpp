/*
 * Looks for swing bars in the middle of a sliding window and advances a cyclic count when the kind
 * of swing alternates. A swing is seen only after period further bars, so the count lags the bar
 * that caused it. Between swings the last value is repeated, and before the first one nothing is
 * returned.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct TdDWave {
    static constexpr Facts facts{
        .computes = "TD D-Wave: a cyclic count 1 to 8 of alternating swing highs and lows, each swing strict over "
                    "`period` bars on either side.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars on each side of a swing bar, 1 to MAX_PERIOD"}},
        .first = "at the first swing, bar 2 * period + 1 at the earliest",
    };

    static constexpr uint8_t kLow = 0, kHigh = 1, kNone = 2;

    static Result<TdDWave, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        // An odd size gives the window a true middle: period 2 keeps 5 bars, with the candidate at
        // index 2.
        return TdDWave{std::nullopt, Ring<CheckedCandle>(static_cast<std::size_t>(2 * a.n(0) + 1)), a.n(0), 0,
                       kNone};
    }
    std::optional<double> step(const CheckedCandle& b) {
        bars.push(b);
        if (!bars.full()) return last_value;
        const CheckedCandle& mid = bars[static_cast<std::size_t>(period)];
        bool high = true, low = true;
        for (std::size_t i = 0; i < bars.size() && (high || low); ++i) {
            if (i == period) continue;
            // Equal highs or lows disqualify the candidate, so a flat top is no swing.
            if (!(mid.high > bars[i].high)) high = false;
            if (!(mid.low < bars[i].low)) low = false;
        }
        // A bar that is both a strict high and a strict low is ambiguous and is skipped.
        if (high != low) {
            const uint8_t kind = high ? kHigh : kLow;
            // A second high in a row does not advance the count, even if it is higher.
            if (last_swing != kind) {
                // Starts from 0, so the first swing gives 1; after 8 comes 8 % 8 + 1 = 1.
                wave = wave % 8 + 1;
                last_swing = kind;
                last_value = static_cast<double>(wave);
            }
        }
        return last_value;
    }
    uint64_t warmup() const { return 2 * period + 1; }

    std::optional<double> last_value;
    Ring<CheckedCandle> bars;
    uint64_t period;
    uint64_t wave;
    uint8_t last_swing;

    // The wave counts 1 to 8 from the first swing on, the value following it.
    template <class V>
    void zv_fields(V& v) {
        v(last_value, bars);
        v.same(period);
        v(wave, last_swing);
        v.check(wave <= 8 && last_swing <= kNone && (wave == 0) == (last_swing == kNone),
                "a wave count or swing kind out of range");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(TdDWave);
