/*
 * Divides the member ratio by the volume ratio of the same cross-section and keeps no state.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct Trin {
    static constexpr Facts facts{
        .computes = "Arms index (TRIN): the advance/decline ratio over the up/down volume ratio, with volume floors "
                    "of 1.0.",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<Trin, IndicatorError> create(const Args&) { return Trin{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Flooring both volumes keeps the inner ratio above zero, so the outer division is
        // defined. With 20 against 10 members and volumes 300 against 100, 2 / 3 gives about 0.67.
        return BreadthCounts::per(c.adv, c.dec) / (BreadthCounts::floor1(c.up_vol) / BreadthCounts::floor1(c.dec_vol));
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Trin);
