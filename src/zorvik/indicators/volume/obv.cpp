#include "zorvik/kit/type.h"

namespace zorvik::types {

struct Obv {
    static constexpr Facts facts{
        .computes = "On-balance volume: the volume added on an up close, taken away on a down close, running from "
                    "the first bar.",
        .reads = Reads::Bar,
        .reads_volume = true,
        .first = "at the first bar (0.0)",
    };

    static Result<Obv, IndicatorError> create(const Args&) { return Obv{}; }
    // The volume signed by the close's move, added without a branch: up and
    // down closes come at random. The same bits as adding it on an up close
    // and taking it away on a down one: obv is never -0.0 (it starts at +0.0
    // and the volume is finite), so adding the +0.0 or -0.0 of an unchanged
    // close leaves it as it is, and obv + -v is obv - v.
    std::optional<double> step(const CheckedCandle& b) {
        const double prev = prev_close.value_or(b.close);  // the first bar moves nothing
        const int sign = int{b.close > prev} - int{b.close < prev};
        obv = obv + static_cast<double>(sign) * b.volume;
        prev_close = b.close;
        return obv;
    }

    std::optional<double> prev_close{};
    double obv = 0.0;
};

}  // namespace zorvik::types

ZORVIK_TYPE(Obv);
