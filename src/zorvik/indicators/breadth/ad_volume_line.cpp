// Advance/decline volume line: the running total of up volume minus down
// volume.
#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

struct AdVolumeLine {
    static constexpr Facts facts{.reads = Reads::Section, .first = "at the first cross-section"};

    static Result<AdVolumeLine, IndicatorError> create(const Args&) { return AdVolumeLine{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        line += c.up_vol - c.dec_vol;
        return line;
    }

    double line = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdVolumeLine);
