/*
 * Adds just a description to the shared base, which supplies create, step and the running total of
 * up minus down volume.
 */
#include "zorvik/indicators/breadth/volume_line.h"

namespace zorvik::types {

struct AdVolumeLine : UpDownVolumeLineType<AdVolumeLine> {
    static constexpr Facts facts = UpDownVolumeLineType::facts.computing(
        "Advance/decline volume line: the running total of the volume of advancing members minus that of declining "
        "members.");
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdVolumeLine);
