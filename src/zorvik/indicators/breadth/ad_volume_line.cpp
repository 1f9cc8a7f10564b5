// Advance/decline volume line: the running total of the volume of advancing members
// minus that of declining members.
#include "zorvik/indicators/breadth/volume_line.h"

namespace zorvik::types {

struct AdVolumeLine : UpDownVolumeLineType<AdVolumeLine> {};

}  // namespace zorvik::types

ZORVIK_TYPE(AdVolumeLine);
