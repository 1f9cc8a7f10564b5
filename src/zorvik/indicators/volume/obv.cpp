#include "zorvik/kit/type.h"

namespace zorvik::types {

struct Obv {
    static constexpr Facts facts{
        .computes = "On-balance volume: the volume added on an up close, taken away on a down close, running from "
                    "the first bar.",
        .reads = Reads::Bar,
        .first = "at the first bar (0.0)",
    };

    static Result<Obv, IndicatorError> create(const Args&) { return Obv{}; }
    std::optional<double> step(const CheckedCandle& b) {
        if (prev_close) {
            if (b.close > *prev_close) obv = b.volume + obv;
            else if (b.close < *prev_close) obv = obv - b.volume;
        }
        prev_close = b.close;
        return obv;
    }

    std::optional<double> prev_close{};
    double obv = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Obv);
