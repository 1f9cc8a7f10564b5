/*
 * Passes each bar to a VolumeIndex with the falling side selected; that member holds the running
 * line between bars, so one object must see the bars of one series in order.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_index.h"

namespace zorvik::types {

struct Nvi {
    static constexpr Facts facts{
        .computes = "Negative volume index: from 1000, moved by the relative change of the close on the bars whose "
                    "volume fell below the previous bar's.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar (1000.0)",
    };

    static Result<Nvi, IndicatorError> create(const Args&) { return Nvi{}; }
    std::optional<double> step(const CheckedCandle& b) { return line.update(b, VolumeIndex::Side::Falling); }

    VolumeIndex line{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Nvi);
