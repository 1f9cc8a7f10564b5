/*
 * Moves an average toward each close by a fraction that grows with the size of the momentum from
 * CmoState. step() updates the momentum first, then blends the close with the last value kept.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/cmo.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct Vidya {
    static constexpr Facts facts{
        .computes = "Variable index dynamic average: an exponential average whose factor is scaled by the absolute "
                    "Chande momentum of the close.",
        .reads = Reads::Close,
        .params = {{ParamKind::Int, "smoothing", "EMA period of the factor 2 / (smoothing + 1), >= 1"},
                   {ParamKind::Int, "cmo_period", "changes in the Chande momentum, 1 to MAX_PERIOD"}},
        .first = "at close cmo_period + 1",
    };

    static Result<Vidya, IndicatorError> create(const Args& a) {
        uint64_t smoothing = a.n(0), cmo_period = a.n(1);
        if (smoothing == 0 || cmo_period == 0) return Err<IndicatorError>{zero_period()};
        if (cmo_period > MAX_PERIOD) return Err<IndicatorError>{invalid_period(kMaxPeriodMessage)};
        return Vidya{CmoState(cmo_period), std::nullopt, cmo_period, smoothing_factor(smoothing)};
    }
    std::optional<double> step(double x) {
        auto c = cmo.update(x);
        if (!c) return std::nullopt;
        // The sign is dropped, so rises and falls speed it up alike. With alpha 0.2, a momentum of
        // -50 gives k = 0.1; zero momentum holds the last value.
        double k = (std::fabs(*c) / 100.0) * alpha;
        // The first blend uses the close as its own predecessor, which seeds the average there.
        double prev = last ? *last : x;
        double v = x * k + (1.0 - k) * prev;
        // Returning before the store leaves last unchanged, so the next close blends with a finite
        // value.
        if (!std::isfinite(v)) return std::nullopt;
        last = v;
        return v;
    }
    uint64_t warmup() const { return cmo_period + 1; }

    CmoState cmo;
    std::optional<double> last;
    uint64_t cmo_period;
    double alpha;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Vidya);
