// The sequential setup count: consecutive closes below (buy) or above (sell)
// the close a fixed number of bars earlier, each count capped at a limit.
#pragma once

#include <cstdint>
#include <optional>

#include "zorvik/kit/fields.h"
#include "zorvik/windows/ring.h"

namespace zorvik {

enum class TdSide : uint8_t { Below, Above, Equal };

struct TdSetupCounts {
    uint64_t buy = 0;
    uint64_t sell = 0;

    // One close against its reference: below advances the buy count (capped
    // at `limit`) and zeroes the sell count, above the reverse, equal zeroes
    // both. Returns which it was.
    TdSide step(double close, double reference, uint64_t limit) {
        if (close < reference) {
            buy = buy + 1 < limit ? buy + 1 : limit;
            sell = 0;
            return TdSide::Below;
        }
        if (close > reference) {
            sell = sell + 1 < limit ? sell + 1 : limit;
            buy = 0;
            return TdSide::Above;
        }
        buy = 0;
        sell = 0;
        return TdSide::Equal;
    }

    // A run goes one way: while one count runs the other is zero.
    template <class V>
    void zv_fields(V& v) {
        v(buy, sell);
        v.check(buy <= fields::kMostSteps && sell <= fields::kMostSteps && (buy == 0 || sell == 0),
                "setup counts no run of bars makes");
    }
};

// The closes of the last `lookback` bars: the close `lookback` bars back,
// once that many are held, and the current close stored after it.
class TdCloseLookback {
public:
    explicit TdCloseLookback(uint64_t lookback = 1) : closes_(static_cast<std::size_t>(lookback)) {}

    // The reference close for `close`, or nothing while the first `lookback`
    // closes are stored; `close` is stored either way.
    std::optional<double> reference_then_push(double close) {
        std::optional<double> ref;
        if (closes_.full()) ref = closes_.front();
        closes_.push(close);
        return ref;
    }

private:
    Ring<double> closes_;
    ZV_FIELDS(closes_)
};

}  // namespace zorvik
