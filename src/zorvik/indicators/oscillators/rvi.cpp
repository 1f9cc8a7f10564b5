/*
 * Smooths the body and the range of the last four bars with weights 1, 2, 2, 1 over 6, then
 * divides the sum of the smoothed bodies by the sum of the smoothed ranges. Nothing reaches the
 * sums until recent holds four bars; after that num and den each take one value per step, so they
 * fill together and num.full() answers for both.
 */
#include "zorvik/kit/type.h"
#include "zorvik/windows/counted_sum.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Rvi {
    static constexpr Facts facts{
        .computes = "Relative vigor index: the smoothed bar body over the smoothed bar range, summed over the last "
                    "`period` bars; the previous value while the range sum is 0.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "smoothed bars summed, 1 to MAX_PERIOD"}},
        .first = "at bar period + 3 (once the range sum is positive)",
    };

    static Result<Rvi, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        auto n = static_cast<std::size_t>(a.n(0));
        return Rvi{std::nullopt, Ring<Pair>(4), CountedSum(n), CountedSum(n)};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        recent.push(Pair{bar.close - bar.open, bar.high - bar.low});
        if (!recent.full()) return std::nullopt;
        const Pair& a = recent[0];
        const Pair& b = recent[1];
        const Pair& c = recent[2];
        const Pair& d = recent[3];
        // Bodies of 1, 2, 3 and 4 give (1 + 4 + 6 + 4) / 6 = 2.5.
        num.push((a.co + ((b.co + b.co) + ((c.co + c.co) + d.co))) / 6.0);
        den.push((a.hl + ((b.hl + b.hl) + ((c.hl + c.hl) + d.hl))) / 6.0);
        if (!num.full()) return std::nullopt;
        double ds = den.sum();
        // last stays empty until a range sum is positive, so step may still return nothing after
        // the warm-up.
        if (ds > 0.0) last = num.sum() / ds;
        return last;
    }
    // The first smoothed value needs four bars and each further one a single bar: period 10 is
    // ready at bar 13.
    uint64_t warmup() const { return num.length() + 3; }

    struct Pair {
        double co = 0.0;  // close - open
        double hl = 0.0;  // high - low
    };

    std::optional<double> last;
    Ring<Pair> recent;
    // Sums of the smoothed bodies and ranges; a window of nothing sums to
    // exactly 0.
    CountedSum num;
    CountedSum den;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Rvi);
