/*
 * Accumulates volume, weighted by where each bar closes within its range, into one running total
 * that starts at zero and is reported after every bar.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_bar.h"

namespace zorvik::types {

struct Adl {
    static constexpr Facts facts{
        .computes = "Accumulation/distribution line: the running sum of each bar's volume times its close location "
                    "value.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar",
    };

    static Result<Adl, IndicatorError> create(const Args&) { return Adl{}; }
    std::optional<double> step(const CheckedCandle& b) {
        // A volume of 1000 with a location value of 0.5 adds 500.
        adl = (b.volume * close_location_value(b)) + adl;
        return adl;
    }

    double adl = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Adl);
