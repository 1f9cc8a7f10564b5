// The Heikin-Ashi candle chain shared by the plain and the smoothed candles.
#pragma once

#include <algorithm>
#include <optional>

#include "zorvik/candle.h"

namespace zorvik {

struct HaCandle {
    double open;
    double high;
    double low;
    double close;
};

// The next candle from the bar (o, h, l, c) and the previous candle, if any:
// open = midpoint of the previous open and close (of o and c on the first
// bar), close = (((o + h) + l) + c) * 0.25, high and low widened to take in
// the new open and close.
inline HaCandle next_heikin_ashi(const std::optional<HaCandle>& prev, double o, double h, double l, double c) {
    HaCandle ha;
    ha.open = prev ? overflow_safe_midpoint(prev->open, prev->close) : overflow_safe_midpoint(o, c);
    ha.close = (((o + h) + l) + c) * 0.25;
    ha.high = std::max(std::max(h, ha.open), ha.close);
    ha.low = std::min(std::min(l, ha.open), ha.close);
    return ha;
}

// Writes open, high, low and close into the four outputs (declared in that
// order) and returns the open, the value of both candle types.
template <class Out>
double publish_candle(Out& out, const HaCandle& ha) {
    out.template set<0>(ha.open);
    out.template set<1>(ha.high);
    out.template set<2>(ha.low);
    out.template set<3>(ha.close);
    return ha.open;
}

}  // namespace zorvik
