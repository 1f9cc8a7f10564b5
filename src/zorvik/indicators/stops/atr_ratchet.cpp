/*
 * Keeps a stop and a trend side that change only once the average true range is ready. The first
 * ready bar opens a long side; each later bar first moves the stop toward price and then tests the
 * close against it. A cross turns the side and places a fresh stop at the entry distance.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ratchet_stop.h"
#include "zorvik/steps/wilder.h"

namespace zorvik::types {

struct AtrRatchet {
    static constexpr Facts facts{
        .computes = "ATR ratchet: a stop placed a multiple of the average true range from the close when a trend "
                    "starts, then moved toward price by a second multiple on every bar until the close crosses it.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "average true range length, 1 to MAX_PERIOD"},
                   {ParamKind::Float, "entry_multiplier", "first stop distance in average true ranges, > 0"},
                   {ParamKind::Float, "ratchet_multiplier", "move per bar in average true ranges, > 0"}},
        .outputs = {"value", "direction"},
        .first = "at the period-th valid bar",
    };
    static constexpr bool fused = true;

    static Result<AtrRatchet, IndicatorError> create(const Args& a) {
        // Written as a negated comparison so that NaN is refused along with zero and negatives.
        if (!(a.f(1) > 0.0) || !(a.f(2) > 0.0)) return Err<IndicatorError>{non_positive_multiplier()};
        ZV_TRY(AtrState s, AtrState::create(a.n(0)));
        return AtrRatchet{s, a.f(1), a.f(2)};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<2>& out) {
        auto atr_value = atr.update(b);
        if (!atr_value) return std::nullopt;
        double avg = *atr_value;
        // Zero means no trend has started, a state left for good on the first ready bar.
        if (direction == 0.0) {
            direction = 1.0;
            stop = b.close - avg * entry;
        } else if (direction > 0.0) {
            // The stop rises whether or not price does. With an average of 2, entry 3 and ratchet
            // 0.5, a close of 100 sets 94; the next bar lifts it to 95, and a close of 94.5 turns
            // short at 100.5.
            stop = stop + avg * ratchet;
            if (b.close < stop) {
                direction = -1.0;
                stop = b.close + avg * entry;
            }
        } else {
            stop = stop - avg * ratchet;
            if (b.close > stop) {
                direction = 1.0;
                stop = b.close - avg * entry;
            }
        }
        return publish_stop(out, stop, direction);
    }
    uint64_t warmup() const { return atr.period(); }

    AtrState atr;
    double entry;
    double ratchet;
    double direction = 0.0;
    double stop = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AtrRatchet);
