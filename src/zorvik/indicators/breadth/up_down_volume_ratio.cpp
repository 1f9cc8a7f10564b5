/*
 * Divides up volume by down volume within one cross-section, with no state between steps.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct UpDownVolumeRatio {
    static constexpr Facts facts{
        .computes = "Up/down volume ratio: the volume of advancing members over that of declining ones (at least "
                    "1.0).",
        .reads = Reads::Section,
        .first = "at the first cross-section",
    };

    static Result<UpDownVolumeRatio, IndicatorError> create(const Args&) { return UpDownVolumeRatio{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Just the divisor is floored: volumes of 500 and 0 give 500, while no up volume gives 0.
        // A down volume of 0.5 also counts as 1.
        return c.up_vol / BreadthCounts::floor1(c.dec_vol);
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(UpDownVolumeRatio);
