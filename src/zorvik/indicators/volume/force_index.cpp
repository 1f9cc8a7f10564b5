/*
 * Smooths volume times the change of the close. The first bar just stores its close; from then on
 * each bar's force goes into the EMA, and whatever that returns is the step's result.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct ForceIndex {
    static constexpr Facts facts{
        .computes = "Force index: EMA of volume times the change of the close.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .params = {{ParamKind::Int, "period", "EMA period, 1 to MAX_PERIOD"}},
        .first = "at bar period + 1",
    };
    static constexpr bool fused = true;

    static Result<ForceIndex, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState ema, EmaState::create(a.n(0)));
        return ForceIndex{std::nullopt, ema};
    }
    std::optional<double> step(const CheckedCandle& b) {
        if (!prev_close) {
            prev_close = b.close;
            return std::nullopt;
        }
        double raw = b.volume * (b.close - *prev_close);
        // Stored before the push, so a bar whose force is refused still serves as the base of the
        // next change.
        prev_close = b.close;
        return ema.push(raw);  // nothing for a non-finite force
    }
    uint64_t warmup() const { return ema.period() + 1; }

    std::optional<double> prev_close{};
    EmaState ema{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(ForceIndex);
