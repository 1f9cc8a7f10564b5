/*
 * Signs each bar's volume by the direction of its close and compares the EMA of that with the EMA
 * of the plain volume. Both are pushed on the same bars, starting with the second, as the first
 * only sets prev_close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Vzo {
    static constexpr Facts facts{
        .computes = "Volume zone oscillator: EMA of the volume signed by the close's direction over the EMA of the "
                    "volume, in percent.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "EMA period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };
    static constexpr bool fused = true;

    static Result<Vzo, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState ema, EmaState::create(a.n(0)));
        return Vzo{std::nullopt, ema, ema};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_close) {
            prev_close = b.close;
            return std::nullopt;
        }
        // An unchanged close adds 0 here while its volume still enters volume_ema, which draws the
        // result towards 0.
        double signed_volume = b.close > *prev_close ? b.volume : b.close < *prev_close ? -b.volume : 0.0;
        prev_close = b.close;
        signed_volume_ema.push(signed_volume);
        volume_ema.push(b.volume);
        if (!signed_volume_ema.seeded() || !volume_ema.seeded()) return std::nullopt;
        if (volume_ema.value() == 0.0) return 0.0;
        // A signed average of 30 against a volume average of 120 gives 25.
        return (signed_volume_ema.value() * 100.0) / volume_ema.value();
    }
    uint64_t warmup() const { return volume_ema.period() + 1; }

    std::optional<double> prev_close{};
    EmaState signed_volume_ema{};
    EmaState volume_ema{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vzo);
