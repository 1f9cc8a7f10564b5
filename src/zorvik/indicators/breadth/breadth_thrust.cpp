/*
 * Smooths the advancing share of each non-empty cross-section with an exponential average held in
 * EmaState, whose own create also checks the period.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"
#include "zorvik/steps/ema.h"

namespace zorvik::types {

struct BreadthThrust {
    static constexpr Facts facts{
        .computes = "Breadth thrust: the exponential average over `period` cross-sections of the advancing share of "
                    "advancing and declining members.",
        .reads = Reads::Section,
        .params = {{ParamKind::Int, "period", "cross-sections in the average, 1 to MAX_PERIOD"}},
        .first = "at the period-th cross-section",
    };
    static constexpr bool fused = true;

    static Result<BreadthThrust, IndicatorError> create(const Args& a) {
        ZV_TRY(EmaState e, EmaState::create(a.n(0)));
        return BreadthThrust{e, a.n(0)};
    }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Unchanged members stay out of the divisor: 30 advancing, 10 declining and 60 unchanged
        // push 0.75. A missing or empty section has already returned, so it neither pushes a zero
        // nor uses up part of the warmup.
        return ema.push(BreadthCounts::per(c.adv, c.adv + c.dec));
    }
    uint64_t warmup() const { return period; }

    EmaState ema;
    uint64_t period;
};

}  // namespace zorvik::types

ZORVIK_TYPE(BreadthThrust);
