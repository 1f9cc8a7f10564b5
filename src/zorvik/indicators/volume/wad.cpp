/*
 * Passes each bar to a line object that holds all the state and returns its result unchanged; the
 * warm-up of 2 allows for the bar that supplies the first previous close.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/volume_bar.h"

namespace zorvik::types {

struct Wad {
    static constexpr Facts facts{
        .computes = "Williams accumulation/distribution: the running sum of each bar's move against the previous "
                    "close, from the second bar.",
        .reads = Reads::Bar,
        .first = "at the second bar",
    };

    static Result<Wad, IndicatorError> create(const Args&) { return Wad{}; }
    std::optional<double> step(const CheckedCandle& b) { return line.update(b); }
    uint64_t warmup() const { return 2; }

    WilliamsAdLine line{};
};

}  // namespace zorvik::types

ZORVIK_TYPE(Wad);
