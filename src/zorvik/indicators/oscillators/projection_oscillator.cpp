/*
 * Updates a band state with each bar's high and low, then expresses the close as a position
 * between the two bands, 0 at the lower and 100 at the upper.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/projection_bands.h"

namespace zorvik::types {

struct ProjectionOscillator {
    static constexpr Facts facts{
        .computes = "Projection oscillator: where the close stands between the projection bands, in percent; 50.0 "
                    "when the bands coincide.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 2 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<ProjectionOscillator, IndicatorError> create(const Args& a) {
        ZV_TRY(ProjectionBandsState bands, ProjectionBandsState::create(a.n(0)));
        return ProjectionOscillator{bands};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto b = bands.update(bar.high, bar.low);
        if (!b) return std::nullopt;
        double width = b->upper - b->lower;
        if (width == 0.0) return 50.0;
        // Bands at 10 and 20 with a close of 13 give 30. The result is not clamped, so a close
        // outside the bands would fall outside 0 to 100.
        return ((bar.close - b->lower) * 100.0) / width;
    }
    uint64_t warmup() const { return bands.period(); }

    ProjectionBandsState bands;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ProjectionOscillator);
