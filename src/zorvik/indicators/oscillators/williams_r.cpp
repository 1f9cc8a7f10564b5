#include "zorvik/kit/type.h"
#include "zorvik/steps/donchian.h"

namespace zorvik::types {

struct WilliamsR {
    static constexpr Facts facts{
        .computes = "Williams %R: the close's distance below the highest high of the last `period` bars, in percent "
                    "of their range (0 to -100); -50.0 for a flat range.",
        .reads = Reads::Bar,
        .params = {{ParamKind::Int, "period", "bars in the window, 1 to MAX_PERIOD"}},
        .first = "at bar period",
    };

    static Result<WilliamsR, IndicatorError> create(const Args& a) {
        ZV_TRY(DonchianCore channel, DonchianCore::create(a.n(0)));
        return WilliamsR{channel};
    }
    std::optional<double> step(const CheckedCandle& bar) {
        auto c = channel.update(bar.high, bar.low);
        if (!c) return std::nullopt;
        double range = c->upper - c->lower;
        if (range == 0.0) return -50.0;
        return ((c->upper - bar.close) * -100.0) / range;
    }
    uint64_t warmup() const { return channel.period(); }

    DonchianCore channel;
};

}  // namespace zorvik::types

ZORVIK_TYPE(WilliamsR);
