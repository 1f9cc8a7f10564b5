// Shared reads of an order book: its top, its mid, and the reference mid of
// the types that read trades against the book.
#pragma once

#include <cmath>
#include <optional>

#include "zorvik/candle.h"
#include "zorvik/market.h"

namespace zorvik {

// The book of a step when it has both sides, else nullptr. The engine hands
// only such books to the types; a side left empty is treated as no book.
inline const OrderBook* usable_book(const StepInput& in) {
    const OrderBook* b = in.orderbook;
    return b != nullptr && !b->bids.empty() && !b->asks.empty() ? b : nullptr;
}

inline double book_mid(const OrderBook& b) { return overflow_safe_midpoint(b.bids[0].price, b.asks[0].price); }

// The mid of the step's book, or its close without one; nothing when that is
// not finite and strictly positive.
inline std::optional<double> reference_mid(const StepInput& in) {
    const OrderBook* b = usable_book(in);
    const double m = b != nullptr ? book_mid(*b) : in.candle->close;
    if (!std::isfinite(m) || !(m > 0.0)) return std::nullopt;
    return m;
}

// (b - a) / (b + a) when the total is strictly positive, else 0.0.
inline double depth_imbalance(double b, double a) {
    const double total = b + a;
    return total > 0.0 ? (b - a) / total : 0.0;
}

}  // namespace zorvik
