// A bar whose flow or averages would leave the finite range is refused whole,
// so the averages never hold an infinity or NaN.
#include "zorvik/kit/type.h"
#include "zorvik/steps/smma.h"

namespace zorvik::types {

// Keeps two averages of equal period, one of the signed flow and one of the volume, and divides
// the first by the second. Both take their input from the same accepted bars.
struct TwiggsMoneyFlow {
    static constexpr Facts facts{
        .computes = "Twiggs money flow: the true-range accumulation/distribution and the volume, each smoothed by s "
                    "+ (x - s) / period after a mean seed, and their ratio.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "smoothing period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };

    static Result<TwiggsMoneyFlow, IndicatorError> create(const Args& a) {
        ZV_TRY(SmmaState ad, SmmaState::create(a.n(0)));
        return TwiggsMoneyFlow{std::nullopt, ad, ad};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_close) {
            prev_close = b.close;
            return std::nullopt;
        }
        // The range is stretched to the previous close, so a gap between bars counts as part of
        // the move.
        double trh = b.high > *prev_close ? b.high : *prev_close;
        double trl = b.low < *prev_close ? b.low : *prev_close;
        double tr = trh - trl;
        // Volume is weighted by where the close lies in the range, from -1 at trl to 1 at trh.
        // With trh 14, trl 10, close 13 and volume 100 it is 100 * 2 / 4 = 50.
        double ad = tr > 0.0 ? (b.volume * (((b.close + b.close) - trh) - trl)) / tr : 0.0;
        if (!std::isfinite(ad)) return std::nullopt;
        // Work is done on copies, stored only once both have accepted the bar. A refused bar also
        // leaves prev_close, so the next range starts from the last accepted close.
        SmmaState next_ad = smoothed_ad, next_volume = smoothed_volume;
        if (next_ad.value() && next_volume.value()) {
            double n = next_ad.period_f();
            next_ad.set_value(*next_ad.value() + (ad - *next_ad.value()) / n);
            next_volume.set_value(*next_volume.value() + (b.volume - *next_volume.value()) / n);
            if (!std::isfinite(*next_ad.value()) || !std::isfinite(*next_volume.value())) return std::nullopt;
        } else if (!next_ad.take_seed(ad) || !next_volume.take_seed(b.volume)) {
            return std::nullopt;
        }
        prev_close = b.close;
        smoothed_ad = next_ad;
        smoothed_volume = next_volume;
        // The bar was accepted, but the seed is not yet complete.
        if (!smoothed_volume.value()) return std::nullopt;
        double v = *smoothed_volume.value();
        return v == 0.0 ? 0.0 : *smoothed_ad.value() / v;
    }
    uint64_t warmup() const { return smoothed_ad.period() + 1; }

    std::optional<double> prev_close{};
    SmmaState smoothed_ad{};
    SmmaState smoothed_volume{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(TwiggsMoneyFlow);
