/*
 * Adds volume times the close's relative change to a total that is never reset. The first bar has
 * nothing to compare with and reports the starting 0.0.
 */
#include "zorvik/kit/type.h"

namespace zorvik::types {

struct VolumePriceTrend {
    static constexpr Facts facts{
        .computes = "Volume-price trend: the running sum of volume times the relative change of the close (0.0 "
                    "change after a zero close).",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar (0.0)",
    };

    static Result<VolumePriceTrend, IndicatorError> create(const Args&) { return VolumePriceTrend{}; }
    std::optional<double> step(const CheckedCandle& b) {
        if (prev_close) {
            double p = *prev_close;
            double change = p != 0.0 ? (b.close - p) / p : 0.0;
            // A close going from 10 to 11 on volume 200 adds 200 * 0.1 = 20.
            vpt = vpt + b.volume * change;
        }
        prev_close = b.close;
        return vpt;
    }

    std::optional<double> prev_close{};
    double vpt = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(VolumePriceTrend);
