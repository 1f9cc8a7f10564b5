/*
 * Shows how far the Williams accumulation/distribution line stands from its own recent average.
 * Each bar goes to line first, and only a value from there reaches ad_average, so the order of the
 * two updates matters.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/sma.h"
#include "zorvik/steps/volume_bar.h"

namespace zorvik::types {

struct AdOscillator {
    static constexpr uint64_t kAveragePeriod = 13;
    static constexpr Facts facts{
        .computes = "Williams accumulation/distribution against its 13-bar simple average.",
        .reads = Reads::Bar,
        .first = "at the 14th bar",
    };

    static Result<AdOscillator, IndicatorError> create(const Args&) { return AdOscillator{}; }
    std::optional<double> step(const CheckedCandle& b) {
        auto wad = line.update(b);
        if (!wad) return std::nullopt;
        auto m = ad_average.update(*wad);
        if (!m) return std::nullopt;
        // The average already includes the current value.
        return *wad - *m;
    }
    // The first bar gives no line value, so 13 values take 14 bars.
    uint64_t warmup() const { return kAveragePeriod + 1; }

    WilliamsAdLine line{};
    SmaState ad_average{kAveragePeriod};
};

}  // namespace zorvik::types

ZORVIK_TYPE(AdOscillator);
