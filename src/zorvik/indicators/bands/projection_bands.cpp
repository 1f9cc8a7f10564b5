/*
 * Hands each bar's high and low to a ProjectionBandsState, which keeps the window and does the
 * projection, and publishes the channel it returns; the close is not used.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/projection_bands.h"

namespace zorvik::types {

struct ProjectionBands {
    static constexpr Facts facts{
        .computes = "Projection bands: the window's highs and lows carried to the newest bar along their "
                    "least-squares slopes; upper and lower are the extremes.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 2 to MAX_PERIOD"}},
        .outputs = {"upper", "middle", "lower"},
        .first = "at the period-th valid bar",
    };

    static Result<ProjectionBands, IndicatorError> create(const Args& a) {
        // The period is not checked here, so its lower limit of 2, the fewest bars that define a
        // slope, rests with the state's create.
        ZV_TRY(ProjectionBandsState s, ProjectionBandsState::create(a.n(0)));
        return ProjectionBands{s};
    }
    std::optional<double> step(const CheckedCandle& b, Outs<3>& out) {
        auto c = bands.update(b.high, b.low);
        if (!c) return std::nullopt;
        return publish_channel(out, *c);
    }
    uint64_t warmup() const { return bands.period(); }

    ProjectionBandsState bands;
};

}  // namespace zorvik::types

ZORVIK_TYPE(ProjectionBands);
