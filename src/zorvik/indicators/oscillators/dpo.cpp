/*
 * Subtracts the average of the last `period` closes from a close about half a period back. One
 * ring serves both the delayed close and the window sum, which is updated at each step and
 * regularly rebuilt from the stored closes.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Dpo {
    static constexpr Facts facts{
        .computes = "Detrended price oscillator: the close period / 2 + 1 steps back minus the simple average of "
                    "the last `period` closes.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "period", "SMA period, 1 to MAX_PERIOD"}},
        .first = "at close max(period / 2 + 2, period)",
    };

    static Result<Dpo, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        uint64_t n = a.n(0);
        // The delayed close needs n / 2 + 2 slots, which is more than n only for periods 1 and 2.
        uint64_t capacity = n / 2 + 2 > n ? n / 2 + 2 : n;
        Dpo t;
        t.closes = Ring<double>(static_cast<std::size_t>(capacity));
        t.period = n;
        t.shift = n / 2 + 1;
        return t;
    }
    std::optional<double> step(double close) {
        // The ring evicts its oldest close before the new one is written, so
        // nothing lands beyond its capacity; the close that leaves the span
        // of the newest `period` is read before it can be overwritten.
        auto evicted = closes.push(close);
        sum = close + sum;
        // For those short periods the close leaving the sum is still in the ring; for longer ones
        // it is the close just evicted.
        if (closes.size() > period) sum = sum - closes.from_back(static_cast<std::size_t>(period));
        else if (evicted) sum = sum - *evicted;
        // Every `period` steps the sum is taken afresh, so rounding errors from adding and
        // subtracting cannot pile up. At least `period` closes are stored by then, so the start
        // index cannot go below zero.
        if (++since_resum == period) {
            double s = -0.0;
            for (std::size_t i = closes.size() - static_cast<std::size_t>(period); i < closes.size(); ++i) s += closes[i];
            sum = s;
            since_resum = 0;
        }
        if (!closes.full()) return std::nullopt;
        // Period 4 has shift 3: closes 10, 12, 11, 15 give 10 - 12 = -2.
        last = closes.from_back(static_cast<std::size_t>(shift)) - sum / static_cast<double>(period);
        return last;
    }
    uint64_t warmup() const { return closes.length(); }

    std::optional<double> last;
    Ring<double> closes;
    uint64_t period = 1;
    uint64_t shift = 1;
    double sum = 0.0;
    uint64_t since_resum = 0;

    ZV_PARAMS_AND_FIELDS((period, shift), last, closes, sum, since_resum)
};

}  // namespace zorvik::types

ZORVIK_TYPE(Dpo);
