// The one behaviour of the two cumulative up-minus-down volume lines.
#pragma once

#include "zorvik/kit/type.h"
#include "zorvik/steps/breadth.h"

namespace zorvik::types {

// Self is the derived indicator, so the shared create can return that type; derived types add the
// description missing from facts here.
template <class Self>
struct UpDownVolumeLineType {
    static constexpr Facts facts{.reads = Reads::Section, .first = "at the first cross-section"};

    static Result<Self, IndicatorError> create(const Args&) { return Self{}; }
    std::optional<double> step(const StepInput& in) {
        if (!in.cross_section || in.cross_section->members.empty()) return std::nullopt;
        const BreadthCounts c = BreadthCounts::of(*in.cross_section);
        // Up 300 and down 100, then up 50 and down 120, return 200 and then 130.
        line += c.up_vol - c.dec_vol;
        return line;
    }

    double line = 0.0;
};

}  // namespace zorvik::types
