/*
 * Weighs a bar's volume by where its close stands in the range, keeping no state between bars.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct IntradayIntensity {
    static constexpr Facts facts{
        .computes = "Intraday intensity of one bar: volume times where the close stands in the range, ((2 close - "
                    "high) - low) / range; 0.0 for a bar of zero range.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar",
    };

    static Result<IntradayIntensity, IndicatorError> create(const Args&) { return IntradayIntensity{}; }
    std::optional<double> step(const CheckedCandle& b) {
        double range = b.high - b.low;
        if (!(range > 0.0)) return 0.0;
        // High 12, low 8, close 11 and volume 100 give 100 * 2 / 4 = 50; a close at the middle
        // gives 0.
        return (b.volume * (((b.close + b.close) - b.high) - b.low)) / range;
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(IntradayIntensity);
