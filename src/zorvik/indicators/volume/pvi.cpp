/*
 * Passes each bar to a VolumeIndex with the rising side selected; the running line lives in that
 * member, and each step returns what its update gives for the bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_index.h"

namespace zorvik::types {

struct Pvi {
    static constexpr Facts facts{
        .computes = "Positive volume index: from 1000, moved by the relative change of the close on the bars whose "
                    "volume rose above the previous bar's.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar (1000.0)",
    };

    static Result<Pvi, IndicatorError> create(const Args&) { return Pvi{}; }
    std::optional<double> step(const CheckedCandle& b) { return line.update(b, VolumeIndex::Side::Rising); }

    VolumeIndex line{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Pvi);
