/*
 * Gives the same numbers as AdVolumeLine, since both inherit step and the total from
 * UpDownVolumeLineType and differ in their description.
 */
#include "zorvik/indicators/breadth/volume_line.h"

namespace zorvik::types {

struct CumulativeVolumeIndex : UpDownVolumeLineType<CumulativeVolumeIndex> {
    static constexpr Facts facts = UpDownVolumeLineType::facts.computing(
        "Cumulative volume index: the running total of the volume of advancing members minus that of declining "
        "members.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(CumulativeVolumeIndex);
