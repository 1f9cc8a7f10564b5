/*
 * Measures how one-sided the last `period` trades are by counting trades, not sizes. The ring
 * holds one flag per trade, and buy_count follows it as flags leave and enter, so no trade needs a
 * pass over the window. The sell count is implied: once the window is full, it is period less
 * buys.
 */
#include "zorvik/kit/type.h"
#include "zorvik/steps/trade_flow.h"
#include "zorvik/windows/ring.h"

namespace zorvik::types {

struct Pin {
    static constexpr Facts facts{
        .computes = "PIN: the absolute difference of buy and sell counts over the last `period` trades, as a share "
                    "of the window.",
        .reads = Reads::Trades,
        .params = {{ParamKind::Int, "period", "trades in the window, 1 to MAX_PERIOD"}},
        .first = "at the period-th trade",
    };

    static Result<Pin, IndicatorError> create(const Args& a) {
        if (auto e = check_periods(a, {0})) return Err<IndicatorError>{*e};
        return Pin{Ring<uint8_t>(static_cast<std::size_t>(a.n(0))), a.n(0), 0};
    }
    std::optional<double> step(const StepInput& in) {
        return last_trade_result(in.trades, [this](const TradePrint& t) -> std::optional<double> {
            // front is the flag that the push below displaces, so it must leave the count first.
            if (buys.full() && buys.front() == 1) buy_count -= 1;
            const uint8_t is_buy = t.side == Side::Buy ? 1 : 0;
            buys.push(is_buy);
            buy_count += is_buy;
            if (!buys.full()) return std::nullopt;
            // Buys minus sells, in signed arithmetic.
            const int64_t diff = 2 * buy_count - static_cast<int64_t>(period);
            // With period 10 and 7 buys, diff is 14 - 10 = 4 and the result 0.4; 3 buys give the
            // same.
            return static_cast<double>(diff < 0 ? -diff : diff) / static_cast<double>(period);
        });
    }
    uint64_t warmup() const { return period; }

    Ring<uint8_t> buys;
    uint64_t period;
    int64_t buy_count;

    template <class V>
    void zv_fields(V& v) {
        v(buys);
        v.same(period);
        v(buy_count);
        bool flags = true;
        int64_t held = 0;
        buys.for_each([&](uint8_t b) {
            flags = flags && b <= 1;
            held += b;
        });
        v.check(flags, "a buy flag other than 0 or 1");
        // The count is only ever adjusted by single flags, so one that starts out wrong would stay
        // wrong.
        v.check(buy_count == held, "a buy count unlike the trades held");
    }
};

}  // namespace zorvik::types

ZORVIK_TYPE(Pin);
